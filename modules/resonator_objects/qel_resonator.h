// `qel_resonator`: two struck objects, A and B (strings, bars, membranes, plates, free partials or tubes),
// heard alone, in parallel or coupled at one point. The damper gate's rising edge strikes (new strike points,
// free decay), its falling edge damps both objects over a short ramp; the force input, high-passed at 80 Hz,
// drives them. Parameter changes glide over 4000 samples, checked every tenth sample.
#pragma once

struct t_module;

// Message ids of the qel_resonator; scripts and patches carry these numbers, so they never change. Object
// B's ids are object A's plus qel_object_b, but for its excitation error.
enum t_qel_resonator_param : int
{
    qel_frequency = 1,
    qel_frequency_mod = 3,
    qel_impedance = 10,
    qel_imp_freq = 11,
    qel_imp_mod = 12,
    qel_decay = 20,
    qel_decay_mod = 21,
    qel_tone = 22,
    qel_damped = 23,
    qel_exci_x = 34,
    qel_ratio = 36,
    qel_exci_mod_v = 37,
    qel_exci_mod_k = 38,
    qel_exci_error_a = 40,
    qel_quality = 45,
    // The object type buttons 50 to 58; their id is the object's type code.
    qel_first_type_button = 50,
    qel_last_type_button = 58,
    qel_type = 60,
    qel_manual_f1 = 81,
    qel_object_b = 200,
    qel_exci_error_b = 239,
    qel_topology = 300,
    // The topology buttons; their id is the topology the resonator plays.
    qel_alone_a = 310,
    qel_alone_b = 311,
    qel_parallel = 312,
    qel_coupled = 313,
};
// Ports of the qel_resonator.
enum t_qel_resonator_input : int
{
    qel_in_damper = 1,
    qel_in_force = 2,
    qel_in_pitch_a = 3,
    qel_in_pitch_a_mod = 4,
    qel_in_velocity_a = 5,
    qel_in_pitch_b = 6,
    qel_in_pitch_b_mod = 7,
    qel_in_velocity_b = 8,
    qel_in_decay_mod = 9,
    qel_in_damp_freq_mod = 10,
};
enum t_qel_resonator_output : int
{
    qel_out_left = 1,
    qel_out_right = 2,
};

// "rate block name".
t_module* create_qel_resonator(const char* line);

// Test access: the latched topology and the active modes of object A (0) or B (1).
int qel_resonator_topology(const t_module* record);
int qel_resonator_active_modes(const t_module* record, int object);
double qel_resonator_mode_ratio(const t_module* record, int object, int mode);
double qel_resonator_frequency_factor(const t_module* record, int object);
float qel_resonator_decay(const t_module* record, int object);
// Test access: seeds the strike-point scatter.
void qel_resonator_seed(t_module* record, unsigned seed);
