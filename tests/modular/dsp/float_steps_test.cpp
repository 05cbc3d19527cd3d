#include "modular/dsp/float_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace
{
// The recurrence itself, one float addition at a time.
int64_t one_by_one(float& x, float step, float limit, int64_t count)
{
    for (int64_t k = 1; k <= count; ++k)
    {
        x = x + step;
        if (x > limit)
            return k;
    }
    return count;
}
} // namespace

// Phases and counters as the LFOs and pulse clocks keep them: every start, step, limit and count lands on
// the very float, and stops after the very addition, that the additions one by one give. The steps include
// ones whose sums fall on ties (3 and 5 halves of the top binade's spacing) and ones far below the spacing.
TEST(FloatSteps, ManyAdditionsLandWhereTheAdditionsOneByOneDo)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float start;
        float step;
        float limit;
        int64_t count;
    };
    const Case cases[] = {
        {0.0f, 2.0f / 44100.0f, 1.0f, 100000},           // 120 bpm at 44.1 kHz, through a wrap
        {0.3f, 35.0f / 60.0f / 44100.0f, 1.0f, 90000},   // a slow LFO, partway
        {0.999f, 5.5f / 44100.0f, 1.0f, 512},            // just below the wrap
        {1e-6f, 0.1f / 44100.0f, 1.0f, 300000},          // very slow, from the smallest binades up
        {0.25f, 3.0f * 0x1p-25f, 1.0f, 40000000},        // ties in [0.5, 1)
        {0.1f, 5.0f * 0x1p-27f, 0.75f, 40000000},        // ties on the way up
        {0.7f, 1e-9f, 1.0f, 100000},                     // too small to move the phase
        {0.0f, 1.0f, 157.5f, 400},                       // a pulse counter to its half period
        {0.4375f, 1.0f, 45.9375f, 100},                  // a counter left with a fraction
        {0.123457f, 1.0f, inf, 5000000},                 // no limit: climbs through every binade
        {0.2f, 0.01f, std::nextafter(1.0f, 0.0f), 1000}, // up to 1 and no further
        {-0.5f, 0.001f, 1.0f, 2000},                     // from below zero
        {-1.0f, 2.0f / 2337.0f, inf, 2337},              // a square's glide from -1 to 1
        {-0.9f, 1e-5f, 0.5f, 200000},                    // falling binades below zero, rising above
        {0.5f, 0x1p-10f, 1.0f, 100000},                  // every sum exact, up to the limit
        {3.0f, 0.375f, 1000.0f, 10000},                  // exact, the limit between two sums
        {0.0f, 0.25f, inf, 1 << 22},                     // exact up to the last spacing a float holds
        {0.0f, 0.25f, inf, (1 << 22) + 5},               // and past it, where sums round again
    };
    for (const Case& c : cases)
    {
        float expected = c.start;
        const int64_t expectedSteps = one_by_one(expected, c.step, c.limit, c.count);
        float x = c.start;
        EXPECT_EQ(add_until_above(x, c.step, c.limit, c.count), expectedSteps) << c.start << " " << c.step;
        EXPECT_EQ(x, expected) << c.start << " " << c.step;
        // Split in uneven pieces, as blocks of silence come, the sums still meet.
        float pieces = c.start;
        int64_t left = c.count;
        for (int64_t piece = 1; left > 0 && !(pieces > c.limit); piece = piece * 3 + 1)
            left -= add_until_above(pieces, c.step, c.limit, std::min(piece, left));
        EXPECT_EQ(pieces, expected) << c.start << " " << c.step;
    }
}

TEST(FloatSteps, NothingToAddOrANanLeavesItAsTheOneByOneRecurrence)
{
    float x = 0.5f;
    EXPECT_EQ(add_until_above(x, 0.1f, 1.0f, 0), 0);
    EXPECT_EQ(x, 0.5f);
    float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(add_until_above(nan, 0.1f, 1.0f, 1000), 1000);
    EXPECT_TRUE(nan != nan);
    float held = 0.5f;
    EXPECT_EQ(add_until_above(held, 0.0f, 1.0f, 1000), 1000);
    EXPECT_EQ(held, 0.5f);
}
