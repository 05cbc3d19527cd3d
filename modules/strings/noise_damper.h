// `noise_damper`: the noise burst of a damper leaving a string at a key press and falling back at the
// release, silent while the channel's sustain pedal is down. Creation line "rate block cutoff strength
// name". Inputs: key gate, hold gate, pitch in octaves, unused; output: the damper noise.
#pragma once

struct t_module;

// Message ids of the noise damper; scripts and patches carry these numbers, so they never change.
enum t_noise_damper_param : int
{
    noise_damper_stiffness = 1,
    noise_damper_strength = 2,
    noise_damper_balance = 3,
};
// Ports of the noise damper.
enum t_noise_damper_input : int
{
    noise_damper_in_key_gate = 1,
    noise_damper_in_hold_gate = 2,
    noise_damper_in_pitch = 3,
};
enum t_noise_damper_output : int
{
    noise_damper_out_noise = 1,
};

t_module* create_noise_damper(const char* line);
// Restarts the record's noise generator from `seed`.
void noise_damper_seed(t_module* record, unsigned seed);
