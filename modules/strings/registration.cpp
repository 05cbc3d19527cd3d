/*
 * Describes the string family to the module catalogue. Entries join a type name, help text, port
 * captions and a creator, with a panel, messages and creation arguments where the type has them.
 * Panels are kept as constant row tables and turned into text when a type is registered; the two
 * guitar strings share some of these tables. Each public function opens a category on the
 * registry, and the helpers below fill a t_type_entry and pass it to fill_type_entry. Panel texts
 * live in local strings, so an entry has to be filled before its helper returns, while captions
 * and messages sit in static storage.
 */
#include "modules/strings/registration.h"

#include <string>

#include "modular/registry/panel_layout.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/strings/electric_guitar_string.h"
#include "modules/strings/exciter_registration.h"
#include "modules/strings/fork.h"
#include "modules/strings/guitar_pickup.h"
#include "modules/strings/guitar_soundboard.h"
#include "modules/strings/guitar_string.h"
#include "modules/strings/guitar_string_model.h"
#include "modules/strings/pick_up.h"
#include "modules/strings/soundboard.h"
#include "modules/strings/tone_wheel.h"
#include "modules/time_effects/registration.h"

namespace
{
// Both guitar strings take these captions, because register_entry passes this one table for each
// row of string_entries. A caption changed, added or moved here therefore changes the acoustic and
// the electric string together.
const char* const string_inlets[] = {"Input Palm Mute Signal",       "Input Left Hand Mute Signal",
                                     "Input Right Hand Trig Signal", "Input Left Hand Trig Signal",
                                     "Input Fret Pitch Signal",      "Input Pitch Modultation Signal",
                                     "Input Velocity Signal"};

// Panels: kinds padded to 20 characters, positions and highest values right-aligned to 3, bare captions.
const t_panel_style strings_panel_style{20, false, 3, 3};

// N is deduced from the table, so the row count follows the array and rows can be added without
// touching a number. The argument has to be a real array, since a pointer to the first row would
// not match the parameter.
template <size_t N> std::string strings_panel(int width, const t_panel_row (&rows)[N])
{
    return panel_layout_text(width, rows, N, strings_panel_style);
}

// Lines that join another family's panel.
template <size_t N> std::string strings_panel_lines(const t_panel_row (&rows)[N])
{
    // No width is passed here, so the result is not a whole panel. It has to follow a text that
    // already gives one, either the result of strings_panel or a WIDTH line written by hand.
    return panel_layout_lines(rows, strings_panel_style);
}

// The strings carry the scale of their plectrum switch just before it.
const t_panel_row pick_up_rows[] = {
    {"SMALL_BLACK_KNOB", 8, 10, 127, pick_up_amp_in, nullptr},
    {"SMALL_BLACK_KNOB", 8, 60, 127, pick_up_amp_out, nullptr},
    {"MEDIUM_BLUE_KNOB", 45, 8, 127, pick_up_symmetry, "1"},
    {"MEDIUM_BLUE_KNOB", 45, 58, 127, pick_up_distance, nullptr},
    {"WORD", 4, 40, 1, 0, "symetry"},
    {"WORD", 40, 40, 1, 0, "distance"},
    {"WORD", 6, 90, 1, 0, "ampin"},
    {"WORD", 44, 90, 1, 0, "ampout"},
};
// The text is returned by value, so whoever takes a char pointer from it must keep the string
// alive as long as the pointer is used. register_pick_up does this within a single full
// expression.
std::string pick_up_panel()
{
    return strings_panel(85, pick_up_rows);
}
// The nine footage buttons stand 15 apart, from x 6 to x 126 at y 70, and their captions repeat
// the same x at y 90. WORD and DOT rows carry a place of their own, so moving a button or switch
// means moving its captions and dots by the same amount.
const t_panel_row tone_wheel_rows[] = {
    {"MINI_CHICKEN_HEAD", 14, 14, 3, tone_wheel_switch_quality, nullptr},
    {"DOT", 8, 10, 0, 0, nullptr},
    {"DOT", 36, 10, 0, 0, nullptr},
    {"DOT", 36, 36, 0, 0, nullptr},
    {"DOT", 8, 36, 0, 0, nullptr},
    {"MINI_CHICKEN_HEAD", 64, 14, 3, tone_wheel_wave_type, nullptr},
    {"DOT", 58, 10, 0, 0, nullptr},
    {"DOT", 86, 10, 0, 0, nullptr},
    {"DOT", 86, 36, 0, 0, nullptr},
    {"DOT", 58, 36, 0, 0, nullptr},
    {"SMALL_BLACK_KNOB", 108, 14, 127, tone_wheel_fine, nullptr},
    {"BROWN_SQUARE_BUTTON", 6, 70, 3, tone_wheel_footage_16, nullptr},
    {"BROWN_SQUARE_BUTTON", 21, 70, 3, tone_wheel_footage_5_1_3, nullptr},
    {"WHITE_SQUARE_BUTTON", 36, 70, 3, tone_wheel_footage_8, nullptr},
    {"WHITE_SQUARE_BUTTON", 51, 70, 3, tone_wheel_footage_4, nullptr},
    {"BLACK_SQUARE_BUTTON", 66, 70, 3, tone_wheel_footage_2_2_3, nullptr},
    {"WHITE_SQUARE_BUTTON", 81, 70, 3, tone_wheel_footage_2, nullptr},
    {"BLACK_SQUARE_BUTTON", 96, 70, 3, tone_wheel_footage_1_2_3, nullptr},
    {"BLACK_SQUARE_BUTTON", 111, 70, 3, tone_wheel_footage_1_1_3, nullptr},
    {"WHITE_SQUARE_BUTTON", 126, 70, 3, tone_wheel_footage_1, nullptr},
    {"WORD", 108, 44, 1, 0, "fine"},
    {"WORD", 10, 44, 1, 0, "switch"},
    {"WORD", 54, 44, 1, 0, "flute"},
    {"WORD", 82, 44, 1, 0, "reed"},
    {"WORD", 6, 90, 1, 0, "foot16"},
    {"WORD", 21, 90, 1, 0, "foot513"},
    {"WORD", 36, 90, 1, 0, "foot5"},
    {"WORD", 51, 90, 1, 0, "foot4"},
    {"WORD", 66, 90, 1, 0, "foot223"},
    {"WORD", 81, 90, 1, 0, "foot2"},
    {"WORD", 96, 90, 1, 0, "foot135"},
    {"WORD", 111, 90, 1, 0, "foot113"},
    {"WORD", 126, 90, 1, 0, "foot1"},
};
// The width of 142 has to reach past the last footage button, which stands at x 126; another
// button at the same spacing would stand at x 141 and need a wider panel.
std::string tone_wheel_panel()
{
    return strings_panel(142, tone_wheel_rows);
}
// The pickup selector's three positions: neck, both, bridge; the two pickups' controls in two columns.
const t_panel_row guitar_pickup_rows[] = {
    {"MINI_ROUNDED_BUTTON", 180, -11, 3, strings_on_off, nullptr},
    {"MINI_ROUNDED_BUTTON", 16, 76, 3, guitar_pickup_type, nullptr},
    {"LABEL", 0, 0, 0, 0, "humbucker"},
    {"MINI_CHICKEN_HEAD", 14, 16, 2, guitar_pickup_switch, nullptr},
    {"LABEL", 0, 0, 0, 0, "switch"},
    {"DOT", 8, 20, 0, 0, nullptr},
    {"DOT", 24, 10, 0, 0, nullptr},
    {"DOT", 40, 20, 0, 0, nullptr},
    {"WORD", 2, 24, 1, 0, "1"},
    {"WORD", 44, 24, 1, 0, "2"},
    {"SMALL_BLACK_KNOB", 65, 10, 127, guitar_pickup_position1, nullptr},
    {"LABEL", 0, 0, 0, 0, "position1"},
    {"MEDIUM_BLUE_KNOB", 58, 56, 127, guitar_pickup_frequency1, nullptr},
    {"LABEL", 0, 0, 0, 0, "frequency1"},
    {"MEDIUM_BLUE_KNOB", 58, 106, 127, guitar_pickup_q1, nullptr},
    {"LABEL", 0, 0, 0, 0, "Q1"},
    {"SMALL_BLACK_KNOB", 118, 10, 127, guitar_pickup_position2, nullptr},
    {"LABEL", 0, 0, 0, 0, "position2"},
    {"MEDIUM_BLUE_KNOB", 111, 56, 127, guitar_pickup_frequency2, nullptr},
    {"LABEL", 0, 0, 0, 0, "frequency2"},
    {"MEDIUM_BLUE_KNOB", 111, 106, 127, guitar_pickup_q2, nullptr},
    {"LABEL", 0, 0, 0, 0, "Q2"},
    {"SMALL_BLACK_KNOB", 168, 60, 127, guitar_pickup_trim2, "1"},
    {"LABEL", 0, 0, 0, 0, "trim"},
};
// The row furthest to the right is the on/off button at x 180, so the width of 210 leaves 30
// beyond its x for the button itself.
std::string guitar_pickup_panel()
{
    return strings_panel(210, guitar_pickup_rows);
}
// The body's size switch sits where the reverberator's room-size switch does, under the same scale.
const t_panel_row guitar_soundboard_controls_rows[] = {
    {"MINI_CHICKEN_HEAD", 12, 16, 3, guitar_soundboard_size, nullptr},
    {"LABEL", 0, 0, 0, 0, "size"},
    {"SMALL_BLACK_KNOB", 58, 14, 127, guitar_soundboard_plate_decay, "1"},
    {"LABEL", 0, 0, 0, 0, "plate decay0"},
    {"MEDIUM_BLUE_KNOB", 100, 10, 127, guitar_soundboard_plate_tone, "1"},
    {"LABEL", 0, 0, 0, 0, "plate decay"},
    {"SMALL_BLACK_KNOB", 150, 14, 127, guitar_soundboard_body_decay, "1"},
    {"LABEL", 0, 0, 0, 0, "body decay0"},
    {"CLEAR_SQUARE_BUTTON", 200, 18, 1, guitar_soundboard_apply_offset, nullptr},
    {"LABEL", 0, 0, 0, 0, "apply offset"},
};
// The soundboard's stereo spread, beside the reverberator's controls it repeats.
const t_panel_row soundboard_spread_lines_rows[] = {
    {"SMALL_BLACK_KNOB", 155, 14, 127, soundboard_stereo, nullptr},
    {"WORD", 152, 46, 0, 0, "stereo"},
};
// The ten controls both guitar strings open their panels with, at the same places.
const t_panel_row guitar_string_common_rows[] = {
    {"SMALL_BLACK_KNOB", 6, 10, 127, guitar_string_delta0_s1, nullptr},
    {"LABEL", 0, 0, 0, 0, "s1_decay"},
    {"MEDIUM_BLUE_KNOB", 48, 10, 127, guitar_string_gamma_s1, nullptr},
    {"LABEL", 0, 0, 0, 0, "s1_timbre"},
    {"SMALL_BLACK_KNOB", 90, 10, 127, guitar_string_inharmonicity_s1, nullptr},
    {"LABEL", 0, 0, 0, 0, "s1_inharm"},
    {"SMALL_BLACK_KNOB", 132, 10, 127, guitar_string_delta0_s2, nullptr},
    {"LABEL", 0, 0, 0, 0, "s2_decay"},
    {"MEDIUM_BLUE_KNOB", 174, 10, 127, guitar_string_gamma_s2, nullptr},
    {"LABEL", 0, 0, 0, 0, "s2_timbre"},
    {"SMALL_BLACK_KNOB", 216, 10, 127, guitar_string_inharmonicity_s2, nullptr},
    {"LABEL", 0, 0, 0, 0, "s2_inharm"},
    {"MEDIUM_BLUE_KNOB", 258, 10, 127, guitar_string_balance_s1_s2, nullptr},
    {"LABEL", 0, 0, 0, 0, "s1/s2"},
    {"SMALL_BLACK_KNOB", 300, 10, 127, guitar_string_mode_coupling, nullptr},
    {"LABEL", 0, 0, 0, 0, "coupling"},
    {"SMALL_BLACK_KNOB", 342, 10, 127, guitar_string_switching_time, nullptr},
    {"LABEL", 0, 0, 0, 0, "switch time"},
    {"SMALL_BLACK_KNOB", 384, 10, 127, guitar_string_muting_time, nullptr},
    {"LABEL", 0, 0, 0, 0, "mute time"},
};
// The acoustic string's second line of controls, at y 72 in columns 42 apart from x 6 to x 384.
// LABEL rows hold zeros for place, highest value and id, so nothing but their position in the
// table, directly after a control, ties them to it; move the two rows together. The plectrum
// switch has a highest value of 3, giving positions 0 to 3, which the words around it show as 1 to
// 4.
const t_panel_row guitar_string_rows[] = {
    {"SMALL_BLACK_KNOB", 6, 72, 127, guitar_string_z_mute, nullptr},
    {"LABEL", 0, 0, 0, 0, "Z mute"},
    {"SMALL_BLACK_KNOB", 48, 72, 127, guitar_string_plectrum_protrusion, nullptr},
    {"LABEL", 0, 0, 0, 0, "protr"},
    {"SMALL_BLACK_KNOB", 90, 72, 127, guitar_string_plectrum_stiffness, nullptr},
    {"LABEL", 0, 0, 0, 0, "stiff"},
    {"SMALL_BLACK_KNOB", 132, 72, 127, guitar_string_plectrum_damping, nullptr},
    {"LABEL", 0, 0, 0, 0, "damp"},
    {"SMALL_BLACK_KNOB", 174, 72, 127, guitar_string_plectrum_speed, nullptr},
    {"LABEL", 0, 0, 0, 0, "speed"},
    {"SMALL_BLACK_KNOB", 216, 72, 127, guitar_string_plectrum_stiffness_mod, nullptr},
    {"LABEL", 0, 0, 0, 0, "velo"},
    {"SMALL_BLACK_KNOB", 258, 72, 127, guitar_string_plectrum_damping_mod, nullptr},
    {"LABEL", 0, 0, 0, 0, "velo"},
    {"WORD", 296, 64, 1, 0, "1"},
    {"DOT", 298, 70, 0, 0, nullptr},
    {"WORD", 326, 64, 1, 0, "2"},
    {"DOT", 324, 70, 0, 0, nullptr},
    {"WORD", 326, 98, 1, 0, "3"},
    {"DOT", 324, 96, 0, 0, nullptr},
    {"WORD", 296, 98, 1, 0, "4"},
    {"DOT", 298, 96, 0, 0, nullptr},
    {"MINI_CHICKEN_HEAD", 300, 72, 3, guitar_string_plectrum_type, nullptr},
    {"LABEL", 0, 0, 0, 0, "plectrum"},
    {"SMALL_BLACK_KNOB", 342, 72, 127, guitar_string_nut_amplitude, nullptr},
    {"LABEL", 0, 0, 0, 0, "nut amplitude"},
    {"SMALL_BLACK_KNOB", 384, 72, 127, guitar_string_nut_frequency, nullptr},
    {"LABEL", 0, 0, 0, 0, "nut frequency"},
};
// The hammer and palm-mute row both strings carry at the same places.
const t_panel_row guitar_string_hammer_rows[] = {
    {"SMALL_BLACK_KNOB", 6, 134, 127, guitar_string_ham_amplitude, nullptr},
    {"LABEL", 0, 0, 0, 0, "ham amp"},
    {"SMALL_BLACK_KNOB", 48, 134, 127, guitar_string_ham_frequency, nullptr},
    {"LABEL", 0, 0, 0, 0, "ham freq"},
    {"SMALL_BLACK_KNOB", 90, 134, 127, guitar_string_pm_frequency, nullptr},
    {"LABEL", 0, 0, 0, 0, "pm freq"},
    {"SMALL_BLACK_KNOB", 132, 134, 127, guitar_string_ham_amplitude_mod, nullptr},
    {"LABEL", 0, 0, 0, 0, "velo_mod"},
    {"SMALL_BLACK_KNOB", 174, 134, 127, guitar_string_second_velocity_mod, nullptr},
    {"LABEL", 0, 0, 0, 0, "velo_mod"},
    {"SMALL_BLACK_KNOB", 216, 134, 127, guitar_string_pm_amplitude, nullptr},
    {"LABEL", 0, 0, 0, 0, "pm amp"},
};
// These rows finish the hammer line, whose last shared knob stands at x 216. The velocity offset
// knob is specific to the acoustic string, which is why the rows are not part of the shared table.
const t_panel_row guitar_string_offset_rows[] = {
    {"MEDIUM_BLUE_KNOB", 258, 134, 127, guitar_string_velocity_mod_offset, nullptr},
    {"LABEL", 0, 0, 0, 0, "offset"},
    {"CLEAR_SQUARE_BUTTON", 300, 134, 1, guitar_string_apply_offsets, nullptr},
    {"LABEL", 0, 0, 0, 0, "apply offset"},
};
// The first table goes through strings_panel because it brings the width, and the others are
// appended as bare lines. Opening a second piece with strings_panel would put another panel head
// in the middle of the text. The last column stands at x 384, inside the width of 440.
std::string guitar_string_panel()
{
    return strings_panel(440, guitar_string_common_rows) + strings_panel_lines(guitar_string_rows) +
           strings_panel_lines(guitar_string_hammer_rows) + strings_panel_lines(guitar_string_offset_rows);
}
// Z mute moves up to the end of the first line here, at x 426, so the plectrum controls start one
// column further left than on the acoustic string: protrusion stands at x 6 instead of 48, and the
// type switch at x 258 instead of 300. The columns gained take the plectrum position and soft/hard
// knobs. The parameter ids are the same guitar_string ones, so a shared control sends the same
// message from either panel.
const t_panel_row electric_guitar_string_rows[] = {
    {"SMALL_BLACK_KNOB", 426, 10, 127, guitar_string_z_mute, nullptr},
    {"LABEL", 0, 0, 0, 0, "Z mute"},
    {"SMALL_BLACK_KNOB", 6, 72, 127, guitar_string_plectrum_protrusion, nullptr},
    {"LABEL", 0, 0, 0, 0, "protr"},
    {"SMALL_BLACK_KNOB", 48, 72, 127, guitar_string_plectrum_stiffness, nullptr},
    {"LABEL", 0, 0, 0, 0, "stiff"},
    {"SMALL_BLACK_KNOB", 90, 72, 127, guitar_string_plectrum_damping, nullptr},
    {"LABEL", 0, 0, 0, 0, "damp"},
    {"SMALL_BLACK_KNOB", 132, 72, 127, guitar_string_plectrum_speed, nullptr},
    {"LABEL", 0, 0, 0, 0, "speed"},
    {"SMALL_BLACK_KNOB", 174, 72, 127, guitar_string_plectrum_stiffness_mod, nullptr},
    {"LABEL", 0, 0, 0, 0, "velo"},
    {"SMALL_BLACK_KNOB", 216, 72, 127, guitar_string_plectrum_damping_mod, nullptr},
    {"LABEL", 0, 0, 0, 0, "velo"},
    {"WORD", 254, 64, 1, 0, "1"},
    {"DOT", 256, 70, 0, 0, nullptr},
    {"WORD", 284, 64, 1, 0, "2"},
    {"DOT", 282, 70, 0, 0, nullptr},
    {"WORD", 284, 98, 1, 0, "3"},
    {"DOT", 282, 96, 0, 0, nullptr},
    {"WORD", 254, 98, 1, 0, "4"},
    {"DOT", 256, 96, 0, 0, nullptr},
    {"MINI_CHICKEN_HEAD", 258, 72, 3, guitar_string_plectrum_type, nullptr},
    {"LABEL", 0, 0, 0, 0, "plectrum"},
    {"SMALL_BLACK_KNOB", 300, 72, 127, guitar_string_plectrum_position, nullptr},
    {"LABEL", 0, 0, 0, 0, "position"},
    {"SMALL_BLACK_KNOB", 342, 72, 127, guitar_string_plectrum_soft_hard, nullptr},
    {"LABEL", 0, 0, 0, 0, "soft_hard"},
    {"SMALL_BLACK_KNOB", 384, 72, 127, guitar_string_nut_amplitude, nullptr},
    {"LABEL", 0, 0, 0, 0, "nut amplitude"},
    {"SMALL_BLACK_KNOB", 426, 72, 127, guitar_string_nut_frequency, nullptr},
    {"LABEL", 0, 0, 0, 0, "nut frequency"},
};
// The button takes x 258, the column where the acoustic string has its velocity offset knob; the
// electric panel has no such knob.
const t_panel_row electric_guitar_string_offset_rows[] = {
    {"CLEAR_SQUARE_BUTTON", 258, 134, 1, guitar_string_apply_offsets, nullptr},
    {"LABEL", 0, 0, 0, 0, "apply offset"},
};
// Built like the acoustic panel, with the same opening and hammer tables. The width is 460 rather
// than 440 because both upper lines use a further column at x 426.
std::string electric_guitar_string_panel()
{
    return strings_panel(460, guitar_string_common_rows) + strings_panel_lines(electric_guitar_string_rows) +
           strings_panel_lines(guitar_string_hammer_rows) +
           strings_panel_lines(electric_guitar_string_offset_rows);
}

// What differs between the two guitar strings. Whatever they share, namely the input captions, the
// semitone argument and the empty message list, is supplied by register_entry instead of being
// repeated in each row.
struct t_string_entry
{
    const char* type_name;
    const char* display_name;
    const char* help;
    // A fixed pair: a string with a single outlet would leave a null caption in the second place,
    // and register_entry would still pass both on.
    const char* outlets[2];
    ModuleCreator creator;
    // A function rather than a finished text, so the string is built when the entry is registered
    // and the table itself needs nothing but constant pointers.
    std::string (*panel)();
};

// Rows are registered in this order, ahead of the pickups and bodies. A further string needs a row
// here and a panel function, provided that it has the same inputs and two outlets.
const t_string_entry string_entries[] = {
    {"guitar_string",
     "Guitar String",
     R"help({{\b Guitar String} \par C'est une corde de guitare \par} )help",
     {"Output Signal", "Output Compensation Signal"},
     create_guitar_string,
     guitar_string_panel},
    {"electric_guitar_string",
     "Electric Guitar String",
     R"help({{\b Electric Guitar String} \par C'est une corde de guitare electric \par} )help",
     {"Output +", "Output -"},
     create_electric_guitar_string,
     electric_guitar_string_panel},
};

// The strings and their pickups are tuned by a whole number of semitones from C3, after the rate and block.
void add_semitone_argument(QELModuleTypeFill* type)
{
    // A null type is passed over, so callers can hand on the result of fill_type_entry directly
    // without testing it first.
    if (type != nullptr)
        type->addIntParameter("Semiton offset/C3", 0, -20, 4, 1);
}

// Turns one table row into a catalogue entry: the panel is built first, then the entry that points
// into it, and the semitone argument is added last, to the type that fill_type_entry gives back.
void register_entry(QELCategoryFill* category, const t_string_entry& entry)
{
    // The entry below keeps just the pointer from c_str(), so the string needs a name. Calling
    // entry.panel().c_str() inside the initialiser would leave the entry pointing at freed text by
    // the time it is filled.
    const std::string panel = entry.panel();
    // The two empty braces stand for the message list and the float arguments; the strings give
    // neither here. Their controls are reached through the ids in the panel rows.
    const t_type_entry type{entry.type_name, entry.display_name, nullptr, entry.help,    {},
                            string_inlets,   entry.outlets,      {},      panel.c_str(), entry.creator};
    add_semitone_argument(fill_type_entry(category, type));
}
// The magnetic pickup: one input, one output and four own creation fields.
void register_pick_up(QELCategoryFill* category)
{
    // Static, like the captions and arguments below, so the tables stay in place after the
    // function returns, whatever the catalogue keeps of them.
    static const t_type_message messages[] = {
        {pick_up_symmetry, "Symmetry", "Set the symetry"},
        {pick_up_distance, "Distance", "Set the tine-coil distance"},
        {pick_up_amp_in, "Amp In", "Set the input amplification"},
        {pick_up_amp_out, "Amp Out", "Set the output amplification"},
    };
    static const char* const inlets[] = {"Input Signal"};
    static const char* const outlets[] = {"Output Signal"};
    // Each row gives a value and then the lowest and highest allowed, so the distance is 1 within
    // 0.1 to 2. The limits for symmetry and distance are also written out in the help text, and
    // the two have to be changed together.
    static const t_type_float_argument arguments[] = {
        {"Symetry", 0.0f, -2.0f, 2.0f},
        {"Distance (m)", 1.0f, 0.1f, 2.0f},
        {"Input gain", 1.0f, 0.1f, 10.0f},
        {"Output gain", 1.0f, 0.1f, 10.0f},
    };
    // The panel string is a temporary that lives until this whole call has ended, so its pointer
    // holds while the entry is filled. Moving the entry into a variable of its own would need a
    // named string as well, as in the functions below.
    fill_type_entry(
        category,
        {"pick_up", "Pickup", nullptr,
         R"help({{\b Pickup} \par This module simulates the magnetic pickup coils of electric guitars and \par electric pianos. The output waveform depends on the position of the pickup \par relative to the object vibrating near it. \par \par {\i Symetry} is the vertical position, between -2 and 2, 0 straight in front \par of the object; {\i Distance} is proportional to the horizontal distance, \par between 0.1 and 2. {\i Ampin} and {\i ampout} set the gains of the amplifiers \par at the input and the output. \par \par One input, any oscillating signal, and one output. \par} )help",
         messages, inlets, outlets, arguments, pick_up_panel().c_str(), create_pick_up});
}
// The electric string's pickups: the two bridge waves in, the selected pickups out, the string's pitch as a
// semitone argument.
void register_guitar_pickup(QELCategoryFill* category)
{
    // The list and the panel meet in one id, strings_on_off. The panel's knobs address the two
    // pickups separately, through ids such as guitar_pickup_frequency1, while the list names a
    // common cutoff and Q.
    static const t_type_message messages[] = {
        {strings_on_off, "On/Off", "Set module on/off"},
        {guitar_pickup_cutoff, "Cutoff frequency", "Set Cutoff Frequency"},
        {guitar_pickup_q, "Q factor", "Set the Q factor"},
    };
    static const char* const inlets[] = {"Input Signal +", "Input Signal -"};
    static const char* const outlets[] = {"Output Signal"};
    static const char help[] =
        R"help({{\b Guitar Pickup} \par This is a Guitar Pickup resonant lowpass. \par} )help";
    // Has to be declared before the entry and outlive the fill_type_entry call, since the entry
    // holds a bare pointer into it.
    const std::string panel = guitar_pickup_panel();
    const t_type_entry entry{"guitar_pickup", "Guitar Pickup", nullptr, help,          messages,
                             inlets,          outlets,         {},      panel.c_str(), create_guitar_pickup};
    add_semitone_argument(fill_type_entry(category, entry));
}
// The body reverberation: one input, left and right out, the reverberator's six messages.
void register_soundboard(QELCategoryFill* category)
{
    // The stereo control is not in this list; it is reached through the knob that
    // soundboard_spread_lines_rows adds to the panel.
    static const t_type_message messages[] = {
        {soundboard_size, "Room size", "Set the room size"},
        {soundboard_decay, "Decay", "Set the decay time"},
        {soundboard_low_cut, "Low Freq Damp", "Set the decay time at low frequencies"},
        {soundboard_cutoff, "High freq Damp", "Set the high frequency decay time"},
        {soundboard_diffusion, "Diffusion", "Set the diffusion"},
        {soundboard_mix, "Mix", "Set the ratio of Dry and Wet signal"},
    };
    static const char* const inlets[] = {"Input Signal"};
    static const char* const outlets[] = {"Output Left Signal", "Output Right Signal"};
    // The panel opens with lines from the reverberator's family, which come without a head, so the
    // width is written by hand before them. The spread knob at x 155 then joins them, inside the
    // width of 200.
    const std::string panel = std::string("WIDTH 200\n") + reverberator_panel_lines() +
                              strings_panel_lines(soundboard_spread_lines_rows);
    fill_type_entry(category, {"soundboard",
                               "Soundboard",
                               nullptr,
                               R"help({{\b Soundboard} \par Toute douce. \par} )help",
                               messages,
                               inlets,
                               outlets,
                               {},
                               panel.c_str(),
                               create_soundboard});
}
// The acoustic guitar's body: the string and six compensation signals in, one output.
void register_guitar_soundboard(QELCategoryFill* category)
{
    // Two of the body's five panel controls are listed as messages; the plate decay knob, the body
    // decay knob and the offset button are addressed from the panel rows alone.
    static const t_type_message messages[] = {
        {guitar_soundboard_size, "Soundboard size", "Set guitar soundboard size"},
        {guitar_soundboard_plate_tone, "Plate Decay", "Set the plate decay time"},
    };
    // The string itself comes first and the compensation inputs follow, numbered from 1. Patches
    // are wired by port, so a new input belongs at the end, where it leaves the earlier ones in
    // place.
    static const char* const inlets[] = {"Input Signal",
                                         "Input Compensation Signal #1",
                                         "Input Compensation Signal #2",
                                         "Input Compensation Signal #3",
                                         "Input Compensation Signal #4",
                                         "Input Compensation Signal #5",
                                         "Input Compensation Signal #6"};
    static const char* const outlets[] = {"Output Signal"};
    // The scale comes from the reverberator's family and the size switch from the rows here, which
    // works because both use the same place on the panel. If either moves, the marks no longer
    // surround the switch.
    const std::string panel = std::string("WIDTH 248\n") + reverberator_size_scale() +
                              strings_panel_lines(guitar_soundboard_controls_rows);
    static const char help[] =
        R"help({{\b Guitar Soundboard} \par C'est le Guitar Soundboard pour Dalvo \par} )help";
    const t_type_entry entry{
        "guitar_soundboard", "Guitar Soundboard",     nullptr, help, messages, inlets, outlets, {},
        panel.c_str(),       create_guitar_soundboard};
    // The returned type is not needed, because the body takes no semitone argument, unlike the
    // strings and the guitar pickup.
    fill_type_entry(category, entry);
}
// One organ key: gate and pitch in, the wheel's tone out, the footages as buttons.
const t_type_message tone_wheel_messages[] = {
    {tone_wheel_fine, "Fine", "Set the fine frequency offset"},
    {tone_wheel_wave_type, "Wave Type", "Set the Tone Wheel waveform"},
    {tone_wheel_switch_quality, "Switch Quality", "Set the quality of the note switch"},
    {tone_wheel_footage_16, "16'", "Set tone wheel to 16'"},
    {tone_wheel_footage_5_1_3, "5' 1/3", "Set tone wheel to 5' 1/3"},
    {tone_wheel_footage_8, "8'", "Set tone wheel to 8'"},
    {tone_wheel_footage_4, "4'", "Set tone wheel to 4'"},
    {tone_wheel_footage_2_2_3, "2' 2/3", "Set tone wheel to 2' 2/3"},
    {tone_wheel_footage_2, "2'", "Set tone wheel to 2'"},
    {tone_wheel_footage_1_2_3, "1' 2/3", "Set tone wheel to 1' 2/3"},
    {tone_wheel_footage_1_1_3, "1' 1/3", "Set tone wheel to 1' 1/3"},
    {tone_wheel_footage_1, "1'", "Set tone wheel to 1'"},
};
// Gate first, then pitch, in the order the help text names them.
const char* const tone_wheel_inlets[] = {"Gate Signal", "Pitch Signal"};
const char* const tone_wheel_outlets[] = {"Output Signal"};
const char tone_wheel_help[] =
    R"help({{\b Tone Wheel} \par This module builds combo organs. It follows the tone wheel of a classic \par electromechanical organ, but also gives tone colours from flute-like to \par reed-like sounds. \par \par Two inputs, a gate and a pitch signal (1 V/octave), and one output, the \par tone wheel's signal. \par} )help";

// Fills the entry from the tables above. The empty braces mean that it declares no float arguments
// of its own, and the named panel string lasts until the entry is filled.
void register_tone_wheel(QELCategoryFill* category)
{
    const std::string panel = tone_wheel_panel();
    fill_type_entry(category, {"tone_wheel",
                               "Tone Wheel",
                               nullptr,
                               tone_wheel_help,
                               tone_wheel_messages,
                               tone_wheel_inlets,
                               tone_wheel_outlets,
                               {},
                               panel.c_str(),
                               create_tone_wheel});
}
} // namespace

// The registry must not be null, as it is used at once. The order of the calls is the order in
// which the types join the category: the strings, the two pickups, then the two bodies.
void register_string_effect_types(QELTypeRepositoryFill* registry)
{
    QELCategoryFill* category = registry->addCategory("Effects");
    for (const t_string_entry& entry : string_entries)
        register_entry(category, entry);
    register_pick_up(category);
    register_guitar_pickup(category);
    register_soundboard(category);
    register_guitar_soundboard(category);
}

// The exciters are registered by their own source, which receives the category opened here, so
// they and the tone wheel end up under the same heading.
void register_string_generator_types(QELTypeRepositoryFill* registry)
{
    QELCategoryFill* category = registry->addCategory("Generators");
    register_string_exciter_types(category);
    register_tone_wheel(category);
}

// Registers a single type, without messages, arguments or a panel; the null in the panel's place
// says so.
void register_string_resonator_types(QELTypeRepositoryFill* registry)
{
    static const char* const inlets[] = {"input damper signal", "input force signal", "input pitch signal",
                                         "input fine pitch signal", "input noise pitch signal"};
    static const char* const outlets[] = {"output signal"};
    // Named and not const, unlike the other entries, because one more field is set after the
    // initialiser.
    t_type_entry entry{"fork",  "Fork",     nullptr, R"help({{\b Fork}  \par Quillon only...\par} )help",
                       {},      inlets,     outlets, {},
                       nullptr, create_fork};
    // Has to come before fill_type_entry, which reads the entry as it stands at the time of the
    // call.
    entry.marks = type_mark_flag9;
    fill_type_entry(registry->addCategory("Resonators"), entry);
}
