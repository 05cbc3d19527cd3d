/*
 * Describes two exciter types to the module registry: a plectrum and a noise damper, each as one
 * entry that gathers its messages, ports, creation arguments, help and creator. Nearly everything
 * is a constant table that the entry points to; the plectrum's panel alone is text built at
 * registration time from rows of coordinates. Both types read the same creation argument table, so
 * a changed range or default there reaches both.
 */
#include "modules/strings/exciter_registration.h"

#include <string>

#include "modular/registry/panel_layout.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/strings/noise_damper.h"
#include "modules/strings/plectre.h"

namespace
{
// Panels: kinds padded to 21 characters, positions right-aligned to 3, bare captions.
template <size_t N> std::string exciter_panel(int width, const t_panel_row (&rows)[N])
{
    // The row count is deduced from the array, so a panel can gain or lose rows without a separate
    // count to keep in step.
    return panel_layout_text(width, rows, N, {21, false, 3});
}

const t_type_message plectre_messages[] = {
    {plectre_stiffness, "Stiffness", "Set the stiffness of the plectre"},
    {plectre_strength, "Strength", "Set the strength of the plectre"},
    {plectre_trig, "Trig", "Trig the plectre"},
    {plectre_mod1, "Mod1", "Set the amount of variation of the stiffness"},
    {plectre_mod2, "Mod2", "Set the amount of variation of the inverse stiffness"},
    {plectre_mod3, "Mod3", "Set the amount of variation of the strength"},
};

// The order follows the ports as the help text counts them: trigger first, then stiffness, inverse
// stiffness and strength.
const char* const plectre_inlets[] = {"Trig Signal", "Stiffness Modulation Signal",
                                      "Inverse Stiffness Modulation Signal", "Strength Modulation Signal"};

// Raw strings keep the backslashes of the markup literal; in an ordinary string \b would become a
// backspace. Adjacent pieces are joined with nothing between them, so each must end in its own
// space.
const char plectre_help[] =
    R"help({{\b Plectrum} \par Simulates the excitation of a string plucked by a finger or a pick. )help"
    R"help(\par The output is the force the plectrum applies to the string while the two are in contact. )help"
    R"help(\par The shape of the force depends on the stiffness: the harder the pick, the sharper the force; )help"
    R"help(a soft plectrum gives a smoother one. Its amplitude depends on the strength. )help"
    R"help(\par Four inputs: the first triggers the plectrum on every low to high transition )help"
    R"help((usually a keyboard gate), the second modulates the stiffness, the third modulates it in the )help"
    R"help(opposite sense, the stiffness falling as the input rises (usually the keyboard velocity, so that )help"
    R"help(the plectrum softens with velocity), the last modulates the force amplitude )help"
    R"help((usually a velocity signal). \par} )help";

// A control row carries a message id and no caption, a WORD row a caption and id 0. Captions share
// the x of their control and sit below it (the stiffness knob at 55 less 45 is x 10, y 10, its
// word x 10, y 45), so the two must be moved together.
const t_panel_row plectre_rows[] = {
    {"MEDIUM_BLUE_KNOB", 10, 10, 127, plectre_stiffness, nullptr},
    {"MEDIUM_BLUE_KNOB", 55, 10, 127, plectre_strength, nullptr},
    {"CLEAR_SQUARE_BUTTON", 40, 60, 1, plectre_trig, nullptr},
    {"SMALL_BLACK_KNOB", 5, 90, 127, plectre_mod1, nullptr},
    {"SMALL_BLACK_KNOB", 37, 90, 127, plectre_mod2, nullptr},
    {"SMALL_BLACK_KNOB", 69, 90, 127, plectre_mod3, nullptr},
    {"WORD", 10, 45, 1, 0, "stiffness"},
    {"WORD", 55, 45, 1, 0, "strengh"},
    {"WORD", 40, 75, 1, 0, "trig"},
    {"WORD", 5, 115, 1, 0, "mod1"},
    {"WORD", 37, 115, 1, 0, "mod2"},
    {"WORD", 69, 115, 1, 0, "mod3"},
};
std::string plectre_panel()
{
    return exciter_panel(100, plectre_rows);
}

// Stiffness 500 Hz (1..20000) and strength 1 (0..2), after the rate and block size.
const t_type_float_argument exciter_arguments[] = {
    {"Stiffness", 500.0f, 1.0f, 20000.0f},
    {"Strength", 1.0f, 0.0f, 2.0f},
};

const char* const exciter_outlets[] = {"Output Signal"};

void register_plectre(QELCategoryFill* category)
{
    const std::string panel = plectre_panel();
    // The panel pointer is good only while the local string lives, that is, until this function
    // returns.
    fill_type_entry(category, {"plectre", "Plectrum", nullptr, plectre_help, plectre_messages, plectre_inlets,
                               exciter_outlets, exciter_arguments, panel.c_str(), create_plectre});
}

const t_type_message noise_damper_messages[] = {
    {noise_damper_stiffness, "Stiffness", "Set the stiffness of the Noise Damper"},
    {noise_damper_strength, "Strength", "Set the strength of the Noise Damper"},
};

const char* const noise_damper_inlets[] = {"Trig Signal"};
const char* const noise_damper_outlets[] = {"Output signal"};

void register_noise_damper(QELCategoryFill* category)
{
    t_type_entry entry{"noise_damper",
                       "Noise Damper",
                       nullptr,
                       R"help({{\b Noise Damper} \par TODO. \par} )help",
                       noise_damper_messages,
                       noise_damper_inlets,
                       noise_damper_outlets,
                       exciter_arguments,
                       nullptr,
                       create_noise_damper};
    // The mark must be set before the entry is handed over on the next line.
    entry.marks = type_mark_flag9;
    fill_type_entry(category, entry);
}
} // namespace

void register_string_exciter_types(QELCategoryFill* category)
{
    register_plectre(category);
    register_noise_damper(category);
}
