/*
 * Blends each side with a share of the other, using one smoothed weight that advances once per
 * frame, so both outputs of a frame use the same value.
 */
#include "modules/modal/hollin_stereo_crossfade.h"

#include "params/display_kind.h"

void HollinStereoCrossfade::init(std::istream&)
{
    crossfade.init(Crossfade, 0.0f, 1.0f, 0.0f, static_cast<int>(sampleRate / 100), "crossfade",
                   DisplayKind::Percent);
    registerParameter(&crossfade, 0);
}

void HollinStereoCrossfade::process(int frames)
{
    const float* left = getInputBuffer(LeftIn);
    const float* right = getInputBuffer(RightIn);
    float* outLeft = getOutputBuffer(LeftOut);
    float* outRight = getOutputBuffer(RightOut);
    if (!left || !right || !outLeft || !outRight)
        return;
    for (int i = 0; i < frames; ++i)
    {
        // Maps 0..1 to a weight of 0.5..1: at 0.5, c is 0.75 and outLeft is 0.75 l + 0.25 r.
        const float c = (crossfade.value() + 1.0f) * 0.5f;
        const float l = left[i];
        const float r = right[i];
        outLeft[i] = l * c + r * (1.0f - c);
        outRight[i] = r * c + l * (1.0f - c);
        crossfade.tick();
    }
}
