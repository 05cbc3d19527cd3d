/*
 * Runs each sample through a tone stage, a two-section speaker filter and an output gain. A
 * parameter change travels in steps: pick_up hands the limited values to the glides when a change
 * is flagged, tone_controls_tick steps the glides, and redesign turns those that moved into
 * coefficients. The speaker's sines and the gain's power are therefore computed at control ticks
 * and not for each sample. Creation sets up the record and its parameters, and reset clears the
 * filter histories.
 */
#include "modules/amp/gtr_amp.h"

#include <algorithm>
#include <cmath>

#include "modular/dsp/bounded_value.h"
#include "modular/dsp/numbers.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/record_creation.h"
#include "modules/amp/tone_paths.h"
#include "modules/amp/tone_record.h"
#include "params/display_kind.h"
#include "params/parameter_template.h"

namespace
{
using ExponentialParameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using LinearParameter = Parameter_T<LinearDriver, ParameterFloatValue>;
using SwitchParameter = Parameter_T<LinearDriver, ParameterIntValue>;

// The speaker's corners stay below half the rate, where both sections stay stable.
constexpr double highest_angle = 2.8274333;

// The tone paths read the first three glides in this order.
enum
{
    // pick_up lists its values in this order too, and redesign indexes the moved flags by it, so a
    // new glide needs the same place in both lists.
    gtr_amp_glide_frequency,
    gtr_amp_glide_high,
    gtr_amp_glide_dry,
    gtr_amp_glide_speaker_low,
    gtr_amp_glide_speaker_high,
    gtr_amp_glide_speaker_q,
    gtr_amp_glide_gain,
    gtr_amp_glide_count
};

// A switch changes in two steps: pick_up writes `read`, and a control tick copies it to `used`,
// which the sample loop obeys. The histories can then be cleared at the moment the path changes.
struct t_switch
{
    bool read;
    bool used;
};

struct t_gtr_amp
{
    t_module header;
    SwitchParameter on_off;
    ExponentialParameter frequency;
    ExponentialParameter high_level;
    LinearParameter dry_level;
    SwitchParameter tone_on_off;
    ExponentialParameter speaker_low;
    ExponentialParameter speaker_high;
    ExponentialParameter speaker_q;
    SwitchParameter speaker_on_off;
    LinearParameter gain_db;
    t_tone_controls controls;
    t_switch tone_on;
    t_switch speaker_on;
    t_tone_paths paths;
    // Speaker low cut and high cut.
    float low_b0, low_b1, low_a1, low_w1;
    float high_b0, high_b1, high_b2, high_a1, high_a2, high_q1, high_q2;
    float gain;
};

constexpr auto self_of = record_state<t_gtr_amp>;

void pick_up(t_gtr_amp* self)
{
    self->tone_on.read = self->tone_on_off.getMidiValue() != 0;
    self->speaker_on.read = self->speaker_on_off.getMidiValue() != 0;
    // The speaker and gain limits repeat the ranges given to init in create_gtr_amp. The lower
    // limit on q also keeps the division in design_speaker_high away from zero.
    const float values[gtr_amp_glide_count] = {
        tone_frequency_within(self->frequency.value()),
        tone_high_level_within(self->high_level.value()),
        tone_dry_level_within(self->dry_level.value()),
        value_within(self->speaker_low.value(), 40.0f, 300.0f),
        value_within(self->speaker_high.value(), 2000.0f, 10000.0f),
        value_within(self->speaker_q.value(), 0.7f, 8.0f),
        value_within(self->gain_db.value(), -10.0f, 10.0f),
    };
    tone_controls_pick_up(&self->controls, values);
}

// First-order high-pass by the bilinear transform, k being the tangent of half the corner's angle.
// For 100 Hz at a rate of 44100, k is about 0.00712, low_b0 0.9929 and low_a1 -0.9859. The two b
// coefficients cancel at DC, and the gain at half the rate is 1.
void design_speaker_low(t_gtr_amp* self, float frequency)
{
    const double theta = std::min(dsp::two_pi * frequency / self->paths.sample_rate, highest_angle) / 2.0;
    const float k = static_cast<float>(std::sin(theta)) / static_cast<float>(std::cos(theta));
    self->low_b0 = 1.0f / (k + 1.0f);
    self->low_b1 = -self->low_b0;
    self->low_a1 = (k - 1.0f) * self->low_b0;
}

// Second-order low-pass with gain 1 at DC whatever q is; q shapes the response around the corner.
// At rates under about 22.2 kHz the angle limit cuts into the frequency range: at 16000, a corner
// of 10000 Hz would be 3.93 radians and is held at 2.83, which is 7200 Hz.
void design_speaker_high(t_gtr_amp* self, float frequency, float q)
{
    const double w = std::min(dsp::two_pi * frequency / self->paths.sample_rate, highest_angle);
    const float s = static_cast<float>(std::sin(w));
    const float c = static_cast<float>(std::cos(w));
    const float alpha = s / (2.0f * q);
    const float u = 1.0f + alpha;
    self->high_b0 = (1.0f - c) / (2.0f * u);
    self->high_b2 = self->high_b0;
    self->high_b1 = (1.0f - c) / u;
    self->high_a1 = -2.0f * c / u;
    self->high_a2 = (1.0f - alpha) / u;
}

bool switch_moved(t_switch& s, bool first)
{
    // The first tick counts as a move even when both flags agree, so the histories are cleared
    // then as well.
    const bool moved = first || s.read != s.used;
    s.used = s.read;
    return moved;
}

// Runs at a control tick, with the glides already stepped; `first` designs everything.
void redesign(t_gtr_amp* self, const bool* moved, bool first)
{
    const bool tone_moved = switch_moved(self->tone_on, first);
    const bool speaker_moved = switch_moved(self->speaker_on, first);
    const t_smooth_var* g = self->controls.glides;
    tone_paths_follow(&self->paths, &self->controls, moved);
    if (tone_moved)
        tone_paths_clear(&self->paths);
    if (moved[gtr_amp_glide_speaker_low])
        design_speaker_low(self, g[gtr_amp_glide_speaker_low].current);
    if (moved[gtr_amp_glide_speaker_high] || moved[gtr_amp_glide_speaker_q])
        design_speaker_high(self, g[gtr_amp_glide_speaker_high].current, g[gtr_amp_glide_speaker_q].current);
    // Switching in either direction empties the histories, so the speaker comes back without a
    // tail of what it last played.
    if (speaker_moved)
        self->low_w1 = self->high_q1 = self->high_q2 = 0.0f;
    // Decibels to a factor: 6 dB gives about 2, -10 dB about 0.316.
    if (moved[gtr_amp_glide_gain])
        self->gain = static_cast<float>(std::pow(10.0, 0.05 * g[gtr_amp_glide_gain].current));
}

// The small constant keeps both recursions out of denormal numbers when the input falls silent.
float speaker_step(t_gtr_amp* self, float r)
{
    // Each section stores one intermediate value, w or q, instead of separate input and output
    // histories (direct form II). In the shift below, high_q1 must move to high_q2 before q
    // replaces it.
    const float w = r + dsp::anti_denormal - self->low_a1 * self->low_w1;
    r = self->low_b0 * w + self->low_b1 * self->low_w1;
    self->low_w1 = w;
    const float q = r + dsp::anti_denormal - self->high_a1 * self->high_q1 - self->high_a2 * self->high_q2;
    r = self->high_b0 * q + self->high_b1 * self->high_q1 + self->high_b2 * self->high_q2;
    self->high_q2 = self->high_q1;
    self->high_q1 = q;
    return r;
}

void gtr_amp_process(t_module* record, int frames)
{
    const float* in;
    float* out;
    if (!tone_record_shapes<t_gtr_amp>(record, frames, in, out))
        return;
    t_gtr_amp* self = self_of(record);
    if (self->controls.changed)
        pick_up(self);
    bool moved[gtr_amp_glide_count];
    for (int i = 0; i < frames; ++i)
    {
        // Taken before the tick, which gets the controls by pointer and may change the flag.
        const bool first = self->controls.first;
        if (tone_controls_tick(&self->controls, moved))
            redesign(self, moved, first);
        float r = self->tone_on.used ? tone_paths_step(&self->paths, in[i]) : in[i];
        if (self->speaker_on.used)
            r = speaker_step(self, r);
        // The gain applies with both switches off too, which leaves a plain volume control.
        out[i] = r * self->gain;
    }
}

void gtr_amp_reset(t_module* record)
{
    t_gtr_amp* self = self_of(record);
    tone_controls_note_change(&self->controls, true);
    tone_paths_clear(&self->paths);
    self->low_w1 = self->high_q1 = self->high_q2 = 0.0f;
}
} // namespace

t_module* create_gtr_amp(const char* line)
{
    t_gtr_amp* self =
        new_tone_record<t_gtr_amp>(line, "gtr_amp", gtr_amp_glide_count, gtr_amp_process, gtr_amp_reset);
    if (self == nullptr)
        return nullptr;
    // The factor for gain_db's default of 0 dB.
    self->gain = 1.0f;
    self->tone_on_off.init(gtr_amp_tone_on_off, 0.0f, 1.0f, 1.0f, "tone_on_off", DisplayKind::Switch);
    self->speaker_low.init(gtr_amp_speaker_low, 40.0f, 300.0f, 100.0f, "spkr_low_freq", DisplayKind::Plain);
    self->speaker_high.init(gtr_amp_speaker_high, 2000.0f, 10000.0f, 6000.0f, "spkr_high_freq",
                            DisplayKind::Plain);
    self->speaker_q.init(gtr_amp_speaker_q, 0.7f, 8.0f, 1.0f, "spkr_high_Q", DisplayKind::Plain);
    self->speaker_on_off.init(gtr_amp_speaker_on_off, 0.0f, 1.0f, 1.0f, "spkr_on_off", DisplayKind::Switch);
    self->gain_db.init(gtr_amp_gain, -10.0f, 10.0f, 0.0f, "amp_amp_dB", DisplayKind::Plain);
    // After the tone stack's four, which the record lists first.
    Parameter* const parameters[] = {&self->tone_on_off, &self->speaker_low,    &self->speaker_high,
                                     &self->speaker_q,   &self->speaker_on_off, &self->gain_db};
    for (Parameter* parameter : parameters)
        module_add_parameter(&self->header, parameter, 0);
    return &self->header;
}
