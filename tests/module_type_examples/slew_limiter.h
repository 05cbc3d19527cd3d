// `slew_limiter`: follows its input no faster than its rise and fall rates allow, in units per second from
// 0.01 to 100000 (1000 each at creation); a rate outside that range works at the nearest end of it.
#pragma once

struct t_module;

// Message ids of the slew limiter; scripts and patches carry these numbers, so they never change.
enum t_slew_limiter_param : int
{
    slew_limiter_rise = 1,
    slew_limiter_fall = 2,
};
// Ports of the slew limiter, by the 1-based number the port look-ups take.
enum t_slew_limiter_input : int
{
    slew_limiter_in_signal = 1,
};
enum t_slew_limiter_output : int
{
    slew_limiter_out_signal = 1,
};

// "%f %d %63s": rate, block size, name.
t_module* create_slew_limiter(const char* line);
