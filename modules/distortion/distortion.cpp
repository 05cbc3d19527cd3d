/*
 * Runs a mono signal through a low shelf, a peak and a high shelf, multiplies it by the drive,
 * clips it at eight times the rate, and ends with one tone shelf and the output level. Parameter
 * changes reach distortion_parameter_changed, which starts filter glides; distortion_process
 * advances those glides sample by sample and reads drive and level once a block. Histories, glides
 * and parameters live together in one t_distortion, reached from the generic record through
 * distortion_of. The filter designs read the rate and the parameters, so create_distortion sets up
 * both before it announces the first values.
 */
#include "modules/distortion/distortion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "modular/dsp/numbers.h"
#include "modular/dsp/oversampler_filters.h"
#include "modular/dsp/smooth_biquad.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/ports.h"
#include "modular/records/record_creation.h"
#include "modular/records/report_writer.h"
#include "modular/text/creation_line.h"
#include "params/display_kind.h"
#include "params/parameter_template.h"

namespace
{
// One side of a clipping curve beyond its threshold: u = (x - threshold) * scale + shift (shift -1 below,
// +1 above), y = limit - numerator / u^power.
struct t_clip_side
{
    float threshold;
    float scale;
    float limit;
    // On the low side u is negative, so the sign follows the power: an odd power needs a positive
    // numerator, a square a negative one. The fourth row's low side gives -1 + 0.85 = -0.15 at its
    // threshold.
    float numerator;
    int power;

    float operator()(float x, float shift) const
    {
        const float u = (x - threshold) * scale + shift;
        float p = u;
        for (int k = 1; k < power; ++k)
            p *= u;
        return limit - numerator / p;
    }
};

struct t_clip_curve
{
    t_clip_side low;
    t_clip_side high;

    float operator()(float x) const
    {
        // The strict comparisons leave the thresholds themselves, and NaN, to the straight part,
        // which returns x unchanged.
        if (x < low.threshold)
            return low(x, -1.0f);
        if (x > high.threshold)
            return high(x, 1.0f);
        return x;
    }
};

// At a threshold u is -1 or +1, and limit and numerator must then give the threshold back, or the
// curve would jump there. Low side of curve_a: x = -0.5 gives u = -1 and y = -1 + 0.5 = -0.5; x =
// -2 gives u = -2 and y = -1 + 0.5 / 8 = -0.9375.
const t_clip_curve curve_a = {{-0.5f, 0.6666667f, -1.0f, 0.5f, 3}, {0.35f, 0.5376344f, 0.97f, 0.62f, 3}};
const t_clip_curve clip_curves[] = {
    curve_a,
    {{-0.4f, 0.7407407f, -0.85f, 0.45f, 3}, {0.8f, 1.6666667f, 1.0f, 0.19999999f, 3}},
    {{-0.8f, 4.347827f, -1.03f, 0.22999996f, 1}, {0.8f, 1.2500002f, 0.96f, 0.15999997f, 3}},
    {{-0.15f, 0.5882353f, -1.0f, -0.85f, 2}, {0.15f, 0.5882353f, 1.0f, 0.85f, 3}},
    {{-0.9f, 9.999998f, -1.0f, 0.10000002f, 1}, {0.55f, 0.4444444f, 1.0f, 0.45f, 3}},
    {{-0.01f, 1.754386f, -0.2f, 0.19f, 3}, {0.4f, 0.5555555f, 1.0f, 0.6f, 3}},
    curve_a,
};

// The first three values are knob settings that a voicing brings along; the others design the
// three filters ahead of the clipper. A filter gain of 1 is flat, so the last row colours nothing
// before the clipper.
struct t_voicing
{
    float drive, tone, level;
    float lowFrequency, lowGain;
    float peakFrequency, peakQ, peakGain;
    float highFrequency, highGain;
};

const t_voicing voicings[] = {
    {11.0897f, 1.12507f, 0.725716f, 200.0f, 0.168577f, 2208.93f, 0.721387f, 0.339981f, 2000.0f, 5.32897f},
    {29.8664f, 1.10486f, 0.284689f, 200.0f, 0.523522f, 561.148f, 0.721387f, 0.220787f, 2000.0f, 31.6228f},
    {2.23001f, 1.61682f, 1.15868f, 200.0f, 0.1982f, 561.148f, 0.483075f, 5.62442f, 2394.7f, 1.62582f},
    {381.567f, 1.12507f, 0.284689f, 200.0f, 0.1982f, 489.291f, 0.483075f, 8.66081f, 2000.0f, 5.04903f},
    {141.68f, 1.02757f, 0.285f, 200.0f, 1.24136f, 1679.42f, 1.24105f, 31.6228f, 4110.66f, 1.24136f},
    {69.8199f, 1.12507f, 0.4914f, 216.933f, 0.220787f, 1113.34f, 0.774286f, 14.0758f, 2000.0f, 5.62442f},
    {1.0f, 1.0f, 1.0f, 400.0f, 1.0f, 800.0f, 0.721387f, 1.0f, 2000.0f, 1.0f},
};
// One clamped index reads both voicings and clip_curves, so the two tables must keep this same
// number of rows.
constexpr int voicing_count = 7;

// The 4x interpolator and final decimator, and the 2x stage between them.
constexpr std::array<float, 27> quarter_taps = {
    -0.0010077f, -0.0031704f, -0.0062863f, -0.009368f,  -0.0106834f, -0.0080657f, 0.0005021f,
    0.0161764f,  0.0386403f,  0.0658195f,  0.0658195f,  0.1189099f,  0.1359387f,  0.142f,
    0.1359387f,  0.1189099f,  0.0658195f,  0.0658195f,  0.0386403f,  0.0161764f,  0.0005021f,
    -0.0080657f, -0.0106834f, -0.009368f,  -0.0062863f, -0.0031704f, -0.0010077f};
constexpr t_interpolation_rows quarter_interpolation = interpolation_rows(quarter_taps);
constexpr t_decimation_taps quarter_decimation = decimation_taps(quarter_taps);
// Symmetric, so the even and the odd taps are the same four values in opposite order; the
// interpolation uses one set for each of its two output phases.
constexpr float half_taps[8] = {0.001492062f, 0.044078287f, 0.17841773f,  0.32773194f,
                                0.32773194f,  0.17841773f,  0.044078287f, 0.001492062f};

using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;
using ExponentialParameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;

struct t_distortion
{
    t_module header;
    float rate = 44100.0f;
    // Weight of the processed signal in the on/off crossfade: 1 is fully on, 0 fully off.
    t_smooth_var fade;
    // The state last asked for. After a switch-off it is false at once, and fading keeps the
    // processing running until the fade has arrived.
    bool on = true;
    bool fading = false;
    t_biquad_glides low, peak, high, bassCut, trebleCut;

    // Filter histories: L's last input and last two outputs (P's inputs), P's last two outputs, S's last
    // output, the tone shelves' shared last input and output.
    float lowIn1 = 0.0f, low1 = 0.0f, low2 = 0.0f;
    float peak1 = 0.0f, peak2 = 0.0f;
    float high1 = 0.0f;
    float tone1In = 0.0f, tone1Out = 0.0f;

    // Oversampler histories, each in time order: the last seven driven values (the newest is this
    // sample's), the 4x stream's last three values then this sample's four, the 8x stream's last six
    // values then this sample's eight, and the final decimator's 24 values then this sample's four.
    float driven[oversampler_interpolation_rows] = {};
    float quad[7] = {};
    float octo[14] = {};
    float decimated[oversampler_decimation_length] = {};

    IntParameter onOff;
    ExponentialParameter drive;
    ExponentialParameter tone;
    Parameter_T<SquareDriver, ParameterFloatValue> level;
    IntParameter type;
    IntParameter bank;
};

constexpr auto distortion_of = record_state<t_distortion>;

int voicing_index(const t_distortion* d)
{
    return std::clamp(d->type.holder.value, 0, voicing_count - 1);
}

// Gain d at f, 1 far from it; the corner is kept below half the rate.
t_biquad_design voicing_peak(float frequency, float q, float gain, float rate)
{
    // 2.8274333 is 0.9 pi, where pi stands for half the rate. With a gain of 1 the numerator and
    // denominator below are equal and the peak passes its input unchanged.
    const double w = std::min(biquad_angle(frequency, rate), 2.8274333f);
    const float alpha = static_cast<float>(std::sin(w)) / (2.0f * q);
    const float c = static_cast<float>(std::cos(w));
    return {1.0f + alpha * gain, -2.0f * c, 1.0f - alpha * gain, 1.0f + alpha, -2.0f * c, 1.0f - alpha};
}

// Messages and patches store the controls as given; the sound uses them within their declared ranges (NaN
// as the lower end), so that a level of 1e30 does not become the output's.
float held(float value, float lowest, float highest)
{
    return value == value ? std::min(std::max(value, lowest), highest) : lowest;
}

// Both shelves are designed for each value, and distortion_process runs the one on the cutting
// side of 1. A tone of 2 halves the bass through bassCut, 0.5 halves the treble through trebleCut,
// and at 1 both are flat, so changing over there makes no jump in gain.
void design_tone(t_distortion* d, float value)
{
    const float t = held(value, 0.316228f, 3.16228f);
    d->bassCut.glideTo(design_first_order_low_shelf(biquad_angle(200.0f, d->rate), 1.0f / t), true);
    d->trebleCut.glideTo(design_first_order_high_shelf(biquad_angle(3000.0f, d->rate), t), true);
}

void design_voicing(t_distortion* d, const t_voicing& v)
{
    d->low.glideTo(design_first_order_low_shelf(biquad_angle(v.lowFrequency, d->rate), v.lowGain), true);
    d->peak.glideTo(voicing_peak(v.peakFrequency, v.peakQ, v.peakGain, d->rate), false);
    d->high.glideTo(design_first_order_high_shelf(biquad_angle(v.highFrequency, d->rate), v.highGain), true);
}

void report(t_module* record, int id)
{
    if (record->exported && record->sink != nullptr)
        record->sink->writeFromModule(record, id);
}

void distortion_parameter_changed(t_module* record, int id, int reason)
{
    t_distortion* d = distortion_of(record);
    switch (id)
    {
    case distortion_on_off:
    {
        const bool on = d->onOff.holder.value != 0;
        // Reason 1, which create_distortion passes, takes the stored state at once; other reasons
        // crossfade to it. A message that repeats the current state returns below without
        // restarting the fade.
        if (reason == 1)
        {
            d->fade.setNow(on ? 1.0f : 0.0f);
            d->on = on;
            d->fading = false;
            return;
        }
        if (on == d->on)
            return;
        d->fade.rampTo(on ? 1.0f : 0.0f);
        d->on = on;
        d->fading = true;
        return;
    }
    case distortion_tone:
        design_tone(d, d->tone.value());
        return;
    case distortion_type:
    case distortion_bank:
    {
        // Type and bank share this path. The filters follow the type for every reason, but only
        // reason 2 also moves drive, tone and level, so at creation these three keep their
        // defaults. With reason 2 a bank message puts them back to the current voicing's settings
        // as well.
        const t_voicing& v = voicings[voicing_index(d)];
        design_voicing(d, v);
        if (reason != 2)
            return;
        d->drive.setValue(v.drive);
        d->tone.setValue(v.tone);
        d->level.setValue(v.level);
        design_tone(d, v.tone);
        report(record, distortion_drive);
        report(record, distortion_tone);
        report(record, distortion_level);
        return;
    }
    default:
        return;
    }
}

// One driven value through 4x and 2x interpolation, the curve at 8x and both decimations.
float clip_oversampled(t_distortion* d, const t_clip_curve& curve, float p0)
{
    // Each stage first moves its history to the front and then writes the new values behind it;
    // the other order would overwrite values that the filters still need.
    std::memmove(d->driven, d->driven + 1, sizeof d->driven - sizeof(float));
    d->driven[oversampler_interpolation_rows - 1] = p0;
    std::memmove(d->quad, d->quad + 4, 3 * sizeof(float));
    oversampler_interpolate(quarter_interpolation, d->driven, d->quad + 3);

    std::memmove(d->octo, d->octo + 8, 6 * sizeof(float));
    float* v = d->octo + 6;
    for (int k = 0; k < 4; ++k)
    {
        const float* e = d->quad + k; // e[3] is u_k, e[0] three values before it
        v[2 * k] = half_taps[0] * e[3] + half_taps[2] * e[2] + half_taps[4] * e[1] + half_taps[6] * e[0];
        v[2 * k + 1] = half_taps[1] * e[3] + half_taps[3] * e[2] + half_taps[5] * e[1] + half_taps[7] * e[0];
    }
    // The curve works in place, so the six values carried over to the next sample are already
    // clipped, as the decimation below expects.
    for (int n = 0; n < 8; ++n)
        v[n] = curve(v[n]);

    std::memmove(d->decimated, d->decimated + 4, (oversampler_decimation_length - 4) * sizeof(float));
    float* z = d->decimated + oversampler_decimation_length - 4;
    for (int k = 0; k < 4; ++k)
    {
        // z_k = sum_j g[j] * v_{2k+1-j}; v_n sits at octo[n + 6].
        float sum = 0.0f;
        // k = 0 reads octo[7] down to octo[0], k = 3 octo[13] down to octo[6]; together they span
        // the six old and the eight new values.
        for (int j = 0; j < 8; ++j)
            sum += half_taps[j] * d->octo[2 * k + 7 - j];
        z[k] = sum;
    }
    return oversampler_decimate(quarter_decimation, d->decimated);
}

void distortion_process(t_module* record, int frames)
{
    t_distortion* d = distortion_of(record);
    const float* in = module_get_input_buffer(record, distortion_in_signal);
    float* out = module_get_output_buffer(record, distortion_out_signal);
    if (in == nullptr || out == nullptr || frames <= 0)
        return;
    // Off with the fade finished, or the level at its lowest position: the input is passed on, and
    // neither the filters nor the fade advance.
    if ((!d->on && !d->fading) || d->level.getMidiValue() == 0)
    {
        if (in != out)
            std::memmove(out, in, static_cast<size_t>(frames) * sizeof(float));
        return;
    }
    // The fixed factor of 8 comes on top of the knob: with drive at 1, a filtered sample of 0.1
    // enters the clipper as 0.8.
    const float drive = 8.0f * held(d->drive.value(), 0.1f, 400.0f);
    const float level = held(d->level.value(), 0.0f, 2.0f);
    const t_clip_curve& curve = clip_curves[voicing_index(d)];
    const t_biquad_glides& l = d->low;
    const t_biquad_glides& p = d->peak;
    const t_biquad_glides& s = d->high;
    for (int i = 0; i < frames; ++i)
    {
        // The tiny offset keeps the recursive filters from decaying into denormal numbers, which
        // many processors handle slowly, when the input falls silent.
        const float q = in[i] + dsp::anti_denormal;
        const float yl =
            dsp::anti_denormal +
            (l.b0.current * q + l.b1.current * d->lowIn1 - l.a1.current * d->low1) / l.a0.current;
        const float yp =
            dsp::anti_denormal + (p.b0.current * yl + p.b1.current * d->low1 + p.b2.current * d->low2 -
                                  p.a1.current * d->peak1 - p.a2.current * d->peak2) /
                                     p.a0.current;
        const float ys =
            (s.b0.current * yp + s.b1.current * d->peak1 - s.a1.current * d->high1) / s.a0.current;
        // The histories move on only after all three outputs are computed, because each filter
        // still needs the previous values. low2 and peak2 take over the old low1 and peak1 before
        // those are replaced.
        d->lowIn1 = q;
        d->low2 = d->low1;
        d->low1 = yl;
        d->peak2 = d->peak1;
        d->peak1 = yp;
        d->high1 = ys;
        d->low.tickFirstOrder();
        d->peak.tickSecondOrder();
        d->high.tickFirstOrder();

        const float m = clip_oversampled(d, curve, drive * ys);

        // One pair of histories is enough because only one shelf runs per sample. Both glides tick
        // below, so the idle shelf is up to date when the knob crosses 1.
        const t_biquad_glides& t = d->tone.value() > 1.0f ? d->bassCut : d->trebleCut;
        const float toned =
            (t.b0.current * m + t.b1.current * d->tone1In - t.a1.current * d->tone1Out) / t.a0.current;
        d->tone1In = m;
        d->tone1Out = toned;
        d->bassCut.tickFirstOrder();
        d->trebleCut.tickFirstOrder();
        out[i] = level * toned;
    }
    if (!d->fading)
        return;
    for (int i = 0; i < frames; ++i)
    {
        // Read before the tick, so a block starts at the weight where the one before it stopped.
        const float c = d->fade.current;
        out[i] = (1.0f - c) * in[i] + c * out[i];
        d->fade.tick();
    }
    // Tested once a block, after the loop; a fade that arrives midway holds its target for the
    // remaining samples.
    if (!float_differs(d->fade.current, d->fade.target))
        d->fading = false;
}

// Ends a running crossfade at once, at the stored switch position.
void distortion_reset(t_module* record)
{
    t_distortion* d = distortion_of(record);
    d->on = d->onOff.holder.value != 0;
    d->fade.setNow(d->on ? 1.0f : 0.0f);
    d->fading = false;
}
} // namespace

float distortion_clip(int type, float x)
{
    return clip_curves[std::clamp(type, 0, voicing_count - 1)](x);
}

t_module* create_distortion(const char* line)
{
    CreationLine creation(line);
    const float rate = creation.rate();
    t_distortion* d = module_new_record<t_distortion>(creation, 1, 1, "distortion");
    if (d == nullptr)
        return nullptr;
    t_module* record = &d->header;
    record->process = distortion_process;
    record->reset = distortion_reset;
    record->parameter_changed = distortion_parameter_changed;
    record->destroy = record_destroy_state<t_distortion>;
    d->rate = rate;
    // The second argument is the length of the crossfade, 50 ms in samples: 2205 at 44100 Hz.
    d->fade.setNow(1.0f, static_cast<int32_t>(0.05f * rate));
    d->onOff.init(distortion_on_off, 0.0f, 1.0f, 1.0f, "on_off", DisplayKind::Switch);
    d->drive.init(distortion_drive, 0.1f, 400.0f, 1.0f, "drive", DisplayKind::GainDecibels);
    d->tone.init(distortion_tone, 0.316228f, 3.16228f, 1.0f, "tone", DisplayKind::PositionPercent);
    d->level.init(distortion_level, 0.0f, 2.0f, 1.0f, "level", DisplayKind::GainDecibelsOrOff);
    d->type.init(distortion_type, 0.0f, 6.0f, 0.0f, "distortion_type", DisplayKind::Position);
    d->bank.init(distortion_bank, 0.0f, 4.0f, 0.0f, "bank", DisplayKind::Position);
    Parameter* const listed[] = {&d->onOff, &d->drive, &d->tone, &d->level, &d->type, &d->bank};
    for (Parameter* parameter : listed)
        module_add_parameter(record, parameter, 0);
    // Runs after all parameters are initialised and added, since a change of type reads d->type
    // and designs with d->rate. Reason 1 makes the switch jump instead of fade.
    for (Parameter* parameter : listed)
        distortion_parameter_changed(record, parameter->getId(), 1);
    return record;
}
