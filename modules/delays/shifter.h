// `shifter`: transposes a monophonic pitched signal with a delay line read by two taps one window apart
// that sweep through the window and are crossfaded; the window is one period of the note on the pitch
// input, the transposition in octaves the sum of the coarse, fine and range settings and two modulations.
#pragma once

struct t_module;

// Message ids of the shifter; scripts and patches carry these numbers, so they never change.
enum t_shifter_param : int
{
    shifter_coarse = 1,
    shifter_fine = 2,
    shifter_range = 3,
    shifter_modulation1 = 5,
    shifter_modulation2 = 6,
    shifter_frequency = 9,
};
// Ports of the shifter.
enum t_shifter_input : int
{
    shifter_in_signal = 1,
    shifter_in_pitch = 2,
    shifter_in_modulation1 = 3,
    shifter_in_modulation2 = 4,
};
enum t_shifter_output : int
{
    shifter_out_signal = 1
};

// "<rate> <block> <name>"
t_module* create_shifter(const char* line);
