// `holder`: captures a stretch of input 2 around a trigger on input 1 and plays a window of it back over
// and over, each pass followed by a 32-frame sync marker (8 frames at 0 V, 8 at 1 V, 16 at 0 V), so that
// a display after it shows a steady picture. A capture keeps 510 frames before the trigger and 3585 after.
// The trigger is a rising or falling crossing of 0.1 V or a manual request, and fires once per arming.
#pragma once

struct t_module;

// Message ids of the holder; scripts and patches carry these numbers, so they never change.
enum t_holder_param : int
{
    holder_mode = 1,
    holder_arm = 2,
    holder_trigger = 3,
    holder_length = 4,
    holder_offset = 5,
};
// Ports of the holder, numbered from 1.
enum t_holder_input : int
{
    holder_in_trigger = 1,
    holder_in_signal = 2,
};
enum t_holder_output : int
{
    holder_out_signal = 1
};

// "%f %d %63s": rate, block size (not used), name.
t_module* create_holder(const char* line);

// The capture buffer's length in frames; the delay ring that feeds it holds 512.
constexpr int holder_capture_size = 4096;
constexpr int holder_ring_size = 512;
constexpr int holder_marker_length = 32;
