/*
 * Turns the gate, key, velocity and LFO readings at the start of a block into four output signals,
 * two for each channel. init fills the parameter table and gives each envelope its one segment;
 * process then looks for a rising gate, restarts both envelopes on it and writes the samples
 * channel by channel. strikeMemo carries the gate state from one call to the next, so a gate that
 * stays high over many blocks strikes once.
 */
#include "modules/modal/mallet_pitch_modulator.h"

#include <algorithm>

namespace
{
constexpr float no_limit = 1.7e38f;
const char* const names[2][MalletPitchModulator::per_channel] = {
    {"BasePitchA", "KeyFollowA", "LfoAmountA", "PitchEnvAmountA", "PitchEnvTimeA", "PitchEnvVelModA"},
    {"BasePitchB", "KeyFollowB", "LfoAmountB", "PitchEnvAmountB", "PitchEnvTimeB", "PitchEnvVelModB"},
};
} // namespace

void MalletPitchModulator::init(std::istream&)
{
    for (SegmentEnvelope& envelope : envelopes)
    {
        envelope.setSampleRate(static_cast<float>(sampleRate));
        envelope.addSegment(0.0f, 1.0f, 0, false);
        envelope.startLevel = 1.0f;
    }
    strikeMemo = false;
    // process reads the gate, key, LFO and velocity at sample 0 only, which relies on the block
    // being cut where input 1 changes.
    splitInput = 1;
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < per_channel; ++k)
        {
            DirectParameter& p = parameters[c][k];
            // Ids run on across the channels: the last one is 1 * 6 + 5 + 1 = 12.
            p.id = c * per_channel + k + 1;
            p.name = names[c][k];
            p.value = k == key_follow ? 1.0f : 0.0f;
            p.min = k == env_vel_mod ? 0.0f : -no_limit;
            p.max = k == env_vel_mod ? 1.0f : no_limit;
        }
    for (auto& channel : parameters)
        for (DirectParameter& p : channel)
            registerParameter(&p, 0);
}

void MalletPitchModulator::process(int frames)
{
    const float* gateIn = getInputBuffer(GateIn);
    const float* keyIn = getInputBuffer(KeyIn);
    const float* modIn = getInputBuffer(ModIn);
    const float* velocityIn = getInputBuffer(VelocityIn);
    const float* lfoIn = getInputBuffer(LfoIn);
    float* out[4] = {getOutputBuffer(BaseAOut), getOutputBuffer(ModulationAOut), getOutputBuffer(BaseBOut),
                     getOutputBuffer(ModulationBOut)};
    if (!gateIn || !keyIn || !modIn || !velocityIn || !lfoIn || frames <= 0)
        return;
    for (float* o : out)
        if (o == nullptr)
            return;
    const bool gate = gateIn[0] >= 0.5f;
    const float key = keyIn[0];
    const float lfo = lfoIn[0];
    // Only a rising gate strikes; a held gate leaves the memo true and a low one clears it for the
    // next strike.
    if (gate && !strikeMemo)
    {
        strikeMemo = true;
        const float v = std::min(std::max(velocityIn[0], -1.0f), 1.0f);
        for (int c = 0; c < 2; ++c)
        {
            const DirectParameter* p = parameters[c];
            // With velocity modulation 0.5 and amount 12, velocity 1 starts the envelope at 18 and
            // velocity -1 at 6; velocity 0 gives the plain amount.
            envelopes[c].startLevel = (p[env_vel_mod].value * v + 1.0f) * p[env_amount].value;
            envelopes[c].setSegmentTime(0, p[env_time].value);
            envelopes[c].reset();
        }
    }
    else
        strikeMemo = gate;
    for (int c = 0; c < 2; ++c)
    {
        const DirectParameter* p = parameters[c];
        float* base = out[2 * c];
        float* modulation = out[2 * c + 1];
        SegmentEnvelope& envelope = envelopes[c];
        const float basePitch = p[key_follow].value * key + p[base_pitch].value;
        const float lfoShare = lfo * p[lfo_amount].value;
        for (int i = 0; i < frames; ++i)
        {
            envelope.handleGate(gate, 0.0f);
            // The level is read before advance, so a sample gets the level from ahead of its own
            // step.
            const float e = envelope.current;
            envelope.advance(gate, 0.0f);
            base[i] = basePitch;
            modulation[i] = lfoShare + modIn[i] + e;
        }
    }
}
