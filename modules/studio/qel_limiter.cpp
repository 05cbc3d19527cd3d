/*
 * Limits a stereo pair with one gain shared by both channels, which keeps the balance between
 * them. The louder channel drives an envelope filter that switches between attack and release
 * coefficients; an envelope above 1 becomes a gain, and a hard clip catches peaks that the attack
 * is too slow for. The lowest gain and a clip flag are gathered between reports to drive two LEDs.
 * The coefficients are designed once, in the factory.
 */
#include "modules/studio/qel_limiter.h"

#include <algorithm>
#include <cmath>

#include "modular/records/block_slots.h"
#include "modular/records/module.h"
#include "modular/records/ports.h"
#include "modular/records/record_helpers.h"
#include "modules/studio/control_ticks.h"
#include "modules/studio/one_pole.h"
#include "modules/studio/studio_record.h"

namespace
{
constexpr int window = 2000;
// The detector sits at 1/1.4 of full scale.
constexpr float detector_gain = 1.4f;
// A ratio of 64 to 1.
constexpr double gain_exponent = -0.984375;

struct t_qel_limiter
{
    t_module header;
    float sample_rate;
    t_studio_one_pole attack;
    t_studio_one_pole release;
    // Filter memory, meaningful only together with previous_a1, the coefficient it was computed
    // with.
    float w1;
    float previous_a1;
    float envelope;
    float previous_left;
    float previous_right;
    float minimum_gain;
    int32_t limit_reported;
    int32_t clipped;
    int32_t clip_reported;
    int32_t countdown;
};

constexpr auto self_of = record_state<t_qel_limiter>;

// Raises the flag but does not lower it, so a single clipped sample lasts until report_indicators
// clears it. A value of exactly 1 passes as unclipped.
float clip(float x, int32_t& clipped)
{
    if (std::fabs(x) <= 1.0f)
        return x;
    clipped = 1;
    return x > 0.0f ? 1.0f : -1.0f;
}

void report_indicators(t_qel_limiter* self)
{
    report_when_changed(&self->header, qel_limiter_limit_led, self->minimum_gain < 0.98f ? 1 : 0,
                        self->limit_reported);
    report_when_changed(&self->header, qel_limiter_clip_led, self->clipped ? 1 : 0, self->clip_reported);
    self->clipped = 0;
    self->minimum_gain = 1.0f;
    self->countdown = window;
}

void limiter_block(t_qel_limiter* self, const float* left, const float* right, float* out_left,
                   float* out_right, int frames)
{
    for (int i = 0; i < frames; ++i)
    {
        const float l = left[i];
        const float r = right[i];
        // The floor of 1 hides quiet input: a peak of 0.5 gives 0.7, which is raised to 1. Only
        // peaks above about 0.714 lift p further.
        const float p = std::max(detector_gain * std::max(std::fabs(l), std::fabs(r)), 1.0f);
        const t_studio_one_pole& filter = p > self->envelope ? self->attack : self->release;
        // Rescaling keeps the envelope continuous where the coefficients switch.
        const float u = filter.a1 != self->previous_a1
                            ? (self->previous_a1 + 1.0f) * self->w1 / (filter.a1 + 1.0f)
                            : self->w1;
        self->envelope = filter.c * u + filter.b0 * p;
        // For a steady p this settles at p / (1 + a1), hence the rescaling above: with p = 1.4 and
        // a1 = -0.5 it rests at 2.8, and a switch to -0.75 turns that into 2.8 · 0.5 / 0.25 = 5.6,
        // again 1.4 / 0.25.
        self->w1 = p - filter.a1 * u;
        self->previous_a1 = filter.a1;
        // An envelope of 1.4, from a steady full-scale peak, gives a gain of about 0.718.
        const float g =
            self->envelope > 1.0f ? static_cast<float>(std::pow(self->envelope, gain_exponent)) : 1.0f;
        // The gain comes from the current sample but acts on the one before, so the limiter looks
        // one sample ahead and its output lags by one.
        out_left[i] = clip(self->previous_left * g, self->clipped);
        out_right[i] = clip(self->previous_right * g, self->clipped);
        self->minimum_gain = std::min(self->minimum_gain, g);
        // A report falls on every 2001st sample: 2000 count down and the next finds zero.
        if (self->countdown < 1)
            report_indicators(self);
        else
            --self->countdown;
        self->previous_left = l;
        self->previous_right = r;
    }
}

constexpr auto limiter_process =
    record_block_process<t_qel_limiter, limiter_block, block_in<qel_limiter_in_left>,
                         block_in<qel_limiter_in_right>, block_out<qel_limiter_out_left>,
                         block_out<qel_limiter_out_right>>;

// Used by the factory and by reset. The held samples become zero, so the first output afterwards
// is silent; the LED state is left alone.
void clear_envelope(t_qel_limiter* self)
{
    self->envelope = 1.0f;
    self->w1 = 0.0f;
    self->previous_a1 = 0.0f;
    self->previous_left = 0.0f;
    self->previous_right = 0.0f;
}

void limiter_reset(t_module* record)
{
    clear_envelope(self_of(record));
}
} // namespace

t_module* create_qel_limiter(const char* line)
{
    t_qel_limiter* self =
        studio_new_record<t_qel_limiter>(line, 2, 2, "qel_limiter", {limiter_process, limiter_reset});
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    const float rate = self->sample_rate;
    // Corners of 225 Hz and 0.54 Hz.
    self->attack = one_pole_design(0.5 * 282.74335 / (0.2 * rate));
    // Both arguments are π · corner / rate: 1357.1681 / 400 is 3.393, which is 2π · 0.54.
    self->release = one_pole_design(0.5 * 1357.1681 / (400.0 * rate));
    clear_envelope(self);
    self->minimum_gain = 1.0f;
    self->limit_reported = 0;
    self->clipped = 0;
    self->clip_reported = 0;
    self->countdown = window;
    return record;
}
