/*
 * Registers two categories of sound modules, the modal resonators and the mallets meant to strike
 * them, almost wholly from constant tables. Each of the two public functions hands a category name
 * and a table of rows to register_entries, which creates the category and passes the rows on in
 * order. register_entry then turns a row into a t_type_entry, with the panel rendered to text, and
 * gives it to fill_type_entry. Several of the message, argument and inlet tables are named by more
 * than one row, so a single edit can change several module types.
 */
#include "modules/modal/modal_registration.h"

#include <string>

#include "modular/registry/panel_layout.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/modal/bowed_multi_mode.h"
#include "modules/modal/mallet.h"
#include "modules/modal/mallet_common.h"
#include "modules/modal/multi_mode.h"
#include "modules/modal/noise_mallet.h"

namespace
{
// The mallets' columns.
const t_panel_style modal_panel_style{19, false, 3, 0, "\n", 2};

// One registry entry; null texts and empty lists leave that part out.
struct t_modal_entry
{
    // The tables below fill this struct by position, so the order of the members is part of every
    // row. This text and the next two have the same type, and swapping two of them would still
    // compile.
    const char* type_name;
    const char* display_name;
    const char* help;
    // The rows name whole arrays here and give no count, so an inlet added to an array reaches the
    // types that share it without further edits.
    t_record_list<const char*> inlets;
    t_record_list<const char*> outlets;
    // The mode banks take no creation arguments, not even the rate and the block size.
    bool rate_and_buffer;
    // The type's own creation arguments, kept apart from the rate and block size that
    // rate_and_buffer stands for; register_entry passes them on as more_arguments.
    t_record_list<t_type_argument> arguments;
    t_record_list<t_type_message> messages;
    // Set in the rows of the two mode banks and clear in the others; register_entry turns it into
    // the mark type_mark_flag9.
    bool flag10;
    // Null in the resonator rows; the two mallet rows point at the constant panels defined further
    // down.
    const t_panel* panel;
    ModuleCreator creator;
};

// The panels share the mallets' columns.
void register_entry(QELCategoryFill* category, const t_modal_entry& entry)
{
    // The text lives in a local string because the entry below holds only a pointer to its
    // characters; the string has to outlive the fill_type_entry call. A row without a panel still
    // comes through here with a null pointer, and the conditional below then passes null instead
    // of the string's text.
    const std::string panel = panel_layout_text(entry.panel, modal_panel_style);
    // Filled by position as well: the null after the display name and the empty braces after the
    // outlets hold the places of two parts that no modal type uses. Removing either would shift
    // the later values into the wrong members.
    t_type_entry type{entry.type_name,
                      entry.display_name,
                      nullptr,
                      entry.help,
                      entry.messages,
                      entry.inlets,
                      entry.outlets,
                      {},
                      entry.panel != nullptr ? panel.c_str() : nullptr,
                      entry.creator};
    type.more_arguments = entry.arguments;
    // The sense is reversed here: a row that takes the rate and block size has rate_and_buffer
    // true and so gets own_leading_arguments false. For the mode banks, with false in the row and
    // an empty argument list, it becomes true.
    type.own_leading_arguments = !entry.rate_and_buffer;
    type.marks = entry.flag10 ? type_mark_flag9 : 0u;
    fill_type_entry(category, type);
}

// Shared by the five struck objects. The order is the one in which their help texts describe the
// inputs: dampers, force, pitch modulation.
const char* const struck_inlets[] = {"Input Damper Signal", "Input Force Signal", "Input Pitch Signal"};
// Shared by the five bowed objects, with the bow velocity where the struck objects have the
// damper. Force and pitch keep the second and third places in both lists.
const char* const bowed_inlets[] = {"Input Bow Velocity Signal", "Input Bow Force Signal",
                                    "Input Pitch Signal"};
// Serves the struck and bowed objects and also the plain mallet; the noise mallet has a list of
// its own.
const char* const object_outlets[] = {"Output Signal"};

// The row order is that of the listing and not that of the ids: these four rows carry the ids 3,
// 4, 1 and 6. A message is therefore identified by its first column, and rows can't be matched to
// ids by counting.
const t_type_message bank_messages[] = {
    {mode_bank_damping, "decay", "set the damping of the filters"},
    {mode_bank_damp_freq, "damp/freq", "set the augmentation of the damping versus frequency"},
    {mode_bank_amplitude, "amp", "set the amplitude"},
    {mode_bank_modulation, "mod", "set the pitch modulation"},
};
// Used by the struck string and the struck beam. It differs from the marimba's table only in the
// first description, which speaks of a decay time where the other speaks of the damping of the
// filters; the ids are the same.
const t_type_message string_messages[] = {
    {mode_bank_damping, "Decay", "Set the decay time"},
    {mode_bank_damp_freq, "Damp/Freq", "Set the augmentation of the damping versus frequency"},
    {mode_bank_amplitude, "Amp", "Set the amplitude"},
    {mode_bank_modulation, "Mod", "Set the pitch modulation"},
};
// Used by the struck marimba and the struck membrane, so a text changed here shows up in both.
const t_type_message marimba_messages[] = {
    {mode_bank_damping, "Decay", "Set the damping of the filters"},
    {mode_bank_damp_freq, "Damp/Freq", "Set the augmentation of the damping versus frequency"},
    {mode_bank_amplitude, "Amp", "Set the amplitude"},
    {mode_bank_modulation, "Mod", "Set the pitch modulation"},
};
// Used by the struck plate alone; it has the marimba table's ids and labels, and only the case of
// one description differs.
const t_type_message plate_messages[] = {
    {mode_bank_damping, "Decay", "Set the damping of the filters"},
    {mode_bank_damp_freq, "Damp/Freq", "set the augmentation of the damping versus frequency"},
    {mode_bank_amplitude, "Amp", "Set the amplitude"},
    {mode_bank_modulation, "Mod", "Set the pitch modulation"},
};
// The four ids common to both banks, with the three bow settings placed among them; modulation
// therefore comes sixth here and fourth in the struck tables, under the same id.
const t_type_message bowed_bank_messages[] = {
    {mode_bank_damping, "decay", "set the damping of the filters"},
    {mode_bank_damp_freq, "damp/freq", "set the augmentation of the damping versus frequency"},
    {mode_bank_amplitude, "amp", "set the amplitude"},
    {bowed_multi_mode_force, "force", "set the bow force"},
    {bowed_multi_mode_velocity, "velocity", "set the bow velocity"},
    {mode_bank_modulation, "mod", "set the pitch modulation"},
    {bowed_multi_mode_noise, "noise", "set the amount of noise"},
};
// Shared by the five bowed objects. The ids and their order are those of the bowed bank's table
// above, so a setting added to one probably belongs in the other too.
const t_type_message bowed_messages[] = {
    {mode_bank_damping, "Decay", "Set the damping of the filters"},
    {mode_bank_damp_freq, "Damp/Freq", "Set the augmentation of the damping versus frequency"},
    {mode_bank_amplitude, "Amp", "Set the amplitude"},
    {bowed_multi_mode_force, "Force", "Set the bow force"},
    {bowed_multi_mode_velocity, "Velocity", "Set the bow velocity"},
    {mode_bank_modulation, "Mod", "Set the pitch modulation"},
    {bowed_multi_mode_noise, "Noise", "Set the amount of noise"},
};

// The helpers from here on fix the range of an argument once, so that the tables state only what
// differs: the default and, for some, the label. The values after the label are the default, the
// lowest and the highest, so length_of(1.2f) offers 1.2 m within 0.01 to 1000 m.
constexpr t_type_argument length_of(float length)
{
    return decimal_argument("Length (m)", length, 0.01f, 1000.0f);
}
// One constant for the five argument tables of the resonators, so a change of the default or the
// range reaches the ten struck and bowed objects together.
constexpr t_type_argument frequency_argument = decimal_argument("Frequency (Hz)", 261.62f, 1.0f, 10000.0f);
constexpr t_type_argument decay_argument = decimal_argument("Decay", 10.0f, 0.1f, 1000.0f);
constexpr t_type_argument modes_of(const char* name, int count)
{
    // The upper limit of 50 equals modal_max_modes in mode_bank.h but is written as a plain number
    // here. Raising it without the other would offer more modes than the bank's arrays are sized
    // for.
    return whole_argument(name, count, 1, 50, 1);
}
constexpr t_type_argument point_of(const char* name, float position)
{
    // The range ends at 1000 m like that of length_of. It is the same for each point, whatever
    // length the user enters, and zero stands for the end or corner from which the help texts
    // measure.
    return decimal_argument(name, position, 0.0f, 1000.0f);
}

// Serves the struck and the bowed string, and is the only table with Inharmonicity, which sits
// between the decay and the number of modes. Both points default to 0.2 m on a 1 m string, a fifth
// of its length.
const t_type_argument string_arguments[] = {
    length_of(1.0f),
    frequency_argument,
    decay_argument,
    decimal_argument("Inharmonicity", 0.0f, 0.0f, 0.1f),
    modes_of("Number of Modes", 11),
    point_of("Excitation Point (m)", 0.2f),
    point_of("Listening Point (m)", 0.2f),
};
const t_type_argument beam_arguments[] = {
    length_of(1.2f),
    frequency_argument,
    decay_argument,
    modes_of("Number Of Modes", 25),
    point_of("Excitation Point-x (m)", 0.3f),
    point_of("Listening Point-x (m)", 0.3f),
};
// For the struck marimba only. It equals the table for bowed bars except for the two points, which
// default to 0.3 m here and to 0.2 m there.
const t_type_argument marimba_arguments[] = {
    length_of(1.0f),
    frequency_argument,
    decay_argument,
    modes_of("Number of Modes", 11),
    point_of("Excitation Point (m)", 0.3f),
    point_of("Listening Point (m)", 0.3f),
};
// Shared by the bowed beam and the bowed marimba, so the bowed beam starts from 1 m and 11 modes
// where the struck one starts from 1.2 m and 25.
const t_type_argument bowed_bar_arguments[] = {
    length_of(1.0f),
    frequency_argument,
    decay_argument,
    modes_of("Number of Modes", 11),
    point_of("Excitation Point (m)", 0.2f),
    point_of("Listening Point (m)", 0.2f),
};
// Shared by the membrane and the plate, struck and bowed. Both default points are a quarter of the
// way along each side: 0.3 of 1.2 m in length and 0.25 of 1 m in width.
const t_type_argument surface_arguments[] = {
    length_of(1.2f),
    decimal_argument("Width (m)", 1.0f, 0.01f, 1000.0f),
    frequency_argument,
    decay_argument,
    modes_of("Number of Modes", 25),
    point_of("Excitation Point-x (m)", 0.3f),
    point_of("Excitation Point-y (m)", 0.25f),
    point_of("Listening Point-x (m)", 0.3f),
    point_of("Listening Point-y (m)", 0.25f),
};

// RTF text in raw literals, so backslashes and parentheses need no escaping and a piece ends only
// at its closing help delimiter. The compiler joins the pieces with nothing between them, which is
// why a piece that breaks between words ends in a space. The first brace opens a group that the
// last one closes; an edit has to keep the braces balanced.
const char string_help[] =
    R"help({{\b String}  \par This module simulates the sound of a string that is hit or plucked. \par )help"
    R"help(The excitation and listening points are measured from one end of the string. Its stiffness is )help"
    R"help(derived from the fundamental frequency; {\i Decay} sets the absorption and {\i Number of Modes} )help"
    R"help(the number of partials, at the price of computation. {\i Inharmonicity} detunes the partials )help"
    R"help(upwards (0 gives a perfect string). \par \par The inputs are a gate that lowers external dampers )help"
    R"help(onto the string, the force at the impact point and a pitch modulation; the output is a )help"
    R"help(microphone at the listening point. \par} )help";
// Argument names in italics repeat the labels in the argument table by hand; renaming a label
// there leaves this text unchanged.
const char beam_help[] =
    R"help({{\b Beam}  \par This module simulates the sound of a hit beam with free ends. \par )help"
    R"help(The excitation and listening points are measured from one end of the beam. Its thickness is )help"
    R"help(derived from the fundamental frequency; {\i Decay} sets the absorption and {\i Number Of Modes} )help"
    R"help(the number of partials, at the price of computation. \par \par The inputs are a gate that lowers )help"
    R"help(external dampers onto the beam, the force at the impact point and a pitch modulation; the output )help"
    R"help(is a microphone at the listening point. \par} )help";
const char marimba_help[] =
    R"help({{\b Marimba}  \par This module simulates the sound of a hit marimba bar, whose overtones are )help"
    R"help(tuned. \par The excitation and listening points are measured from one end of the bar. Its )help"
    R"help(thickness is derived from the fundamental frequency; {\i Decay} sets the absorption and )help"
    R"help({\i Number of Modes} the number of partials, at the price of computation. \par \par The inputs )help"
    R"help(are a gate that lowers external dampers onto the bar, the force at the impact point and a pitch )help"
    R"help(modulation; the output is a microphone at the listening point. \par} )help";
// The position is described by two coordinates from the lower left corner, which corresponds to
// the x and y pairs in surface_arguments.
const char membrane_help[] =
    R"help({{\b Membrane}  \par This module simulates the sound of a hit rectangular membrane. \par )help"
    R"help(The excitation and listening coordinates are measured from the lower left corner. Its stiffness )help"
    R"help(is derived from the fundamental frequency; {\i Decay} sets the absorption and )help"
    R"help({\i Number of Modes} the number of partials, at the price of computation. \par \par The inputs )help"
    R"help(are a gate that lowers external dampers onto the membrane, the force at the impact point and a )help"
    R"help(pitch modulation; the output is a microphone at the listening point. \par} )help";
const char plate_help[] =
    R"help({{\b Plate}  \par This module simulates the sound of a hit rectangular plate. \par )help"
    R"help(The excitation and listening coordinates are measured from the lower left corner. Its thickness )help"
    R"help(is derived from the fundamental frequency; {\i Decay} sets the absorption and )help"
    R"help({\i Number of Modes} the number of partials, at the price of computation. \par \par The inputs )help"
    R"help(are a gate that lowers external dampers onto the plate, the force at the impact point and a )help"
    R"help(pitch modulation; the output is a microphone at the listening point. \par} )help";
const char bowed_bank_help[] =
    R"help({{\b Bowed Multi mode}  \par ### WE NEED A MEANINGFUL MESSAGE HERE ###. \par} )help";
// The bowed texts name the inputs in the order of bowed_inlets: velocity, force, pitch modulation.
// Reordering that list calls for the same change in the five bowed help texts.
const char bowed_string_help[] =
    R"help({{\b Bowed String}  \par This module simulates the sound of a bowed string. \par The bowing )help"
    R"help(and listening points are measured from one end of the string. Its stiffness is derived from the )help"
    R"help(fundamental frequency; {\i Decay} sets the absorption and {\i Number of Modes} the number of )help"
    R"help(partials, at the price of computation. {\i Inharmonicity} detunes the partials upwards (0 gives )help"
    R"help(a perfect string). \par \par The inputs are the bow velocity along the string's motion, the bow )help"
    R"help(force and a pitch modulation; the output is a microphone at the listening point. \par} )help";
const char bowed_beam_help[] =
    R"help({{\b Bowed Beam}  \par This module simulates the sound of a bowed beam with free ends. \par )help"
    R"help(The bowing and listening points are measured from one end of the beam. Its thickness is derived )help"
    R"help(from the fundamental frequency; {\i Decay} sets the absorption and {\i Number of Modes} the )help"
    R"help(number of partials, at the price of computation. \par \par The inputs are the bow velocity along )help"
    R"help(the beam's motion, the bow force and a pitch modulation; the output is a microphone at the )help"
    R"help(listening point. \par} )help";
const char bowed_marimba_help[] =
    R"help({{\b Bowed Marimba}  \par This module simulates the sound of a bowed marimba bar, whose )help"
    R"help(overtones are tuned. \par The bowing and listening points are measured from one end of the bar. )help"
    R"help(Its thickness is derived from the fundamental frequency; {\i Decay} sets the absorption and )help"
    R"help({\i Number of Modes} the number of partials, at the price of computation. \par \par The inputs )help"
    R"help(are the bow velocity along the bar's motion, the bow force and a pitch modulation; the output is )help"
    R"help(a microphone at the listening point. \par} )help";
const char bowed_membrane_help[] =
    R"help({{\b Bowed Membrane}  \par This module simulates the sound of a bowed rectangular membrane. )help"
    R"help(\par The bowing and listening coordinates are measured from the lower left corner. Its stiffness )help"
    R"help(is derived from the fundamental frequency; {\i Decay} sets the absorption and )help"
    R"help({\i Number of Modes} the number of partials, at the price of computation. \par \par The inputs )help"
    R"help(are the bow velocity along the membrane's motion, the bow force and a pitch modulation; the )help"
    R"help(output is a microphone at the listening point. \par} )help";
const char bowed_plate_help[] =
    R"help({{\b Bowed Plate}  \par This module simulates the sound of a bowed rectangular plate. \par )help"
    R"help(The bowing and listening coordinates are measured from the lower left corner. Its thickness is )help"
    R"help(derived from the fundamental frequency; {\i Decay} sets the absorption and {\i Number of Modes} )help"
    R"help(the number of partials, at the price of computation. \par \par The inputs are the bow velocity )help"
    R"help(along the plate's motion, the bow force and a pitch modulation; the output is a microphone at the )help"
    R"help(listening point. \par} )help";

// In the order the category lists them; the catalogue puts the tubes and the resonators of other families
// around them.
const t_modal_entry resonator_entries[] = {
    {"multi_mode", "", "", {}, {}, false, {}, bank_messages, true, nullptr, create_multi_mode},
    {"string", "String", string_help, struck_inlets, object_outlets, true, string_arguments, string_messages,
     false, nullptr, create_struck_string},
    {"beam", "Beam", beam_help, struck_inlets, object_outlets, true, beam_arguments, string_messages, false,
     nullptr, create_struck_beam},
    {"marimba", "Marimba", marimba_help, struck_inlets, object_outlets, true, marimba_arguments,
     marimba_messages, false, nullptr, create_struck_marimba},
    {"membrane", "Membrane", membrane_help, struck_inlets, object_outlets, true, surface_arguments,
     marimba_messages, false, nullptr, create_struck_membrane},
    {"plate", "Plate", plate_help, struck_inlets, object_outlets, true, surface_arguments, plate_messages,
     false, nullptr, create_struck_plate},
    {"bowed_multi_mode",
     "Bowed Multi Mode",
     bowed_bank_help,
     {},
     {},
     false,
     {},
     bowed_bank_messages,
     true,
     nullptr,
     create_bowed_multi_mode},
    {"bowed_string", "Bowed String", bowed_string_help, bowed_inlets, object_outlets, true, string_arguments,
     bowed_messages, false, nullptr, create_bowed_string},
    {"bowed_beam", "Bowed Beam", bowed_beam_help, bowed_inlets, object_outlets, true, bowed_bar_arguments,
     bowed_messages, false, nullptr, create_bowed_beam},
    {"bowed_marimba", "Bowed Marimba", bowed_marimba_help, bowed_inlets, object_outlets, true,
     bowed_bar_arguments, bowed_messages, false, nullptr, create_bowed_marimba},
    {"bowed_membrane", "Bowed Membrane", bowed_membrane_help, bowed_inlets, object_outlets, true,
     surface_arguments, bowed_messages, false, nullptr, create_bowed_membrane},
    {"bowed_plate", "Bowed Plate", bowed_plate_help, bowed_inlets, object_outlets, true, surface_arguments,
     bowed_messages, false, nullptr, create_bowed_plate},
};

// Three inlets, with the strength modulation in third place; the plain mallet below puts the
// inverse stiffness there and moves the strength to fourth.
const char* const noise_mallet_inlets[] = {"Trig Signal", "Stiffness Modulation Signal",
                                           "Strength Modulation Signal"};
const char* const noise_mallet_outlets[] = {"Output signal"};
const char* const mallet_inlets[] = {"Trig Signal", "Stiffness Modulation Signal",
                                     "Inverse Stiffness Modulation Signal", "Strength Modulation Signal"};

// Used by both mallets. The noise mallet's help text quotes these ranges, 1 to 20000 and 0 to 2,
// so a new limit has to be entered there as well.
const t_type_argument mallet_arguments[] = {
    decimal_argument("Stiffness", 500.0f, 1.0f, 20000.0f),
    decimal_argument("Strength", 1.0f, 0.0f, 2.0f),
};

// The modulation ids follow the inlets after the trigger, so mod2 is the strength amount here but
// the inverse stiffness amount in the plain mallet. Code that sends mod2 must know which mallet it
// addresses.
const t_type_message noise_mallet_messages[] = {
    {mallet::stiffness, "Stiffness", "Set the stiffness of the Noise Mallet"},
    {mallet::strength, "Strength", "Set the strength of the Noise Mallet"},
    {mallet::trig, "Trig", "Trig the Noise Mallet"},
    {mallet::mod1, "Mod #1", "Set amount of variation of the stiffness"},
    {mallet::mod2, "mod #2", "Set amount of variation of the strength"},
};
// One message more than the noise mallet: mod3 takes over the strength amount, because the inverse
// stiffness inlet uses mod2.
const t_type_message mallet_messages[] = {
    {mallet::stiffness, "Stiffness", "Set the stiffness of the mallet"},
    {mallet::strength, "Strength", "Set the strength of the mallet"},
    {mallet::trig, "Trig", "trig the mallet"},
    {mallet::mod1, "Mod #1", "Set amount of variation of the stiffness"},
    {mallet::mod2, "Mod #2", "Set amount of variation of the inverse stiffness"},
    {mallet::mod3, "Mod #3", "Set amount of variation of the strength"},
};

const char noise_mallet_help[] =
    R"help({{\b Noise Mallet}  \par This module simulates the force of the impact of a mallet striking )help"
    R"help(a structure and, besides the impact, generates a white noise. It is used with acoustic objects )help"
    R"help(such as the {\b Beam}, {\b Membrane}, {\b String} and {\b Plate} modules to play them. \par )help"
    R"help(The default impact force is set by {\i Strength} (values between 0 and 2) and the stiffness of )help"
    R"help(the mallet, tied to its material, by {\i Stiffness} (values between 1 and 20000). \par \par )help"
    R"help(The module has three inputs and one output, the impact signal. The first input triggers the )help"
    R"help(mallet on every transition from low to high (usually a keyboard gate), the second modulates the )help"
    R"help(stiffness (for a stiffness that varies with the note played), the third modulates the strength )help"
    R"help(of the impact (usually a velocity signal). \par} )help";
// Describes the four inputs in the order of mallet_inlets and, unlike the noise mallet's text,
// quotes no ranges.
const char mallet_help[] =
    R"help({{\b Mallet}  \par This module simulates the force of the impact of a mallet striking a )help"
    R"help(structure. It is used with acoustic objects such as the {\b Beam}, {\b Membrane}, {\b String} )help"
    R"help(and {\b Plate} modules to play them. \par The default impact force is set by {\i Strength} and )help"
    R"help(the stiffness of the mallet, tied to its material, by {\i Stiffness}. \par \par The module has )help"
    R"help(four inputs and one output, the impact signal. The first input triggers the mallet on every )help"
    R"help(transition from low to high (usually a keyboard gate), the second modulates the stiffness (for a )help"
    R"help(stiffness that varies with the note played), the third modulates the stiffness inversely (the )help"
    R"help(stiffness falls as it rises; usually the keyboard velocity, so that the mallet softens with )help"
    R"help(velocity), the fourth modulates the strength of the impact. \par} )help";

// Control rows carry the message id they send, so the ids here have to be among those in
// noise_mallet_messages. The WORD rows are captions: they have 0 in place of an id and their text
// in the last column. The captions trig, mod1 and mod2 repeat the first number of their control
// (10, 38 and 68), so moving a control means moving its caption too.
const t_panel_row noise_mallet_rows[] = {
    {"MEDIUM_BLUE_KNOB", 8, 10, 127, mallet::stiffness, nullptr},
    {"MEDIUM_BLUE_KNOB", 54, 10, 127, mallet::strength, nullptr},
    {"CLEAR_SQUARE_BUTTON", 10, 64, 1, mallet::trig, nullptr},
    {"SMALL_BLACK_KNOB", 38, 60, 127, mallet::mod1, "1"},
    {"SMALL_BLACK_KNOB", 68, 60, 127, mallet::mod2, nullptr},
    {"WORD", 6, 46, 0, 0, "stiffness"},
    {"WORD", 54, 46, 0, 0, "strengh"},
    {"WORD", 10, 92, 0, 0, "trig"},
    {"WORD", 38, 92, 0, 0, "mod1"},
    {"WORD", 68, 92, 0, 0, "mod2"},
};
// The table row keeps only this object's address, so it has to be a lasting object and not a
// temporary.
const t_panel noise_mallet_panel = {100, noise_mallet_rows};

// Three small knobs stand at 30, 54 and 78, 24 apart, where the noise mallet has two at 38 and 68;
// the panel's leading value stays 100. Their captions use the same three numbers.
const t_panel_row mallet_rows[] = {
    {"MEDIUM_BLUE_KNOB", 8, 10, 127, mallet::stiffness, nullptr},
    {"MEDIUM_BLUE_KNOB", 54, 10, 127, mallet::strength, nullptr},
    {"CLEAR_SQUARE_BUTTON", 10, 64, 1, mallet::trig, nullptr},
    {"SMALL_BLACK_KNOB", 30, 60, 127, mallet::mod1, "1"},
    {"SMALL_BLACK_KNOB", 54, 60, 127, mallet::mod2, nullptr},
    {"SMALL_BLACK_KNOB", 78, 60, 127, mallet::mod3, "1"},
    {"WORD", 6, 46, 0, 0, "stiffness"},
    {"WORD", 54, 46, 0, 0, "strengh"},
    {"WORD", 10, 92, 0, 0, "trig"},
    {"WORD", 30, 92, 0, 0, "mod1"},
    {"WORD", 54, 92, 0, 0, "mod2"},
    {"WORD", 78, 92, 0, 0, "mod3"},
};
const t_panel mallet_panel = {100, mallet_rows};

const t_modal_entry generator_entries[] = {
    {"noise_mallet", "Noise Mallet", noise_mallet_help, noise_mallet_inlets, noise_mallet_outlets, true,
     mallet_arguments, noise_mallet_messages, false, &noise_mallet_panel, create_noise_mallet},
    {"mallet", "Mallet", mallet_help, mallet_inlets, object_outlets, true, mallet_arguments, mallet_messages,
     false, &mallet_panel, create_mallet},
};

// Registers a whole table or nothing: without a registry or a category it returns before the first
// row. It reports neither case, so a caller can't tell from the call whether the types were added.
void register_entries(QELTypeRepositoryFill* registry, const char* category_name,
                      t_record_list<t_modal_entry> entries)
{
    if (registry == nullptr)
        return;
    // Called once before the loop, so the rows of a table end up under one category object.
    QELCategoryFill* category = registry->addCategory(category_name);
    if (category == nullptr)
        return;
    // Rows are registered in table order, so moving a row in a table changes the order in which
    // its type is handed over.
    for (const t_modal_entry& entry : entries)
        register_entry(category, entry);
}
} // namespace

void register_modal_resonator_types(QELTypeRepositoryFill* registry)
{
    // The array is passed whole and its length goes with it, so a new row in resonator_entries
    // needs no change here.
    register_entries(registry, "Resonators", resonator_entries);
}

void register_mallet_generator_types(QELTypeRepositoryFill* registry)
{
    // Shares the path of the resonators; only the category name and the table differ, and these
    // rows are the ones that bring panels.
    register_entries(registry, "Generators", generator_entries);
}
