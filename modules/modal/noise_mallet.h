// `noise_mallet`: a rising trigger (above 0.1 V) at once sends an impulse through two one-pole low-pass
// stages whose corner is the mallet's stiffness; every sample the pulse is multiplied by a random factor in
// [1, 2), the noise of the impact. Inputs: trigger, stiffness modulation, strength modulation; output: the
// force.
#pragma once

#include <cstdint>

struct t_module;

// Ports of the noise mallet.
enum t_noise_mallet_input : int
{
    noise_mallet_in_trigger = 1,
    noise_mallet_in_stiffness = 2,
    noise_mallet_in_strength = 3,
};
enum t_noise_mallet_output : int
{
    noise_mallet_out_force = 1,
};

// "rate block stiffness strength name".
t_module* create_noise_mallet(const char* line);

// Restarts the record's noise from `seed`, so that a test hears the same noise twice.
void noise_mallet_seed(t_module* record, uint32_t seed);
