// `vn_resonator` and `vn_reso_brastle`: a force signal rung through a selectable object at a given pitch.
// The modal objects (string, beam, marimba bar, membrane, plate, four free partials) are banks of up to 70
// two-pole modes heard at a left and a right listening point, plus a high-passed residual above the top
// mode; the two tubes are a pair of delay lines with a fractional read, a radiation filter and a loop loss.
// A rising gate strikes (new strike point, pending object changes); a low damper shortens every decay.
// The brastle twin adds radius, opening, decay and slope inputs, strikes within a narrower range and
// silences its modes when a strike comes at a new pitch.
#pragma once

#include "modules/resonator_objects/resonator_objects_family.h"

struct t_module;

// Message ids of both vn_ resonators; scripts and patches carry these numbers, so they never change.
enum t_vn_resonator_param : int
{
    vn_frequency = 1,
    vn_inharmonicity = 2,
    vn_frequency_mod = 3,
    vn_amp = 10,
    vn_amp_freq = 11,
    vn_amp_mod = 12,
    vn_amp_hp = 15,
    vn_decay = 20,
    vn_decay_mod = 21,
    vn_tone = 22,
    vn_decay_muted = 23,
    vn_list_l_x = 30,
    vn_list_l_y = 31,
    vn_list_r_x = 32,
    vn_list_r_y = 33,
    vn_exci_x = 34,
    vn_exci_y = 35,
    vn_ratio = 36,
    vn_exci_x_mod = 37,
    // Answers the excitation error as well.
    vn_exci_error_also = 38,
    vn_exci_error = 39,
    vn_mono_stereo = 40,
    vn_quality = 45,
    // The nine type buttons, 50 to 58, one per object type.
    vn_first_type_button = 50,
    vn_last_type_button = 58,
    vn_type = 60,
    vn_tube_radius = 71,
    vn_tube_opening = 72,
    vn_manual_f1 = 81,
    vn_manual_f2 = 82,
    vn_manual_f3 = 83,
    vn_manual_f4 = 84,
    vn_inharm_opening_mod = 90,
    vn_on_off = resonator_objects_on_off,
};
// Ports of both vn_ resonators; radius, opening, decay and slope are the brastle twin's only. The fifth
// inlet, which vn_resonator registers as "Exci_y", is read as the inharmonicity by both.
enum t_vn_resonator_input : int
{
    vn_in_damper = 1,
    vn_in_force = 2,
    vn_in_pitch = 3,
    vn_in_exci_x = 4,
    vn_in_inharmonicity = 5,
    vn_in_gate = 6,
    vn_in_radius = 7,
    vn_in_opening = 8,
    vn_in_decay = 9,
    vn_in_slope = 10,
};
enum t_vn_resonator_output : int
{
    vn_out_left = 1,
    vn_out_right = 2,
};

// "rate block invert name": a positive invert swaps the listening points' message ids 30 and 32.
t_module* create_vn_resonator(const char* line);
t_module* create_vn_reso_brastle(const char* line);

// Test access: the modes in use, a mode's angular frequency (rad/s), the residual path's state, the strike
// point of the last strike and the noise generator's seed.
int vn_resonator_modes_in_use(const t_module* record);
float vn_resonator_mode_omega(const t_module* record, int mode);
float vn_resonator_mode_state(const t_module* record, int mode);
bool vn_resonator_residual_active(const t_module* record);
float vn_resonator_strike_point(const t_module* record);
void vn_resonator_seed(t_module* record, unsigned seed);
