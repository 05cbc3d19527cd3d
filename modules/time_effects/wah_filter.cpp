/*
 * Designs and runs a second-order filter whose frequency follows a modulation value, with a
 * dry/filtered fader behind it. A design only sets targets for the coefficient ramps; the sample
 * function then uses the coefficients and ticks them once per sample. The cutoff and resonance
 * ramps tick once per design instead, so parameter changes reach the sound through the next
 * designs. A countdown of 0 is how initialisation, reset and the selector ask for a design at the
 * next processed sample.
 */
#include "modules/time_effects/wah_filter.h"

#include <algorithm>
#include <cmath>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/numbers.h"
#include "modular/records/module.h"
#include "modules/time_effects/effect_records.h"
#include "params/display_kind.h"

namespace
{
constexpr int coefficient_glide = 30;
// Counted in designs, not samples: 10 ticks at one per 401 samples spread a cutoff change over
// about 4010 samples.
constexpr int smoother_glide = 10;
constexpr float smallest_state = 1e-30f;
// As w = 2 * pi * f / rate, the two limits stand for 0.45 and 0.0003 of the sample rate: 21600 Hz
// and 14.4 Hz at 48 kHz.
constexpr double highest_w = 0.9 * dsp::pi;
constexpr double lowest_w = 0.0006 * dsp::pi;
constexpr float lowest_limited = 430.0f;
constexpr float highest_limited = 2200.0f;

// The coefficients are not normalised: a0 is kept and divided out for each sample, so each one can
// glide on its own.
struct t_design
{
    float b0, b1, b2, a0, a1, a2, gain;
};

// f in Hz sets Q and gain where these follow the sweep, while w, already limited, sets the
// coefficients. The resonance r counts only for the low-pass, band-pass, high-pass and notch.
t_design design(int response, double f, double w, float r)
{
    const double s = std::sin(w);
    const double k = std::cos(w);
    if (response == wah_resonant_linear || response == wah_resonant_exponential)
    {
        // o runs from 0 at 430 Hz to 1 at 2200 Hz, taking Q from 15 to 3 and the gain from 17 to
        // 16 dB. Q would reach 0 near 2642 Hz, so f has to stay below that.
        const double o = (f - 430.0) * 0.00056497176;
        const double q = std::min(15.0 - 12.0 * o, 100.0);
        const double t = w / q;
        const double gain = std::pow(10.0, (17.0 - o) * 0.05);
        // b0 and b1 cancel at DC, while the three a terms add up to w * w, which lowest_w keeps
        // above 0.
        return {static_cast<float>(2.0 * t),
                static_cast<float>(-2.0 * t),
                0.0f,
                static_cast<float>(w * w + 1.0 + t),
                static_cast<float>(-(t + 2.0)),
                1.0f,
                static_cast<float>(gain)};
    }
    // The swept Q falls as the frequency rises: 10 at 488 Hz, 5 at 976 Hz. The cap of 100 takes
    // hold below about 48.8 Hz, and for a resonance set between 100 and 120.
    const double q = response == wah_band_pass_swept_q ? std::min(4880.0005 / f, 100.0)
                                                       : std::min(static_cast<double>(r), 100.0);
    const double alpha = s / (2.0 * q);
    const float a0 = static_cast<float>(1.0 + alpha);
    const float a1 = static_cast<float>(-2.0 * k);
    const float a2 = static_cast<float>(1.0 - alpha);
    switch (response)
    {
    case wah_low_pass:
        return {static_cast<float>((1.0 - k) / 2.0),
                static_cast<float>(1.0 - k),
                static_cast<float>((1.0 - k) / 2.0),
                a0,
                a1,
                a2,
                1.0f};
    case wah_high_pass:
        return {static_cast<float>((1.0 + k) / 2.0),
                static_cast<float>(-(1.0 + k)),
                static_cast<float>((1.0 + k) / 2.0),
                a0,
                a1,
                a2,
                1.0f};
    case wah_notch:
        return {1.0f, a1, 1.0f, a0, a1, a2, 1.0f};
    // The gain at the centre is (s / 2) / alpha, which is Q itself: a resonance of 5 lifts the
    // centre five times.
    case wah_band_pass:
        return {static_cast<float>(s / 2.0), 0.0f, static_cast<float>(-s / 2.0), a0, a1, a2, 1.0f};
    default:
        // Same shape as the plain band-pass, with a gain that makes up for the falling Q. At 976
        // Hz the gain is 1 and the peak 5; at 1952 Hz Q is 2.5 and the gain about 2.25, a peak
        // near 5.6.
        return {static_cast<float>(s / 2.0),
                0.0f,
                static_cast<float>(-s / 2.0),
                a0,
                a1,
                a2,
                static_cast<float>(std::pow(f * 0.0010245901, 1.173))};
    }
}
} // namespace

void wah_filter_init(t_wah_filter& filter, float rate, float cutoff, float resonance, int response)
{
    filter.sample_rate = rate;
    for (t_smooth_var* v : {&filter.b0, &filter.b1, &filter.b2, &filter.a1, &filter.a2})
        v->setNow(0.0f, coefficient_glide);
    // a0 is the divisor in wah_filter_sample, so unlike the others it must not start at 0.
    filter.a0.setNow(0.1f, coefficient_glide);
    filter.output_gain.setNow(1.0f, coefficient_glide);
    filter.update_countdown = 0;
    filter.cutoff.setNow(cutoff, smoother_glide);
    filter.resonance.setNow(resonance, smoother_glide);
    filter.x1 = filter.x2 = filter.y1 = filter.y2 = 0.0f;
    filter.filter_type = response;
}

void wah_fader_init(t_wah_fader& fader, float rate)
{
    // 2400 samples at 48 kHz. The mix starts at 1 to agree with the default of on_off.
    fader.mix.setNow(1.0f, static_cast<int>(0.05f * rate));
    fader.on = 1;
    fader.fading = 0;
}

void wah_parameters_init(t_wah_parameters& p, float lowest_cutoff, float default_cutoff, float highest_depth,
                         float default_depth, int selector_id, int last_response)
{
    p.on_off.init(wah_on_off, 0.0f, 1.0f, 1.0f, "on_off", DisplayKind::Switch);
    p.cutoff.init(wah_cutoff, lowest_cutoff, wah_highest_cutoff, default_cutoff, "cutoff",
                  DisplayKind::Frequency);
    // The bounds repeat wah_lowest_resonance and wah_highest_resonance, to which changes are
    // clamped; keep them equal.
    p.resonance.init(wah_resonance, 0.1f, 120.0f, 5.0f, "resonance", DisplayKind::PositionPercent);
    p.depth.init(wah_depth, 0.0f, highest_depth, default_depth, "depth", DisplayKind::Plain);
    p.filter_selector.init(selector_id, 0.0f, static_cast<float>(last_response), 0.0f, "filter_selector",
                           DisplayKind::Plain);
}

void wah_core_init(t_wah_filter& filter, t_wah_fader& fader, const t_wah_parameters& p, float rate)
{
    wah_filter_init(filter, rate, p.cutoff.value(), p.resonance.value(),
                    static_cast<int>(p.filter_selector.value()));
    wah_fader_init(fader, rate);
}

void wah_filter_update(t_wah_filter& filter, const t_wah_options& options, float m, float depth, int response)
{
    filter.cutoff.tick();
    filter.resonance.tick();
    // The clamped response is also a shift count below, so it has to be in range before the bit
    // test.
    response = std::clamp(response, 0, options.last_response);
    if (response != filter.filter_type)
    {
        filter.filter_type = response;
        // The stored samples belong to the old response; the coefficients still glide over from
        // it.
        filter.x1 = filter.x2 = filter.y1 = filter.y2 = 0.0f;
    }
    const float c = filter.cutoff.current * options.cutoff_factor;
    const float x = m * depth;
    // The linear response adds Hz, 885 for x = 1; the others multiply, so x = 1 doubles the cutoff
    // and x = -1 halves it.
    double f = response == wah_resonant_linear ? static_cast<double>(c) + 885.0 * x
                                               : static_cast<double>(c * fast_exp2(x));
    if (options.limited_responses & (1u << response))
        f = std::clamp(f, static_cast<double>(lowest_limited), static_cast<double>(highest_limited));
    // No design divides by a frequency of zero or below.
    if (!(f >= 1.0))
        f = 1.0;
    // f is a number of at least 1 here: the negated comparison above catches NaN as well as small
    // values.
    const double w = std::clamp(2.0 * dsp::pi * f / filter.sample_rate, lowest_w, highest_w);
    const t_design d = design(response, f, w, filter.resonance.current);
    // These glides last 30 samples and designs come 401 apart, so in steady running each glide
    // ends before the next begins.
    filter.b0.rampTo(d.b0);
    filter.b1.rampTo(d.b1);
    filter.b2.rampTo(d.b2);
    filter.a0.rampTo(d.a0);
    filter.a1.rampTo(d.a1);
    filter.a2.rampTo(d.a2);
    filter.output_gain.rampTo(d.gain);
}

float wah_filter_sample(t_wah_filter& filter, float x)
{
    x += dsp::anti_denormal;
    float y = (filter.b0.current * x + filter.b1.current * filter.x1 + filter.b2.current * filter.x2 -
               filter.a2.current * filter.y2 - filter.a1.current * filter.y1) /
              filter.a0.current;
    // The offset at the input does not reach the responses that block DC: their decay is cut off here
    // before it turns denormal.
    if (!(std::fabs(y) >= smallest_state))
        y = 0.0f;
    // The gain stays outside the feedback: y1 and y2 keep the unscaled y. The negated test above
    // also turns NaN into 0, so a NaN input is gone once it has left x1 and x2.
    const float out = filter.output_gain.current * y;
    filter.b0.tick();
    filter.b1.tick();
    filter.b2.tick();
    filter.a0.tick();
    filter.a1.tick();
    filter.a2.tick();
    filter.output_gain.tick();
    filter.x2 = filter.x1;
    filter.x1 = x;
    filter.y2 = filter.y1;
    filter.y1 = y;
    return out;
}

void wah_filter_glide(t_wah_filter& filter, int ticks)
{
    for (t_smooth_var* v :
         {&filter.b0, &filter.b1, &filter.b2, &filter.a0, &filter.a1, &filter.a2, &filter.output_gain})
    {
        int k = 0;
        // Ends at the first tick that answers false, so a large count of ticks costs no more than
        // the glide itself.
        while (k < ticks && v->tick())
            ++k;
    }
}

void wah_fader_run(t_wah_fader& fader, const float* in, float* out, int frames)
{
    for (int i = 0; i < frames; ++i)
    {
        const float mix = fader.mix.current;
        // out comes in filtered and in must still be dry, so the two buffers have to differ. A mix
        // of 0.25 gives three quarters dry signal.
        out[i] = (1.0f - mix) * in[i] + mix * out[i];
        fader.mix.tick();
    }
    // A fade may span many blocks. Once a fade-out has ended, the next block takes the plain copy
    // path.
    if (fader.mix.current == fader.mix.target)
        fader.fading = 0;
}

void wah_filter_reset(t_wah_filter& filter, t_wah_fader& fader, bool on, int response)
{
    filter.x1 = filter.x2 = filter.y1 = filter.y2 = 0.0f;
    filter.update_countdown = 0;
    filter.filter_type = response;
    fader.mix.setNow(on ? 1.0f : 0.0f);
    fader.on = on ? 1 : 0;
    fader.fading = 0;
}

void wah_fader_switch(t_wah_fader& fader, bool on, int reason)
{
    if (reason == parameter_loaded)
    {
        fader.mix.setNow(on ? 1.0f : 0.0f);
        fader.on = on ? 1 : 0;
        fader.fading = 0;
        return;
    }
    if (on)
    {
        // The reset run before this has put the mix at 1, so it must go back to 0 for a fade-in to
        // be heard; the fade also covers the filter starting from empty memory.
        fader.mix.setNow(0.0f);
        fader.mix.rampTo(1.0f);
        fader.on = 1;
        fader.fading = 1;
    }
    else if (fader.on)
    {
        // Starts from wherever the mix stands, so switching off in mid fade-in turns round without
        // a jump. A second off finds `on` cleared and leaves the running fade alone.
        fader.mix.rampTo(0.0f);
        fader.on = 0;
        fader.fading = 1;
    }
}

float wah_core_depth(const t_wah_core& core)
{
    // Clamped at each read, because the stored parameter is corrected only when a value is loaded.
    return effect_clamp(core.parameters->depth.value(), 0.0f, core.highest_depth);
}

bool wah_core_parameter_changed(t_module* record, const t_wah_core& core, int id, int reason)
{
    t_wah_parameters& p = *core.parameters;
    if (id == wah_on_off)
    {
        const bool on = p.on_off.value() != 0.0f;
        // Must come before the fader switch: the reset slot ends any fade and would cancel the one
        // started there.
        if (on && record->reset != nullptr)
            record->reset(record);
        wah_fader_switch(*core.fader, on, reason);
    }
    else if (id == wah_cutoff)
    {
        if (reason == parameter_loaded)
            effect_clamp_loaded(p.cutoff, core.lowest_cutoff, wah_highest_cutoff);
        core.filter->cutoff.rampTo(effect_clamp(p.cutoff.value(), core.lowest_cutoff, wah_highest_cutoff));
    }
    else if (id == wah_resonance)
    {
        if (reason == parameter_loaded)
            effect_clamp_loaded(p.resonance, wah_lowest_resonance, wah_highest_resonance);
        core.filter->resonance.rampTo(
            effect_clamp(p.resonance.value(), wah_lowest_resonance, wah_highest_resonance));
    }
    else if (id == wah_depth)
    {
        // Nothing is passed on to the filter, since each block reads the depth afresh.
        if (reason == parameter_loaded)
            effect_clamp_loaded(p.depth, 0.0f, core.highest_depth);
    }
    else if (id == core.selector_id)
        core.filter->update_countdown = 0;
    else
        return false;
    return true;
}
