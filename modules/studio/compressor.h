// `compressor`: compresses input 1 by the level of input 2 (the control signal). One one-pole filter both
// smooths the gain and follows the static curve (detector/threshold)^(1/ratio - 1); its coefficient is
// the attack's above the threshold and the release's below. Parameters are set and read as MIDI positions
// and saved as linear values; two LED meters show the level and the gain reduction.
#pragma once

struct t_module;

// Message ids of the compressor; scripts and patches carry these numbers, so they never change.
enum t_compressor_param : int
{
    compressor_input_gain = 1,
    compressor_output_gain = 2,
    compressor_threshold = 3,
    compressor_ratio = 4,
    compressor_on = 5,
    compressor_attack = 6,
    compressor_release = 7,
    compressor_reduction_led = 8,
    compressor_show_input = 9,
    compressor_level_led = 10,
};
// Ports of the compressor.
enum t_compressor_input : int
{
    compressor_in_signal = 1,
    compressor_in_control = 2
};
enum t_compressor_output : int
{
    compressor_out_signal = 1
};

// "<rate> <block> <name>"
t_module* create_compressor(const char* line);
