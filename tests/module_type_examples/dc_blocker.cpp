#include "tests/module_type_examples/dc_blocker.h"

#include <cmath>

#include "modular/dsp/bounded_value.h"
#include "modular/dsp/numbers.h"
#include "modular/records/class_parameters.h"
#include "params/display_kind.h"

void DcBlocker::init(std::istream& /*arguments*/)
{
    onOff.initWithLabels(OnOff, 1, "on_off", "Off", "On", nullptr);
    cutoff.init(Cutoff, lowestCutoff, highestCutoff, 20.0f, "cutoff", DisplayKind::Frequency);
    register_parameters(*this, {&onOff, &cutoff});
    updatePole();
}

void DcBlocker::parameterChanged(int id, int /*reason*/)
{
    if (id == Cutoff)
        updatePole();
}

// The parameter keeps the number it was sent (a dB or Hz value far out of range, or none at all); only the
// value held within the range reaches the filter.
void DcBlocker::updatePole()
{
    const float fc = value_within(cutoff.value(), lowestCutoff, highestCutoff);
    pole = std::exp(-dsp::two_pi_f * fc / static_cast<float>(sampleRate));
}

void DcBlocker::process(int frames)
{
    const float* in = getInputBuffer(In);
    float* out = getOutputBuffer(Out);
    if (in == nullptr || out == nullptr)
        return;
    if (onOff.getMidiValue() == 0)
    {
        for (int n = 0; n < frames; ++n)
            out[n] = std::isfinite(in[n]) ? in[n] : 0.0f;
        return;
    }
    for (int n = 0; n < frames; ++n)
    {
        const float x = in[n];
        lastOut = x - lastIn + pole * lastOut;
        lastIn = x;
        // An input with no number starts the filter again rather than holding it silent for good.
        if (!std::isfinite(lastOut))
            lastIn = lastOut = 0.0f;
        out[n] = lastOut;
    }
    // A decayed tail stops short of the denormal range.
    if (std::fabs(lastOut) < dsp::anti_denormal)
        lastOut = 0.0f;
}
