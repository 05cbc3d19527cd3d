// `comb`: a feedback comb filter. Its delay line of 8192 samples is read with three-point interpolation at
// a delay set by coarse, fine and range tuning and moved exponentially by two modulation inputs.
#pragma once

struct t_module;

// "%f %d %63s": rate, block size, name.
t_module* create_comb(const char* line);

// The delay line's length; delays are held within it.
constexpr int comb_ring_size = 8192;
