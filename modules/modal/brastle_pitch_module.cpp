#include "modules/modal/brastle_pitch_module.h"

#include <algorithm>
#include <cmath>

#include "modular/dsp/fast_exp2.h"
#include "modular/records/class_parameters.h"
#include "params/display_kind.h"

namespace
{
// A message or a loaded state may store a value far outside its range; it is kept, and used held within
// the range the parameter declares, where the pitch and the envelope stay finite.
template <class P> float held(const P& parameter)
{
    return std::min(std::max(parameter.value(), parameter.lowerBound), parameter.upperBound);
}
} // namespace

void BrastlePitchModule::init(std::istream&)
{
    envelope.setSampleRate(static_cast<float>(sampleRate));
    envelope.addSegment(1.0f, 0.0f, 0, false);
    envelope.addSegment(0.0f, 0.5f, 1, false);
    envelope.startLevel = 0.0f;
    envAmount.init(EnvAmount, -1.0f, 1.0f, 0.0f, "pitch_env_amount", DisplayKind::PlainAlso);
    envAmountMod.init(EnvAmountMod, -1.0f, 1.0f, 0.0f, "pitch_env_amount_mod", DisplayKind::PlainAlso);
    envTime.init(EnvTime, 0.001f, 10.0f, 0.5f, "pitch_env_time", DisplayKind::Seconds);
    fineTune.init(FineTune, -0.5f, 0.5f, 0.0f, "fine_tune", DisplayKind::PlainAlso);
    transpose.init(Transpose, -48.0f, 48.0f, 0.0f, "transpose", DisplayKind::PlainAlso);
    register_parameters(*this, {&envAmount, &envAmountMod, &envTime, &fineTune, &transpose});
}

void BrastlePitchModule::parameterChanged(int id, int)
{
    if (id == EnvAmount)
        envelope.setSegmentLevel(0, std::fabs(held(envAmount)));
    else if (id == EnvAmountMod)
        envelope.setSegmentLevelModulation(0, held(envAmountMod));
    else if (id == EnvTime)
        envelope.setSegmentTime(1, held(envTime));
}

void BrastlePitchModule::reset()
{
    StandardModule::reset();
    envelope.reset();
}

void BrastlePitchModule::process(int frames)
{
    const float* gate = getInputBuffer(GateIn);
    const float* pitch = getInputBuffer(PitchIn);
    const float* offsetIn = getInputBuffer(OffsetIn);
    const float* levelMod = getInputBuffer(LevelModIn);
    float* out = getOutputBuffer(PitchOut);
    if (!gate || !pitch || !offsetIn || !levelMod || !out)
        return;
    const float offset = (held(transpose) + held(fineTune)) * 0.083333336f;
    const float a = held(envAmount);
    if (a == 0.0f)
    {
        for (int i = 0; i < frames; ++i)
            out[i] = pitch[i] + offsetIn[i] + offset;
        return;
    }
    const float sign = a > 0.0f ? 1.0f : -1.0f;
    const EnvelopeSegment* jump = envelope.segmentAt(0);
    for (int i = 0; i < frames; ++i)
    {
        const bool g = gate[i] > 0.5f;
        // The jump segment has no length, so the envelope itself would skip it: each gate rise starts the
        // fall from the jump's height instead, whatever the envelope was doing.
        if (g && !envelope.gateWasOn && jump != nullptr)
        {
            envelope.reset();
            envelope.startLevel = jump->level * fast_exp2(jump->levelModulationDepth * levelMod[i]);
        }
        envelope.handleGate(g, levelMod[i]);
        const float e = envelope.current;
        envelope.advance(g, levelMod[i]);
        out[i] = pitch[i] + offsetIn[i] + offset + sign * e;
    }
}
