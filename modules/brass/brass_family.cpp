/*
 * Describes the brass instrument to the module registry: its messages, its inlets and outlets, its
 * help text and the text of its control panel. The panel text isn't stored but built from a table
 * of controls, where a control's place in the table decides its place on the panel. The
 * registration function builds that text and hands it over with the other tables and the creation
 * function, all in one type entry. The exported family ties this registration to its category, so
 * the family's step table is the way in to everything else here.
 */
#include "modules/brass/brass_family.h"

#include "modular/registry/panel_layout.h"
#include "modular/registry/type_registry.h"
#include "modules/brass/brass.h"
#include "modules/brass/brass_state.h"

#include <string>

namespace
{
// Each row ties a message id to two strings, a name and a description. This list and the panel's
// overlap without matching: brass_note_corresp_table has a message but no control, while
// brass_gamma_meter has a control but no message. A new parameter may therefore need a row in
// both.
const t_type_message brass_messages[] = {
    {brass_reset_instrument, "Reset", "Reset the instrument"},
    {brass_tune_instrument, "Tune", "Tune the instrument"},
    {brass_intepolation_time, "Interpolation", "Interpolation"},
    {brass_hole_closing_time, "Hole closing time", "Hole closing time"},
    {brass_dump_instrument, "dump", "dump"},
    {brass_noise_gain, "Noise gain", "Noise gain"},
    {brass_noise_color, "Noise color", "Noise color"},
    {brass_tube_radius, "Tube Radius", "Set the radius of the tube"},
    {brass_tube_theta_degree, "Tube Conicity", "Set the conicity of the tube"},
    {brass_tube_losses_gain, "Tube Loss gain", "Tube loss gain"},
    {brass_overblow_note, "Tube overblow note", "Tube overblow note"},
    {brass_burger_coef, "Burger coef", "Burger "},
    {brass_tube_extremity, "Tube Conicity", "Set the conicity of the tube"},
    {brass_radiation_losses, "radiation losses", "radiation at the end of the tube"},
    {brass_tube_radius_rad, "radius radiation", "radius at the end of the tube"},
    {brass_reed_H, "reed height", "reed height"},
    {brass_reed_frequency, "reed frequency", "reed frequency"},
    {brass_reed_quality_factor, "reed quality factor", "reed quality factor"},
    {brass_reed_W, "reed width", "reed width"},
    {brass_reed_mu, "reed mass", "reed mass"},
    {brass_z_cor, "z cor", "z cor"},
    {brass_choc, "choc", "choc"},
    {brass_reed_gain, "gain", "gain"},
    {brass_psi, "friction - double reed", "friction - double reed"},
    {brass_reed_opening, "reed viscosity", "reed viscosity"},
    {brass_reed_viscosity, "reed viscosity", "reed viscosity"},
    {brass_U_a, "reed flow", "reed flow"},
    {brass_reed_flow_inertia, "reed flow inertia", "reed flow inertia"},
    {brass_reed_phase_lag, "reed dephasage", "reed dephasage"},
    {brass_mode, "reed mode", "reed mode"},
    {brass_zeta, "reed mode", "zeta"},
    {brass_embouchure_length, "embouchre length", "embouchure length"},
    {brass_embouchure_radius, "embouchre radius", "embouchure radius"},
    {brass_embouchure_conicity, "embouchre conicity", "embouchure conicity"},
    {brass_cup_radius, "cup radius", "cup radius"},
    {brass_loss_embouchure, "losses emb", "losses emb"},
    {brass_loss_embouchure_rad, "losses emb acu", "losses emb acu"},
    {brass_embouchure_gain, "losses emb gain", "losses emb gain"},
    {brass_localized_variables, "localized variables", "localized variables"},
    {brass_impedance, "dump impedance curve", "dump impedance curve"},
    {brass_strong_reed, "strong reed", "strong reed"},
    {brass_corresp_table, "print note corespondance table", "print note correspondance table"},
    {brass_note_corresp_table, "choose instrument type", "choose instrument type"},
    {brass_pitch_tracking, "print filter response", "print filter response"},
};

// Listed in the order in which brass_process fetches its input buffers, from pitch to bend. That
// callback returns without writing a sample when one of the seven is missing.
const char* const brass_inlets[] = {
    "Pitch Signal", "Driving Pressure Signal", "Gate", "Vibrato", "mod_wheel", "breath", "pitch_bend"};
// The first carries the radiated sound, the second the band-passed bore pressure that the pitch
// watch measures. Both are bent to stay within full scale.
const char* const brass_outlets[] = {"Output Signal", "Fundamemental Signal"};

// A raw string, so the backslashes of the markup reach the reader as written; in an ordinary
// literal \b would become a backspace character.
const char brass_help[] = R"help({{\b Brass} Brass wind model \par Soft tone.\par} )help";

// The panel: one column of controls after another, each control but the lamp followed by its caption.
enum t_brass_control_kind
{
    // The enumerators count from 0 and serve as indices into brass_elements, so both lists must
    // keep the same order. A new kind needs its element at the same position.
    brass_knob,     // small knob
    brass_big_knob, // medium knob
    brass_button_1, // two-state button
    brass_button_2, // three-state button
    brass_lamp,
};

// Holds no position: brass_panel works it out from the entry's index in the table.
struct t_brass_control
{
    t_brass_control_kind kind;
    // Goes into the panel row unchanged and is what links the control to its parameter. Captions
    // can't do that, since several repeat, such as "radius" and "release".
    int id;
    const char* caption; // null: none
};

// The order is the layout. An entry inserted or removed shifts every later control by one cell,
// and also changes which control the width line comes before.
const t_brass_control brass_controls[] = {
    {brass_knob, brass_gamma_meter, "pressure"},
    {brass_button_2, brass_breath, "breath"},
    {brass_knob, brass_breath_sensitivity, "breath gain"},
    {brass_knob, brass_noise_gain, "noise gain"},
    {brass_knob, brass_noise_color, "noise freq"},
    {brass_knob, brass_vibrato_gain_zeta, "vib zeta"},
    {brass_knob, brass_vibrato_gain_gamma, "vib gamma"},
    {brass_knob, brass_tube_radius_rad, "radius rad"},
    {brass_knob, brass_burger_coef, "burger"},
    {brass_knob, brass_reed_viscosity, "viscosity"},
    {brass_button_2, brass_mod_wheel, "mod w"},
    {brass_knob, brass_attack_mod, "mod"},
    {brass_knob, brass_second_mod, "mod"},
    {brass_knob, brass_attack1_time, "attack"},
    {brass_knob, brass_attack2_time, "decay"},
    {brass_knob, brass_sustain_time, "sustain"},
    {brass_knob, brass_release_time, "release"},
    {brass_knob, brass_sustain_time_auto, "sustain"},
    {brass_knob, brass_release_time_auto, "release"},
    {brass_big_knob, brass_tube_radius, "radius"},
    {brass_big_knob, brass_tube_theta_degree, "angle"},
    {brass_knob, brass_tube_losses_gain, "vt losses"},
    {brass_button_2, brass_radiation_losses, "rad losses"},
    {brass_button_2, brass_tube_extremity, "open closed"},
    {brass_knob, brass_overblow_note, "overblow"},
    {brass_knob, brass_pitchbase, "pitch base"},
    {brass_knob, brass_piston, "piston"},
    {brass_knob, brass_note_selector, "pitch"},
    {brass_knob, brass_z_cor, "zcor"},
    {brass_knob, brass_ap, "frac"},
    {brass_knob, brass_register_hole, "reg losses"},
    {brass_big_knob, brass_reed_H, "H"},
    {brass_big_knob, brass_reed_W, "width"},
    {brass_big_knob, brass_embouchure_length, "length"},
    {brass_big_knob, brass_embouchure_radius, "radius"},
    {brass_big_knob, brass_embouchure_conicity, "angle"},
    {brass_big_knob, brass_cup_radius, "cup radius"},
    {brass_knob, brass_reed_frequency, "freq"},
    {brass_knob, brass_reed_quality_factor, "res"},
    {brass_knob, brass_reed_mu, "mass"},
    {brass_knob, brass_psi, "psi"},
    {brass_knob, brass_reed_slide_time, "glide"},
    {brass_knob, brass_reed_gain, "reed gain"},
    {brass_knob, brass_reed_opening, "oa"},
    {brass_knob, brass_U_a, "ua"},
    {brass_knob, brass_reed_flow_inertia, "uin"},
    {brass_knob, brass_reed_phase_lag, "deph"},
    {brass_knob, brass_zeta, "zeta"},
    {brass_button_2, brass_localized_variables, "loc var"},
    {brass_knob, brass_loss_embouchure, "vt losses"},
    {brass_knob, brass_loss_embouchure_rad, "rad losses"},
    {brass_knob, brass_embouchure_gain, "gain"},
    {brass_button_2, brass_mode, "reed mode"},
    {brass_button_2, brass_choc, "choc"},
    {brass_knob, brass_frequency_shift, "freq shift"},
    {brass_button_1, brass_reset_instrument, "reset"},
    {brass_button_1, brass_tune_instrument, "pre tune"},
    {brass_knob, brass_gamma_min_selector, "gamma min"},
    {brass_knob, brass_gamma_max_selector, "gamma max"},
    {brass_button_1, brass_pitch_tracking, "PT log BP"},
    {brass_knob, brass_pitch_tracking_bp_Q, "PT res"},
    {brass_knob, brass_pitch_tracking_bp_width, "PT width"},
    {brass_knob, brass_legato_intepolation_time, "legato"},
    {brass_lamp, brass_tuning_done_led, nullptr},
    {brass_button_1, brass_tuning_reset, "reset"},
    {brass_knob, brass_pitch_detected, "pitch"},
    {brass_button_2, brass_correct_pitch, "dyna"},
    {brass_button_2, brass_tuning_switch, "tune"},
    {brass_button_1, brass_length_correction_minus, "up"},
    {brass_button_1, brass_length_correction_plus, "down"},
    {brass_button_2, brass_transient_filter, "trans BP"},
    {brass_knob, brass_tr_filter_Q, "res"},
    {brass_knob, brass_tuning_param_first_step, "1st step"},
    {brass_knob, brass_transient_nb_periods, "attack"},
    {brass_knob, brass_pitchtrack_wait, "wait"},
    {brass_knob, brass_gamma_ref, "gamma ref"},
    {brass_button_2, brass_strong_reed, "strong reed"},
    {brass_button_1, brass_corresp_table, "pitch"},
    {brass_button_2, brass_coarse, "coarse"},
    {brass_button_2, brass_full_range, "range"},
    {brass_button_1, brass_dump_instrument, "dump"},
    {brass_button_1, brass_impedance, "imp"},
    {brass_knob, brass_intepolation_time, "interp"},
    {brass_knob, brass_hole_closing_time, "glide"},
};

// The panel's width line stands after this many controls rather than first.
constexpr int brass_controls_before_width = 55;
// Controls per row. The last column starts at 8 + 41 * 23 = 951, still inside the panel width of
// 1000; a 25th would start at 992 and leave almost no room.
constexpr int brass_columns = 24;

// Each kind's element: its name on the panel, highest value and the field after its id.
const t_panel_row brass_elements[] = {
    {"SMALL_BLACK_KNOB", 0, 0, 127, 0, nullptr},
    {"MEDIUM_BLUE_KNOB", 0, 0, 127, 0, "1"},
    {"CLEAR_SQUARE_BUTTON", 0, 0, 1, 0, nullptr},
    {"CLEAR_SQUARE_BUTTON", 0, 0, 2, 0, nullptr},
    {"LED", 0, 0, 1, 0, "red"},
};

// Walks the control table once, filling the grid from left to right and then downward, and returns
// the finished text by value.
std::string brass_panel()
{
    const t_panel_style style{20, false, 4, 3};
    std::string text;
    int index = 0;
    for (const t_brass_control& control : brass_controls)
    {
        // Tested before the control is appended, so the line falls between "freq shift" (index 54)
        // and "reset" (index 55). With a count at or above the table's length it would not be
        // written at all.
        if (index == brass_controls_before_width)
            text += "WIDTH 1000\n";
        // A copy, because the position and id set below belong to one control while the element is
        // shared by all of its kind. A brass_button_2, for example, is index 3 and brings a
        // highest value of 2.
        t_panel_row row = brass_elements[control.kind];
        // The remainder picks the column and the quotient below picks the row. Index 55 gives
        // column 7 and row 2, hence x = 8 + 41 * 7 = 295 and y = 8 + 64 * 2 = 136.
        row.x = 8 + 41 * (index % brass_columns);
        row.y = 8 + 64 * (index / brass_columns);
        row.id = control.id;
        panel_layout_append(text, row, style);
        // The label must directly follow its control. Its coordinates and id stay 0, and the
        // caption takes the field that holds "red" for the lamp. The lamp's null caption adds no
        // label.
        if (control.caption != nullptr)
            panel_layout_append(text, {"LABEL", 0, 0, 0, 0, control.caption}, style);
        // Counts controls, not appended rows, so a label takes up no grid cell.
        ++index;
    }
    return text;
}

void register_brass_type(QELTypeRepositoryFill* registry)
{
    // Without a registry nothing is built or registered.
    if (registry == nullptr)
        return;
    // Kept in a named local because the entry below receives a pointer into it, which is valid
    // only until this function returns.
    const std::string panel = brass_panel();
    // The entry is filled by position, so its values must stay in the order of the type's fields.
    fill_type_entry(registry->addCategory("Generators"), {"brass",
                                                          "Brass",
                                                          nullptr,
                                                          brass_help,
                                                          brass_messages,
                                                          brass_inlets,
                                                          brass_outlets,
                                                          {},
                                                          panel.c_str(),
                                                          create_brass});
}

// The category name here repeats the one passed to addCategory; change both together.
const t_type_step brass_steps[] = {
    {"Generators", register_brass_type},
};
} // namespace

// The header's extern declaration gives this constant external linkage. Without that include, a
// const at namespace scope would be private to this source file and users of the family would fail
// to link.
const t_module_family brass_family = {"brass", brass_steps, {}, {}};
