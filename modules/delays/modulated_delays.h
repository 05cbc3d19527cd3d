// `stereo_chorus` and `flanger`: delay lines whose delay follows a modulation signal on an input, read by a
// head that moves 0, 1 or 2 samples per sample toward the wanted delay, with three-point interpolation,
// feedback and a dry/wet mix. The chorus has two lines with a cross feedback and can invert the right
// line's modulation.
#pragma once

struct t_module;

// Message ids of the stereo chorus; scripts and patches carry these numbers, so they never change.
enum t_stereo_chorus_param : int
{
    stereo_chorus_delay_l = 1,
    stereo_chorus_delay_r = 2,
    stereo_chorus_feedback_l = 3,
    stereo_chorus_feedback_r = 4,
    stereo_chorus_feedback_c = 5,
    // The depth of the modulation, and the dry/wet mix.
    stereo_chorus_modulation = 6,
    stereo_chorus_depth = 7,
    stereo_chorus_ms_l = 8,
    stereo_chorus_ms_r = 9,
    stereo_chorus_inv = 10,
};
// Ports of the stereo chorus.
enum t_stereo_chorus_input : int
{
    stereo_chorus_in_left = 1,
    stereo_chorus_in_right = 2,
    stereo_chorus_in_modulation = 3,
};
enum t_stereo_chorus_output : int
{
    stereo_chorus_out_left = 1,
    stereo_chorus_out_right = 2
};

// Message ids of the flanger; scripts and patches carry these numbers, so they never change.
enum t_flanger_param : int
{
    flanger_delay = 1,
    flanger_feedback = 2,
    // The depth of the modulation, and the dry/wet mix.
    flanger_modulation = 3,
    flanger_depth = 4,
    flanger_ms = 5,
};
// Ports of the flanger.
enum t_flanger_input : int
{
    flanger_in_signal = 1,
    flanger_in_modulation = 2
};
enum t_flanger_output : int
{
    flanger_out_signal = 1
};

// "<rate> <block> <delay s> <feedback> <modulation> <depth> <name>"
t_module* create_stereo_chorus(const char* line);
t_module* create_flanger(const char* line);
