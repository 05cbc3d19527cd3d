// `comb`: a feedback comb filter. Its delay line of 8192 samples is read with three-point interpolation at
// a delay set by coarse, fine and range tuning and moved exponentially by two modulation inputs.
#pragma once

struct t_module;

// Message ids of the comb; scripts and patches carry these numbers, so they never change.
enum t_comb_param : int
{
    comb_coarse = 1,
    comb_fine = 2,
    comb_range = 3,
    comb_modulation1 = 5,
    comb_modulation2 = 6,
    comb_feedback = 7,
    comb_frequency_display = 9,
};
// Ports of the comb, numbered from 1.
enum t_comb_input : int
{
    comb_in_signal = 1,
    comb_in_modulation1 = 2,
    comb_in_modulation2 = 3,
};
enum t_comb_output : int
{
    comb_out_signal = 1
};

// "%f %d %63s": rate, block size, name.
t_module* create_comb(const char* line);

// The delay line's length; delays are held within it.
constexpr int comb_ring_size = 8192;
