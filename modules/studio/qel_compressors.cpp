/*
 * Turns the level of a control signal into a gain of at most 1 and applies it, together with an
 * output gain, to the audio. For each sample, detect measures the control level relative to the
 * threshold, smooths it with attack or release and raises it to a power set by the ratio. Control
 * ticks keep the factors and filters it uses up to date. Peaks gathered over a meter window go to
 * the LEDs at once and to the readouts at the start of a later block. The stereo type drives both
 * channels from one detector and can fade to the dry input.
 */
#include "modules/studio/qel_compressors.h"

#include <algorithm>
#include <cmath>

#include "modular/dsp/numbers.h"
#include "modular/records/block_slots.h"
#include "modular/records/parameter_list.h"
#include "modular/records/ports.h"
#include "modular/records/record_helpers.h"
#include "modular/records/report_writer.h"
#include "modules/studio/control_ticks.h"
#include "modules/studio/one_pole.h"
#include "modules/studio/studio_record.h"

namespace
{
// Samples are multiplied by 10 on the way in and by 0.1 on the way out, so 0 dB in here is 0.1 at
// a port.
constexpr float port_scale = 10.0f;
// The countdown takes 2000 samples to reach 0 and the meters update on the one after: about every
// 42 ms at 48 kHz.
constexpr int meter_window = 2000;
constexpr int led_top = 11;
// A readout moves when it changed by more than this many decibels.
constexpr float readout_step = 0.30000001192092896f;
// What a switched-off compressor shows as its levels.
constexpr float silent_readout = -100000.0f;
// Levels are floored before their logarithm: silence reads -200 dB, not minus infinity.
constexpr float level_floor = 1e-10f;

struct t_qel_compressor
{
    t_module header;
    float sample_rate;
    t_ramped<LinearFloatParameter> side_chain_gain;
    t_ramped<LinearFloatParameter> threshold;
    t_ramped<ExponentialFloatParameter> ratio;
    t_ramped<ExponentialFloatParameter> attack;
    t_ramped<ExponentialFloatParameter> release;
    t_ramped<LinearFloatParameter> output_gain;
    t_switched rms_on;
    t_switched soft_knee_on;
    // Only the stereo type registers it; its ramp holds 0 or 1, the fade between dry and compressed.
    t_ramped<IntParameter> on_off;
    float side_chain_factor;
    // The inverse of the threshold, so that a level times this factor is 1 at the threshold. A
    // threshold of 6 dB gives about 0.501.
    float threshold_factor;
    float output_factor;
    t_studio_one_pole attack_filter;
    t_studio_one_pole release_filter;
    float envelope_state;
    // The a1 that envelope_state was built with; detect needs it to rescale the state when it
    // changes filters.
    float previous_a1;
    // In units of the threshold; at 1 or below there is no reduction.
    float envelope;
    // Designed once at creation, as its corner is fixed and its coefficients depend only on the
    // sample rate.
    t_studio_one_pole rms_filter;
    float rms_state;
    float input_peak;
    int32_t input_led;
    float minimum_gain;
    int32_t reduction_led;
    float output_peak;
    int32_t output_led;
    int32_t meter_countdown;
    // Input level, gain reduction, output level in decibels, and what was last posted of each.
    float readouts[3];
    float posted[3];
    t_tick_flags flags;
    bool stereo;
};

constexpr auto self_of = record_state<t_qel_compressor>;

void report_float(t_module* record, int id, float value)
{
    if (record->sink != nullptr)
        record->sink->writeFloat(record, id, value);
}

void compressor_parameter_changed(t_module* record, int id, int reason)
{
    t_qel_compressor* self = self_of(record);
    hold_within_range(id, self->side_chain_gain.parameter, self->threshold.parameter, self->ratio.parameter,
                      self->attack.parameter, self->release.parameter, self->output_gain.parameter);
    ticks_parameter_changed(self->flags, reason);
}

void compressor_reset(t_module* record)
{
    t_qel_compressor* self = self_of(record);
    self->envelope = 1.0f;
    self->envelope_state = 0.0f;
    self->previous_a1 = 0.0f;
    self->rms_state = 0.0f;
    ticks_reset(self->flags);
}

// The on/off ramp is left out for the mono type, which has no such parameter registered.
template <class F> void for_each_ramp(t_qel_compressor* self, F f)
{
    f(self->side_chain_gain);
    f(self->threshold);
    f(self->ratio);
    f(self->attack);
    f(self->release);
    f(self->output_gain);
    if (self->stereo)
        f(self->on_off);
}

void pick_up(t_qel_compressor* self)
{
    setting_pick_up(self->rms_on.setting, self->rms_on.parameter);
    setting_pick_up(self->soft_knee_on.setting, self->soft_knee_on.parameter);
    ramps_pick_up(self);
}

float decibels_to_factor(float db)
{
    return static_cast<float>(std::pow(10.0, db * 0.05));
}

// The envelope filters of a time value: corners of 45 Hz and 216 Hz divided by the value.
t_studio_one_pole envelope_filter(double numerator, float time, float rate)
{
    // An attack of 1 at 48 kHz gives 0.5 * 282.74335 / 48000, a half angle of about 0.00295; twice
    // the time halves it.
    return one_pole_design(0.5 * numerator / (static_cast<double>(time) * rate));
}

// Answers whether the on/off fade moved at this tick.
bool control_tick(t_qel_compressor* self)
{
    const bool force = ramps_tick(self);
    // The detector leaves the RMS state alone while RMS is off, so without this it would resume
    // from old signal.
    if (setting_changed(self->rms_on.setting, force) && self->rms_on.setting.in_use == 1)
        self->rms_state = 0.0f;
    // The answer is not needed: the test is made so that the setting remembers where it stood. The
    // same holds for the ratio below, which detect reads straight from its ramp.
    setting_changed(self->soft_knee_on.setting, force);
    if (ramp_changed(self->side_chain_gain.ramp, force))
        self->side_chain_factor = decibels_to_factor(self->side_chain_gain.ramp.current);
    if (ramp_changed(self->threshold.ramp, force))
        self->threshold_factor = decibels_to_factor(-self->threshold.ramp.current);
    if (ramp_changed(self->output_gain.ramp, force))
        self->output_factor = decibels_to_factor(self->output_gain.ramp.current);
    if (ramp_changed(self->attack.ramp, force))
        self->attack_filter = envelope_filter(282.74335, self->attack.ramp.current, self->sample_rate);
    if (ramp_changed(self->release.ramp, force))
        self->release_filter = envelope_filter(1357.1681, self->release.ramp.current, self->sample_rate);
    ramp_changed(self->ratio.ramp, force);
    const bool fade_moved = self->stereo && ramp_changed(self->on_off.ramp, force);
    self->flags.force = 0;
    return fade_moved;
}

// 3 dB per LED with 0 dB at 7: -21 dB gives 0, 12 dB gives 11, and levels beyond are held at the
// ends.
int led_index(float db)
{
    return std::min(std::max(record_saturated_int(db * 0.33333334f + 7.0f), 0), led_top);
}

void update_meters(t_qel_compressor* self)
{
    t_module* record = &self->header;
    const float input_db = 20.0f * std::log10(std::max(self->input_peak, level_floor));
    const float reduction_db = -20.0f * std::log10(std::max(self->minimum_gain, level_floor));
    const float output_db = 20.0f * std::log10(std::max(self->output_peak, level_floor));
    self->readouts[0] = input_db;
    self->readouts[1] = reduction_db;
    self->readouts[2] = output_db;
    report_when_changed(record, qel_compressor_input_led, led_index(input_db), self->input_led);
    // 2 dB per LED: 6 dB of reduction gives 4. The minimum gain never exceeds 1, so the result is
    // at least 1 and needs no lower limit.
    int reduction_led = std::min(record_saturated_int(reduction_db * 0.5f + 1.0f), led_top);
    // The first LED lights while the input is above the threshold, even with little reduction.
    if (reduction_led == 1)
        reduction_led = self->threshold.ramp.current <= input_db ? 1 : 0;
    report_when_changed(record, qel_compressor_reduction_led, reduction_led, self->reduction_led);
    report_when_changed(record, qel_compressor_output_led, led_index(output_db), self->output_led);
    // The next window starts from rest values; the readouts keep these decibels until
    // post_readouts looks at them.
    self->input_peak = 0.0f;
    self->minimum_gain = 1.0f;
    self->output_peak = 0.0f;
}

// Compares with what was last sent, not with the last measurement, so a slow drift is posted too
// once it adds up to more than the step.
void post_readouts(t_qel_compressor* self)
{
    static const int ids[] = {qel_compressor_input_readout, qel_compressor_reduction_readout,
                              qel_compressor_output_readout};
    for (int k = 0; k < 3; ++k)
        if (std::fabs(self->readouts[k] - self->posted[k]) > readout_step)
        {
            self->posted[k] = self->readouts[k];
            report_float(&self->header, ids[k], self->readouts[k]);
        }
}

// The compression gain for control sample s (already at the internal level, side-chain gain applied).
float detect(t_qel_compressor* self, float s)
{
    float level;
    if (self->rms_on.setting.in_use != 0)
    {
        const t_studio_one_pole& f = self->rms_filter;
        const float power = s * s + dsp::anti_denormal;
        // Must read the state before the next line updates it. The lower limit keeps a sum that
        // falls below zero out of the square root.
        level = std::sqrt(std::max(f.b0 * power + f.c * self->rms_state, 0.0f));
        self->rms_state = power - f.a1 * self->rms_state;
    }
    else
        level = std::fabs(s);
    self->input_peak = std::max(self->input_peak, level);
    // From here on d is relative to the threshold: a level at twice the threshold gives 2.
    float d = level * self->threshold_factor;
    if (self->soft_knee_on.setting.in_use != 0)
    {
        // Reduction starts at 0.2 times the threshold and meets the hard curve with equal slope at 1.8.
        if (d <= 0.2f)
            d = 1.0f;
        else if (d < 1.8f)
        {
            // Over the knee t runs from 0 to 1: a d of 1 gives t = 0.5 and becomes 1.2, and
            // towards 1.8 the result meets d itself, where the hard curve takes over.
            const float t = (d - 0.2f) * 0.62500006f;
            d = t * t * 0.79999995f + 1.0f;
        }
    }
    else if (d <= 1.0f)
        d = 1.0f;
    // A target above the envelope uses the attack, one at or below it the release.
    const t_studio_one_pole& f = self->envelope < d ? self->attack_filter : self->release_filter;
    // Rescaling the state keeps the envelope's steady output continuous across the switch.
    const float u = (self->previous_a1 + 1.0f) * self->envelope_state / (f.a1 + 1.0f);
    // For a steady d the state settles at d / (1 + a1), so u is the state the chosen filter would
    // have settled at itself, and the output stays at d.
    self->envelope = f.b0 * d + f.c * u;
    self->envelope_state = d - u * f.a1;
    self->previous_a1 = f.a1;
    // Ratio 4 and an envelope of 2 give 2 to the power -0.75, about 0.595 or 4.5 dB of reduction.
    // Ratio 1 gives exponent 0 and a gain of 1.
    const float g =
        self->envelope > 1.0f ? std::pow(self->envelope, 1.0f / self->ratio.ramp.current - 1.0f) : 1.0f;
    self->minimum_gain = std::min(self->minimum_gain, g);
    return g;
}

void count_meter(t_qel_compressor* self)
{
    if (self->meter_countdown < 1)
    {
        update_meters(self);
        self->meter_countdown = meter_window;
    }
    else
        --self->meter_countdown;
}

// Readouts go out first, so they show what was measured up to the previous block.
void mono_block(t_qel_compressor* self, const float* in, const float* control, float* out, int frames)
{
    post_readouts(self);
    if (self->flags.dirty)
        pick_up(self);
    for (int i = 0; i < frames; ++i)
    {
        if (ticks_due(self->flags))
            control_tick(self);
        const float x = in[i] * port_scale;
        const float g = detect(self, control[i] * port_scale * self->side_chain_factor);
        const float y = x * self->output_factor * g;
        out[i] = y * 0.1f;
        self->output_peak = std::max(self->output_peak, std::fabs(y));
        count_meter(self);
    }
}

constexpr auto mono_process =
    record_block_process<t_qel_compressor, mono_block, block_in<qel_compressor_in_signal>,
                         block_in<qel_compressor_in_control>, block_out<qel_compressor_out_signal>>;

// Runs at the tick where the fade arrives at 0. It empties the filter states so that a later
// fade-in starts without old signal, and notes in posted what is now shown, so that the next
// measured levels differ enough to be sent again.
void switch_off(t_qel_compressor* self)
{
    self->envelope_state = 0.0f;
    self->rms_state = 0.0f;
    static const int ids[] = {qel_compressor_input_readout, qel_compressor_reduction_readout,
                              qel_compressor_output_readout};
    static const float shown[] = {silent_readout, 0.0f, silent_readout};
    for (int k = 0; k < 3; ++k)
    {
        report_float(&self->header, ids[k], shown[k]);
        self->posted[k] = shown[k];
    }
}

void stereo_block(t_qel_compressor* self, const float* in_left, const float* in_right,
                  const float* control_left, const float* control_right, float* out_left, float* out_right,
                  int frames)
{
    // While the compressor is off, this would replace the silent values that switch_off has put on
    // the readouts.
    if (self->on_off.ramp.current > 0.0f)
        post_readouts(self);
    if (self->flags.dirty)
        pick_up(self);
    for (int i = 0; i < frames; ++i)
    {
        // True only for a sample on which a tick was due and moved the fade, so switch_off does
        // not repeat for every bypassed sample.
        const bool fade_moved = ticks_due(self->flags) && control_tick(self);
        const float v = self->on_off.ramp.current;
        // Fully off, the input passes unchanged while detector and meters stand still.
        if (v == 0.0f)
        {
            if (fade_moved)
                switch_off(self);
            out_left[i] = in_left[i];
            out_right[i] = in_right[i];
            continue;
        }
        const float cl = control_left[i] * port_scale;
        const float cr = control_right[i] * port_scale;
        // The louder control channel sets the gain for both sides, so the balance between them
        // does not shift.
        const float c = std::fabs(cl) > std::fabs(cr) ? cl : cr;
        const float g = detect(self, std::fabs(c * self->side_chain_factor));
        const float yl = in_left[i] * port_scale * self->output_factor * g;
        const float yr = in_right[i] * port_scale * self->output_factor * g;
        float left = yl * 0.1f;
        float right = yr * 0.1f;
        // A linear crossfade: v = 0.25 gives three quarters dry and one quarter compressed. At 1
        // the dry part is zero and the mix is skipped.
        if (v != 1.0f)
        {
            left = (1.0f - v) * in_left[i] + v * left;
            right = (1.0f - v) * in_right[i] + v * right;
        }
        out_left[i] = left;
        out_right[i] = right;
        // Taken from the compressed signal before the crossfade, so the meter shows its full level
        // during a fade.
        self->output_peak = std::max(self->output_peak, std::max(std::fabs(yl), std::fabs(yr)));
        count_meter(self);
    }
}

constexpr auto stereo_process =
    record_block_process<t_qel_compressor, stereo_block, block_in<qel_st_compressor_in_left>,
                         block_in<qel_st_compressor_in_right>, block_in<qel_st_compressor_in_left_control>,
                         block_in<qel_st_compressor_in_right_control>, block_out<qel_st_compressor_out_left>,
                         block_out<qel_st_compressor_out_right>>;

t_module* create(const char* line, bool stereo)
{
    t_qel_compressor* self = studio_new_record<t_qel_compressor>(
        line, stereo ? 4 : 2, stereo ? 2 : 1, stereo ? "qel_st_compressor" : "qel_compressor",
        {stereo ? stereo_process : mono_process, compressor_reset, compressor_parameter_changed});
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    const float rate = self->sample_rate;
    self->stereo = stereo;
    self->side_chain_gain.parameter.init(qel_compressor_side_chain_gain, -20.0f, 20.0f, 0.0f,
                                         "side_chain_gain", DisplayKind::Plain);
    self->threshold.parameter.init(qel_compressor_threshold, -12.0f, 12.0f, 0.0f, "threshold",
                                   DisplayKind::Plain);
    self->ratio.parameter.init(qel_compressor_ratio, 1.0f, 16.0f, 1.0f, "ratio", DisplayKind::Plain);
    self->attack.parameter.init(qel_compressor_attack, 0.1f, 200.0f, 1.0f, "attack", DisplayKind::Plain);
    self->release.parameter.init(qel_compressor_release, 1.0f, 2000.0f, 100.0f, "release",
                                 DisplayKind::Plain);
    self->output_gain.parameter.init(qel_compressor_output_gain, -20.0f, 20.0f, 0.0f, "output_gain",
                                     DisplayKind::Plain);
    self->rms_on.parameter.init(qel_compressor_rms_on, 0.0f, 1.0f, 0.0f, "rms_on", DisplayKind::Plain);
    self->soft_knee_on.parameter.init(qel_compressor_soft_knee_on, 0.0f, 1.0f, 0.0f, "soft_knee_on",
                                      DisplayKind::Plain);
    // Initialised as on in both types, but registered only in the stereo one.
    self->on_off.parameter.init(qel_compressor_on_off, 0.0f, 1.0f, 1.0f, "on_off", DisplayKind::Plain);
    studio_add_parameters(record, self->side_chain_gain.parameter, self->threshold.parameter,
                          self->ratio.parameter, self->attack.parameter, self->release.parameter,
                          self->output_gain.parameter, self->rms_on.parameter, self->soft_knee_on.parameter);
    if (stereo)
        studio_add_parameters(record, self->on_off.parameter);
    // With b0 at 1 and no feedback, the filters pass their input straight through until a control
    // tick designs them.
    self->attack_filter = {0.0f, 0.0f, 1.0f};
    self->release_filter = {0.0f, 0.0f, 1.0f};
    self->envelope = 1.0f;
    self->minimum_gain = 1.0f;
    self->meter_countdown = meter_window;
    // A first-order low-pass at 100 Hz smooths the squared control signal.
    self->rms_filter = one_pole_design(0.5 * 628.3185 / rate);
    ticks_start(self->flags);
    return record;
}
} // namespace

t_module* create_qel_compressor(const char* line)
{
    return create(line, false);
}

t_module* create_qel_st_compressor(const char* line)
{
    return create(line, true);
}
