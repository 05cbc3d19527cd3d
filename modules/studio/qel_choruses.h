// `qel_chorus`, `qel_stereo_chorus` and `qel_stst_chorus`: two or four voices read one delay line (two in
// the stst type, left and right) at a base delay scaled per voice plus an offset from an outside
// modulation signal. Each voice follows its target by at most one sample per sample and reads with
// three-point interpolation. The stereo types spread the voices between left and right.
#pragma once

struct t_module;

// Message ids of the Qel choruses; scripts and patches carry these numbers, so they never change. The mono
// chorus has no spread, and its mix and display sit lower than the stereo types'.
enum t_qel_chorus_param : int
{
    qel_chorus_delay = 1,
    qel_chorus_two_four = 2,
    qel_chorus_depth = 3,
    qel_chorus_mix = 4,
    qel_chorus_delay_display = 5,
    qel_stereo_chorus_spread = 4,
    qel_stereo_chorus_mix = 5,
    qel_stereo_chorus_delay_display = 10,
};
// Ports of the mono and stereo choruses; the stst chorus takes a right input before the modulation.
enum t_qel_chorus_input : int
{
    qel_chorus_in_signal = 1,
    qel_chorus_in_modulation = 2,
    qel_stst_chorus_in_left = 1,
    qel_stst_chorus_in_right = 2,
    qel_stst_chorus_in_modulation = 3,
};
enum t_qel_chorus_output : int
{
    qel_chorus_out_left = 1,
    qel_chorus_out_right = 2
};

// "<rate> <block> <name>"
t_module* create_qel_chorus(const char* line);
t_module* create_qel_stereo_chorus(const char* line);
// Stereo in and out; its modules carry the type name "qel_stereo_chorus".
t_module* create_qel_stst_chorus(const char* line);
