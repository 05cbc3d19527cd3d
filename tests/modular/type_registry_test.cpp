/*
 * Exercises a registry of module types: how an installed catalogue of families fills it, how
 * categories and types are found again, and how a type keeps its texts, ports, messages, creation
 * arguments and flags. The installed catalogue is state shared by the whole program, so the
 * fixture swaps in an empty one before a test and restores the former one afterwards. Fake
 * registration steps and a fake creator append to `seen`, from which a test reads what ran and in
 * what order. Tests of filling install a catalogue first, then fill, then compare; tests of a
 * single type file it straight into the fixture's registry.
 */
#include "modular/records/module.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// What the fake creators and registrations saw, for the test that runs them.
static std::vector<std::string> seen;

// Notes the creation line it was given and returns a zeroed record named "recorded", so a test can
// tell both what reached the creator and that the record came from here. The line must not be
// null, because it becomes a std::string. The caller owns the record and gives it to
// module_free_tree.
static t_module* recording_creator(const char* line)
{
    seen.push_back(line);
    t_module* record = static_cast<t_module*>(calloc(1, sizeof(t_module)));
    module_init(record, 1, 1);
    module_set_type_name(record, "recorded");
    return record;
}

// Joins the top-level names in index order, so three categories read "Default|In/Out|Routing".
// Subcategories do not appear.
static std::string category_names(const QELTypeRepositoryUse& registry)
{
    std::string names;
    // No count is needed: getCategory answers null past the last index, and that ends the loop.
    for (int index = 0; const QELCategoryUse* category = registry.getCategory(index); ++index)
        names += std::string(names.empty() ? "" : "|") + category->getName();
    return names;
}

// Each registration notes its name and the categories that stood when it ran, then files one type.
static void note_step(QELTypeRepositoryFill* registry, const char* step, const char* category,
                      const char* type)
{
    // The note is taken before addCategory below, so the step's own category appears in it only if
    // the filling had already made it. The cast is valid only while the object being filled really
    // is a CTypeRepository, as it is in these tests.
    seen.push_back(std::string(step) + " after " + category_names(*static_cast<CTypeRepository*>(registry)));
    registry->addCategory(category)->addModuleType(type);
}

static void fake_default_types(QELTypeRepositoryFill* registry)
{
    note_step(registry, "default", "Default", "mover");
}

// Files its type one level down, which lets a test tell a subcategory's list from its parent's. It
// notes its bare name, without the categories.
static void fake_midi_io_types(QELTypeRepositoryFill* registry)
{
    seen.push_back("midi_io");
    registry->addCategory("In/Out")->addSubcategory("MIDI")->addModuleType("polyvkey");
}

static void fake_routing_types(QELTypeRepositoryFill* registry)
{
    note_step(registry, "routing", "Routing", "mover"); // already known: the first registration wins
}

// "Drums" is missing from three_categories, so this step shows what happens to a category outside
// the catalogue's order.
static void fake_drum_types(QELTypeRepositoryFill* registry)
{
    note_step(registry, "drums", "Drums", "kick");
}

static const char* const in_out_subcategories[] = {"MIDI", "Sync"};
// The order of these rows is the order in which the filling makes categories and runs the steps
// filed under them.
static const t_type_category three_categories[] = {
    {"Default", {}, {}}, {"In/Out", in_out_subcategories, {}}, {"Routing", {}, {}}};
// Without families there are no steps or class rows to run, so filling from this makes categories
// and no types.
static const t_type_catalogue categories_alone = {three_categories, {}, {}};

// GoogleTest builds a new fixture object for each test, so `registry` starts empty by itself; the
// installed catalogue and `seen` are global and have to be reset by hand.
class TypeRegistry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The address must be taken before the next line installs another catalogue. TearDown goes
        // by this pointer, so a test may install several catalogues in turn.
        saved = &installed_type_catalogue();
        install_type_catalogue(nothing);
        seen.clear();
    }
    // Runs even when a failed ASSERT leaves the test early, so one test's catalogue does not reach
    // the next.
    void TearDown() override { install_type_catalogue(*saved); }

    // Files a type in a category, making the category if it is new. A name registered before gives
    // null, whichever category it was filed in, and the cast keeps that null.
    QELModuleTypeUse* addType(const char* category, const char* name)
    {
        return static_cast<QELModuleTypeUse*>(registry.addCategory(category)->addModuleType(name));
    }

    // Static, so it outlives the single fixture object that installs it.
    static inline const t_type_catalogue nothing{};
    const t_type_catalogue* saved = nullptr;
    CTypeRepository registry;
};

// What category_names gives for three_categories; the two have to change together.
static const char* const filled_categories = "Default|In/Out|Routing";

TEST_F(TypeRegistry, FillAllWithoutACatalogueMakesNothing)
{
    registry.fillAll();
    EXPECT_EQ(registry.getCategoryCount(), 0);
    EXPECT_EQ(registry.getModuleTypeCount(), 0);
}

TEST_F(TypeRegistry, FillAllWithoutFamiliesGivesTheCategoriesInOrder)
{
    install_type_catalogue(categories_alone);
    registry.fillAll();

    EXPECT_EQ(category_names(registry), filled_categories);
    const QELCategoryUse* in_out = registry.findCategory("In/Out");
    ASSERT_NE(in_out, nullptr);
    ASSERT_EQ(in_out->getSubcategoryCount(), 2);
    EXPECT_STREQ(in_out->getSubcategory(0)->getName(), "MIDI");
    EXPECT_STREQ(in_out->getSubcategory(1)->getName(), "Sync");
    // A subcategory is reached only through its parent: the top-level search does not descend into
    // "In/Out".
    EXPECT_EQ(registry.findCategory("MIDI"), nullptr);
    EXPECT_EQ(registry.getModuleTypeCount(), 0);
}

static const t_type_step late_steps[] = {{"Routing", fake_routing_types}, {"Drums", fake_drum_types}};
// These steps stand in the opposite order to three_categories. A filling that ran them as listed
// would note "midi_io" first.
static const t_type_step early_steps[] = {{"In/Out", fake_midi_io_types}, {"Default", fake_default_types}};
static const t_module_family late_family = {"late", late_steps, {}, {}};
static const t_module_family early_family = {"early", early_steps, {}, {}};
static const t_module_family* const two_families[] = {&early_family, &late_family};
static const t_type_catalogue two_family_catalogue = {three_categories, two_families, {}};

// Steps run by category order, not by their place in the family. "Default" is made and its step
// runs while it stands alone, then "In/Out", then "Routing" with all three standing, and "Drums"
// last. Each note includes the step's own category, which shows that the category is made before
// the step runs.
TEST_F(TypeRegistry, FillAllRunsEachFamilyAfterItsOwnCategoriesAndKeepsTheFirstName)
{
    install_type_catalogue(two_family_catalogue);

    FillTypeRepository(&registry);

    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], "default after Default");
    EXPECT_EQ(seen[1], "midi_io");
    EXPECT_EQ(seen[2], std::string("routing after ") + filled_categories);
    // A category the order does not name comes after all the named ones: nothing told is refused.
    EXPECT_EQ(seen[3], std::string("drums after ") + filled_categories + "|Drums");
    EXPECT_EQ(category_names(registry), std::string(filled_categories) + "|Drums");
    // Four steps leave three types, mover, polyvkey and kick, because the routing step's second
    // "mover" is refused. Its category therefore stays empty, as checked below.
    EXPECT_EQ(registry.getModuleTypeCount(), 3);
    EXPECT_STREQ(registry.findModuleType("mover")->getCategory()->getName(), "Default");
    EXPECT_EQ(registry.findCategory("Routing")->getModuleTypeCount(), 0);

    // A type filed in a subcategory is registered by name but is not in the top-level category's list.
    const QELModuleTypeUse* keyboard = registry.findModuleType("polyvkey");
    ASSERT_NE(keyboard, nullptr);
    EXPECT_STREQ(keyboard->getCategory()->getName(), "MIDI");
    EXPECT_EQ(registry.findCategory("In/Out")->getModuleTypeCount(), 0);
    EXPECT_EQ(registry.findCategory("In/Out")->getSubcategory(0)->getModuleTypeCount(), 1);
}

static void fake_plain_routing_type(QELTypeRepositoryFill* registry)
{
    registry->addCategory("Routing")->addModuleType("plain");
}

// The note counts the calls, so a test can see how often a filling asks an entry for its panel.
static std::string noted_panel()
{
    seen.push_back("panel");
    return "WIDTH 70\n";
}

static const t_type_message routed_messages[] = {{3, "Level", "Set the level"}};
static const char* const routed_inlets[] = {"In"};
static const char* const routed_outlets[] = {"Left", "Right"};
// The null is the little help. drum_entry gives one, so the two entries cover both the fallback
// and the given text.
static const t_class_type_entry routed_entry = {
    "Routed", nullptr, "routes", routed_messages, routed_inlets, routed_outlets, {}, noted_panel,
};
static const t_class_type_entry drum_entry = {"Drum", "drum", "hits", {}, {}, {}, {}, nullptr};
static const t_type_step plain_routing_steps[] = {{"Routing", fake_plain_routing_type}};
// One row for each outcome: complete, without a creator, without an entry, and complete but in a
// category that three_categories lacks. Only the first and the last are filed.
static const t_class_module_type entry_rows[] = {
    {"routed", "Routed", 1, 2, "", "Routing", recording_creator, &routed_entry},
    {"unbuilt", "Unbuilt", 1, 2, "", "Routing", nullptr, &routed_entry},
    {"scripted", "Scripted", 1, 1, "", "Routing", recording_creator, nullptr},
    {"drum", "Drum", 0, 0, "", "Drums", recording_creator, &drum_entry},
};
static const t_module_family entry_family = {"entries", plain_routing_steps, {}, entry_rows};
static const t_module_family* const entry_families[] = {&entry_family};
static const t_type_catalogue entry_catalogue = {three_categories, entry_families, {}};

// "plain" comes from the family's step and "routed" from its class row, so their places 0 and 1 in
// the category show that steps run before rows. Filling everything and filling category by
// category must give the same result.
TEST_F(TypeRegistry, AClassRowWithAnEntryIsFiledAfterItsFamilysStepsInItsCategory)
{
    install_type_catalogue(entry_catalogue);
    for (bool whole : {true, false})
    {
        SCOPED_TRACE(whole ? "fill all" : "fill by category");
        // A new registry for each round, because a name is registered only once and the second
        // round would otherwise be refused. `seen` is cleared too, so that panel calls are counted
        // per round.
        CTypeRepository filled;
        seen.clear();
        if (whole)
            filled.fillAll();
        else
            for (const char* name : {"Routing", "Drums"})
                fill_built_in_category(&filled, name);

        const QELCategoryUse* routing = filled.findCategory("Routing");
        ASSERT_NE(routing, nullptr);
        ASSERT_EQ(routing->getModuleTypeCount(), 2); // no creator or no entry: not filed
        EXPECT_STREQ(routing->getModuleType(0)->getName(), "plain");
        const QELModuleTypeUse* routed = routing->getModuleType(1);
        EXPECT_STREQ(routed->getName(), "routed");
        EXPECT_STREQ(routed->getDisplayName(), "Routed");
        // The entry's little help is null, so the shown name answers in its place.
        EXPECT_STREQ(routed->getLittleHelp(), "Routed");
        EXPECT_STREQ(routed->getHelp(), "routes");
        ASSERT_EQ(routed->getInletCount(), 1);
        ASSERT_EQ(routed->getOutletCount(), 2);
        EXPECT_STREQ(routed->getOutletName(1), "Right");
        ASSERT_NE(routed->findMessage(3), nullptr);
        EXPECT_STREQ(routed->findMessage(3)->getName(), "Level");
        EXPECT_EQ(routed->getParameterCount(), 2); // the rate and the block size
        EXPECT_EQ(routed->getCreator(), recording_creator);
        EXPECT_EQ(filled.findModuleType("unbuilt"), nullptr);
        EXPECT_EQ(filled.findModuleType("scripted"), nullptr);
        // Two rows point at routed_entry, but "unbuilt" is not filed, so the panel is asked for
        // once and not twice.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "panel"), 1);

        // A category the order does not name takes the entry too.
        const QELModuleTypeUse* drum = filled.findModuleType("drum");
        ASSERT_NE(drum, nullptr);
        EXPECT_STREQ(drum->getCategory()->getName(), "Drums");
        EXPECT_STREQ(drum->getLittleHelp(), "drum");
    }
}

static const t_named_creator first_creators[] = {{"recorded", recording_creator},
                                                 {"shared", recording_creator}};
// A null creator under a name the first family also has: the later row must win even though it
// holds nothing.
static const t_named_creator second_creators[] = {{"shared", nullptr}};
static const t_module_family first_family = {"first", {}, first_creators, {}};
static const t_module_family second_family = {"second", {}, second_creators, {}};
static const t_module_family* const creator_families[] = {&first_family, &second_family};
static const t_type_catalogue creator_catalogue = {{}, creator_families, {}};

TEST_F(TypeRegistry, NamedCreatorsComeFromTheInstalledFamilies)
{
    install_type_catalogue(creator_catalogue);
    EXPECT_EQ(installed_module_creator("recorded"), recording_creator);
    EXPECT_EQ(installed_module_creator("shared"), nullptr); // the later family's name replaces
    EXPECT_EQ(installed_module_creator("unknown"), nullptr);
    EXPECT_EQ(installed_module_creator(nullptr), nullptr);
    // Searches the given family alone, so the second family's null for "shared" has no effect
    // here.
    EXPECT_EQ(find_family_creator(first_family, "shared"), recording_creator);
    EXPECT_EQ(find_family_creator(first_family, "unknown"), nullptr);

    // A creator can also be added singly on top of the installed catalogue; it lasts until the
    // next catalogue is installed.
    install_module_creator("unknown", recording_creator);
    EXPECT_EQ(installed_module_creator("unknown"), recording_creator);
    // Installing a catalogue again starts from its families alone.
    install_type_catalogue(nothing);
    EXPECT_EQ(installed_module_creator("recorded"), nullptr);
    EXPECT_EQ(installed_module_creator("unknown"), nullptr);
}

// Asking again for a known name returns the same object, so registrations can call addCategory
// without checking first. Case counts: "Logic" and "logic" are two categories, hence the count of
// 2 and null at index 2.
TEST_F(TypeRegistry, CategoriesAndSubcategoriesAreMadeOnceByExactName)
{
    QELCategoryFill* logic = registry.addCategory("Logic");
    EXPECT_EQ(registry.addCategory("Logic"), logic);
    EXPECT_NE(registry.addCategory("logic"), logic);
    EXPECT_EQ(logic->addSubcategory("Gates"), logic->addSubcategory("Gates"));
    EXPECT_EQ(registry.getCategoryCount(), 2);
    // A mere beginning of a name does not match.
    EXPECT_EQ(registry.findCategory("Logi"), nullptr);
    EXPECT_EQ(registry.getCategory(2), nullptr);
    EXPECT_EQ(registry.getCategory(-1), nullptr);
}

TEST_F(TypeRegistry, ANameIsRegisteredOnceAcrossCategories)
{
    QELModuleTypeUse* first = addType("Logic", "not");
    ASSERT_NE(first, nullptr);
    first->setTexts("Not", "Not", "help");

    // The refused call still makes the "Routing" category; only the type is turned away, which
    // leaves that category's list empty.
    EXPECT_EQ(registry.addCategory("Routing")->addModuleType("not"), nullptr);
    EXPECT_EQ(registry.addCategory("Logic")->addModuleType("not"), nullptr);
    EXPECT_EQ(registry.findModuleType("not"), first);
    EXPECT_STREQ(first->getDisplayName(), "Not");
    EXPECT_EQ(registry.findCategory("Routing")->getModuleTypeCount(), 0);

    addType("Logic", "and");
    addType("Routing", "selector2");
    EXPECT_EQ(registry.getModuleTypeCount(), 3);
    EXPECT_STREQ(registry.getModuleType(2)->getName(), "selector2");
    EXPECT_EQ(registry.getModuleType(3), nullptr);
    // Neither part of a name nor the shown name "Not" finds the type, and a null name is answered
    // with null.
    EXPECT_EQ(registry.findModuleType("No"), nullptr);
    EXPECT_EQ(registry.findModuleType(nullptr), nullptr);
}

TEST_F(TypeRegistry, TypesCreateModulesFromCreationLines)
{
    QELModuleTypeUse* type = addType("Default", "mover");
    // A type without a creator answers null instead of calling through an empty pointer.
    EXPECT_EQ(type->create("44100 1024 m"), nullptr);
    type->setCreator(recording_creator);

    // The line reaches the creator untouched, double space included; create does not parse or tidy
    // it.
    t_module* record = registry.findModuleType("mover")->create("44100 1024 0.5 1  lfo");
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->type_name, "recorded");
    t_module* second = type->getCreator()("48000 1024 osc_2");
    EXPECT_EQ(seen, (std::vector<std::string>{"44100 1024 0.5 1  lfo", "48000 1024 osc_2"}));
    module_free_tree(record);
    module_free_tree(second);
}

// One buffer feeds every setter and is then overwritten. Had the type kept the pointer, the
// getters would read "changed" instead of "Mover".
TEST_F(TypeRegistry, TextsAreCopiedAndAnswerNoneWhenUnset)
{
    QELModuleTypeUse* type = addType("Default", "mover");
    EXPECT_EQ(type->getDisplayName(), nullptr);
    EXPECT_EQ(type->getHelp(), nullptr);

    char buffer[32];
    strcpy(buffer, "Mover");
    type->setTexts(buffer, buffer, buffer);
    type->addInlet(buffer);
    type->addMessage(3, buffer, buffer);
    type->addIntParameter(buffer, 1, 0, 2, 0);
    strcpy(buffer, "changed");
    EXPECT_STREQ(type->getDisplayName(), "Mover");
    EXPECT_STREQ(type->getInletName(0), "Mover");
    EXPECT_STREQ(type->getMessage(0)->getHelp(), "Mover");
    EXPECT_STREQ(type->getParameter(0)->getName(), "Mover");

    // Handing back the very text it holds keeps the copy; others replace it.
    const char* held = type->getLittleHelp();
    // `held` points into the type's own storage, so setTexts must not release the old text before
    // it has dealt with the new one. The null clears the help set earlier.
    type->setTexts("Shown", held, nullptr);
    EXPECT_EQ(type->getLittleHelp(), held);
    EXPECT_STREQ(type->getDisplayName(), "Shown");
    EXPECT_EQ(type->getHelp(), nullptr);

    type->setPanelLayout("panel 1 2 3");
    EXPECT_EQ(type->getPanelLayout(), nullptr);
}

// Arguments are read by position, so the rate and block size added first take 0 and 1 and the
// cutoff takes 2. The numbers passed are the default, minimum, maximum and flag, in that order.
TEST_F(TypeRegistry, CreationArgumentsKeepTheirKindValuesAndOrder)
{
    QELModuleTypeUse* type = addType("Filters", "vlowpass2");
    add_rate_and_buffer_arguments(type);
    QELParameter* cutoff = type->addFloatParameter("Cutoff", 440.0f, 20.0f, 20000.0f, 3);

    ASSERT_EQ(type->getParameterCount(), 3);
    const QELParameter* rate = type->getParameter(0);
    EXPECT_STREQ(rate->getName(), "Sampling Rate");
    EXPECT_EQ(rate->getKind(), creation_argument_int);
    EXPECT_EQ(rate->getIntDefault(), 44100);
    EXPECT_EQ(rate->getIntMinimum(), 4000);
    EXPECT_EQ(rate->getIntMaximum(), 44100);
    // An argument holds numbers of its own kind only; the getters of the other kind answer zero.
    EXPECT_EQ(rate->getFloatMaximum(), 0.0f);
    const QELParameter* block = type->getParameter(1);
    EXPECT_STREQ(block->getName(), "Buffer Size");
    EXPECT_EQ(block->getIntDefault(), 1024);
    EXPECT_EQ(block->getIntMinimum(), 256);
    EXPECT_EQ(block->getIntMaximum(), 4096);

    EXPECT_EQ(type->getParameter(2), cutoff);
    EXPECT_EQ(cutoff->getKind(), creation_argument_float);
    EXPECT_EQ(cutoff->getFloatDefault(), 440.0f);
    EXPECT_EQ(cutoff->getFloatMinimum(), 20.0f);
    EXPECT_EQ(cutoff->getFloatMaximum(), 20000.0f);
    EXPECT_EQ(cutoff->getIntDefault(), 0);
    EXPECT_EQ(cutoff->getFlag(), 3);
    EXPECT_EQ(type->getParameter(3), nullptr);
}

// getMessage goes by position and findMessage by id, so position 1 holds id 2. A repeated id is
// stored and counted, but the search stops at the first one.
TEST_F(TypeRegistry, MessagesAreFoundByIdInOrder)
{
    QELModuleTypeUse* type = addType("Filters", "vlowpass2");
    type->addMessage(1, "Cutoff Frequency", "Set the cutoff frequency");
    type->addMessage(2, "Resonance", "Set the resonance");
    type->addMessage(1, "Again", "Shadowed by the first");

    EXPECT_EQ(type->getMessageCount(), 3);
    EXPECT_STREQ(type->findMessage(1)->getName(), "Cutoff Frequency");
    EXPECT_EQ(type->lookupMessage(1), type->findMessage(1));
    EXPECT_EQ(type->lookupMessage(2), type->getMessage(1));
    EXPECT_EQ(type->findMessage(7), nullptr);
    EXPECT_EQ(type->lookupMessage(7), nullptr);
}

TEST_F(TypeRegistry, RemovalPastTheEndChangesNothingAndRemovalShiftsTheRest)
{
    QELModuleTypeUse* type = addType("Mixers", "mix3");
    for (const char* name : {"In 1", "In 2", "In 3"})
        type->addInlet(name);
    type->addOutlet("Out");
    type->addMessage(5, "Gain", "Set the gain");

    EXPECT_EQ(type->getInletName(3), nullptr);
    EXPECT_EQ(type->getInletName(-1), nullptr);
    // With three inlets, 3 is the first index past the end; it and -1 must both be ignored.
    type->removeInlet(3);
    type->removeInlet(-1);
    EXPECT_EQ(type->getInletCount(), 3);

    // Taking out the middle inlet moves "In 3" from index 2 to 1, so indices noted before a
    // removal no longer hold.
    type->removeInlet(1);
    ASSERT_EQ(type->getInletCount(), 2);
    EXPECT_STREQ(type->getInletName(0), "In 1");
    EXPECT_STREQ(type->getInletName(1), "In 3");

    type->removeOutlet(0);
    type->removeMessage(0);
    // This type never had a parameter, so the call works on an empty list.
    type->removeParameter(0);
    EXPECT_EQ(type->getOutletCount(), 0);
    EXPECT_EQ(type->getOutletName(0), nullptr);
    EXPECT_EQ(type->getMessageCount(), 0);
    EXPECT_EQ(type->getMessage(0), nullptr);
    type->addMessage(6, "Pan", "Set the pan");
    EXPECT_EQ(type->findMessage(6)->getId(), 6);
}

using FlagSetter = void (QELModuleTypeFill::*)();
using FlagReader = bool (QELModuleTypeUse::*)() const;

// Pairs each setter with its reader and checks every combination: after setter n, reader n alone
// may answer true. A new flag needs its own pair here.
TEST_F(TypeRegistry, EachFlagSetterSetsItsOwnFlagOnly)
{
    const std::vector<std::pair<FlagSetter, FlagReader>> flags = {
        {&QELModuleTypeFill::markOutlet, &QELModuleTypeUse::isOutlet},
        {&QELModuleTypeFill::markInlet, &QELModuleTypeUse::isInlet},
        {&QELModuleTypeFill::setFlag2, &QELModuleTypeUse::getFlag2},
        {&QELModuleTypeFill::markPolyphonicKeyboard, &QELModuleTypeUse::isPolyphonicKeyboard},
        {&QELModuleTypeFill::markVoiceMixer, &QELModuleTypeUse::isVoiceMixer},
        {&QELModuleTypeFill::markAudioOutput, &QELModuleTypeUse::isAudioOutput},
        {&QELModuleTypeFill::markAudioInput, &QELModuleTypeUse::isAudioInput},
        {&QELModuleTypeFill::setFlag7, &QELModuleTypeUse::getFlag7},
        {&QELModuleTypeFill::setFlag8, &QELModuleTypeUse::getFlag8},
        {&QELModuleTypeFill::setFlag9, &QELModuleTypeUse::getFlag9},
    };
    for (size_t set = 0; set < flags.size(); ++set)
    {
        // A new type for each setter, since flags set on an earlier one would still stand. The
        // setter is called twice, so one that toggled would fail.
        QELModuleTypeUse* type = addType("Default", ("type" + std::to_string(set)).c_str());
        (type->*flags[set].first)();
        (type->*flags[set].first)();
        for (size_t read = 0; read < flags.size(); ++read)
            EXPECT_EQ((type->*flags[read].second)(), read == set) << "set " << set << ", read " << read;
    }
}

// Removal by name touches the category's list only. "plus" keeps its place 0 in the registry, can
// still be found, and its name stays taken, so filing it again under "Routing" is refused.
TEST_F(TypeRegistry, ATypeTakenOutOfItsCategoryStaysRegistered)
{
    QELModuleTypeUse* plus = addType("Mixers", "plus");
    addType("Mixers", "polymixer");
    QELCategoryUse* mixers = registry.findCategory("Mixers");

    mixers->removeModuleType("plus");
    mixers->removeModuleType("unknown");

    ASSERT_EQ(mixers->getModuleTypeCount(), 1);
    EXPECT_STREQ(mixers->getModuleType(0)->getName(), "polymixer");
    EXPECT_EQ(mixers->getModuleType(1), nullptr);
    EXPECT_EQ(registry.findModuleType("plus"), plus);
    EXPECT_EQ(registry.getModuleTypeCount(), 2);
    EXPECT_EQ(registry.getModuleType(0), plus);
    EXPECT_EQ(registry.addCategory("Routing")->addModuleType("plus"), nullptr);
}

// Labels run together without separators, so each one must fill its fixed width. The lengths are
// two quotes plus count times width: kind 0 has 5 labels of 4 characters, 20 in all, and kind 2
// has "--" and A1 to D8, 33 labels of 2, which makes 66.
TEST_F(TypeRegistry, ValueLabelsHaveFixedWidthsBetweenQuotes)
{
    struct Case
    {
        int kind;
        size_t length;
        std::string start;
        std::string end;
    };
    const Case cases[] = {
        {0, 2 + 20, "\" FWD BWDPENDRDM1RDM2\"", "\""},
        {1, 2 + 24, "\" --  FWD BWDPENDRDM1RDM2\"", "\""},
        {2, 2 + 66, "\"--A1A2A3A4A5A6A7A8B1", "D7D8\""},
        {3, 2 + 3, "\"-SE\"", "\""},
        {4, 2 + 200, "\"-- 1 2 3", "9899\""},
        {5, 2 + 198, "\" 1 2 3", "9899\""},
        {6, 2 + 10, "\"0123456789\"", "\""},
        {7, 2 + 2997, "\"  1  2", " 99100101"},
        {8, 2 + 384, "\"  0  1  2", "126127\""},
    };
    for (const Case& c : cases)
    {
        const std::string labels = module_type_value_labels(c.kind);
        EXPECT_EQ(labels.size(), c.length) << c.kind;
        EXPECT_EQ(labels.compare(0, c.start.size(), c.start), 0) << labels;
        EXPECT_NE(labels.find(c.end), std::string::npos) << c.kind;
    }
    // Skips the opening quote and 998 labels of three characters, which leaves the last label,
    // 999, and the closing quote.
    EXPECT_EQ(module_type_value_labels(7).substr(1 + 3 * 998), "999\"");
    EXPECT_EQ(module_type_value_labels(9), "");
    EXPECT_EQ(module_type_value_labels(-1), "");
}

// Gathers in memory what DumpTypeRepository writes to a FILE, so that it can be compared as text.
static std::string dumped(const CTypeRepository& registry)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* file = open_memstream(&text, &size);
    DumpTypeRepository(registry, file);
    // The stream sets `text` and `size` reliably only once it is flushed or closed, so this comes
    // before they are read. The buffer then belongs to the caller, hence the free below.
    fclose(file);
    std::string result(text, size);
    free(text);
    return result;
}

// Fixes the dump to the character, spaces before line ends included. "gain" fills every section
// and "bare" none, which shows that counts and headings are written even for empty lists and that
// the dashed line follows the last type too. The category is not written.
TEST_F(TypeRegistry, DumpWritesEveryTypeInRegistrationOrder)
{
    QELModuleTypeUse* gain = addType("Envelopes", "gain");
    gain->setTexts("Gain", "Amplify", "{{\\b Gain}}");
    gain->addMessage(1, "Gain", "Set the gain");
    gain->addInlet("In");
    gain->addOutlet("Out");
    add_rate_and_buffer_arguments(gain);
    gain->addFloatParameter("Level", 0.5f, 0.0f, 2.0f, 0);
    addType("Envelopes", "bare");

    EXPECT_EQ(dumped(registry), "name = gain\n"
                                "num_msg = 1\n"
                                "\t 1, Gain, Set the gain\n"
                                "help : \n {{\\b Gain}}\n"
                                "little help : \n Amplify\n"
                                "#inlets = 1 \n"
                                "\t 0 : In\n"
                                "#outlets = 1 \n"
                                "\t 0 : Out\n"
                                "#param = 3\n"
                                "\t Sampling Rate (int): 44100 in [4000, 44100]\n"
                                "\t Buffer Size (int): 1024 in [256, 4096]\n"
                                "\t Level (float): 0.500000 in [0.000000, 2.000000]\n"
                                "\n-------------------------------------\n"
                                "name = bare\n"
                                "num_msg = 0\n"
                                "help : \n \n"
                                "little help : \n \n"
                                "#inlets = 0 \n"
                                "#outlets = 0 \n"
                                "#param = 0\n"
                                "\n-------------------------------------\n");
}

TEST(TypeRepositoryWrappers, CreateGivesAnEmptyRegistryOfVersionOne)
{
    CTypeRepository* registry = CreateTypeRepository();
    EXPECT_EQ(registry->getVersion(), 1);
    EXPECT_EQ(registry->getCategoryCount(), 0);
    // A null registry must be accepted and ignored.
    FillTypeRepository(nullptr);
    delete registry;
}
