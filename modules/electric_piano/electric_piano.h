// `electric_piano`: one voice of a tine electric piano. A hammer strikes the tine after a pitch-dependent
// delay; the tine and its tone bar ring as four damped two-pole resonators (a tone mode at the played pitch,
// two tine modes above it and a noise resonator); a felt damper knocks filtered noise in at key-down and
// key-up; a magnetic pickup (pickup_stage.h) turns the resonators' motion into the output.
// Creation line "rate block name". Inputs: gate, pitch (1 V per octave, 0 = middle C), velocity (-1..1),
// damper gate, external force; output: the pickup. Its 26 parameters (ids 1..26) are direct values
// registered in the record's parameter list, so messages, patch text and notices go through the engine's
// defaults.
#pragma once

struct t_module;

// Message ids of the electric piano, in the order of its parameter list; scripts and patches carry these
// numbers, so they never change.
enum t_electric_piano_param : int
{
    electric_piano_release_time = 1,
    electric_piano_tone_damping = 2,
    electric_piano_tone_amp = 3,
    electric_piano_tine_damping = 4,
    electric_piano_tine_amp_mod = 5,
    electric_piano_tine_amp = 6,
    electric_piano_tine_balance = 7,
    electric_piano_noise_pitch = 8,
    electric_piano_noise_damping = 9,
    electric_piano_noise_key = 10,
    electric_piano_noise_amp = 11,
    electric_piano_symmetry = 12,
    electric_piano_distance = 13,
    electric_piano_amp_in = 14,
    electric_piano_amp_out = 15,
    electric_piano_amp_out_kbd = 16,
    electric_piano_model = 17,
    electric_piano_stiffness_key = 18,
    electric_piano_stiffness_vel = 19,
    electric_piano_force = 20,
    electric_piano_force_key = 21,
    electric_piano_force_vel = 22,
    electric_piano_stiffness = 23,
    electric_piano_damper_strength = 24,
    electric_piano_damper_balance = 25,
    electric_piano_damper_stiffness = 26,
};
constexpr int electric_piano_parameter_count = electric_piano_damper_stiffness;

// Ports of the electric piano.
enum t_electric_piano_input : int
{
    electric_piano_in_gate = 1,
    electric_piano_in_pitch = 2,
    electric_piano_in_velocity = 3,
    electric_piano_in_damper = 4,
    electric_piano_in_force = 5,
};
enum t_electric_piano_output : int
{
    electric_piano_out_pickup = 1,
};

t_module* create_electric_piano(const char* line);
