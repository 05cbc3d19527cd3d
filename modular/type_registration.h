// What registration code needs beside the registry itself: the built-in catalogue that fills every new
// registry, and the helpers the families' registration functions share. The catalogue runs eleven steps in
// a fixed order; each step adds its categories and then calls the registration function of the family that
// owns them, which adds its types there. The families stand above the engine and the engine does not link
// them, so the program's top layer, which links every family, installs their registration functions once
// at start-up, before any registry is filled; a step whose function is not installed adds its categories
// alone. A name registered twice keeps its first description.
#pragma once

#include <string>

class QELTypeRepositoryFill;
class QELModuleTypeFill;
struct t_module;

// A family's registration function: adds its category and registers its types there.
using TypeRegistration = void (*)(QELTypeRepositoryFill* registry);

// One function per step, in fill order; the categories each step adds are named beside it.
struct BuiltInTypeRegistrations
{
    TypeRegistration register_default_types = nullptr;   // "Default"
    TypeRegistration register_generator_types = nullptr; // "Generators"
    TypeRegistration register_resonator_types = nullptr; // "Resonators"
    TypeRegistration register_filter_types = nullptr;    // "Filters"
    TypeRegistration register_envelope_types = nullptr;  // "Envelopes"
    TypeRegistration register_effect_types = nullptr;    // "Effects"
    TypeRegistration register_midi_io_types = nullptr;   // "In/Out" and its six subcategories
    TypeRegistration register_logic_types = nullptr;     // "Logic"
    TypeRegistration register_sequencer_types = nullptr; // "Sequencers"
    TypeRegistration register_mixer_types = nullptr;     // "Mixers"
    TypeRegistration register_routing_types = nullptr;   // "Routing"
};

// Replaces the installed functions; not safe while another thread fills a registry.
void install_built_in_type_registrations(const BuiltInTypeRegistrations& registrations);
const BuiltInTypeRegistrations& installed_type_registrations();

// Creators of plain-record types that higher layers add to a registry by name outside the families'
// categories (the Lua synth's extra types). Installed once at start-up like the registrations; a later
// install of the same name replaces the creator; the name must live as long as the program (a literal).
// Null when nothing is installed under the name.
using ExtraModuleCreator = t_module* (*)(const char* line);
void install_extra_module_creator(const char* name, ExtraModuleCreator creator);
ExtraModuleCreator installed_extra_module_creator(const char* name);

// The eleven steps on one registry (what CTypeRepository::fillAll does).
void fill_built_in_types(QELTypeRepositoryFill* registry);

// The first two creation arguments of most types: "Sampling Rate" (44100, 4000..44100) and
// "Buffer Size" (1024, 256..4096), both integers with flag 0.
void add_rate_and_buffer_arguments(QELModuleTypeFill* type);

// The fixed-width labels that panel layouts put into selector lines, quoted; kinds 0 to 8, anything else
// gives the empty text without quotes.
std::string module_type_value_labels(int kind);
