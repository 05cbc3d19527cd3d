// The first-order filters `lowpass1` and `highpass1`: one signal in, one out, a cutoff in Hz whose
// coefficients follow every change at once. The low-pass passes its input unchanged once the cutoff's
// angular frequency per sample exceeds 1, where its one-pole form would stop being a low-pass.
#pragma once

struct t_module;

// "%f %d %f %63s": rate, block size, cutoff (Hz), name.
t_module* create_lowpass1(const char* line);
t_module* create_highpass1(const char* line);
