// Small sources: `vcs`, a sine oscillator read from a shared table with exponential pitch control, a
// harmonic range and linear frequency modulation; `vca`, the product of two signals; `noise`, white noise
// from the process-wide generator; `constant`, a fixed value.
#pragma once

struct t_module;

// "%f %d %63s": rate, block size, name.
t_module* create_vcs(const char* line);
t_module* create_vca(const char* line);
t_module* create_noise(const char* line);
// "%f %d %f %63s": a number kept in the rate's place, block size, value, name.
t_module* create_constant(const char* line);

// The sine table of every `vcs`: one cycle of 4096 entries, filled once per process.
constexpr int vcs_table_size = 4096;
const float* vcs_sine_table();
