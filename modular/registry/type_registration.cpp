/*
 * Holds the installed catalogue and the list of named creators, and walks the catalogue to fill a
 * registry. Installing comes first: it sets the shared pointer and rebuilds the creator list, and
 * the fill functions read that pointer when they are called. A fill goes from category to family
 * to step or class row, and a class row is turned into a plain type entry so that both sorts of
 * table end in the same code. That code adds the parts of a type in one fixed order. The value
 * labels at the end are independent of the catalogue and only build strings.
 */
#include "modular/registry/type_registration.h"

#include "modular/registry/type_registry.h"
#include "platform/kept.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static const t_type_catalogue empty_catalogue{};
// Points at an empty catalogue until one is installed, so the fill functions can follow it without
// a null test and simply find no categories or families.
static const t_type_catalogue* installed_catalogue = &empty_catalogue;

using NamedCreators = std::vector<t_named_creator>;

// Never destroyed: a host's thread may make an instance while another ends the process.
static NamedCreators& named_creators()
{
    static NamedCreators& creators = kept_for_the_process(new NamedCreators());
    return creators;
}

void install_type_catalogue(const t_type_catalogue& catalogue)
{
    installed_catalogue = &catalogue;
    // Clearing also drops single replacements made earlier through install_module_creator, so a
    // replacement has to be installed after the catalogue it changes.
    named_creators().clear();
    for (const t_module_family* family : catalogue.families)
        for (const t_named_creator& named : family->creators)
            install_module_creator(named.name, named.creator);
}

const t_type_catalogue& installed_type_catalogue()
{
    return *installed_catalogue;
}

void install_module_creator(const char* name, ModuleCreator creator)
{
    if (name == nullptr)
        return;
    // Keeps one entry per name, compared by text. A replacement changes the creator in place and
    // leaves the name pointer of the first install, so that first string is the one that has to
    // stay alive.
    for (t_named_creator& named : named_creators())
    {
        if (strcmp(named.name, name) == 0)
        {
            named.creator = creator;
            return;
        }
    }
    named_creators().push_back({name, creator});
}

ModuleCreator installed_module_creator(const char* name)
{
    if (name == nullptr)
        return nullptr;
    // Comparing the first characters spares most strcmp calls on a mismatch. A name installed with
    // a null creator gives the same answer as a name that is absent.
    for (const t_named_creator& named : named_creators())
        if (named.name[0] == name[0] && strcmp(named.name, name) == 0)
            return named.creator;
    return nullptr;
}

const t_class_module_type* find_family_class(const t_module_family& family, const char* type_name)
{
    if (type_name == nullptr)
        return nullptr;
    for (const t_class_module_type& row : family.classes)
        if (strcmp(row.type_name, type_name) == 0)
            return &row;
    return nullptr;
}

ModuleCreator find_family_creator(const t_module_family& family, const char* name)
{
    if (name == nullptr)
        return nullptr;
    for (const t_named_creator& named : family.creators)
        if (strcmp(named.name, name) == 0)
            return named.creator;
    return nullptr;
}

// Does not look at the row's creator: a row without one passes here and is turned away by
// fill_class_type_entry.
static bool has_class_entry(const t_class_module_type& row, const char* category)
{
    return row.entry != nullptr && row.category != nullptr && strcmp(row.category, category) == 0;
}

void fill_family_category(QELTypeRepositoryFill* registry, const t_module_family& family,
                          const char* category)
{
    if (registry == nullptr || category == nullptr)
        return;
    // A step with a null registration is skipped, but its category must not be null, since strcmp
    // reads it first.
    for (const t_type_step& step : family.steps)
        if (strcmp(step.category, category) == 0 && step.registration != nullptr)
            step.registration(registry);
    for (const t_class_module_type& row : family.classes)
        if (has_class_entry(row, category))
            fill_class_type_entry(registry->addCategory(category), row);
}

static void run_steps(QELTypeRepositoryFill* registry, const t_type_catalogue& catalogue,
                      const char* category)
{
    for (const t_module_family* family : catalogue.families)
        fill_family_category(registry, *family, category);
}

// The result points into the catalogue's own array. Null means the name is outside the fill order,
// which is how fill_built_in_types picks what is left for its second pass.
static const t_type_category* find_category(const t_type_catalogue& catalogue, const char* name)
{
    for (const t_type_category& category : catalogue.categories)
        if (strcmp(category.name, name) == 0)
            return &category;
    return nullptr;
}

static void fill_category(QELTypeRepositoryFill* registry, const t_type_catalogue& catalogue,
                          const t_type_category& category)
{
    // When no category comes back, its steps and class entries are not run either.
    QELCategoryFill* filled = registry->addCategory(category.name);
    if (filled == nullptr)
        return;
    for (const char* subcategory : category.subcategories)
        filled->addSubcategory(subcategory);
    run_steps(registry, catalogue, category.name);
    // Ordering comes last because the types to be ordered are filed by the steps and class rows
    // just run. An empty order leaves the types as the families filed them.
    if (category.type_order.count > 0)
        filled->orderModuleTypes(category.type_order.items, static_cast<int>(category.type_order.count));
}

void fill_built_in_category(QELTypeRepositoryFill* registry, const char* name)
{
    if (registry == nullptr || name == nullptr)
        return;
    const t_type_catalogue& catalogue = *installed_catalogue;
    if (const t_type_category* category = find_category(catalogue, name))
    {
        fill_category(registry, catalogue, *category);
        return;
    }
    registry->addCategory(name);
    run_steps(registry, catalogue, name);
}

// Adding a category before its families run keeps the fill order whichever families are installed.
void fill_built_in_types(QELTypeRepositoryFill* registry)
{
    if (registry == nullptr)
        return;
    const t_type_catalogue& catalogue = *installed_catalogue;
    // The first pass fills the listed categories and takes every family's part of each. The second
    // pass goes family by family and handles only categories the catalogue does not list; without
    // the find_category tests the steps of listed categories would run twice.
    for (const t_type_category& category : catalogue.categories)
        fill_category(registry, catalogue, category);
    for (const t_module_family* family : catalogue.families)
    {
        for (const t_type_step& step : family->steps)
        {
            if (find_category(catalogue, step.category) != nullptr || step.registration == nullptr)
                continue;
            registry->addCategory(step.category);
            step.registration(registry);
        }
        // The null test has to stand before find_category, which hands the name to strcmp.
        // has_class_entry then only adds the test that the row has an entry.
        for (const t_class_module_type& row : family->classes)
            if (row.category != nullptr && find_category(catalogue, row.category) == nullptr &&
                has_class_entry(row, row.category))
                fill_class_type_entry(registry->addCategory(row.category), row);
    }
}

static void add_numbered_ports(QELModuleTypeFill* type, const t_numbered_ports& ports, bool inlets)
{
    if (ports.pattern == nullptr)
        return;
    for (int number = 1; number <= ports.count; ++number)
    {
        char name[128];
        // The pattern is used as the format itself, so it must take exactly one int. "Input Signal
        // #%d" with a count of 2 gives "Input Signal #1" and "Input Signal #2"; a name over 127
        // characters is cut.
        snprintf(name, sizeof name, ports.pattern, number);
        if (inlets)
            type->addInlet(name);
        else
            type->addOutlet(name);
    }
}

static void add_argument(QELModuleTypeFill* type, const t_type_argument& argument)
{
    // The casts undo the widening done by whole_argument and decimal_argument. Doubles hold those
    // values exactly, so 44100 comes back as 44100.
    if (argument.whole)
        type->addIntParameter(argument.name, static_cast<int32_t>(argument.default_value),
                              static_cast<int32_t>(argument.minimum), static_cast<int32_t>(argument.maximum),
                              argument.flag);
    else
        type->addFloatParameter(argument.name, static_cast<float>(argument.default_value),
                                static_cast<float>(argument.minimum), static_cast<float>(argument.maximum),
                                argument.flag);
}

void add_rate_and_buffer_arguments(QELModuleTypeFill* type)
{
    if (type == nullptr)
        return;
    add_argument(type, sampling_rate_argument);
    add_argument(type, buffer_size_argument);
}

static void add_marks(QELModuleTypeFill* type, unsigned marks)
{
    // Each bit is tested by itself, so marks combine freely: type_mark_outlet | type_mark_inlet is
    // 3 and makes the first two calls. Bits beyond type_mark_flag9 are ignored.
    const auto marked = [marks](t_type_mark mark) { return (marks & mark) != 0; };
    if (marked(type_mark_outlet))
        type->markOutlet();
    if (marked(type_mark_inlet))
        type->markInlet();
    if (marked(type_mark_flag2))
        type->setFlag2();
    if (marked(type_mark_polyphonic_keyboard))
        type->markPolyphonicKeyboard();
    if (marked(type_mark_voice_mixer))
        type->markVoiceMixer();
    if (marked(type_mark_audio_output))
        type->markAudioOutput();
    if (marked(type_mark_audio_input))
        type->markAudioInput();
    if (marked(type_mark_flag7))
        type->setFlag7();
    if (marked(type_mark_flag8))
        type->setFlag8();
    if (marked(type_mark_flag9))
        type->setFlag9();
}

QELModuleTypeFill* fill_type_entry(QELCategoryFill* category, const t_type_entry& entry)
{
    if (category == nullptr)
        return nullptr;
    QELModuleTypeFill* type = category->addModuleType(entry.type_name);
    if (type == nullptr)
        return nullptr;
    for (const t_type_message& message : entry.messages)
        type->addMessage(message.id, message.name, message.help);
    // One text is enough to set all three, and those not given are passed on as null. Only the
    // little help has a fallback, and it is null too when there is no display name.
    if (entry.display_name != nullptr || entry.little_help != nullptr || entry.help != nullptr)
        type->setTexts(entry.display_name,
                       entry.little_help != nullptr ? entry.little_help : entry.display_name, entry.help);
    for (const char* inlet : entry.inlets)
        if (inlet != nullptr)
            type->addInlet(inlet);
    add_numbered_ports(type, entry.numbered_inlets, true);
    for (const char* outlet : entry.outlets)
        if (outlet != nullptr)
            type->addOutlet(outlet);
    add_numbered_ports(type, entry.numbered_outlets, false);
    // Creation arguments are added in the order rate, buffer size, `arguments`, `more_arguments`.
    // With own_leading_arguments set, `arguments` still comes before `more_arguments`, so a rate
    // listed in the latter follows any field in the former.
    if (!entry.own_leading_arguments)
        add_rate_and_buffer_arguments(type);
    for (const t_type_float_argument& argument : entry.arguments)
        type->addFloatParameter(argument.name, argument.default_value, argument.minimum, argument.maximum, 1);
    for (const t_type_argument& argument : entry.more_arguments)
        add_argument(type, argument);
    add_marks(type, entry.marks);
    if (entry.panel != nullptr)
        type->setPanelLayout(entry.panel);
    if (entry.creator != nullptr)
        type->setCreator(entry.creator);
    return type;
}

QELModuleTypeFill* fill_class_type_entry(QELCategoryFill* category, const t_class_module_type& row)
{
    if (row.entry == nullptr || row.creator == nullptr)
        return nullptr;
    const t_class_type_entry& entry = *row.entry;
    // The entry built below carries only a pointer into this string, so the string has to live
    // until fill_type_entry returns. The fields after the creator keep their defaults, so a
    // class-based type gets the rate and buffer arguments and no marks.
    const std::string panel = entry.panel != nullptr ? entry.panel() : std::string();
    return fill_type_entry(category, {row.type_name, entry.display_name, entry.little_help, entry.help,
                                      entry.messages, entry.inlets, entry.outlets, entry.arguments,
                                      entry.panel != nullptr ? panel.c_str() : nullptr, row.creator});
}

// The numbers first..last, each right-aligned to `width` characters.
static std::string numbered_labels(int first, int last, int width)
{
    std::string labels;
    // Room for seven characters and the terminator; the calls in use need three at most. Labels
    // are joined without separators, so 7 and 8 at width 3 give "  7  8".
    char label[8];
    for (int number = first; number <= last; ++number)
    {
        snprintf(label, sizeof label, "%*d", width, number);
        labels += label;
    }
    return labels;
}

// Gives 33 labels of two characters, 66 in all: "--", then A1 to A8, and so on to D8.
static std::string pattern_slot_labels()
{
    std::string labels = "--";
    for (char bank : {'A', 'B', 'C', 'D'})
        for (char slot = '1'; slot <= '8'; ++slot)
            labels += std::string{bank, slot};
    return labels;
}

// A label is found by its offset alone, so every label of a kind needs the same width. Kind 0
// holds five labels of four characters, which is why FWD and BWD have a leading blank. Kind 4
// opens with "--", so number n starts at character 2n; in kind 5 it starts at 2(n - 1).
static std::string value_labels_between_quotes(int kind)
{
    switch (kind)
    {
    case 0:
        return " FWD BWDPENDRDM1RDM2";
    case 1:
        return " --  FWD BWDPENDRDM1RDM2";
    case 2:
        return pattern_slot_labels();
    case 3:
        return "-SE";
    case 4:
        return "--" + numbered_labels(1, 99, 2);
    case 5:
        return numbered_labels(1, 99, 2);
    case 6:
        return "0123456789";
    case 7:
        return numbered_labels(1, 999, 3);
    default:
        return numbered_labels(0, 127, 3);
    }
}

std::string module_type_value_labels(int kind)
{
    // The range test has to come first, because the switch's default would answer any other kind
    // with the labels 0 to 127 that belong to kind 8.
    if (kind < 0 || kind > 8)
        return "";
    return "\"" + value_labels_between_quotes(kind) + "\"";
}
