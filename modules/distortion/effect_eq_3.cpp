/*
 * Filters one signal through three bands in series, each with its own gain parameter. init gives
 * the bands their sample rate, which parameterChanged needs to turn a gain into coefficients, and
 * process then steps the bands for each sample.
 */
#include "modules/distortion/effect_eq_3.h"

#include <algorithm>

#include "params/display_kind.h"

namespace
{
const char* const gain_names[] = {"low_gain", "mid_gain", "high_gain"};
}

void EffectEq3::init(std::istream& /*arguments*/)
{
    for (SmoothBiquad& band : bands)
        band.sampleRate = static_cast<float>(sampleRate);
    for (int b = 0; b < 3; ++b)
        gains[b].init(LowGain + b, 0.1f, 10.0f, 1.0f, gain_names[b], DisplayKind::GainDecibels);
    for (auto& gain : gains)
        registerParameter(&gain, 0);
}

void EffectEq3::process(int frames)
{
    const float* in = getInputBuffer(SignalIn);
    float* out = getOutputBuffer(SignalOut);
    if (in == nullptr || out == nullptr)
        return;
    // The innermost call runs first: low shelf, then peak, then high shelf.
    for (int i = 0; i < frames; ++i)
        out[i] = bands[2].stepSecondOrder(bands[1].stepSecondOrder(bands[0].stepSecondOrder(in[i])));
}

void EffectEq3::parameterChanged(int id, int reason)
{
    if (id < LowGain || id > HighGain)
        return;
    SmoothBiquad& band = bands[id - LowGain];
    const float stored = gains[id - LowGain].value();
    // NaN is unequal to itself; the band then keeps the design it had.
    if (stored != stored)
        return;
    // Stored as given; the band uses the gain within its declared range (1e30 would be the output's level).
    const float gain = std::min(std::max(stored, 0.1f), 10.0f);
    t_biquad_design design;
    bool firstOrder = true;
    switch (id)
    {
    case LowGain:
        design = design_first_order_low_shelf(biquad_angle(100.0f, band.sampleRate), gain);
        break;
    case MidGain:
        design = design_peak(biquad_angle(800.0f, band.sampleRate), gain, 1.25f);
        firstOrder = false;
        break;
    default:
        design = design_first_order_high_shelf(biquad_angle(6400.0f, band.sampleRate), gain);
        break;
    }
    // Reason 2 glides to the new gain while the sound runs on; other reasons set it at once and
    // clear the band's history.
    if (reason == 2)
    {
        band.glideTo(design, firstOrder);
        return;
    }
    band.setNow(design, firstOrder);
    band.clear();
}

void EffectEq3::reset()
{
    for (SmoothBiquad& band : bands)
    {
        band.snap();
        band.clear();
    }
}
