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
// The id under which the holding flag is posted.
constexpr int repeater_holding_id = 8;
