/*
 * Turns a band's settings into filter coefficients and runs a mono block through them.
 * parameterChanged sends each change but the on/off switch to update, which recomputes gain,
 * frequency and Q, rewrites the frequency text and redesigns the stages. process reads the type
 * and order itself and asks band_layout how many stages to run. update and band_layout each decide
 * whether stage 0 is first-order, and the two have to agree, or a stage would be stepped with
 * coefficients of the other kind.
 */
#include "modules/effects/eq_band.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "modular/dsp/bounded_value.h"
#include "modular/records/class_parameters.h"
#include "modular/records/parameter_list.h"
#include "params/display_kind.h"

namespace
{
constexpr float highest_pass_q = 100.0f;
// The one-pole low-pass of the odd low-pass orders keeps its corner here whatever the band's frequency.
constexpr float one_pole_corner = 7000.0f;

// The section Q of the pass types: higher orders spread the band's Q over their stages.
float section_q(float q, int type, int order)
{
    q = std::min(q, highest_pass_q);
    const double x = q;
    // For orders 4, 6 and 8 the stages' Qs multiply back to the band's Q: Q 16 gives two stages of
    // 4 at order 4 and four stages of 2 at order 8. Order 3 low-pass and high-pass have a single
    // second-order stage, whose Q is raised to the power 1.189 instead: 4 becomes about 5.2.
    switch (order)
    {
    case EqBand::order_3:
        return static_cast<float>(type == EqBand::band_pass ? std::sqrt(x) : std::pow(x, 1.1892069578170776));
    case EqBand::order_4:
        return static_cast<float>(std::sqrt(x));
    case EqBand::order_6:
        return static_cast<float>(std::pow(x, 0.3333333432674408));
    case EqBand::order_8:
        return static_cast<float>(std::sqrt(std::sqrt(x)));
    default:
        return q;
    }
}

// How many sections run for a type and order, and whether the first runs as a first-order section.
struct t_band_layout
{
    int sections;
    bool firstOrderFirst;
};

t_band_layout band_layout(int type, int order)
{
    // Shelves and the peak run one stage at any order; the peak stays second-order even at
    // order_1.
    if (type < EqBand::low_pass)
        return {1, type != EqBand::peak && order == EqBand::order_1};
    // Indexed by Order, so the caller must pass 0 to 5. order_3 is a first-order stage plus a
    // second-order one, except for band-pass, which runs two second-order stages.
    static const int counts[] = {1, 1, 2, 2, 3, 4};
    const bool odd = order == EqBand::order_1 || order == EqBand::order_3;
    return {counts[order], type != EqBand::band_pass && odd};
}
} // namespace

void EqBand::init(std::istream& /*arguments*/)
{
    onOff.initWithLabels(OnOff, 1, "on_off", "Off", "On", nullptr);
    dbGain.init(Gain, "dbgain", -18.0f, 18.0f, 0.0f);
    dbGain.inner.displayKind = DisplayKind::PlainAlso;
    freqCoarse.init(FreqCoarse, 10.0f, 18000.0f, 1000.0f, "freq_coarse", DisplayKind::Frequency);
    freqFine.init(FreqFine, 0.97f, 1.03f, 1.0f, "freq_fine", DisplayKind::PlainAlso);
    q.init(Q, 0.025f, 19.0f, 0.707f, "q", DisplayKind::PlainAlso);
    // The labels follow the order of Type, because the chosen index is used as the enum value.
    type.initWithLabels(FilterType, 1, "type", "Low Shelf", "Peak", "High Shelf", "Lowpass", "Bandpass",
                        "Highpass", nullptr);
    order.initWithLabels(FilterOrder, 1, "order", "ordre 1", "ordre 2", "ordre 3", "ordre 4", "ordre 6",
                         "ordre 8", nullptr);
    frequencyText.init(FrequencyText, 256, "10 Hz", nullptr);
    for (SmoothBiquad& section : sections)
        section.sampleRate = static_cast<float>(sampleRate);
    // update writes the text and uses the stages' rate, so both are set up before the parameters
    // are registered.
    register_parameters(*this, {&onOff, &dbGain, &freqCoarse, &freqFine, &q, &type, &order});
    registerParameter(&frequencyText, parameter_not_loaded | parameter_not_saved | parameter_no_set |
                                          parameter_report_as_text);
}

void EqBand::parameterChanged(int id, int reason)
{
    if (id == OnOff)
        return;
    // Stage histories from one type or order do not fit another, so those two ids snap even on a
    // live message.
    update(reason != parameter_messaged || id == FilterType || id == FilterOrder);
}

void EqBand::update(bool snap)
{
    const float f =
        value_within(freqCoarse.value(), 10.0f, 18000.0f) * value_within(freqFine.value(), 0.97f, 1.03f);
    // The cast drops the fraction towards zero, so 6.8 dB acts as 6, a gain of 10^0.3 or about 2.
    const int d = static_cast<int>(value_within(dbGain.getValue(), -18.0f, 18.0f));
    const float gain = static_cast<float>(std::pow(10.0, d * 0.05));
    const float bandQ = value_within(q.value(), 0.025f, 19.0f);
    const int t = std::min(std::max(type.getMidiValue(), 0), 5);
    const int o = std::min(std::max(order.getMidiValue(), 0), 5);

    // The text's room is reserved, so setting it allocates nothing.
    char text[32];
    std::snprintf(text, sizeof text, "%d Hz", static_cast<int>(f));
    frequencyText.setText(text);
    notifyParameterChanged(&frequencyText);

    const float fs = sections[0].sampleRate;
    const float omega = biquad_angle(f, fs);
    auto set = [snap](SmoothBiquad& section, const t_biquad_design& design, bool firstOrder)
    {
        section.glideTo(design, firstOrder);
        if (snap)
        {
            section.snap();
            section.clear();
        }
    };
    if (t < low_pass)
    {
        const float k = 1.0f / (2.0f * bandQ);
        // Only stage 0 is designed in this branch. The other three keep older coefficients until a
        // pass type is chosen, which redesigns all four.
        if (t == peak)
            set(sections[0], design_peak(omega, gain, k), false);
        else if (o == order_1)
            set(sections[0],
                t == low_shelf ? design_first_order_low_shelf(omega, gain)
                               : design_first_order_high_shelf(omega, gain),
                true);
        else
            set(sections[0],
                t == low_shelf ? design_low_shelf(omega, gain, k) : design_high_shelf(omega, gain, k), false);
        return;
    }
    const float k = 1.0f / (2.0f * section_q(bandQ, t, o));
    const bool odd = o == order_1 || o == order_3;
    // The first-order low-pass stage takes the band's frequency up to 7000 Hz: 3000 stays 3000,
    // 12000 becomes 7000.
    for (int s = 0; s < 4; ++s)
    {
        if (t == band_pass)
            set(sections[s], design_band_pass(omega, k), false);
        else if (s == 0 && odd && t == low_pass)
            set(sections[s], design_one_pole_low_pass(biquad_angle(std::min(f, one_pole_corner), fs)), true);
        else if (s == 0 && odd)
            set(sections[s], design_first_order_high_pass(omega), true);
        else
            set(sections[s], t == low_pass ? design_low_pass(omega, k) : design_high_pass(omega, k), false);
    }
}

void EqBand::process(int frames)
{
    const float* in = nullptr;
    float* out = nullptr;
    if (!eq_block_ports(*this, onOff.getMidiValue() != 0, frames, in, out))
        return;
    const int t = std::min(std::max(type.getMidiValue(), 0), 5);
    const int o = std::min(std::max(order.getMidiValue(), 0), 5);
    const t_band_layout layout = band_layout(t, o);
    for (int i = 0; i < frames; ++i)
    {
        float x =
            layout.firstOrderFirst ? sections[0].stepFirstOrder(in[i]) : sections[0].stepSecondOrder(in[i]);
        for (int s = 1; s < layout.sections; ++s)
            x = sections[s].stepSecondOrder(x);
        out[i] = x;
    }
}
