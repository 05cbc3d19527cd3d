/*
 * Multiplies a signal by a gain that is read and advanced on each frame, so a glide is smooth
 * within a block; a missing buffer leaves the output unwritten.
 */
#include "modules/modal/hollin_gain.h"

#include "params/display_kind.h"

void HollinGain::init(std::istream&)
{
    gain.init(Gain, 0.177828f, 5.62341f, 1.0f, static_cast<int>(sampleRate / 100), "gain",
              DisplayKind::GainDecibels);
    registerParameter(&gain, 0);
}

void HollinGain::process(int frames)
{
    const float* in = getInputBuffer(SignalIn);
    float* out = getOutputBuffer(SignalOut);
    if (in == nullptr || out == nullptr)
        return;
    for (int i = 0; i < frames; ++i)
    {
        out[i] = in[i] * gain.value();
        gain.tick();
    }
}
