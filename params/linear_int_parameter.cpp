/*
 * Forwards each change to an inner float parameter and then calls settle(), which derives the
 * whole value from it. That order matters: settling first would leave `value` one change behind.
 */
#include "params/linear_int_parameter.h"

void LinearIntParameter::init(int newId, const char* newName, float min, float max, float defaultValue)
{
    id = newId;
    name = newName ? newName : "";
    inner.init(newId, min, max, defaultValue, nullptr, 4);
    settle();
}

void LinearIntParameter::setMidiValue(int m)
{
    inner.setMidiValueImpl(m);
    settle();
}

void LinearIntParameter::setValue(float v)
{
    // Truncated before the inner parameter sees it, so -3.7 goes in as -3.
    inner.setValueImpl(std::trunc(v));
    settle();
}

void LinearIntParameter::setMidiValueFloat(float m)
{
    inner.setMidiValueFloatImpl(m);
    settle();
}

Parameter* LinearIntParameter::clone() const
{
    return new HeapParameter<LinearIntParameter>(*this);
}

Parameter* LinearIntParameter::clone(int newId, const char* newName) const
{
    return clone_renamed(*this, newId, newName);
}
