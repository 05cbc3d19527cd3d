#include "modular/dsp/float_steps.h"

#include <algorithm>
#include <cstring>

namespace
{
uint32_t bits_of(float x)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

float float_of(uint32_t bits)
{
    float x = 0.0f;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

constexpr uint32_t exponent_mask = 0x7f800000u;
constexpr uint32_t smallest_normal = 0x00800000u;
constexpr uint32_t infinity_bits = 0x7f800000u;
} // namespace

int64_t add_until_above(float& x, float step, float limit, int64_t count)
{
    int64_t taken = 0;
    while (taken < count)
    {
        const float before = x;
        x = before + step;
        ++taken;
        if (x > limit || taken == count)
            return taken;
        // A step too small to move x, a NaN or a shrinking sum: nothing later differs from running it out
        // one by one, which is done only for the shrinking one.
        if (x == before || x != x)
            return count;
        const uint32_t from = bits_of(before);
        const uint32_t at = bits_of(x);
        const bool sameBinade = (from & exponent_mask) == (at & exponent_mask);
        if (!(before > 0.0f) || !(x > before) || from < smallest_normal || !sameBinade)
            continue;
        const float next = x + step;
        const uint32_t top = (at & exponent_mask) + smallest_normal;
        const uint32_t nextBits = bits_of(next);
        if (nextBits >= top || top >= infinity_bits)
            continue;
        // Every further sum that stays below `top` adds `stride` to the pattern.
        const uint64_t stride = nextBits - at;
        uint64_t steps = (top - 1u - at) / stride;
        if (limit >= 0.0f && limit == limit)
        {
            const uint32_t last = bits_of(limit);
            if (last < top)
                steps = std::min<uint64_t>(steps, last < at ? 1u : (last - at) / stride + 1u);
        }
        steps = std::min<uint64_t>(steps, static_cast<uint64_t>(count - taken));
        x = float_of(at + static_cast<uint32_t>(steps * stride));
        taken += static_cast<int64_t>(steps);
        if (x > limit)
            return taken;
    }
    return taken;
}
