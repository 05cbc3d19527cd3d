// The step shared by the parameters that hold a whole number on a linear float parameter (levels and gains
// in whole decibels): keep the MIDI position the setter gave, truncate the value towards zero and move the
// inner parameter onto that whole value so that its positions match it.
#pragma once

#include <cmath>

#include "params/parameter_template.h"

using LinearFloatParameter = Parameter_T<LinearDriver, ParameterFloatValue>;

// Answers the whole value; midiPosition takes the position the inner setter left.
inline int settle_whole_value(LinearFloatParameter& inner, float& midiPosition)
{
    midiPosition = inner.getMidiValueFloat();
    const int whole = truncate_to_int(inner.value());
    inner.setValueImpl(static_cast<float>(whole));
    return whole;
}
