// `eq_3band`: a first-order low shelf, a second-order peaking band and a first-order high shelf in series,
// then an output amplitude. Every coefficient glides to a new design over 30 samples, the amplitude over
// 4000; the parameters live in the record's parameter list.
#pragma once

struct t_module;

// Message ids of the three-band equaliser; scripts and patches carry these numbers, so they never change.
enum t_eq_3band_param : int
{
    eq_3band_low_cutoff = 2,
    eq_3band_low_gain = 3,
    eq_3band_peak_cutoff = 4,
    eq_3band_peak_gain = 5,
    eq_3band_peak_q = 6,
    eq_3band_high_cutoff = 7,
    eq_3band_high_gain = 8,
    eq_3band_amplitude = 9,
    // The switch every module with one answers under.
    eq_3band_on_off = 65535,
};
// Ports of the three-band equaliser.
enum t_eq_3band_input : int
{
    eq_3band_in_signal = 1
};
enum t_eq_3band_output : int
{
    eq_3band_out_signal = 1
};

// "<rate> <block> <name>"
t_module* create_eq_3band(const char* line);
