/*
 * Mixes a signal with a delayed copy of itself whose delay time follows a modulation input. Each
 * sample is stored in a ring, the voice reads behind it, the output is mixed, and the voice's
 * sample is then added to the slot just written. Between samples control_tick turns the ramped
 * delay and mix into base_delay and mix_gains, while depth and feedback are read straight from
 * their ramps. The factory starts the voice and the write index from the same delay.
 */
#include "modules/studio/qel_flanger.h"

#include <algorithm>
#include <cmath>

#include "modular/dsp/numbers.h"
#include "modular/records/block_slots.h"
#include "modular/records/parameter_list.h"
#include "modular/records/ports.h"
#include "modular/records/record_helpers.h"
#include "modules/studio/control_ticks.h"
#include "modules/studio/delay_voice.h"
#include "modules/studio/studio_record.h"

namespace
{
constexpr float start_delay_ms = 1.2f;

struct t_qel_flanger
{
    t_module header;
    float sample_rate;
    t_ramped<ExponentialFloatParameter> delay;
    t_ramped<LinearFloatParameter> feedback;
    t_ramped<LinearFloatParameter> depth;
    t_ramped<LinearFloatParameter> mix;
    float line[delay_voice_ring_size];
    // In samples and before modulation; control_tick recomputes it when the delay ramp moves.
    float base_delay;
    int32_t write;
    t_delay_voice voice;
    t_mix_gains mix_gains;
    // The delay in tenths of a millisecond last shown.
    int32_t last_posted;
    t_tick_flags flags;
};

constexpr auto self_of = record_state<t_qel_flanger>;

void flanger_parameter_changed(t_module* record, int id, int reason)
{
    t_qel_flanger* self = self_of(record);
    hold_within_range(id, self->delay.parameter, self->feedback.parameter, self->depth.parameter,
                      self->mix.parameter);
    ticks_parameter_changed(self->flags, reason);
}

// Clears the sound but leaves write and base_delay alone. delay_voice_read is not given the write
// index, so moving write here would upset its distance from the voice.
void flanger_reset(t_module* record)
{
    t_qel_flanger* self = self_of(record);
    std::fill(self->line, self->line + delay_voice_ring_size, 0.0f);
    delay_voice_silence(self->voice);
    ticks_reset(self->flags);
}

template <class F> void for_each_ramp(t_qel_flanger* self, F f)
{
    f(self->delay);
    f(self->feedback);
    f(self->depth);
    f(self->mix);
}

void control_tick(t_qel_flanger* self)
{
    const bool force = ramps_tick(self);
    if (ramp_changed(self->delay.ramp, force))
    {
        // The cast truncates: 1.27 ms gives 12, so movement within one tenth leaves the shown
        // value unchanged.
        const int shown = static_cast<int>(self->delay.ramp.current * 10.0f);
        report_when_changed(&self->header, qel_flanger_delay_display, shown, self->last_posted);
        self->base_delay = delay_samples(self->sample_rate, self->delay.ramp.current);
    }
    if (ramp_changed(self->mix.ramp, force))
        self->mix_gains = delay_mix_gains(self->mix.ramp.current);
    self->flags.force = 0;
}

void flanger_block(t_qel_flanger* self, const float* in, const float* modulation, float* out, int frames)
{
    if (self->flags.dirty)
        ramps_pick_up(self);
    for (int i = 0; i < frames; ++i)
    {
        if (ticks_due(self->flags))
            control_tick(self);
        const float x = in[i];
        // Stored before the read, so the newest sample is already in the line when modulation
        // pulls the target towards zero.
        self->line[self->write] = x;
        // At depth 0.5 a modulation of 1 gives 1.5 times base_delay and -1 gives half of it; at
        // depth 0 the modulation has no effect.
        const float target = (modulation[i] * self->depth.ramp.current + 1.0f) * self->base_delay;
        const float w = delay_voice_read(self->voice, self->line, target);
        out[i] = w * self->mix_gains.wet + x * self->mix_gains.dry;
        // Added after the output is taken, so this feedback is heard only when the voice reaches
        // this slot. The parameter stops at 0.95, below 1, so that repeats die away, and the added
        // constant keeps the fading line off slow denormal numbers.
        self->line[self->write] += w * self->feedback.ramp.current + dsp::anti_denormal;
        // The mask wraps the index to 0 after the last slot, which relies on a ring size that is a
        // power of two.
        self->write = (self->write + 1) & delay_voice_ring_mask;
    }
}

constexpr auto flanger_process =
    record_block_process<t_qel_flanger, flanger_block, block_in<qel_flanger_in_signal>,
                         block_in<qel_flanger_in_modulation>, block_out<qel_flanger_out_signal>>;

} // namespace

t_module* create_qel_flanger(const char* line)
{
    t_qel_flanger* self = studio_new_record<t_qel_flanger>(
        line, 2, 1, "qel_flanger", {flanger_process, flanger_reset, flanger_parameter_changed});
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    const float rate = self->sample_rate;
    self->delay.parameter.init(qel_flanger_delay, 0.2f, 5.0f, 1.0f, "delay", DisplayKind::Plain);
    self->feedback.parameter.init(qel_flanger_feedback, 0.0f, 0.95f, 0.0f, "feedback", DisplayKind::Plain);
    self->depth.parameter.init(qel_flanger_depth, 0.0f, 1.0f, 0.0f, "depth", DisplayKind::Plain);
    self->mix.parameter.init(qel_flanger_mix, 0.0f, 1.0f, 0.0f, "mix", DisplayKind::Plain);
    studio_add_parameters(record, self->delay.parameter, self->feedback.parameter, self->depth.parameter,
                          self->mix.parameter);
    const float start = delay_samples(rate, start_delay_ms);
    self->base_delay = start;
    // Truncated to a whole slot and clamped, so the first store lands inside the ring at any
    // sample rate.
    self->write =
        static_cast<int32_t>(std::min(std::max(start, 0.0f), static_cast<float>(delay_voice_ring_mask)));
    delay_voice_start(self->voice, start, self->write);
    // Records the delay that base_delay was just computed for, which is not the parameter's
    // default of 1.0 ms.
    self->delay.ramp.last_used = start_delay_ms;
    ticks_start(self->flags);
    return record;
}
