/*
 * Describes five module types as constant tables and enters them in the type registry. register_in
 * opens a category and hands each t_entry to register_entry, which adds the panel text and the
 * optional creation argument and passes the result to fill_type_entry. The steps and creators
 * tables bundle the two register functions and the creation functions into
 * resonator_objects_family, the one object the rest of the program needs to reach them.
 */
#include "modules/resonator_objects/resonator_objects_family.h"

#include <string>

#include "modular/registry/panel_layout.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/resonator_objects/noise_blend_mallet.h"
#include "modules/resonator_objects/qel_resonator.h"
#include "modules/resonator_objects/vn_resonator.h"

namespace
{
// The help texts are RTF: the doubled backslashes become \b and \par, and the braces have to stay
// balanced.
const char vn_resonator_help[] =
    "{{\\b Vn Resonator} \\par C'est le resonateur pour nos amis de Vantree\\par} ";
const char vn_reso_brastle_help[] = "{{\\b Vn Reso Brastle} \\par C'est le resonateur pour brastle\\par} ";
const char qel_resonator_help[] = "{{\\b Qel Resonator} \\par C'est le resonateur pour le QEL MALLET\\par} ";
const char vn_mallet_help[] = "{{\\b Vn Mallet} \\par C'est le mallet pour nos amis de Vantree\\par} ";
const char qel_mallet_help[] = "{{\\b Qel Mallet} \\par C'est le mallet QEL. \\par} ";

// Six names for the six inputs that make_resonator creates for this form. The list and that count
// have to change together.
const char* const vn_resonator_inlets[] = {"Input Damper Signal",
                                           "Input Force Signal",
                                           "Input Pitch Modulation Signal",
                                           "Input Exci_x Modulation Signal",
                                           "Input Exci_y Modulation Signal",
                                           "Input Gate Signal"};
// Ten names for the ten inputs of this form. The first six line up with vn_resonator's and differ
// only in the fifth, so the four extra ones come last.
const char* const vn_reso_brastle_inlets[] = {"Input Damper Signal",
                                              "Input Force Signal",
                                              "Input Pitch Modulation Signal",
                                              "Input Exci_x Modulation Signal",
                                              "Input Inharmonicity Modulation Signal",
                                              "Input Gate Signal",
                                              "Input Radius Modulation Signal",
                                              "Input Opening Modulation Signal",
                                              "Input Decay Modulation Signal",
                                              "Input Damp_Freq Modulation Signal"};
const char* const qel_resonator_inlets[] = {"Input Damper Signal",
                                            "Input Force Signal",
                                            "Input Pitch A Signal",
                                            "Input Pitch A Modulation Signal",
                                            "Input Velocity A Signal",
                                            "Input Pitch B Signal",
                                            "Input Pitch B Modulation Signal",
                                            "Input Velocity B Signal",
                                            "Input Decay Modulation Signal",
                                            "Input Damp_Freq Modulation Signal"};
const char* const stereo_outlets[] = {"Output Left Signal", "Output Right Signal"};
// Both mallets share this list and the single outlet below, so a change here shows up in both
// types.
const char* const mallet_inlets[] = {"Input Trig Signal", "Input Strenght Modulation Signal",
                                     "Input Stiffness Modulation Signal",
                                     "Input Noise Amount Modulation Signal"};
const char* const mallet_outlets[] = {"Output Force Signal"};

// Strength, trigger and their modulation on the left, stiffness and the switch in the middle, the noise on
// the right; each control with its caption below.
const t_panel_row mallet_rows[] = {
    {"MEDIUM_BLUE_KNOB", 5, 10, 127, blend_mallet::strength, nullptr},
    {"LABEL", 0, 0, 0, 0, "strength"},
    {"CLEAR_SQUARE_BUTTON", 12, 60, 1, blend_mallet::trigger, nullptr},
    {"LABEL", 0, 0, 0, 0, "manual trig"},
    {"SMALL_BLACK_KNOB", 10, 90, 127, blend_mallet::strength_mod, "1"},
    {"LABEL", 0, 0, 0, 0, "mod"},
    {"MEDIUM_BLUE_KNOB", 62, 10, 127, blend_mallet::stiffness, nullptr},
    {"LABEL", 0, 0, 0, 0, "stiffness"},
    {"CLEAR_SQUARE_BUTTON", 69, 60, 2, blend_mallet::on_off, nullptr},
    {"LABEL", 0, 0, 0, 0, "on_off"},
    {"SMALL_BLACK_KNOB", 67, 90, 127, blend_mallet::stiffness_mod, "1"},
    {"LABEL", 0, 0, 0, 0, "mod"},
    {"MEDIUM_BLUE_KNOB", 119, 10, 127, blend_mallet::noise_amount, nullptr},
    {"LABEL", 0, 0, 0, 0, "noise amount"},
    {"SMALL_BLACK_KNOB", 124, 60, 127, blend_mallet::noise_amount_mod, "1"},
    {"LABEL", 0, 0, 0, 0, "mod"},
    {"SMALL_BLACK_KNOB", 124, 90, 127, blend_mallet::noise_frequency, nullptr},
    {"LABEL", 0, 0, 0, 0, "noise frequency"},
};

// The mallet's panel, and the columns every object panel shares.
const t_panel mallet_panel = {174, mallet_rows};
const t_panel_style objects_panel_style{20, false, 3, 3, "\n", 4};

// One row of the tables below. The last two fields have defaults, so a row may stop after its
// creator, as qel_resonator's does, and then gets neither the invert argument nor a panel.
struct t_entry
{
    const char* type_name;
    const char* display_name;
    const char* help;
    t_record_list<const char*> inlets;
    t_record_list<const char*> outlets;
    // The same function has to stand beside the same type name in the creators table.
    ModuleCreator creator;
    // The vn_ resonators' own creation field.
    bool invert_argument = false;
    // Null means that no panel text is given, which is the case for the three resonators.
    const t_panel* panel = nullptr;
};

// make_resonator reads this whole number after the rate and the block size. A value above zero
// makes the two listening points trade message ids.
const t_type_argument invert_arguments[] = {whole_argument("Invert Listening Points", 0, 0, 1, 0)};

// The panels share the objects' columns.
void register_entry(QELCategoryFill* category, const t_entry& entry)
{
    // The string must live until fill_type_entry returns, because the entry holds only a pointer
    // into it. An entry without a panel passes null rather than the text built here.
    const std::string panel = panel_layout_text(entry.panel, objects_panel_style);
    t_type_entry type{entry.type_name,
                      entry.display_name,
                      nullptr,
                      entry.help,
                      {},
                      entry.inlets,
                      entry.outlets,
                      {},
                      entry.panel != nullptr ? panel.c_str() : nullptr,
                      entry.creator};
    // Only the two vn_ resonators set the flag. On the other types the argument would offer a
    // creation field that their rows do not ask for.
    if (entry.invert_argument)
        type.more_arguments = invert_arguments;
    fill_type_entry(category, type);
}

// Registers nothing when there is no registry or when the category cannot be had. Otherwise the
// entries go in as they stand in the table.
void register_in(QELTypeRepositoryFill* registry, const char* category_name, t_record_list<t_entry> entries)
{
    if (registry == nullptr)
        return;
    QELCategoryFill* category = registry->addCategory(category_name);
    if (category == nullptr)
        return;
    for (const t_entry& entry : entries)
        register_entry(category, entry);
}

// The type names match the ones that the creation functions in vn_resonator.cpp pass to
// make_resonator, and the ones in creators. Renaming a type means changing all of them.
const t_entry resonator_entries[] = {
    {"vn_resonator", "Vn Resonator", vn_resonator_help, vn_resonator_inlets, stereo_outlets,
     create_vn_resonator, true},
    {"vn_reso_brastle", "Vn Reso Brastle", vn_reso_brastle_help, vn_reso_brastle_inlets, stereo_outlets,
     create_vn_reso_brastle, true},
    {"qel_resonator", "Qel Resonator", qel_resonator_help, qel_resonator_inlets, stereo_outlets,
     create_qel_resonator},
};

// The false has to be written out here because the panel is the field after it.
const t_entry generator_entries[] = {
    {"vn_mallet", "Vn Mallet", vn_mallet_help, mallet_inlets, mallet_outlets, create_vn_mallet, false,
     &mallet_panel},
    {"qel_mallet", "Qel Mallet", qel_mallet_help, mallet_inlets, mallet_outlets, create_qel_mallet, false,
     &mallet_panel},
};

// Pairs a category with the function that fills it. Each function also names its category itself,
// so the two spellings have to agree.
const t_type_step steps[] = {
    {"Generators", register_blend_mallet_types},
    {"Resonators", register_resonator_object_types},
};

// Finds a creation function by type name without going through a category. It has one line for
// each entry of the two tables above.
const t_named_creator creators[] = {
    {"vn_resonator", create_vn_resonator},   {"vn_reso_brastle", create_vn_reso_brastle},
    {"qel_resonator", create_qel_resonator}, {"vn_mallet", create_vn_mallet},
    {"qel_mallet", create_qel_mallet},
};
} // namespace

void register_resonator_object_types(QELTypeRepositoryFill* registry)
{
    register_in(registry, "Resonators", resonator_entries);
}

void register_blend_mallet_types(QELTypeRepositoryFill* registry)
{
    register_in(registry, "Generators", generator_entries);
}

// A const at namespace scope is private to its source file by default. The extern declaration in
// the included header is what makes this one visible to others.
const t_module_family resonator_objects_family = {"resonator_objects", steps, creators, {}};
