// `fork`: the tine resonator of the electric piano (a tone mode following the pitch, two tine modes and a
// noise mode), driven by the change of its force input. Creation line "rate block name". Inputs: gate,
// force, pitch (1 V per octave, 0 = middle C); output: the sum of the modes.
#pragma once

struct t_module;

// Message ids of the fork; scripts and patches carry these numbers, so they never change.
enum t_fork_param : int
{
    fork_tone_amp = 1,
    fork_tone_damping = 3,
    fork_tine_amp = 11,
    fork_tine_damping = 13,
    fork_tine_damp_freq = 14,
    fork_tine_balance = 17,
    fork_noise_pitch = 20,
    fork_noise_amp = 21,
    fork_noise_damping = 23,
    fork_noise_damp_freq = 24,
    fork_release_time = 37,
    fork_selector = 40,
};
// Ports of the fork.
enum t_fork_input : int
{
    fork_in_gate = 1,
    fork_in_force = 2,
    fork_in_pitch = 3,
};
enum t_fork_output : int
{
    fork_out_signal = 1,
};

t_module* create_fork(const char* line);
