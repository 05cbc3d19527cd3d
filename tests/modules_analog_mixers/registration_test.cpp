/*
 * Checks how the analog mixer types enter a type registry and whether their entries can build
 * working records. Registration functions fill a fresh registry by category, entries are looked up
 * by name, and their creators turn a text line into a record whose type name and port counts are
 * compared. The family record is checked as well, since it reaches the same creators by name
 * without a registry. Registering is order dependent: a name already present keeps its first
 * entry, so a repeated run adds nothing. Records made here belong to the caller, who releases them
 * with module_free_tree.
 */
#include "modules/analog_mixers/registration.h"

#include "modular/records/module.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/analog_mixers/analog_mixers_family.h"
#include "modules/analog_mixers/gains.h"
#include "modules/analog_mixers/switches.h"

#include <gtest/gtest.h>

#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// The line a script gives a type when it names no arguments: every default after rate and block size.
std::string default_line(const QELModuleTypeUse* type, const char* name)
{
    // The loop starts at parameter 0, and rate and block size are themselves the first two
    // parameters, so "plus" gives 44100 1024 2 and then the name.
    std::ostringstream line;
    // The classic locale fixes the number format. Under another global locale 44100 could be
    // grouped with a separator or 0.5 written with a comma, and the line would no longer match.
    line.imbue(std::locale::classic());
    for (int k = 0; k < type->getParameterCount(); ++k)
    {
        const QELParameter* p = type->getParameter(k);
        // Integer and float defaults have separate getters, so the kind decides which one is read.
        if (p->getKind() == creation_argument_int)
            line << p->getIntDefault() << ' ';
        else
            line << p->getFloatDefault() << ' ';
    }
    line << name;
    return line.str();
}
} // namespace

// The entries' texts, ports, arguments, messages and flags are in the registry's reviewed dump; here the
// family registers alone and each entry holds its own creator.
TEST(MixerCategories, EachEntryHoldsItsCreator)
{
    CTypeRepository registry;
    register_default_types(&registry);
    register_mixer_types(&registry);
    register_routing_types(&registry);
    register_mixer_effect_types(&registry);
    // A null creator marks a type that is listed with its texts and ports but cannot be built
    // through its entry. The five mix types and "plus" share one creator and differ in their
    // default input count.
    const struct
    {
        const char* category;
        const char* type;
        ModuleCreator creator;
    } entries[] = {
        {"Default", "mover", nullptr},          {"Default", "mult", nullptr},
        {"Default", "audio_send", nullptr},     {"Mixers", "plus", create_plus},
        {"Mixers", "mix2", create_plus},        {"Mixers", "mix3", create_plus},
        {"Mixers", "mix4", create_plus},        {"Mixers", "mix5", create_plus},
        {"Mixers", "polymixer", create_plus},   {"Routing", "selector2", create_selector},
        {"Routing", "selector3", create_selector}, {"Routing", "selector4", create_selector},
        {"Routing", "on_off", create_on_off},   {"Routing", "on_off2", create_on_off2},
        {"Routing", "on_off3", create_on_off3}, {"Routing", "on_off4", create_on_off4},
        {"Effects", "panpot", create_panpot},   {"Effects", "divider", nullptr},
        {"Effects", "hold", create_hold},       {"Effects", "inverter", create_inverter},
    };
    // 3 Default, 6 Mixers, 7 Routing and 4 Effects entries. The total catches an additional type
    // that the table below would not notice.
    EXPECT_EQ(registry.getModuleTypeCount(), 20);
    for (const auto& e : entries)
    {
        SCOPED_TRACE(e.type);
        const QELModuleTypeUse* type = registry.findModuleType(e.type);
        ASSERT_NE(type, nullptr);
        EXPECT_STREQ(type->getCategory()->getName(), e.category);
        EXPECT_EQ(type->getCreator(), e.creator);
    }
}

TEST(MixerCategories, ANameTheRegistryKnowsIsPassedOver)
{
    CTypeRepository registry;
    // This entry exists before the family registers, with its own texts and no inlets, so that any
    // overwriting would show.
    QELModuleTypeFill* own = registry.addCategory("Mixers")->addModuleType("mix3");
    own->setTexts("mine", "mine", "mine");
    register_mixer_types(&registry);
    const QELCategoryUse* category = registry.findCategory("Mixers");
    // Six, not seven: the mix3 made above takes the place of the family's own. It stays first
    // because it was there first, "plus" follows at index 1, and mix4 comes directly after mix2.
    ASSERT_EQ(category->getModuleTypeCount(), 6);
    EXPECT_STREQ(category->getModuleType(0)->getName(), "mix3");
    EXPECT_STREQ(category->getModuleType(0)->getDisplayName(), "mine");
    EXPECT_EQ(category->getModuleType(0)->getInletCount(), 0);
    EXPECT_STREQ(category->getModuleType(2)->getName(), "mix2");
    EXPECT_STREQ(category->getModuleType(3)->getName(), "mix4");
    EXPECT_STREQ(category->getModuleType(5)->getName(), "polymixer");
}

// Builds each type from its own defaults and compares the record with the ports expected. The
// record's type name may differ from the registry name: mix4 and polymixer both make a "plus".
TEST(MixerCategories, DefaultCreationLinesMakeRecordsMatchingTheirDescriptions)
{
    CTypeRepository registry;
    register_default_types(&registry);
    register_mixer_types(&registry);
    register_routing_types(&registry);
    struct Case
    {
        const char* type;
        const char* line;
        const char* type_name;
        int inputs;
        int outputs;
    };
    for (const Case& c :
         {Case{"plus", "44100 1024 2 m", "plus", 2, 1}, Case{"mix4", "44100 1024 4 m", "plus", 4, 1},
          Case{"mix5", "44100 1024 5 m", "plus", 5, 1}, Case{"polymixer", "44100 1024 2 m", "plus", 2, 1},
          Case{"selector3", "44100 1024 3 m", "selector3", 3, 1},
          Case{"on_off", "44100 1024 m", "on_off", 1, 1}, Case{"on_off4", "44100 1024 m", "on_off4", 4, 4}})
    {
        SCOPED_TRACE(c.type);
        const QELModuleTypeUse* type = registry.findModuleType(c.type);
        ASSERT_NE(type, nullptr);
        const std::string line = default_line(type, "m");
        // Compared as text first, so that a changed default shows up here and not as a puzzling
        // port count further down.
        EXPECT_EQ(line, c.line);
        t_module* record = type->create(line.c_str());
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->type_name, c.type_name);
        EXPECT_EQ(record->input_count, c.inputs);
        EXPECT_EQ(record->output_count, c.outputs);
        module_free_tree(record);
    }
    // A script may ask "plus" for up to the 32 inputs its description allows.
    t_module* wide = registry.findModuleType("plus")->create("44100 1024 32 m");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->input_count, 32);
    module_free_tree(wide);
    // Their entries have no creator, so asking them for a record must give null instead of calling
    // through a null pointer.
    for (const char* type : {"mover", "mult", "audio_send"})
        EXPECT_EQ(registry.findModuleType(type)->create("44100 1024 m"), nullptr) << type;
}

TEST(MixerCategories, EffectsBuildFromTheirDefaults)
{
    CTypeRepository registry;
    register_mixer_effect_types(&registry);
    // Rate and block size come from the synth, then the defaults from the third description on: the
    // panpot's angle and range, nothing for the others (hold's one description is the buffer size).
    struct Case
    {
        const char* type;
        const char* line;
        int inputs;
        int outputs;
    };
    for (const Case& c : {Case{"panpot", "44100 1024 0.5 0.5 m", 2, 2}, Case{"hold", "44100 1024 m", 2, 1},
                          Case{"inverter", "44100 1024 m", 1, 1}})
    {
        SCOPED_TRACE(c.type);
        t_module* record = registry.findModuleType(c.type)->create(c.line);
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->type_name, c.type);
        EXPECT_EQ(record->input_count, c.inputs);
        EXPECT_EQ(record->output_count, c.outputs);
        module_free_tree(record);
    }
    // The divider is registered without a creator, so even a complete line yields no record.
    EXPECT_EQ(registry.findModuleType("divider")->create("44100 1024 0 m"), nullptr);

    // A second run adds nothing.
    register_mixer_effect_types(&registry);
    EXPECT_EQ(registry.getModuleTypeCount(), 4);
}

// The family's record as the catalogue installs it: its five steps, its creators by name and its classes.
TEST(AnalogMixersFamily, NamesItsStepsCreatorsAndClasses)
{
    // The steps are compared in order as well as by name, since the order in which categories are
    // installed is part of the expectation.
    std::vector<std::string> categories;
    for (const t_type_step& step : analog_mixers_family.steps)
        categories.push_back(step.category);
    EXPECT_EQ(categories, (std::vector<std::string>{"Default", "Envelopes", "Mixers", "Routing", "Effects"}));
    struct Named
    {
        // The name asked for and the type name of the record can differ: "slider" builds a
        // "volume", and "selector" takes its number from the input count, so 2 makes "selector2".
        const char* name;
        const char* line;
        const char* type_name;
    };
    for (const Named& n :
         {Named{"gain", "44100 1024 m", "gain"}, Named{"gain2", "44100 1024 m", "gain2"},
          Named{"gain3", "44100 1024 m", "gain3"}, Named{"gain4", "44100 1024 m", "gain4"},
          Named{"lin_gain", "44100 1024 0 1 m", "lin_gain"}, Named{"volume", "44100 1024 1 m", "volume"},
          Named{"slider", "44100 1024 1 m", "volume"}, Named{"knob", "44100 1024 1 m", "knob"},
          Named{"plus", "44100 1024 3 m", "plus"}, Named{"panpot", "44100 1024 0.5 1 m", "panpot"},
          Named{"on_off", "44100 1024 m", "on_off"}, Named{"on_off2", "44100 1024 m", "on_off2"},
          Named{"on_off3", "44100 1024 m", "on_off3"}, Named{"on_off4", "44100 1024 m", "on_off4"},
          Named{"selector", "44100 1024 2 m", "selector2"}, Named{"inverter", "44100 1024 m", "inverter"},
          Named{"hold", "44100 1024 m", "hold"}})
    {
        // The lookup can fail, so the creator is checked before it is called; a missing name then
        // fails the test instead of crashing it.
        ModuleCreator creator = find_family_creator(analog_mixers_family, n.name);
        ASSERT_NE(creator, nullptr) << n.name;
        t_module* record = creator(n.line);
        ASSERT_NE(record, nullptr) << n.name;
        EXPECT_STREQ(record->type_name, n.type_name);
        module_free_tree(record);
    }
    struct Class
    {
        const char* type_name;
        const char* class_name;
        int inputs;
        int outputs;
        // Format of the arguments that belong to the class itself, after rate and block size. It
        // is empty for a class that takes none.
        const char* own_fields;
    };
    for (const Class& c : {Class{"mixer_with_gain_3", "MixerWithGain3", 3, 1, ""},
                           Class{"mixer_with_gain_4", "MixerWithGain4", 4, 1, ""},
                           Class{"scaler_module", "ScalerModule", 1, 1, "%f %f"},
                           Class{"smooth_stereo_selector", "SmoothStereoSelector", 20, 2, ""},
                           Class{"stereo_volume_with_side_chain", "StereoVolumeWithSideChain", 4, 2, ""}})
    {
        SCOPED_TRACE(c.type_name);
        const t_class_module_type* row = find_family_class(analog_mixers_family, c.type_name);
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->class_name, c.class_name);
        EXPECT_EQ(row->input_count, c.inputs);
        EXPECT_EQ(row->output_count, c.outputs);
        EXPECT_STREQ(row->own_fields, c.own_fields);
        EXPECT_STREQ(row->category, lua_synth_custom_category);
        ASSERT_NE(row->creator, nullptr);
        // One line serves all five classes. For scaler_module the 1 and 2 fill its two float
        // fields; the others declare no fields and must still build with these extra words in the
        // line.
        t_module* record = row->creator("44100 1024 1 2 m");
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->type_name, c.type_name);
        EXPECT_EQ(record->input_count, c.inputs);
        module_free_tree(record);
    }
}

// Covers three situations: a second run over the same registry, a name held by another category,
// and a null registry.
TEST(MixerCategories, GainsFileUnderEnvelopesOnceAndPassOverNamesAlreadyKnown)
{
    const std::vector<std::string> all = {"volume", "slider", "knob",  "lin_gain",
                                          "gain",   "gain2",  "gain3", "gain4"};
    // A registry without the category gives an empty list: the null check stands first in the loop
    // condition, so the category is not touched when it is missing.
    auto names_in = [](const CTypeRepository& registry)
    {
        std::vector<std::string> names;
        const QELCategoryUse* category = registry.findCategory("Envelopes");
        for (int i = 0; category != nullptr && i < category->getModuleTypeCount(); ++i)
            names.push_back(category->getModuleType(i)->getName());
        return names;
    };
    CTypeRepository registry;
    register_gain_types(&registry);
    EXPECT_EQ(names_in(registry), all);
    // All eight names are known by now, so the count has to stay at 8.
    register_gain_types(&registry);
    EXPECT_EQ(registry.getModuleTypeCount(), 8);

    // A name another category holds keeps its entry there; the rest follow in order.
    CTypeRepository taken;
    // Names are unique across the whole registry, not within one category, so this entry under
    // Default is enough to keep gain2 out of Envelopes.
    QELModuleTypeFill* early = taken.addCategory("Default")->addModuleType("gain2");
    ASSERT_NE(early, nullptr);
    register_gain_types(&taken);
    std::vector<std::string> rest = all;
    // Index 5 in the full list is gain2; the other seven keep their order.
    rest.erase(rest.begin() + 5);
    EXPECT_EQ(names_in(taken), rest);
    // The entry made by hand was given no creator, and registration must not add one to it
    // afterwards.
    EXPECT_EQ(taken.findModuleType("gain2")->getCreator(), nullptr);
    // A null registry has to be accepted quietly. There is nothing to compare afterwards;
    // returning without a crash is the whole check.
    register_gain_types(nullptr);
}
