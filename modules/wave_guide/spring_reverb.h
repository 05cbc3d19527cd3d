// `spring_reverb`: torsional waves on a spring, as a forward and a backward delay line of equal length in
// two sections with a scattering junction between them; the far end reflects through a damped low-pass
// after an all-pass diffuser, the near end inverts and adds the input. The output is only the wet signal.
// Its seven settings are parameter objects, set, saved and loaded by the record's defaults.
#pragma once

struct t_module;

// Message ids of the spring reverb; scripts and patches carry these numbers, so they never change.
enum t_spring_reverb_param : int
{
    spring_delay = 1,
    spring_cut_off = 2,
    spring_damping = 3,
    spring_surface_ratio = 4,
    spring_length_ratio = 5,
    spring_diff_g = 6,
    spring_diff_delay = 7,
};
// Ports of the spring reverb.
enum t_spring_reverb_input : int
{
    spring_in_signal = 1
};
enum t_spring_reverb_output : int
{
    spring_out_signal = 1
};

// "<rate> <block> <name>"
t_module* create_spring_reverb(const char* line);
