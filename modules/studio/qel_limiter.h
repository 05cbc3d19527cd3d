// `qel_limiter`: a stereo peak limiter with linked detection, fixed settings, one sample of look-ahead and
// a hard clip at full scale. It lights a "Limit" indicator after any window of 2001 samples in which
// the gain fell below 0.98 and a "Clip" indicator after one in which it clipped.
#pragma once

struct t_module;

// Ids of the Qel limiter's indicators; scripts and patches carry these numbers, so they never change.
enum t_qel_limiter_param : int
{
    qel_limiter_limit_led = 10,
    qel_limiter_clip_led = 20,
};
// Ports of the Qel limiter.
enum t_qel_limiter_input : int
{
    qel_limiter_in_left = 1,
    qel_limiter_in_right = 2
};
enum t_qel_limiter_output : int
{
    qel_limiter_out_left = 1,
    qel_limiter_out_right = 2
};

// "<rate> <block> <name>"
t_module* create_qel_limiter(const char* line);
