// What the string machine's files share: the record with its parameter block and model state, the
// parameter ids, and the slots each file fills.
#pragma once

#include <cstdint>

#include "modular/records/module.h"
#include "modular/records/record_creation.h"
#include "params/parameter_template.h"
#include "params/value_drivers.h"
#include "params/value_holders.h"

using MachineExponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using MachineExponentialZero = Parameter_T<ExponentialDriver, ParameterFloatZeroValue>;
using MachineLinear = Parameter_T<LinearDriver, ParameterFloatValue>;

constexpr int machine_line_size = 2048;
constexpr int machine_line_mask = machine_line_size - 1;
// Message ids of the string machine; scripts and patches carry these numbers, so they never change. A
// "_inv" id is a sign switch that inverts the scaling before it, an "_abs" id measures the position before
// it from the bridge.
enum t_machine_param : int
{
    machine_decay_up = 1,
    machine_decay_factor = 2,
    machine_decay_kbd = 3,
    machine_decay_kbd_inv = 4,
    machine_cutoff = 5,
    machine_cutoff_kbd = 6,
    machine_cutoff_kbd_inv = 7,
    machine_inharmonicity = 8,
    // The exciter: 0 bow, 1 hammer, 2 pressed hammer, 3 plectrum, anything else the force input.
    machine_exciter_type = 10,
    machine_exciter_on = 11,
    // The current exciter's own three controls (none for the force input).
    machine_exciter_control_1 = 13,
    machine_exciter_control_2 = 14,
    machine_exciter_control_3 = 15,
    machine_hammer_mass = 16,
    machine_hammer_stiffness = 17,
    machine_hammer_velocity = 18,
    // No message reaches it: it enters only the creation coefficients.
    machine_hammer_friction = 19,
    machine_hammer_damping = 20,
    machine_damper_mass = 30,
    machine_damper_mass_kbd = 31,
    machine_damper_mass_kbd_inv = 32,
    machine_damper_stiffness = 33,
    machine_damper_stiffness_kbd = 34,
    machine_damper_stiffness_kbd_inv = 35,
    machine_damper_velocity = 36,
    machine_damper_velocity_kbd = 37,
    machine_damper_velocity_kbd_inv = 38,
    machine_damper_damping = 39,
    machine_damper_friction = 42,
    machine_damper_on = 44,
    machine_damper_gated = 45,
    machine_plectrum_velocity = 48,
    machine_plectrum_protrusion = 49,
    machine_plectrum_stiffness = 50,
    machine_plectrum_damping = 52,
    machine_bow_force = 56,
    machine_bow_velocity = 57,
    machine_bow_vc = 58,
    machine_termination_on = 63,
    machine_finger_mass = 64,
    machine_finger_mass_kbd = 65,
    machine_finger_mass_kbd_inv = 66,
    machine_finger_mass_vel = 67,
    machine_finger_mass_vel_inv = 68,
    machine_finger_stiffness = 69,
    machine_finger_offset = 70,
    machine_anvil_stiffness = 80,
    machine_anvil_offset = 81,
    machine_excitation_position = 90,
    machine_excitation_position_abs = 91,
    machine_excitation_position_kbd = 92,
    machine_excitation_position_kbd_inv = 93,
    machine_excitation_position_vel = 94,
    machine_excitation_position_vel_inv = 95,
    machine_damper_position = 100,
    machine_damper_position_abs = 101,
    machine_damper_position_kbd = 102,
    machine_damper_position_kbd_inv = 103,
    machine_damper_position_vel = 104,
    machine_damper_position_vel_inv = 105,
    machine_pickup_position = 106,
    machine_pickup_on = 107,
    machine_fx_kbd = 128,
    machine_fx_kbd_inv = 129,
    machine_fx_vel = 130,
    machine_fx_vel_inv = 131,
    machine_sx_kbd = 132,
    machine_sx_kbd_inv = 133,
    machine_sx_vel = 134,
    machine_sx_vel_inv = 135,
    machine_vx_kbd = 136,
    machine_vx_kbd_inv = 137,
    machine_vx_vel = 138,
    machine_vx_vel_inv = 139,
    // Answers the exciter, for its display.
    machine_exciter_display = 1024,
};
// Ports of the string machine.
enum t_machine_input : int
{
    machine_in_gate = 1,
    machine_in_velocity = 2,
    machine_in_pitch = 3,
    machine_in_key = 4,
};
enum t_machine_output : int
{
    machine_out_signal = 1
};
// Ids run up to this one; sign flags and switches are kept by id.
constexpr int machine_max_id = machine_vx_vel_inv;

enum t_machine_exciter : int
{
    exciter_bow = 0,
    exciter_hammer = 1,
    exciter_pressed_hammer = 2,
    exciter_plectrum = 3,
    exciter_force = 4,
};

// The phase of one sample, as the contacts see it.
enum t_machine_phase : int
{
    phase_held = 0,
    phase_idle = 1,
    phase_note_on = 2,
    phase_release = 3,
};

struct StringMachineParameters
{
    MachineExponential decay_up;                    // 1
    MachineExponentialZero decay_factor;            // 2
    MachineExponentialZero decay_kbd;               // 3
    MachineExponential cutoff;                      // 5
    MachineExponentialZero cutoff_kbd;              // 6
    MachineLinear inharmonicity;                    // 8
    MachineExponential hammer_mass;                 // 16
    MachineExponential hammer_stiffness;            // 17
    MachineExponential hammer_velocity;             // 18
    MachineExponential hammer_friction;             // 19, enters only the creation coefficients
    MachineExponential hammer_damping;              // 20
    MachineExponential damper_mass;                 // 30
    MachineExponentialZero damper_mass_kbd;         // 31
    MachineExponential damper_stiffness;            // 33
    MachineExponentialZero damper_stiffness_kbd;    // 34
    MachineExponential damper_velocity;             // 36
    MachineExponentialZero damper_velocity_kbd;     // 37
    MachineExponential damper_damping;              // 39
    MachineExponential damper_friction;             // 42, enters only the creation coefficients
    MachineExponential plectrum_velocity;           // 48
    MachineExponential plectrum_protrusion;         // 49
    MachineExponential plectrum_stiffness;          // 50
    MachineExponential plectrum_damping;            // 52
    MachineExponential bow_force;                   // 56
    MachineExponential bow_velocity;                // 57
    MachineExponential bow_vc;                      // 58
    MachineExponential finger_mass;                 // 64
    MachineExponentialZero finger_mass_kbd;         // 65
    MachineExponentialZero finger_mass_vel;         // 67
    MachineExponential finger_stiffness;            // 69
    MachineExponential finger_offset;               // 70
    MachineExponential anvil_stiffness;             // 80
    MachineExponential anvil_offset;                // 81
    MachineExponential excitation_position;         // 90
    MachineExponentialZero excitation_position_kbd; // 92
    MachineExponentialZero excitation_position_vel; // 94
    MachineExponential damper_position;             // 100
    MachineExponentialZero damper_position_kbd;     // 102
    MachineExponentialZero damper_position_vel;     // 104
    MachineExponential pickup_position;             // 106
    MachineExponentialZero fx_kbd;                  // 128
    MachineExponentialZero fx_vel;                  // 130
    MachineExponentialZero sx_kbd;                  // 132
    MachineExponentialZero sx_vel;                  // 134
    MachineExponentialZero vx_kbd;                  // 136
    MachineExponentialZero vx_vel;                  // 138
    // +1 or -1 by the id of the flag; ids that are no flag stay +1.
    float sign[machine_max_id + 1];
    // 0 or 1 by the id of the switch.
    uint8_t on[machine_max_id + 1];
    int exciter;
};

struct t_string_machine
{
    t_module header;
    float sr;
    // The physics rate, latched at creation and reset.
    float fs;
    float line_a[machine_line_size];
    float line_b[machine_line_size];
    int w, r, k0, ea, eb, da, db, pa, pb;
    int n;
    int ne;
    float g, g_target, g_step;
    int g_steps;
    float h[5];
    // The pitch the held read point was last placed for; no number when it must be placed anew.
    float read_pitch;
    float ap_coefficient, ap_prev, xi_prev;
    float lp_b, lp_a, lp_prev;
    float filter_delay;
    float hp_c, hp_m, x_prev, y_prev;
    bool note;
    bool reinit;
    bool damper_active;
    bool termination_active;
    float fx, sx, vx;
    // Plectrum.
    float x_p, u_p, y_p;
    // Hammer, thrown or pressed.
    float x_h, v_h, y_h, u_h;
    float c_h, c_p;
    // Bow.
    float f_b;
    // Damper and its per-note constants.
    float x_d, v_d, y_d, u_d;
    float k_d, m_d, r_d, c_d;
    // Termination and its per-note constants.
    float x_f, x_a, v_f;
    float k_f, m_f, k_a, c11, c12, c21, c22;
    float term_gravity_step;
    // Gravity over fs and over fs^2, and the finger's 1 + z/(m_f fs): the quotients the contacts would
    // otherwise divide out each sample, formed whenever fs or the finger's mass is set.
    float fall_step, fall_step_2, finger_step;
    StringMachineParameters p;
};

inline constexpr auto machine_of = record_state<t_string_machine>;

// 2^x from a cubic on the fraction, exact at whole octaves; x is held within +-64 octaves (no number: 0).
float machine_pow2(float x);

void string_machine_process(t_module* record, int frames);
void string_machine_reset(t_module* record);
// The state the creator leaves before the first note.
void string_machine_initial_state(t_string_machine* self);
// The dispersion all-pass coefficient from `inharmonicity`.
void string_machine_update_dispersion(t_string_machine* self);
