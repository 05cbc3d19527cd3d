// The passive tone network of a guitar preamplifier, shared by `tone_stack` and `gtr_amp`: three parallel
// paths summed and amplified by 8. The bass is a bilinear one-pole low-pass at 50 + f Hz whose level falls
// as its corner rises; the treble a bilinear one-pole high-pass at 2500 Hz with an adjustable level; the
// middle a flat path. Also the control-rate glides both types move their controls on: one tick every ten
// samples, 400 ticks for a change.
#pragma once

#include "params/smooth_var.h"

struct t_tone_paths
{
    float sample_rate;
    float low_gain;      // G_L
    float low_feedback;  // a_L
    float low_state;     // m1
    float high_gain;     // G_H
    float high_feedback; // a_H
    float high_state;    // n1
    float dry;           // D
};

// The control glides' ramp, in ticks, and the samples from one tick to the next.
constexpr int tone_glide_ticks = 400;
constexpr int tone_tick_samples = 10;

void tone_paths_start(t_tone_paths* paths, float sample_rate);
// The three designs from the controls' glide values.
void tone_paths_design_low(t_tone_paths* paths, float frequency);
void tone_paths_design_high(t_tone_paths* paths, float level);
void tone_paths_design_dry(t_tone_paths* paths, float level);
void tone_paths_clear(t_tone_paths* paths);

inline float tone_paths_step(t_tone_paths* p, float x)
{
    const float m = x - p->low_feedback * p->low_state;
    const float low = p->low_gain * (m + p->low_state);
    const float n = x - p->high_feedback * p->high_state;
    const float high = p->high_gain * (n - p->high_state);
    p->low_state = m;
    p->high_state = n;
    return 8.0f * (high + low + p->dry * x);
}

// A changed set of control values reaches the glides: at once when `snap`, otherwise each glide that is
// not already there heads for its value over 400 ticks.
void tone_glides_pick_up(t_smooth_var* glides, const float* values, int count, bool snap);
// A control tick: every glide steps once; `moved[k]` tells whether glide k's value differs from the one
// last used (always when `first`), and the current values become the last used.
void tone_glides_tick(t_smooth_var* glides, float* last_used, bool* moved, int count, bool first);

// The tone stack's controls as their designs take them: within their ranges, whatever a load stored.
float tone_frequency_within(float value);
float tone_high_level_within(float value);
float tone_dry_level_within(float value);
