// The parameter kinds the instrument keyboard and its arpeggiator own, and how their processing reads them:
// always within the parameter's own range, so that a patch text or a message carrying an odd value can never
// push an index past a table or a pitch out of bounds.
#pragma once

#include <algorithm>
#include <cmath>

#include "params/parameter_template.h"

using KeyboardIntParameter = Parameter_T<LinearDriver, ParameterIntValue>;
using KeyboardFloatParameter = Parameter_T<LinearDriver, ParameterFloatValue>;

inline int int_setting(const KeyboardIntParameter& parameter)
{
    const float value = std::fmin(std::fmax(parameter.value(), parameter.lowerBound), parameter.upperBound);
    return static_cast<int>(value);
}

template <class Parameter> inline float float_setting(const Parameter& parameter)
{
    return std::fmin(std::fmax(parameter.value(), parameter.lowerBound), parameter.upperBound);
}
