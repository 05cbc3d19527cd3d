// `qel_mallet` and `vn_mallet`: the force of a mallet strike for a resonator. A trigger gives one impulse of
// the strength's height, low-passed at the stiffness, times a blend of 1 and high-passed white noise. The
// twins differ in the pulse filter's gain and in how the noise amount becomes the blend.
#pragma once

struct t_module;

// "rate block name".
t_module* create_qel_mallet(const char* line);
t_module* create_vn_mallet(const char* line);

// Test access: seeds the record's noise generator.
void noise_blend_mallet_seed(t_module* record, unsigned seed);
