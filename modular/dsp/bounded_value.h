// A parameter value as a design may use it. Parameters store loaded and fractional-position values
// unclamped, so a design takes them within the control's own range; a value that is not a number stands
// at the lower end.
#pragma once

#include <algorithm>
#include <cmath>

inline float value_within(float value, float lowest, float highest)
{
    if (std::isnan(value))
        return lowest;
    return std::min(std::max(value, lowest), highest);
}
