/*
 * Multiplies both channels by one gain and writes nothing if a buffer is missing.
 */
#include "modules/modal/brastle_stereo_volume.h"

#include "params/display_kind.h"

void BrastleStereoVolumeModule::init(std::istream&)
{
    gain.init(Gain, 0.0f, 2.0f, 1.0f, static_cast<int>(sampleRate / 1000), "gain",
              DisplayKind::GainDecibelsOrOff);
    registerParameter(&gain, 0);
}

void BrastleStereoVolumeModule::process(int frames)
{
    const float* inLeft = getInputBuffer(LeftIn);
    const float* inRight = getInputBuffer(RightIn);
    float* outLeft = getOutputBuffer(LeftOut);
    float* outRight = getOutputBuffer(RightOut);
    if (!inLeft || !inRight || !outLeft || !outRight)
        return;
    const float g = gain.value();
    for (int i = 0; i < frames; ++i)
    {
        outLeft[i] = inLeft[i] * g;
        outRight[i] = inRight[i] * g;
        // Ticking per frame keeps the glide's duration independent of block size: at 44100 Hz it
        // takes 44 frames, so a 64-frame block completes it.
        gain.tick();
    }
}
