/*
 * Runs the signal through three filter sections in series and a final level. A parameter change
 * arrives in `eq_parameter_changed`, which redesigns only the section concerned and sets new
 * targets for its ramps; `eq_block` then moves the ramps one step per sample while it filters.
 * Neighbouring sections share their history, since the output of one is the input of the next. The
 * creator sets up ramps and parameters first and then runs every parameter through the same change
 * handler, so start-up and later edits use one design path.
 */
#include "modules/delays/eq_3band.h"

#include <algorithm>
#include <cmath>

#include "modular/dsp/numbers.h"
#include "modular/records/block_slots.h"
#include "modular/records/module.h"
#include "modular/records/owned_record.h"
#include "modular/records/parameter_list.h"
#include "modular/records/ports.h"
#include "modular/text/creation_line.h"
#include "modules/delays/delay_records.h"
#include "params/display_kind.h"
#include "params/parameter_template.h"

namespace
{
constexpr int coefficient_ramp = 30;
constexpr int amplitude_ramp = 4000;
// Corners stay below half the rate, where tan(π·fc/rate) is finite and positive and every pole stable.
constexpr double highest_corner_share = 0.49;

using ExponentialParameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;

// The b ramps weight a section's inputs and the a ramps its past outputs. `a0` is kept as a ramp
// of its own and divided out per sample, so the designs need not normalise the other coefficients.
struct t_section
{
    t_smooth_var b0, b1, b2, a0, a1, a2, gain;
};

struct t_eq_3band
{
    t_module header;
    float sample_rate;
    Parameter_T<LinearDriver, ParameterIntValue> on_off;
    ExponentialParameter low_cutoff;
    ExponentialParameter low_gain;
    ExponentialParameter peak_cutoff;
    ExponentialParameter peak_gain;
    ExponentialParameter peak_q;
    ExponentialParameter high_cutoff;
    ExponentialParameter high_gain;
    Parameter_T<SquareDriver, ParameterFloatValue> amplitude;
    t_section low;
    t_section peak;
    t_section high;
    // Past samples, numbered by age: x is the input, m the low shelf's output, o the peak's output
    // and h the high shelf's output. `m1` and `o1` serve twice, as output history of one section
    // and input history of the next.
    float x1, x2, m1, m2, o1, o2, h1;
    t_smooth_var level;
};

constexpr auto self_of = record_state<t_eq_3band>;

// A loaded or directly set value is not clamped by its parameter: the designs and the level take it within
// the parameter's range.
template <class P> double within(const P& parameter, double highest)
{
    // NaN and infinities become the lower bound. The upper limit is applied last, so it wins even
    // where `highest` lies below the lower bound: at a rate of 8000 a high cutoff of 5000 comes
    // out as 3920.
    const double value = parameter.value();
    const double lowest = parameter.lowerBound;
    return std::min(std::max(std::isfinite(value) ? value : lowest, lowest),
                    std::min(static_cast<double>(parameter.upperBound), highest));
}

// The corner as an angle in radians per sample: 200 Hz at 48000 gives about 0.0262. The share cap
// keeps half of this angle below π/2, which the tangents in both shelf designs depend on.
double corner(const t_eq_3band* self, const ExponentialParameter& cutoff)
{
    const double w =
        dsp::two_pi * within(cutoff, highest_corner_share * self->sample_rate) / self->sample_rate;
    return static_cast<float>(w);
}

void zero_now(t_smooth_var& ramp)
{
    ramp.setNow(0.0f);
}

// At zero frequency the section's gain is (b0 + b1) / (a0 + a1) = g·g, the wanted gain, and at
// half the rate it is 2 / 2 = 1. A gain of 4 gives g = 2, so lows rise fourfold and highs pass
// unchanged. The division by g needs a gain above zero, which the parameter's lower bound ensures.
void design_low(t_eq_3band* self)
{
    const double c = std::tan(0.5 * corner(self, self->low_cutoff));
    const double g = std::sqrt(within(self->low_gain, 1e30));
    t_section& s = self->low;
    s.b0.rampTo(static_cast<float>(g * c + 1.0));
    s.b1.rampTo(static_cast<float>(g * c - 1.0));
    s.a0.rampTo(static_cast<float>(c / g + 1.0));
    s.a1.rampTo(static_cast<float>(c / g - 1.0));
    zero_now(s.b2);
    zero_now(s.a2);
}

// The gain at the centre is (b0 - b2) / (a0 - a2), which comes to `gain`: with alpha 0.1 and gain
// 4 that is 0.8 / 0.2. At a gain of 1 the numerator equals the denominator and the band is flat. A
// higher Q makes alpha smaller and the band narrower.
void design_peak(t_eq_3band* self)
{
    const double w = corner(self, self->peak_cutoff);
    const double gain = within(self->peak_gain, 1e30);
    const double alpha = std::sin(w) / (2.0 * within(self->peak_q, 1e30));
    t_section& s = self->peak;
    s.b0.rampTo(static_cast<float>(1.0 + alpha * gain));
    s.b1.rampTo(static_cast<float>(-2.0 * std::cos(w)));
    s.b2.rampTo(static_cast<float>(1.0 - alpha * gain));
    s.a0.rampTo(static_cast<float>(1.0 + alpha));
    s.a1.rampTo(static_cast<float>(-2.0 * std::cos(w)));
    s.a2.rampTo(static_cast<float>(1.0 - alpha));
    s.gain.rampTo(1.0f);
}

// The mirror of the low shelf: the gain is 2e / 2e = 1 at zero frequency and 2·gain / 2 = gain at
// half the rate.
void design_high(t_eq_3band* self)
{
    const double v = std::tan(0.5 * corner(self, self->high_cutoff));
    const double gain = within(self->high_gain, 1e30);
    const double e = std::sqrt(gain) * v;
    t_section& s = self->high;
    s.b0.rampTo(static_cast<float>(e + gain));
    s.b1.rampTo(static_cast<float>(e - gain));
    s.a0.rampTo(static_cast<float>(e + 1.0));
    s.a1.rampTo(static_cast<float>(e - 1.0));
    zero_now(s.b2);
    zero_now(s.a2);
}

// Corner, gain and Q enter a section's coefficients together, so a change to one of them
// recomputes the whole section from the current values of all. The on/off switch needs no case,
// because `eq_block` reads it directly.
void eq_parameter_changed(t_module* record, int id, int reason)
{
    t_eq_3band* self = self_of(record);
    switch (id)
    {
    case eq_3band_low_cutoff:
    case eq_3band_low_gain:
        design_low(self);
        break;
    case eq_3band_peak_cutoff:
    case eq_3band_peak_gain:
    case eq_3band_peak_q:
        design_peak(self);
        break;
    case eq_3band_high_cutoff:
    case eq_3band_high_gain:
        design_high(self);
        break;
    case eq_3band_amplitude:
        // A loaded amplitude applies at once, so a patch does not fade in from the previous level;
        // a live change glides.
        if (reason == parameter_loaded)
            self->level.setNow(static_cast<float>(within(self->amplitude, 1e30)), amplitude_ramp);
        else
            self->level.rampTo(static_cast<float>(within(self->amplitude, 1e30)));
        break;
    default:
        break;
    }
}

void eq_block(t_eq_3band* self, const float* in, float* out, int frames)
{
    // While switched off, the input is copied unchanged and both history and ramps stand still.
    // Targets set meanwhile are reached only after switching on again.
    if (self->on_off.getMidiValue() == 0)
    {
        std::copy(in, in + frames, out);
        return;
    }
    t_section& l = self->low;
    t_section& p = self->peak;
    t_section& h = self->high;
    float x1 = self->x1, m1 = self->m1, m2 = self->m2, o1 = self->o1, o2 = self->o2, h1 = self->h1;
    float x2 = self->x2;
    for (int i = 0; i < frames; ++i)
    {
        // The tiny offset keeps the feedback histories from decaying into denormal numbers, which
        // are slow to compute, when the input falls silent.
        const float x = in[i] + dsp::anti_denormal;
        // The division happens per sample because `a0` may be gliding too.
        const float m = (l.b0.current * x + l.b1.current * x1 - l.a1.current * m1) / l.a0.current;
        const float o = (p.b0.current * m + p.b1.current * m1 + p.b2.current * m2 - p.a1.current * o1 -
                         p.a2.current * o2) /
                        p.a0.current;
        const float y = (h.b0.current * o + h.b1.current * o1 - h.a1.current * h1) / h.a0.current;
        out[i] = self->level.current * y;
        // Ticking after the sample is computed gives all sections one consistent set of
        // coefficients per sample. The shelves' `b2` and `a2` are left out, as they stay at zero.
        l.b0.tick(), l.b1.tick(), l.a0.tick(), l.a1.tick();
        p.b0.tick(), p.b1.tick(), p.b2.tick(), p.a0.tick(), p.a1.tick(), p.a2.tick(), p.gain.tick();
        h.b0.tick(), h.b1.tick(), h.a0.tick(), h.a1.tick();
        self->level.tick();
        // The older value must be moved first; the other way round, both slots would hold the
        // newest sample.
        x2 = x1;
        x1 = x;
        m2 = m1;
        m1 = m;
        o2 = o1;
        o1 = o;
        h1 = y;
    }
    self->x1 = x1, self->x2 = x2, self->m1 = m1, self->m2 = m2, self->o1 = o1, self->o2 = o2, self->h1 = h1;
}

void clear_history(t_eq_3band* self)
{
    self->x1 = self->x2 = self->m1 = self->m2 = self->o1 = self->o2 = self->h1 = 0.0f;
}

void eq_reset(t_module* record)
{
    clear_history(self_of(record));
}

void start_section(t_section& section)
{
    for (t_smooth_var* ramp : {&section.b0, &section.b1, &section.b2, &section.a0, &section.a1, &section.a2})
        ramp->setNow(0.0f, coefficient_ramp);
    // Must follow the loop, which also zeroes `a0`. `eq_block` divides by it, so it starts at a
    // small positive value and glides up to the designed one.
    section.a0.setNow(0.1f);
    section.gain.setNow(1.0f, coefficient_ramp);
}
} // namespace

t_module* create_eq_3band(const char* line)
{
    CreationLine reader(line);
    t_eq_3band* self = module_new_owned_record<t_eq_3band>(reader, 1, 1, "eq_3band");
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->process = record_block_process<t_eq_3band, eq_block, block_in<eq_3band_in_signal>,
                                           block_out<eq_3band_out_signal>>;
    record->reset = eq_reset;
    record->parameter_changed = eq_parameter_changed;
    self->sample_rate = reader.rate();
    start_section(self->low);
    start_section(self->peak);
    start_section(self->high);
    self->on_off.init(eq_3band_on_off, 0.0f, 1.0f, 1.0f, "on_off", DisplayKind::Switch);
    self->low_cutoff.init(eq_3band_low_cutoff, 30.0f, 400.0f, 200.0f, "low_cutoff", DisplayKind::Frequency);
    // Gains are plain ratios, not decibels: 0.0334 is about -29.5 dB and 31.6228 is 30 dB. The
    // designs use them as they stand.
    self->low_gain.init(eq_3band_low_gain, 0.0334f, 31.6228f, 1.0f, "low_gain", DisplayKind::GainDecibels);
    self->peak_cutoff.init(eq_3band_peak_cutoff, 220.0f, 4000.0f, 400.0f, "peak_cutoff",
                           DisplayKind::Frequency);
    self->peak_gain.init(eq_3band_peak_gain, 0.0334f, 31.6228f, 1.0f, "peak_gain", DisplayKind::GainDecibels);
    self->peak_q.init(eq_3band_peak_q, 0.4f, 8.0f, 1.0f, "peak_Q", DisplayKind::PositionPercent);
    self->high_cutoff.init(eq_3band_high_cutoff, 1000.0f, 8000.0f, 2000.0f, "high_cutoff",
                           DisplayKind::Frequency);
    self->high_gain.init(eq_3band_high_gain, 0.0334f, 31.6228f, 1.0f, "high_gain", DisplayKind::GainDecibels);
    self->amplitude.init(eq_3band_amplitude, 0.0f, 2.0f, 1.0f, "amplitude", DisplayKind::GainDecibels);
    self->level.setNow(self->amplitude.value(), amplitude_ramp);
    Parameter* const parameters[] = {&self->on_off,      &self->low_cutoff, &self->low_gain,
                                     &self->peak_cutoff, &self->peak_gain,  &self->peak_q,
                                     &self->high_cutoff, &self->high_gain,  &self->amplitude};
    for (Parameter* parameter : parameters)
        module_add_parameter(record, parameter, 0);
    clear_history(self);
    // Runs only after all parameters are initialised, because one design reads several of them:
    // the peak needs corner, gain and Q. It is therefore designed three times with the same
    // values, which changes nothing. The sample rate must be set by now as well.
    for (Parameter* parameter : parameters)
        eq_parameter_changed(record, parameter->getId(), parameter_loaded);
    return record;
}
