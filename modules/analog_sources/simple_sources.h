// Small sources: `vcs`, a sine oscillator read from a shared table with exponential pitch control, a
// harmonic range and linear frequency modulation; `vca`, the product of two signals; `noise`, white noise
// from the process-wide generator; `constant`, a fixed value.
#pragma once

struct t_module;

// Message ids of the vcs; scripts and patches carry these numbers, so they never change.
enum t_vcs_param : int
{
    vcs_coarse = 1,
    vcs_fine = 2,
    vcs_range = 3,
    vcs_pitch_modulation = 5,
    vcs_fm_depth = 6,
    vcs_frequency_display = 9,
    vcs_range_display = 10,
};
// Ports of the small sources, numbered from 1: the vcs's pitch and FM inputs, the vca's two factors.
enum t_simple_source_input : int
{
    vcs_in_pitch = 1,
    vcs_in_fm = 2,
    vca_in_first = 1,
    vca_in_second = 2,
};
enum t_simple_source_output : int
{
    simple_source_out_signal = 1
};

// "%f %d %63s": rate, block size, name.
t_module* create_vcs(const char* line);
t_module* create_vca(const char* line);
t_module* create_noise(const char* line);
// "%f %d %f %63s": a number kept in the rate's place, block size, value, name.
t_module* create_constant(const char* line);

// The sine table of every `vcs`: one cycle of 4096 entries, filled once per process.
constexpr int vcs_table_size = 4096;
const float* vcs_sine_table();
