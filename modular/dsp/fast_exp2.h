// A cheap power of two for modulation depths: the fraction goes through a short polynomial in (fraction x
// ln 2), the whole part through the exponent. About 1e-3 relative accuracy, exact at integers.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

inline float fast_exp2(float x)
{
    // Clamped so the whole part converts to int safely; NaN counts as no modulation. Plain comparisons,
    // since fmin/fmax are library calls on the baseline target.
    if (x != x)
        x = 0.0f;
    x = x < -126.0f ? -126.0f : (x > 127.0f ? 127.0f : x);
    // floor() and ldexp() without the library calls: within the clamp the whole part is an exact int and
    // 2^whole a normal float built from its exponent bits.
    const int truncated = static_cast<int>(x);
    const int whole = static_cast<float>(truncated) > x ? truncated - 1 : truncated;
    const float y = (x - static_cast<float>(whole)) * 0.6931471805599453f;
    const uint32_t bits = static_cast<uint32_t>(whole + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return (1.0f + y + y * y * (0.5f + 0.200064f * y)) * scale;
}
