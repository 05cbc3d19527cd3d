/*
 * Keeps a whole-decibel value and a gliding gain factor in step. Each setter hands its input to
 * the inner decibel parameter, then `settle` truncates the result and ramps the gain towards the
 * matching factor.
 */
#include "params/smooth_gain_parameter.h"

#include <cmath>

void SmoothGainParameter::init(int newId, const char* newName, float minDecibels, float maxDecibels,
                               float defaultDecibels, int rampLength)
{
    id = newId;
    name = newName ? newName : "";
    inner.init(newId, minDecibels, maxDecibels, defaultDecibels, nullptr, 4);
    gain.current = 1.0f;
    gain.target = 1.0f;
    gain.stepsLeft = 0;
    gain.rampLength = rampLength;
    // The ramp starts from `current` and takes its step from `rampLength`, so both must be set
    // before this.
    settle();
}

void SmoothGainParameter::setMidiValue(int m)
{
    inner.setMidiValueImpl(m);
    settle();
}

void SmoothGainParameter::setValue(float v)
{
    inner.setValueImpl(std::trunc(v));
    settle();
}

void SmoothGainParameter::setMidiValueFloat(float m)
{
    inner.setMidiValueFloatImpl(m);
    settle();
}

void SmoothGainParameter::settle()
{
    decibels = settle_whole_value(inner, midiPosition);
    // Decibels become an amplitude factor: -20 gives 0.1 and 0 gives 1.
    gain.rampTo(static_cast<float>(std::pow(10.0, 0.05 * decibels)));
}

Parameter* SmoothGainParameter::clone() const
{
    return new HeapParameter<SmoothGainParameter>(*this);
}

Parameter* SmoothGainParameter::clone(int newId, const char* newName) const
{
    return clone_renamed(*this, newId, newName);
}
