/*
 * Scales two channels by separate gliding gains. aimAt turns the gain parameter and a balance into
 * one target per side; process calls it from the balance input, parameterChanged from the balance
 * last seen, which balanceMemo carries between them.
 */
#include "modules/modal/brastle_stereo_amp.h"

#include <algorithm>

#include "modular/records/class_parameters.h"
#include "params/display_kind.h"

void BrastleStereoAmp::init(std::istream&)
{
    const int32_t length = static_cast<int32_t>(sampleRate / 500);
    left.setNow(1.0f, length);
    right.setNow(1.0f, length);
    balanceMemo = 0.0f;
    gain.init(Gain, 0.0f, 2.0f, 1.0f, "gain", DisplayKind::GainDecibels);
    pan.init(Pan, -1.0f, 1.0f, 0.0f, "pan", DisplayKind::PlainAlso);
    register_parameters(*this, {&gain, &pan});
}

void BrastleStereoAmp::aimAt(float balance)
{
    // Balance only turns down the side it moves away from: with a gain of 1, -0.25 leaves left at
    // 1 and sets right to 0.75.
    const float b = std::min(std::max(balance, -1.0f), 1.0f);
    const float g = gain.value();
    float l = g;
    float r = g;
    if (b < 0.0f)
        r = g * (1.0f + b);
    else if (b > 0.0f)
        l = g * (1.0f - b);
    left.rampTo(l);
    right.rampTo(r);
}

void BrastleStereoAmp::parameterChanged(int, int reason)
{
    // Reason 0 leaves the gains alone, reason 2 glides to the new targets, and the others jump
    // there.
    if (reason == 0)
        return;
    aimAt(pan.value() + balanceMemo);
    if (reason != 2)
    {
        left.snapToTarget();
        right.snapToTarget();
    }
}

void BrastleStereoAmp::process(int frames)
{
    const float* inLeft = getInputBuffer(LeftIn);
    const float* inRight = getInputBuffer(RightIn);
    const float* balance = getInputBuffer(BalanceIn);
    float* outLeft = getOutputBuffer(LeftOut);
    float* outRight = getOutputBuffer(RightOut);
    if (!inLeft || !inRight || !balance || !outLeft || !outRight)
        return;
    for (int i = 0; i < frames; ++i)
    {
        // A balance input that is no number counts as centred.
        balanceMemo = balance[i] == balance[i] ? balance[i] : 0.0f;
        // Aiming only when both sides have arrived lets a glide finish; a constantly moving
        // balance would otherwise restart it on each frame.
        if (left.current == left.target && right.current == right.target)
            aimAt(pan.value() + balanceMemo);
        outLeft[i] = left.current * inLeft[i];
        outRight[i] = inRight[i] * right.current;
        left.tick();
        right.tick();
    }
}

void BrastleStereoAmp::reset()
{
    left.snapToTarget();
    right.snapToTarget();
}
