/*
 * Stores exact values clamped to a range, directly in one class and as a ramp target in the other.
 * Value and position setters both go through the private `set`, which drops NaN and unchanged
 * input and otherwise raises `changed`; no method here lowers it. Loading text into the smooth
 * class bypasses `set`.
 */
#include "params/direct_parameters.h"

#include "params/float_rules.h"
#include "params/heap_parameter.h"
#include "params/number_text.h"

namespace
{

float clamp_to(float a, float min, float max)
{
    return a < min ? min : (a < max ? a : max);
}

} // namespace

// The test is against the unclamped argument, so repeating an out-of-range value raises `changed` again.
void DirectParameter::set(float a)
{
    if (!float_differs(a, value))
        return;
    value = clamp_to(a, min, max);
    changed = true;
}

int DirectParameter::getMidiValue() const
{
    return truncate_to_int(value);
}

Parameter* DirectParameter::clone() const
{
    return new HeapParameter<DirectParameter>(*this);
}

Parameter* DirectParameter::clone(int newId, const char* newName) const
{
    return clone_renamed(*this, newId, newName);
}

void DirectSmoothParameter::set(float a)
{
    // Compared with the target, not `current`, so repeating a value during a glide doesn't start
    // the ramp again.
    if (!float_differs(a, ramp.target))
        return;
    ramp.rampTo(clamp_to(a, min, max));
    changed = true;
}

int DirectSmoothParameter::getMidiValue() const
{
    return truncate_to_int(ramp.current);
}

std::string DirectSmoothParameter::valueToString() const
{
    // Text written in mid-glide holds the destination, not the passing value.
    return NumberText::format(ramp.target);
}

void DirectSmoothParameter::setValueFromString(const std::string& text)
{
    const float v = NumberText::readFloat(text);
    ramp.target = v;
    ramp.current = v;
    // Steps left over from an earlier glide must not carry on from the loaded value.
    ramp.stepsLeft = 0;
    changed = true;
}

Parameter* DirectSmoothParameter::clone() const
{
    return new HeapParameter<DirectSmoothParameter>(*this);
}

Parameter* DirectSmoothParameter::clone(int newId, const char* newName) const
{
    return clone_renamed(*this, newId, newName);
}
