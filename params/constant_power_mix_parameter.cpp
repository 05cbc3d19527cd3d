/*
 * Turns a mix amount, set by value, control position or patch text, into two gain ramps. The
 * setters clamp `mix` to 0..1 and then retarget both gains from it; init and patch loading also
 * snap the gains, which has to come after the retargeting. `maxMix` scales the control's travel
 * and caps set values, so the setters convert between position and mix through it.
 */
#include "params/constant_power_mix_parameter.h"

#include <algorithm>
#include <cmath>

#include "params/display_text.h"
#include "params/float_rules.h"
#include "params/heap_parameter.h"
#include "params/number_text.h"

float ConstantPowerMixParameter::constantPowerGain(float q)
{
    // Not monotonic: the gain peaks near 1.0 at q = 0.211 and eases back to 0.9743 at 0.25.
    return (20.785267f * q * q + 10.392633f) * q - 31.177902f * q * q;
}

void ConstantPowerMixParameter::init(int newId, float startMix, float newMaxMix, int rampLength,
                                     const char* newName)
{
    // std::max and std::min would pass a NaN on, and it would reach both gains.
    if (std::isnan(startMix))
        startMix = 0.0f;
    name = newName ? newName : "";
    id = newId;
    firstGain = t_smooth_var{1.0f, 1.0f, 0.0f, 0, rampLength};
    secondGain = t_smooth_var{0.0f, 0.0f, 0.0f, 0, rampLength};
    mix = std::min(std::max(startMix, 0.0f), 1.0f);
    rampGainsToMix();
    snapGains();
    midiPosition = 127.0f * startMix;
    maxMix = newMaxMix;
}

// The centre window (63.5, 64] differs from the linear curve's on purpose: a control at 64 is an even mix.
void ConstantPowerMixParameter::setMidiValueFloat(float m)
{
    if (!std::isfinite(m))
        return;
    const float normalized = (m > 63.5f && m <= 64.0f) ? 0.5f : m / 127.0f;
    midiPosition = m;
    mix = std::min(std::max(maxMix * normalized, 0.0f), 1.0f);
    rampGainsToMix();
}

int ConstantPowerMixParameter::getMidiValue() const
{
    // Truncation alone would report 63 for a position such as 63.7, which the setter treats as the
    // centre.
    if (midiPosition >= 63.5f && midiPosition < 64.0f)
        return 64;
    return truncate_to_int(midiPosition);
}

void ConstantPowerMixParameter::setValue(float v)
{
    // Negated so that a NaN lands on 0 along with the negative values.
    if (!(v >= 0.0f))
        mix = 0.0f;
    else
        mix = std::min(std::max(std::min(v, maxMix), 0.0f), 1.0f);
    rampGainsToMix();
    // An empty mix range has no position along it; its control stands at the bottom.
    midiPosition = maxMix > 0.0f ? 127.0f * mix / maxMix : 0.0f;
    // With maxMix 0.5, a value of 0.25 gives 63.5 and is stored as 64; both positions stand for
    // half the range.
    if (midiPosition >= 63.5f && midiPosition < 64.0f)
        midiPosition = 64.0f;
}

void ConstantPowerMixParameter::setValueFromString(const std::string& text)
{
    setValue(NumberText::readFloat(text));
    snapGains();
}

std::string ConstantPowerMixParameter::getDisplayText() const
{
    return DisplayText::format(6, mix, 0);
}

void ConstantPowerMixParameter::rampGainsToMix()
{
    // The two quarter-mixes add up to 0.25: mix 0.5 gives 0.125 to each side, mix 1 gives 0.25 and
    // 0.
    secondGain.rampTo(constantPowerGain(mix / 4.0f));
    firstGain.rampTo(constantPowerGain(0.25f - mix / 4.0f));
}

void ConstantPowerMixParameter::snapGains()
{
    firstGain.snapToTarget();
    secondGain.snapToTarget();
}

Parameter* ConstantPowerMixParameter::clone() const
{
    return new HeapParameter<ConstantPowerMixParameter>(*this);
}

Parameter* ConstantPowerMixParameter::clone(int newId, const char* newName) const
{
    return clone_renamed(*this, newId, newName);
}
