/*
 * Turns control values into the coefficients of three parallel tone paths and manages the glides
 * that move those values. A change is noted, picked up as glide targets at a block's start, and on
 * a control tick tone_paths_follow redesigns the paths whose glide moved. The designs leave the
 * filter memories alone, so the sound runs on through a change.
 */
#include "modules/amp/tone_paths.h"

#include <algorithm>
#include <cmath>

#include "modular/dsp/bounded_value.h"
#include "modular/dsp/numbers.h"

namespace
{
constexpr float high_corner = 2500.0f;
// Corners stay below half the rate, where the tangents stay finite and positive and the poles inside the
// unit circle.
constexpr float highest_angle = 2.8274333f;

// The cap is 0.9 pi, so the result stays at or below tan(0.45 pi), about 6.31.
float tan_of_half(float w)
{
    return static_cast<float>(std::tan(static_cast<double>(std::min(w, highest_angle) / 2.0f)));
}
} // namespace

void tone_paths_start(t_tone_paths* paths, float sample_rate)
{
    *paths = t_tone_paths{};
    paths->sample_rate = sample_rate;
    paths->low_gain = 1.0f;
    paths->high_gain = 1.0f;
}

// The path's gain at zero frequency works out as 113 / (w * sr): about 0.18 for a frequency of 50
// and 0.0088 for 2000.
void tone_paths_design_low(t_tone_paths* paths, float frequency)
{
    const float sr = paths->sample_rate;
    const float w = std::min((50.0f + frequency) * dsp::two_pi_f / sr, highest_angle);
    const float k = 1.0f / tan_of_half(w);
    paths->low_feedback = (1.0f - k) / (k + 1.0f);
    paths->low_gain = 113.0f / (w * sr * (k + 1.0f));
}

// The gain at the top of the spectrum is level - 0.051.
void tone_paths_design_high(t_tone_paths* paths, float level)
{
    const float t = tan_of_half(high_corner * dsp::two_pi_f / paths->sample_rate);
    paths->high_gain = (level - 0.051f) / (t + 1.0f);
    paths->high_feedback = (t - 1.0f) / (t + 1.0f);
}

void tone_paths_design_dry(t_tone_paths* paths, float level)
{
    // The control reaches down to -0.01, so its lowest stretch mutes the path instead of inverting
    // it.
    paths->dry = std::max(0.0f, level);
}

void tone_paths_clear(t_tone_paths* paths)
{
    paths->low_state = 0.0f;
    paths->high_state = 0.0f;
}

void tone_controls_start(t_tone_controls* controls, int count)
{
    *controls = t_tone_controls{};
    controls->count = count < tone_control_limit ? count : tone_control_limit;
    for (t_smooth_var& glide : controls->glides)
        glide.setNow(0.0f, tone_glide_ticks);
    controls->changed = true;
    controls->snap = true;
    controls->first = true;
}

void tone_controls_note_change(t_tone_controls* controls, bool loaded)
{
    controls->changed = true;
    // Snap is set here but not cleared, so a message arriving after a load in the same block does
    // not turn the jump into a glide.
    if (loaded)
        controls->snap = true;
}

void tone_controls_pick_up(t_tone_controls* controls, const float* values)
{
    for (int k = 0; k < controls->count; ++k)
    {
        if (controls->snap)
            controls->glides[k].setNow(values[k], tone_glide_ticks);
        else
            controls->glides[k].rampTo(values[k]);
    }
    // Otherwise the jump could wait up to nine samples for its tick.
    if (controls->snap)
        controls->countdown = 0;
    controls->changed = false;
    controls->snap = false;
}

void tone_paths_follow(t_tone_paths* paths, const t_tone_controls* controls, const bool* moved)
{
    if (moved[0])
        tone_paths_design_low(paths, controls->glides[0].current);
    if (moved[1])
        tone_paths_design_high(paths, controls->glides[1].current);
    if (moved[2])
        tone_paths_design_dry(paths, controls->glides[2].current);
}

float tone_frequency_within(float value)
{
    return value_within(value, 1.25f, 2000.0f);
}

// The lower bound lies just above the 0.051 that the design subtracts, which keeps the treble gain
// positive.
float tone_high_level_within(float value)
{
    return value_within(value, 0.0514f, 0.63f);
}

float tone_dry_level_within(float value)
{
    return value_within(value, -0.01f, 0.07f);
}
