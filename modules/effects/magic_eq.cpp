/*
 * Runs each sample through a high shelf and then a low shelf whose gains come from one knob.
 * parameterChanged only sets flags; process looks at them at the start of a block and calls design
 * before it filters, so a new design starts on a block boundary.
 */
#include "modules/effects/magic_eq.h"

#include <algorithm>
#include <cmath>

#include "modular/dsp/bounded_value.h"
#include "modular/records/class_parameters.h"
#include "params/display_kind.h"

namespace
{
// 2*pi*125 and 2*pi*3200 as the angles' numerators.
constexpr float low_corner = 785.3982f;
constexpr float high_corner = 20106.193f;
// 1/(2*0.707): both second-order shelves have Q 0.707.
constexpr float shelf_k = 0.7072136f;
} // namespace

void MagicEq::init(std::istream& /*arguments*/)
{
    // The flags are cleared before registration, so that a design asked for during it is not lost.
    designDue = false;
    snapDesign = false;
    onOff.initWithLabels(OnOff, 1, "on_off", "Off", "On", nullptr);
    dbGain.init(Gain, "dbgain", -12.0f, 12.0f, 0.0f);
    dbGain.inner.displayKind = DisplayKind::PlainAlso;
    order.initWithLabels(Order, 1, "order", "ordre 1", "ordre 2", nullptr);
    lowShelf.sampleRate = static_cast<float>(sampleRate);
    highShelf.sampleRate = static_cast<float>(sampleRate);
    register_parameters(*this, {&onOff, &dbGain, &order});
}

void MagicEq::parameterChanged(int id, int reason)
{
    if (id == OnOff)
        return;
    designDue = true;
    snapDesign = reason != parameter_messaged || id == Order;
}

void MagicEq::design()
{
    const int d = static_cast<int>(value_within(dbGain.getValue(), -12.0f, 12.0f));
    const float gain = static_cast<float>(std::pow(10.0, d * 0.05));
    // At -6 dB the bass gain is about 0.5 and the treble stays at 1; at +6 dB both are about 2.
    const float treble = std::max(gain, 1.0f);
    const float fs = lowShelf.sampleRate;
    // process picks its step functions from the same setting. An Order change marks a design as
    // due, so the two match again before the next sample.
    const bool firstOrder = order.getMidiValue() == 0;
    if (firstOrder)
    {
        lowShelf.glideTo(design_first_order_low_shelf(low_corner / fs, gain), true);
        highShelf.glideTo(design_first_order_high_shelf(high_corner / fs, treble), true);
    }
    else
    {
        lowShelf.glideTo(design_low_shelf(low_corner / fs, gain, shelf_k), false);
        highShelf.glideTo(design_high_shelf(high_corner / fs, treble, shelf_k), false);
    }
    if (!snapDesign)
        return;
    for (SmoothBiquad* shelf : {&lowShelf, &highShelf})
    {
        shelf->snap();
        shelf->clear();
    }
}

void MagicEq::process(int frames)
{
    // Comes before the on/off test, so the design is kept up to date even while the equaliser is
    // bypassed.
    if (designDue)
    {
        designDue = false;
        design();
    }
    const float* in = nullptr;
    float* out = nullptr;
    if (!eq_block_ports(*this, onOff.getMidiValue() != 0, frames, in, out))
        return;
    if (order.getMidiValue() == 0)
    {
        for (int i = 0; i < frames; ++i)
            out[i] = lowShelf.stepFirstOrder(highShelf.stepFirstOrder(in[i]));
        return;
    }
    for (int i = 0; i < frames; ++i)
        out[i] = lowShelf.stepSecondOrder(highShelf.stepSecondOrder(in[i]));
}
