/*
 * Keeps two process-wide tables, the families' registration functions and the extra creators found
 * by name, and runs the functions on a registry. Installing replaces the whole set of functions at
 * once, while extra creators are added or replaced one at a time. fill_built_in_types walks
 * fill_steps in order and picks each step's function out of the installed set. The remaining
 * functions add a shared pair of parameters and build fixed-width label text. Neither table takes
 * a lock, so installs belong before the reads.
 */
#include "modular/type_registration.h"

#include "modular/type_registry.h"

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

static BuiltInTypeRegistrations installed_registrations;

void install_built_in_type_registrations(const BuiltInTypeRegistrations& registrations)
{
    installed_registrations = registrations;
}

const BuiltInTypeRegistrations& installed_type_registrations()
{
    return installed_registrations;
}

using ExtraCreator = std::pair<const char*, ModuleCreator>;

// Built on the first call, so an install made during another file's static initialization still
// finds a constructed vector.
static std::vector<ExtraCreator>& extra_creators()
{
    static std::vector<ExtraCreator> creators;
    return creators;
}

void install_extra_module_creator(const char* name, ModuleCreator creator)
{
    if (name == nullptr)
        return;
    for (ExtraCreator& extra : extra_creators())
    {
        // Names match by text, so equal literals at different addresses share one entry, which
        // keeps the first pointer it was given.
        if (strcmp(extra.first, name) == 0)
        {
            extra.second = creator;
            return;
        }
    }
    extra_creators().emplace_back(name, creator);
}

ModuleCreator installed_extra_module_creator(const char* name)
{
    if (name == nullptr)
        return nullptr;
    for (const ExtraCreator& extra : extra_creators())
    {
        if (strcmp(extra.first, name) == 0)
            return extra.second;
    }
    return nullptr;
}

namespace
{
struct FillStep
{
    const char* category;
    // Points at a member rather than holding a function, so this constant table works with
    // whichever set is installed when a fill begins.
    TypeRegistration BuiltInTypeRegistrations::*registration;
};
} // namespace

static const FillStep fill_steps[] = {
    {"Default", &BuiltInTypeRegistrations::register_default_types},
    {"Generators", &BuiltInTypeRegistrations::register_generator_types},
    {"Resonators", &BuiltInTypeRegistrations::register_resonator_types},
    {"Filters", &BuiltInTypeRegistrations::register_filter_types},
    {"Envelopes", &BuiltInTypeRegistrations::register_envelope_types},
    {"Effects", &BuiltInTypeRegistrations::register_effect_types},
    {"In/Out", &BuiltInTypeRegistrations::register_midi_io_types},
    {"Logic", &BuiltInTypeRegistrations::register_logic_types},
    {"Sequencers", &BuiltInTypeRegistrations::register_sequencer_types},
    {"Mixers", &BuiltInTypeRegistrations::register_mixer_types},
    {"Routing", &BuiltInTypeRegistrations::register_routing_types},
};

static void add_step_categories(QELTypeRepositoryFill* registry, const char* name)
{
    QELCategoryFill* category = registry->addCategory(name);
    if (std::string(name) != "In/Out")
        return;
    for (const char* subcategory : {"MIDI", "Inputs", "Outputs", "Sync", "Inlets", "Outlets"})
        category->addSubcategory(subcategory);
}

// Adding a step's categories before its family runs keeps their order whichever families are installed.
void fill_built_in_types(QELTypeRepositoryFill* registry)
{
    if (registry == nullptr)
        return;
    // A copy, so an install made from inside a registration function affects the next fill and not
    // the rest of this one.
    const BuiltInTypeRegistrations registrations = installed_registrations;
    for (const FillStep& step : fill_steps)
    {
        add_step_categories(registry, step.category);
        if (TypeRegistration registration = registrations.*step.registration)
            registration(registry);
    }
}

void add_rate_and_buffer_arguments(QELModuleTypeFill* type)
{
    if (type == nullptr)
        return;
    type->addIntParameter("Sampling Rate", 44100, 4000, 44100, 0);
    type->addIntParameter("Buffer Size", 1024, 256, 4096, 0);
}

// The numbers first..last, each right-aligned to `width` characters.
static std::string numbered_labels(int first, int last, int width)
{
    std::string labels;
    char label[8];
    for (int number = first; number <= last; ++number)
    {
        // Width 3 turns 7 into two spaces and a 7, so a label starts at its index times the width.
        // Eight bytes leave room for seven characters and the terminator.
        snprintf(label, sizeof label, "%*d", width, number);
        labels += label;
    }
    return labels;
}

static std::string pattern_slot_labels()
{
    std::string labels = "--";
    for (char bank : {'A', 'B', 'C', 'D'})
        for (char slot = '1'; slot <= '8'; ++slot)
            labels += std::string{bank, slot};
    return labels;
}

static std::string value_labels_between_quotes(int kind)
{
    switch (kind)
    {
    case 0:
        // Four characters per label, with a leading space filling the three-letter ones, so these
        // 20 characters hold five labels.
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
        // Only kind 8 gets here, as module_type_value_labels turns away anything outside 0 to 8:
        // 128 labels of three characters, 384 in all.
        return numbered_labels(0, 127, 3);
    }
}

std::string module_type_value_labels(int kind)
{
    if (kind < 0 || kind > 8)
        return "";
    return "\"" + value_labels_between_quotes(kind) + "\"";
}
