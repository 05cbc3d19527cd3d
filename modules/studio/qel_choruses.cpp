/*
 * Writes the input into a ring of past samples and mixes it with two or four voices that read the
 * ring at modulated delays. One creator and one process function serve three variants, which
 * differ in inputs, outputs, message ids and the number of rings in use. A block first picks up
 * changed parameters; control ticks then derive the base delay, voice count, spread and mix gains
 * that the sample loop uses. Each sample is written before the voices read, and the write position
 * moves on after them.
 */
#include "modules/studio/qel_choruses.h"

#include <algorithm>
#include <cmath>

#include "modular/records/parameter_list.h"
#include "modular/records/ports.h"
#include "modular/records/record_helpers.h"
#include "modules/studio/control_ticks.h"
#include "modules/studio/delay_voice.h"
#include "modules/studio/studio_record.h"

namespace
{
enum t_variant : int
{
    mono_chorus = 0,
    stereo_chorus = 1,
    stst_chorus = 2,
};

constexpr int voice_count_max = 4;
// Each voice's share of the base delay, and its modulation depth in seconds per unit of depth.
constexpr float voice_scale[voice_count_max] = {1.0f, 1.3f, 1.7f, 2.2f};
// The signs alternate, so neighbouring voices move against each other: at 48 kHz with depth and
// modulation at 1, voice 0 moves by 336 samples and voice 1 by about -397.
constexpr float voice_swing[voice_count_max] = {0.007f, -0.008272727f, 0.012090909f, -0.014636364f};
// The stst type feeds its lines 3 dB hotter.
constexpr float stst_line_gain = 1.4f;
constexpr float start_delay_ms = 20.2f;

struct t_qel_chorus
{
    t_module header;
    float sample_rate;
    t_ramped<ExponentialFloatParameter> delay;
    t_switched two_four;
    t_ramped<LinearFloatParameter> depth;
    t_ramped<LinearFloatParameter> spread;
    t_ramped<LinearFloatParameter> mix;
    // Left and right; all but the stst type use the first only.
    float lines[2][delay_voice_ring_size];
    float base_delay;
    t_delay_voice voices[voice_count_max];
    int32_t write;
    t_mix_gains mix_gains;
    float spread_sin, spread_cos;
    int32_t voice_count;
    // The whole milliseconds last shown, so the display is written only when the number changes.
    int32_t last_posted;
    t_tick_flags flags;
    int32_t variant;
};

constexpr auto self_of = record_state<t_qel_chorus>;

bool is_stereo(const t_qel_chorus* self)
{
    return self->variant != mono_chorus;
}

// Spread is held for the stereo types only, as ids overlap: 4 is the mix of the mono chorus but
// the spread of the others.
void chorus_parameter_changed(t_module* record, int id, int reason)
{
    t_qel_chorus* self = self_of(record);
    hold_within_range(id, self->delay.parameter, self->depth.parameter, self->mix.parameter);
    if (is_stereo(self))
        hold_within_range(id, self->spread.parameter);
    ticks_parameter_changed(self->flags, reason);
}

void chorus_reset(t_module* record)
{
    t_qel_chorus* self = self_of(record);
    std::fill(&self->lines[0][0], &self->lines[0][0] + 2 * delay_voice_ring_size, 0.0f);
    for (t_delay_voice& voice : self->voices)
        delay_voice_silence(voice);
    ticks_reset(self->flags);
}

// Visits the ramps this variant uses. The mono type never registers a spread and skips it.
template <class F> void for_each_ramp(t_qel_chorus* self, F f)
{
    f(self->delay);
    f(self->depth);
    if (is_stereo(self))
        f(self->spread);
    f(self->mix);
}

void pick_up(t_qel_chorus* self)
{
    setting_pick_up(self->two_four.setting, self->two_four.parameter);
    ramps_pick_up(self);
}

void control_tick(t_qel_chorus* self)
{
    const bool force = ramps_tick(self);
    if (ramp_changed(self->delay.ramp, force))
    {
        // Cut to whole milliseconds: 20.2 shows as 20.
        const int shown = static_cast<int>(self->delay.ramp.current);
        report_when_changed(&self->header,
                            is_stereo(self) ? qel_stereo_chorus_delay_display : qel_chorus_delay_display,
                            shown, self->last_posted);
        self->base_delay = delay_samples(self->sample_rate, self->delay.ramp.current);
    }
    if (setting_changed(self->two_four.setting, force))
    {
        if (self->two_four.setting.in_use == 0)
            self->voice_count = 2;
        else
        {
            self->voice_count = voice_count_max;
            // The two extra voices start from silence where they stood.
            for (int k = 2; k < voice_count_max; ++k)
            {
                // Voices 2 and 3 are not read while two are running, but the write position moves
                // on, so their read positions are stale. Each is set its own delay behind the
                // write position; adding the ring size first keeps the difference from going
                // negative before the mask wraps it.
                t_delay_voice& voice = self->voices[k];
                delay_voice_silence(voice);
                voice.read = (self->write + delay_voice_ring_size - voice.delay) & delay_voice_ring_mask;
            }
        }
    }
    if (is_stereo(self) && ramp_changed(self->spread.ramp, force))
    {
        // Spread 0 gives 45 degrees, where both factors are 0.707 and left and right get the same
        // voices. Spread 1 gives 90 degrees, where left gets only the even voices and right only
        // the odd ones. The squares add up to 1 throughout.
        const double a = (self->spread.ramp.current + 1.0) * 0.7853982;
        self->spread_sin = static_cast<float>(std::sin(a));
        self->spread_cos = static_cast<float>(std::cos(a));
    }
    if (ramp_changed(self->mix.ramp, force))
        self->mix_gains = delay_mix_gains(self->mix.ramp.current);
    self->flags.force = 0;
}

void chorus_process(t_module* record, int frames)
{
    t_qel_chorus* self = self_of(record);
    const bool stst = self->variant == stst_chorus;
    const float* in_left =
        module_get_input_buffer(record, stst ? qel_stst_chorus_in_left : qel_chorus_in_signal);
    const float* in_right = stst ? module_get_input_buffer(record, qel_stst_chorus_in_right) : in_left;
    const float* modulation =
        module_get_input_buffer(record, stst ? qel_stst_chorus_in_modulation : qel_chorus_in_modulation);
    float* out_left = module_get_output_buffer(record, qel_chorus_out_left);
    float* out_right = is_stereo(self) ? module_get_output_buffer(record, qel_chorus_out_right) : out_left;
    // Returns before the flags and rings are touched, so changed parameters wait for a block that
    // has its buffers.
    if (in_left == nullptr || in_right == nullptr || modulation == nullptr || out_left == nullptr ||
        out_right == nullptr)
        return;
    if (self->flags.dirty)
        pick_up(self);
    float* left_line = self->lines[0];
    float* right_line = stst ? self->lines[1] : self->lines[0];
    for (int i = 0; i < frames; ++i)
    {
        if (ticks_due(self->flags))
            control_tick(self);
        const float xl = in_left[i];
        const float xr = in_right[i];
        if (stst)
        {
            left_line[self->write] = xl * stst_line_gain;
            right_line[self->write] = xr * stst_line_gain;
        }
        else
            left_line[self->write] = xl;
        const float swing = modulation[i] * self->depth.ramp.current * self->sample_rate;
        // Zeroed, so voices that do not run add nothing to the sums below.
        float y[voice_count_max] = {};
        for (int k = 0; k < self->voice_count; ++k)
        {
            // A base delay of 480 samples without modulation aims the four voices at 480, 624, 816
            // and 1056.
            const float target = self->base_delay * voice_scale[k] + swing * voice_swing[k];
            // Even voices read the left ring and odd ones the right; outside the stst type both
            // names mean the same ring.
            y[k] = delay_voice_read(self->voices[k], k % 2 == 0 ? left_line : right_line, target);
        }
        if (!is_stereo(self))
            out_left[i] = xl * self->mix_gains.dry + 0.5f * self->mix_gains.wet * (y[0] + y[1] + y[2] + y[3]);
        else
        {
            const float odd = y[1] + y[3];
            const float even = y[0] + y[2];
            // Two voices at 0.5 can add up to 1 and four at 0.4 to 1.6, where 0.5 would give 2.
            const float share = (self->voice_count == 2 ? 0.5f : 0.4f) * self->mix_gains.wet;
            out_left[i] =
                (self->spread_cos * odd + self->spread_sin * even) * share + xl * 0.7f * self->mix_gains.dry;
            out_right[i] =
                (self->spread_sin * odd + self->spread_cos * even) * share + xr * 0.7f * self->mix_gains.dry;
        }
        self->write = (self->write + 1) & delay_voice_ring_mask;
    }
}

t_module* create(const char* line, t_variant variant)
{
    const bool stereo = variant != mono_chorus;
    // The stst type reads as a stereo chorus wherever its type name is shown.
    t_qel_chorus* self = studio_new_record<t_qel_chorus>(
        line, variant == stst_chorus ? 3 : 2, stereo ? 2 : 1, stereo ? "qel_stereo_chorus" : "qel_chorus",
        {chorus_process, chorus_reset, chorus_parameter_changed});
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    const float rate = self->sample_rate;
    self->variant = variant;
    self->delay.parameter.init(qel_chorus_delay, 7.0f, 30.0f, 10.0f, "delay", DisplayKind::Plain);
    self->two_four.parameter.init(qel_chorus_two_four, 0.0f, 1.0f, 0.0f, "two_four", DisplayKind::Plain);
    self->depth.parameter.init(qel_chorus_depth, 0.0f, 1.0f, 0.0f, "depth", DisplayKind::Plain);
    // Initialised with id 4 for the mono type too, but not registered there, where 4 belongs to
    // the mix.
    self->spread.parameter.init(qel_stereo_chorus_spread, 0.0f, 1.0f, 0.0f, "spread", DisplayKind::Plain);
    self->mix.parameter.init(stereo ? qel_stereo_chorus_mix : qel_chorus_mix, 0.0f, 1.0f, 0.0f, "mix",
                             DisplayKind::Plain);
    studio_add_parameters(record, self->delay.parameter, self->two_four.parameter, self->depth.parameter);
    if (stereo)
        studio_add_parameters(record, self->spread.parameter);
    studio_add_parameters(record, self->mix.parameter);
    const float start = delay_samples(rate, start_delay_ms);
    // The first sample goes into the last slot, and the position then wraps to 0.
    self->write = delay_voice_ring_mask;
    for (t_delay_voice& voice : self->voices)
        delay_voice_start(voice, start, self->write);
    // The voices were placed for 20.2 ms, not for the parameter's default of 10, and the ramp is
    // given the same value as its last used one.
    self->delay.ramp.last_used = start_delay_ms;
    self->voice_count = 2;
    ticks_start(self->flags);
    return record;
}
} // namespace

t_module* create_qel_chorus(const char* line)
{
    return create(line, mono_chorus);
}

t_module* create_qel_stereo_chorus(const char* line)
{
    return create(line, stereo_chorus);
}

t_module* create_qel_stst_chorus(const char* line)
{
    return create(line, stst_chorus);
}
