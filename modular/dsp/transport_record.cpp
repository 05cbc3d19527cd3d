#include "modular/dsp/transport_record.h"

#include <cmath>

float TransportRecord::samplesPerBeat(float rate) const
{
    // A stopped (0), reversed or absurd tempo must not hand callers an infinite or negative length.
    const float bpm = static_cast<float>(tempo);
    if (!(bpm > 0.0f) || !(rate > 0.0f))
        return 0.0f;
    const float samples = rate / bpm * 60.0f;
    return samples > 0.0f && std::isfinite(samples) ? samples : 0.0f;
}

double TransportRecord::positionAfter(uint32_t frames, float rate) const
{
    const float samples = samplesPerBeat(rate);
    if (samples == 0.0f)
        return position;
    return position + static_cast<double>(static_cast<float>(frames) / samples);
}
