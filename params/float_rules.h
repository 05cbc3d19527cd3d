// Two float rules shared by every parameter class: when a new float counts as a change (a NaN on either
// side never does), and how a stored float position becomes a whole number (truncation towards zero,
// kept inside the int range so that no position can overflow the conversion or a sum).
#pragma once

#include <cmath>
#include <limits>

inline bool float_differs(float a, float b)
{
    return a < b || a > b;
}

inline int truncate_to_int(float x)
{
    if (std::isnan(x))
        return 0;
    // 2^31 as a float; everything at or above it is out of range.
    constexpr float limit = 2147483648.0f;
    if (x >= limit)
        return std::numeric_limits<int>::max();
    if (x <= -limit)
        return std::numeric_limits<int>::min();
    return static_cast<int>(x);
}

inline int saturate_to_int(long long x)
{
    if (x > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (x < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(x);
}
