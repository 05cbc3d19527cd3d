// `qel_mallet` and `vn_mallet`: the force of a mallet strike for a resonator. A trigger gives one impulse of
// the strength's height, low-passed at the stiffness, times a blend of 1 and high-passed white noise. The
// twins differ in the pulse filter's gain and in how the noise amount becomes the blend.
#pragma once

#include "modules/resonator_objects/resonator_objects_family.h"

struct t_module;

// Message ids of both mallets; scripts and patches carry these numbers, so they never change.
enum t_mallet_param : int
{
    mallet_strength = 1,
    mallet_strength_mod = 2,
    mallet_stiffness = 3,
    mallet_force_type = 4,
    mallet_stiffness_emphasis = 5,
    mallet_stiffness_mod = 6,
    mallet_noise_amount = 7,
    mallet_noise_frequency = 8,
    mallet_noise_type = 9,
    mallet_noise_emphasis = 10,
    mallet_noise_amount_mod = 11,
    mallet_trigger = 12,
    mallet_on_off = resonator_objects_on_off,
};
// Ports of both mallets.
enum t_mallet_input : int
{
    mallet_in_trigger = 1,
    mallet_in_strength = 2,
    mallet_in_stiffness = 3,
    mallet_in_noise_amount = 4,
};
enum t_mallet_output : int
{
    mallet_out_force = 1
};

// "rate block name".
t_module* create_qel_mallet(const char* line);
t_module* create_vn_mallet(const char* line);

// Test access: seeds the record's noise generator.
void noise_blend_mallet_seed(t_module* record, unsigned seed);
