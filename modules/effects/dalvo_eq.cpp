/*
 * Splits the work between control and audio: a parameter change computes new coefficients for one
 * of four filter sections, and the block loop only steps samples through the sections in order.
 * Stored values are held to their ranges again before they enter a formula. The designs use the
 * rate that init writes into the sections, so init has to run before the first change is handled.
 */
#include "modules/effects/dalvo_eq.h"

#include <algorithm>
#include <cmath>

#include "modular/dsp/bounded_value.h"
#include "modular/records/class_parameters.h"
#include "params/display_kind.h"

namespace
{
// 2*pi*500 and 2*pi*3000 as the shelves' angle numerators.
constexpr float low_shelf_corner = 3141.5928f;
constexpr float high_shelf_corner = 18849.557f;
// Q 0.7 for the low cut, Q 0.6 for both shelves, Q 0.4 for the mid band.
constexpr float low_cut_k = 0.71428573f;
// k is 1/(2Q), here 1/(2 * 0.6) = 0.8333.
constexpr float shelf_k = 0.8333333f;
constexpr float mid_k = 1.25f;
// In decibels the gain range is about -15.4 to +15.3.
constexpr float lowest_gain = 0.17f;
constexpr float highest_gain = 5.8f;
// Keeps the mid corner below half the rate, where its pole pair stays inside the unit circle.
constexpr float highest_mid_angle = 2.8274333f;

// A peak whose denominator does not depend on the gain: gain M at the mid frequency.
t_biquad_design design_mid(float omega, float gain)
{
    omega = std::min(omega, highest_mid_angle);
    const float c = static_cast<float>(std::cos(static_cast<double>(omega)));
    const float alpha = mid_k * static_cast<float>(std::sin(static_cast<double>(omega)));
    // Numerator first, then denominator. With gain 1 the two are equal and the band passes its
    // input unchanged; at 0 Hz both sum to 2 - 2c, so the mid gain leaves the lowest bass alone.
    return {1.0f + alpha * gain, -2.0f * c, 1.0f - alpha * gain, 1.0f + alpha, -2.0f * c, 1.0f - alpha};
}

float gain_within(float value)
{
    return value_within(value, lowest_gain, highest_gain);
}
} // namespace

void DalvoEq::init(std::istream& /*arguments*/)
{
    for (SmoothBiquad& section : sections)
        section.sampleRate = static_cast<float>(sampleRate);
    onOff.init(OnOff, 0.0f, 1.0f, 1.0f, "on_off", DisplayKind::Switch);
    lowCut.init(LowCut, 16.0f, 1000.0f, 16.0f, "low_cut", DisplayKind::Frequency);
    lowGain.init(LowGain, lowest_gain, highest_gain, 1.0f, "low_gain", DisplayKind::GainDecibels);
    midGain.init(MidGain, lowest_gain, highest_gain, 1.0f, "mid_gain", DisplayKind::GainDecibels);
    midFreq.init(MidFreq, 120.0f, 2500.0f, 250.0f, "mid_freq", DisplayKind::Frequency);
    highGain.init(HighGain, lowest_gain, highest_gain, 1.0f, "high_gain", DisplayKind::GainDecibels);
    register_parameters(*this, {&onOff, &lowCut, &lowGain, &midGain, &midFreq, &highGain});
}

void DalvoEq::parameterChanged(int id, int reason)
{
    // The on/off id, 65535, drops out here: process reads the switch itself for each block.
    if (id < LowCut || id > HighGain)
        return;
    const float fs = sections[0].sampleRate;
    // MidGain and MidFreq share section 2; LowCut maps to 0, LowGain to 1 and HighGain to 3.
    const int index = id == MidFreq ? 2 : (id == HighGain ? 3 : id - 1);
    SmoothBiquad& section = sections[index];
    t_biquad_design design;
    switch (id)
    {
    case LowCut:
        design = design_high_pass(biquad_angle(value_within(lowCut.value(), 16.0f, 1000.0f), fs), low_cut_k);
        break;
    case LowGain:
        design = design_low_shelf(low_shelf_corner / fs, gain_within(lowGain.value()), shelf_k);
        break;
    case HighGain:
        design = design_high_shelf(high_shelf_corner / fs, gain_within(highGain.value()), shelf_k);
        break;
    // Reached by MidGain and MidFreq alone; a change of either needs both values for the design.
    default:
        design = design_mid(biquad_angle(value_within(midFreq.value(), 120.0f, 2500.0f), fs),
                            gain_within(midGain.value()));
        break;
    }
    section.glideTo(design, false);
    if (reason == parameter_messaged)
        return;
    section.snap();
    section.clear();
}

void DalvoEq::process(int frames)
{
    const float* in = nullptr;
    float* out = nullptr;
    if (!eq_block_ports(*this, onOff.getMidiValue() != 0, frames, in, out))
        return;
    for (int i = 0; i < frames; ++i)
    {
        float x = in[i];
        for (SmoothBiquad& section : sections)
            x = section.stepSecondOrder(x);
        out[i] = x;
    }
}
