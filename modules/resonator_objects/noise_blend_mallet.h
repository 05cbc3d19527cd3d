// `qel_mallet` and `vn_mallet`: the force of a mallet strike for a resonator. A trigger gives one impulse of
// the strength's height, low-passed at the stiffness, times a blend of 1 and high-passed white noise. The
// twins differ in the pulse filter's gain and in how the noise amount becomes the blend.
#pragma once

#include "modules/resonator_objects/resonator_objects_family.h"

struct t_module;

// Message ids and ports of both mallets; scripts and patches carry these numbers, so they never change.
namespace blend_mallet
{
enum t_blend_mallet_param : int
{
    strength = 1,
    strength_mod = 2,
    stiffness = 3,
    force_type = 4,
    stiffness_emphasis = 5,
    stiffness_mod = 6,
    noise_amount = 7,
    noise_frequency = 8,
    noise_type = 9,
    noise_emphasis = 10,
    noise_amount_mod = 11,
    trigger = 12,
    on_off = resonator_objects_on_off,
};
enum t_blend_mallet_input : int
{
    in_trigger = 1,
    in_strength = 2,
    in_stiffness = 3,
    in_noise_amount = 4,
};
enum t_blend_mallet_output : int
{
    out_force = 1
};
} // namespace blend_mallet

// "rate block name".
t_module* create_qel_mallet(const char* line);
t_module* create_vn_mallet(const char* line);

// Test access: seeds the record's noise generator.
void noise_blend_mallet_seed(t_module* record, unsigned seed);
