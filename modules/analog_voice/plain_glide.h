// Linear glides taken over a run of samples without a test per tick: while a glide neither lands nor
// stands, each tick only adds its step, so a run of such ticks can add the step in a register and settle
// the count afterwards.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "params/smooth_var.h"

// Ticks from now that only add the step, none landing on the target; any number when the glide stands.
inline int plain_ticks(const t_smooth_var& glide)
{
    return glide.stepsLeft > 0 ? glide.stepsLeft - 1 : std::numeric_limits<int>::max();
}

// What such a tick adds: the step, or -0 for a standing glide, which leaves any value as it is.
inline float plain_step(const t_smooth_var& glide)
{
    return glide.stepsLeft > 0 ? glide.step : -0.0f;
}

// Settles `ticks` plain ticks whose additions gave `current`.
inline void take_plain_ticks(t_smooth_var& glide, float current, int ticks)
{
    glide.current = current;
    if (glide.stepsLeft > 0)
        glide.stepsLeft -= ticks;
}

// Values x_1 .. x_n of a stretch of plain ticks from x (x_k after k additions of the step), n at most
// `count`, as x_k = first + (k - 1) x quantum, exactly: inside one binade every sum after the first there
// moves by the same whole number of float steps (a tie rounds to an even multiple, which every later sum
// keeps), and that product and sum are exact while x_k stays a float step or two inside the binade. `count`
// says how many values are so; at least 1 (x_1 itself).
struct t_plain_run
{
    float first;
    float quantum;
    int count;
};

inline t_plain_run plain_run(float x, float step, int count)
{
    const float first = x + step;
    const float quantum = (first + step) - first;
    uint32_t at;
    uint32_t next;
    std::memcpy(&at, &first, sizeof at);
    const float second = first + quantum;
    std::memcpy(&next, &second, sizeof next);
    constexpr uint32_t sign_and_exponent = 0xff800000u;
    constexpr uint32_t exponent = 0x7f800000u;
    constexpr uint32_t normal = 0x00800000u;
    const uint32_t binade = at & exponent;
    if (count <= 1 || first == 0.0f || binade == 0u || binade == exponent ||
        (at & sign_and_exponent) != (next & sign_and_exponent))
        return {first, quantum, 1};
    // Magnitudes in float steps: the stretch stays strictly between the binade's bottom and its top.
    const int64_t from = at & ~0x80000000u;
    const int64_t stride = static_cast<int64_t>(next & ~0x80000000u) - from;
    int64_t room = std::numeric_limits<int>::max();
    if (stride > 0)
        room = (static_cast<int64_t>(binade + normal) - 2 - from) / stride;
    else if (stride < 0)
        room = (from - static_cast<int64_t>(binade) - 1) / -stride;
    return {first, quantum, static_cast<int>(std::min<int64_t>(room + 1, count))};
}
