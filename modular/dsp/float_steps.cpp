#include "modular/dsp/float_steps.h"

#include <algorithm>
#include <cmath>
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

constexpr uint32_t sign_bit = 0x80000000u;
constexpr uint32_t exponent_mask = 0x7f800000u;
constexpr uint32_t smallest_normal = 0x00800000u;
constexpr uint32_t infinity_bits = 0x7f800000u;
constexpr double whole_spacings = 16777216.0; // 2^24: the multiples of a binade's spacing a float holds

// The additions up to the first sum above `limit`, at most `count`, from x >= 0 with step > 0, as though
// exact; 1 when x is above it already.
int64_t additions_to_limit(double x, double step, float limit, int64_t count)
{
    if (!(limit < INFINITY))
        return count;
    const double room = static_cast<double>(limit) - x;
    if (room < 0.0)
        return 1;
    const double k = std::floor(room / step) + 1.0;
    return k < static_cast<double>(count) ? static_cast<int64_t>(k) : count;
}

// When the start and the step are whole multiples of the spacing of the largest sum reached, every sum is
// exact and the run is one multiplication (a pulse counter stepping by 1 is). Answers false otherwise.
bool add_exactly(float& x, float step, float limit, int64_t count, int64_t& taken)
{
    if (!(x >= 0.0f) || !(step > 0.0f) || !(x < INFINITY) || !(step < INFINITY) || limit != limit)
        return false;
    const double start = x;
    const double stride = step;
    int64_t k = additions_to_limit(start, stride, limit, count);
    const float reached = static_cast<float>(start + static_cast<double>(k) * stride);
    const uint32_t exponent = bits_of(reached) >> 23;
    if (exponent <= 23 || exponent >= 255)
        return false;
    const double spacing = static_cast<double>(float_of((exponent - 23) << 23));
    const double from = start / spacing;
    const double by = stride / spacing;
    if (from != std::floor(from) || by != std::floor(by))
        return false;
    // The estimate of the first sum above the limit, made exact.
    const double last = limit < INFINITY ? static_cast<double>(limit) / spacing : INFINITY;
    while (k > 1 && from + static_cast<double>(k - 1) * by > last)
        --k;
    while (k < count && !(from + static_cast<double>(k) * by > last))
        ++k;
    const double end = from + static_cast<double>(k) * by;
    if (!(end < whole_spacings))
        return false;
    x = static_cast<float>(end * spacing);
    taken = k;
    return true;
}
} // namespace

int64_t add_until_above(float& x, float step, float limit, int64_t count)
{
    int64_t taken = 0;
    if (count > 0 && add_exactly(x, step, limit, count, taken))
        return taken;
    while (taken < count)
    {
        const float before = x;
        x = before + step;
        ++taken;
        if (x > limit || taken == count)
            return taken;
        // A step too small to move x, or a NaN: nothing later differs.
        if (x == before || x != x)
            return count;
        const uint32_t from = bits_of(before);
        const uint32_t at = bits_of(x);
        const uint32_t sign = at & sign_bit;
        const uint32_t magnitude = at & ~sign_bit;
        const uint32_t binade = magnitude & exponent_mask;
        // Only a step inside one binade (on one side of zero) sets the stride the later ones keep.
        const bool sameBinade = (from & (sign_bit | exponent_mask)) == (at & (sign_bit | exponent_mask));
        if (!(step > 0.0f) || !sameBinade || binade < smallest_normal || binade >= infinity_bits ||
            (sign != 0 && !(limit >= 0.0f)))
            continue;
        const uint32_t next = bits_of(x + step);
        if ((next & (sign_bit | exponent_mask)) != (at & (sign_bit | exponent_mask)))
            continue;
        if (next == at)
            return count;
        // Above zero the magnitude climbs towards the binade's top, below zero it falls towards its bottom.
        const int64_t stride = static_cast<int64_t>(next & ~sign_bit) - static_cast<int64_t>(magnitude);
        uint64_t steps = stride > 0
                             ? (binade + smallest_normal - 1u - magnitude) / static_cast<uint64_t>(stride)
                             : (magnitude - binade) / static_cast<uint64_t>(-stride);
        if (sign == 0 && stride > 0 && limit >= 0.0f)
        {
            const uint32_t last = bits_of(limit);
            if (last < binade + smallest_normal)
                steps = std::min<uint64_t>(steps, last < magnitude ? 1u : (last - magnitude) / stride + 1u);
        }
        steps = std::min<uint64_t>(steps, static_cast<uint64_t>(count - taken));
        x = float_of(sign | static_cast<uint32_t>(static_cast<int64_t>(magnitude) +
                                                  static_cast<int64_t>(steps) * stride));
        taken += static_cast<int64_t>(steps);
        if (x > limit)
            return taken;
    }
    return taken;
}
