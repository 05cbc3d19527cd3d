/*
 * Runs a two-segment envelope from a gate and multiplies further inputs by it. Parameter changes
 * rewrite the segment times and choose what a falling gate does. Each block writes the whole
 * envelope to the first output, then uses that buffer as the factor for the connected pairs.
 */
#include "modules/voice_modulation/delay_fade_envelope.h"

#include <algorithm>

#include "modular/records/direct_parameter_setup.h"

namespace
{
constexpr int delay_segment = 0;
constexpr int fade_segment = 1;
} // namespace

void DirectDelayFadeEnvelope::init(std::istream&)
{
    envelope.setSampleRate(static_cast<float>(sampleRate));
    // The order of these two calls gives the indices delay_segment and fade_segment.
    envelope.addSegment(0.0f, 0.0f, 0, false);
    envelope.addSegment(1.0f, 0.0f, 0, true);
    envelope.setLoop(-1, -1);
    envelope.startLevel = 0.0f;
    envelope.startRampEnabled = 1;
    envelope.startRampTime = 0.0f;
    direct_parameter_setup(delay, Delay, "Delay", 0.0f, 0.0f);
    direct_parameter_setup(fade, Fade, "Fade", 0.0f, 0.0f);
    registerParameter(&delay, 0);
    registerParameter(&fade, 0);
}

void DirectDelayFadeEnvelope::parameterChanged(int id, int)
{
    if (id == Delay)
        envelope.setSegmentTime(delay_segment, delay.value);
    else if (id == Fade)
    {
        envelope.setSegmentTime(fade_segment, fade.value);
        // Compares the fade with one sample: at 48 kHz, 0.00002 s is 0.96 samples and does not run
        // on, 0.001 s is 48 and does.
        const bool runsOn = static_cast<float>(sampleRate) * fade.value >= 1.0f;
        envelope.freeRun = runsOn ? 1 : 0;
        envelope.holdAtRelease = runsOn ? 0 : 1;
    }
}

void DirectDelayFadeEnvelope::resetEnvelope()
{
    envelope.reset();
}

void DirectDelayFadeEnvelope::process(int frames)
{
    const float* gate = getInputBuffer(GateIn);
    float* out = getOutputBuffer(EnvelopeOut);
    if (gate == nullptr || out == nullptr || frames <= 0)
        return;
    for (int i = 0; i < frames; ++i)
    {
        const bool gateOn = gate[i] != 0.0f;
        envelope.handleGate(gateOn, 0.0f);
        // Read before advancing, so the first sample shows the value the gate change left.
        out[i] = envelope.current;
        envelope.advance(gateOn, 0.0f);
    }
    for (int k = FirstSignalIn; k <= inputCount; ++k)
    {
        const int o = FirstFadedOut + (k - FirstSignalIn);
        if (!isInputConnected(k) || !isOutputConnected(o))
            continue;
        const float* in = getInputBuffer(k);
        float* faded = getOutputBuffer(o);
        if (in == nullptr || faded == nullptr)
            continue;
        for (int i = 0; i < frames; ++i)
            faded[i] = out[i] * in[i];
    }
}
