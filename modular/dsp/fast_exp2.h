// A cheap power of two for modulation depths: the fraction goes through a short polynomial in (fraction x
// ln 2), the whole part through the exponent. About 1e-3 relative accuracy, exact at integers.
#pragma once

#include <cmath>

inline float fast_exp2(float x)
{
    // Clamped so the whole part converts to int safely; NaN counts as no modulation.
    if (x != x)
        x = 0.0f;
    x = std::fmin(std::fmax(x, -126.0f), 127.0f);
    const float whole = std::floor(x);
    const float y = (x - whole) * 0.6931471805599453f;
    return (1.0f + y + y * y * (0.5f + 0.200064f * y)) * std::ldexp(1.0f, static_cast<int>(whole));
}
