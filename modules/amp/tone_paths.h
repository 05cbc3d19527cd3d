// The passive tone network of a guitar preamplifier, shared by `tone_stack` and `gtr_amp`: three parallel
// paths summed and amplified by 8. The bass is a bilinear one-pole low-pass at 50 + f Hz whose level falls
// as its corner rises; the treble a bilinear one-pole high-pass at 2500 Hz with an adjustable level; the
// middle a flat path. Also the control-rate glides both types move their controls on: one tick every ten
// samples, 400 ticks for a change.
#pragma once

#include "modular/dsp/numbers.h"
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

// The small constant keeps both recursions out of denormal numbers when the input falls silent.
inline float tone_paths_step(t_tone_paths* p, float x)
{
    const float m = x + dsp::anti_denormal - p->low_feedback * p->low_state;
    const float low = p->low_gain * (m + p->low_state);
    const float n = x + dsp::anti_denormal - p->high_feedback * p->high_state;
    const float high = p->high_gain * (n - p->high_state);
    p->low_state = m;
    p->high_state = n;
    return 8.0f * (high + low + p->dry * x);
}

// The controls' glides and when they move. A change is noted at once and taken at the next block's start:
// a load at once (and the next sample is a control tick), a message over 400 ticks. At a tick every glide
// steps once and is redesigned only when its value moved; the first tick after creation designs all.
constexpr int tone_control_limit = 7;

struct t_tone_controls
{
    int count;
    t_smooth_var glides[tone_control_limit];
    float last_used[tone_control_limit];
    bool changed;
    bool snap;
    bool first;
    int countdown;
};

void tone_controls_start(t_tone_controls* controls, int count);
// A parameter changed; `loaded` when the value came from patch text (or a reset wants every value anew).
void tone_controls_note_change(t_tone_controls* controls, bool loaded);
// At a block's start, when a change is pending: the glides head for (or jump to) `values`.
void tone_controls_pick_up(t_tone_controls* controls, const float* values);
// Once a sample: true when this sample is a control tick; `moved[k]` then tells whether glide k needs a
// new design.
inline bool tone_controls_tick(t_tone_controls* controls, bool* moved)
{
    if (controls->countdown > 0)
    {
        --controls->countdown;
        return false;
    }
    controls->countdown = tone_tick_samples - 1;
    for (int k = 0; k < controls->count; ++k)
    {
        t_smooth_var& glide = controls->glides[k];
        glide.tick();
        moved[k] = controls->first || glide.current != controls->last_used[k];
        controls->last_used[k] = glide.current;
    }
    controls->first = false;
    return true;
}

// The paths' designs at a control tick, from the first three glides (the bass corner, the treble level,
// the dry level), for those that moved.
void tone_paths_follow(t_tone_paths* paths, const t_tone_controls* controls, const bool* moved);

// The tone stack's controls as their designs take them: within their ranges, whatever a load stored.
float tone_frequency_within(float value);
float tone_high_level_within(float value);
float tone_dry_level_within(float value);
