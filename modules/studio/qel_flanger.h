// `qel_flanger`: one voice reading a delay line at a base delay of 0.2 to 5 ms scaled by
// (1 + depth · modulation), following its target by at most one sample per sample, with three-point
// interpolation and the delayed signal fed back into the line.
#pragma once

struct t_module;

// Message ids of the Qel flanger; scripts and patches carry these numbers, so they never change.
enum t_qel_flanger_param : int
{
    qel_flanger_delay = 1,
    qel_flanger_feedback = 2,
    qel_flanger_depth = 3,
    qel_flanger_mix = 4,
    qel_flanger_delay_display = 5,
};
// Ports of the Qel flanger.
enum t_qel_flanger_input : int
{
    qel_flanger_in_signal = 1,
    qel_flanger_in_modulation = 2
};
enum t_qel_flanger_output : int
{
    qel_flanger_out_signal = 1
};

// "<rate> <block> <name>"
t_module* create_qel_flanger(const char* line);
