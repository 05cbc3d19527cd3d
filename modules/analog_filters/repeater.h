// `repeater`: a two-channel debugging aid for oscilloscopes. It passes its inputs through until, armed, a
// chosen input crosses a trigger level (or at once, with no source); from then it keeps recording until
// 10 ms before the trigger position comes round again and plays a window of the recording over and over,
// each pass opening with a 2-volt marker frame. Its settings are parameter objects of the record's list,
// so messages, answers and patch text go through the engine's default slots.
#pragma once

struct t_module;

// "%f %d %63s": rate, block size (not used), name.
t_module* create_repeater(const char* line);

// The length of each channel's ring in frames.
constexpr int repeater_ring_size = 32767;
// Message ids of the repeater; scripts and patches carry these numbers, so they never change. The holding
// flag is posted under repeater_holding.
enum t_repeater_param : int
{
    repeater_on_off = 65535,
    repeater_arm = 1,
    repeater_source = 2,
    repeater_level = 3,
    repeater_level_inv = 4,
    repeater_slope = 5,
    repeater_length = 6,
    repeater_offset = 7,
    repeater_holding = 8,
};
// Ports of the repeater, numbered from 1: two channels, each passed from its input to its output.
enum t_repeater_input : int
{
    repeater_in_first = 1,
    repeater_in_second = 2,
};
enum t_repeater_output : int
{
    repeater_out_first = 1,
    repeater_out_second = 2,
};
