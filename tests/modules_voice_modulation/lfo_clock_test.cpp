/*
 * Checks the clock that drives a synced LFO, sample by sample and without a module around it.
 * lfo_clock_sample reports whether a rising edge falls on the sample, from the internal clock
 * (source 0) or the clock input (source 1). The caller then passes the clock to lfo_clock_count on
 * an edge or to lfo_clock_wait otherwise, which keeps the spacing between edges.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "modules/voice_modulation/lfo_clock.h"

namespace
{
// The samples of `levels`, on the clock input, at which the clock counts a rising edge.
std::vector<int> counted_edges(const std::vector<float>& levels)
{
    // Starts from zeros, so the level counts as low and a first sample at 1.0 is already an edge,
    // at index 0.
    t_lfo_clock clock{};
    std::vector<int> counted;
    for (int j = 0; j < static_cast<int>(levels.size()); ++j)
        if (lfo_clock_sample(clock, 1, 0.0f, levels[static_cast<size_t>(j)]))
        {
            counted.push_back(j);
            lfo_clock_count(clock);
        }
        else
            lfo_clock_wait(clock);
    return counted;
}
} // namespace

TEST(LfoClock, TheInputCountsEachRiseToTheThresholdOnce)
{
    // Comparisons such as >= are false for this value, so it reads as low and re-arms the count.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        std::vector<float> levels;
        std::vector<int> counted;
    };
    const Case cases[] = {
        {"a held level counts once", {0.0f, 1.0f, 1.0f, 1.0f}, {1}},
        {"the threshold itself is high", {0.0f, 0.1f, 0.0f, 0.1f}, {1, 3}},
        {"just below it is low", {0.0999f, 0.0999f}, {}},
        {"a fall re-arms the count", {1.0f, 0.0f, 1.0f, 0.05f, 2.0f}, {0, 2, 4}},
        {"a level that is not a number is low", {1.0f, nan, 1.0f, nan}, {0, 2}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(counted_edges(c.levels), c.counted);
    }
}

TEST(LfoClock, TheInternalClockMakes240CyclesABeat)
{
    // 120 beats a minute at 48 kHz: 480 cycles a second, 100 samples a cycle, each level 50 samples.
    const float half_period = lfo_clock_half_period(48000.0f, 120.0f);
    EXPECT_FLOAT_EQ(half_period, 50.0f);
    t_lfo_clock clock{};
    std::vector<int> rises;
    // Only the spacing of rises is checked, so lfo_clock_wait is left out.
    for (int j = 0; j < 1000; ++j)
        if (lfo_clock_sample(clock, 0, half_period, 0.0f))
        {
            rises.push_back(j);
            lfo_clock_count(clock);
        }
    ASSERT_EQ(rises.size(), 10u);
    for (size_t k = 1; k < rises.size(); ++k)
        EXPECT_EQ(rises[k] - rises[k - 1], 100);
}

TEST(LfoClock, ATempoOfZeroStopsTheInternalClock)
{
    // Dividing by a tempo of 0 gives infinity, a half period no counter reaches. The high input
    // passed below must be ignored, since the source is 0.
    const float half_period = lfo_clock_half_period(48000.0f, lfo_tempo(0, 0));
    EXPECT_TRUE(std::isinf(half_period));
    t_lfo_clock clock{};
    for (int j = 0; j < 10000; ++j)
        ASSERT_FALSE(lfo_clock_sample(clock, 0, half_period, 1.0f));
    EXPECT_EQ(clock.level, 0.0f);
}

TEST(LfoClock, AnOtherSourceHoldsTheLevel)
{
    // The values are level, edge, counter and since_tick, in that order. Source 2 is neither
    // clock, so nothing may move.
    t_lfo_clock clock{0.7f, 1, 3.0f, 5};
    EXPECT_FALSE(lfo_clock_sample(clock, 2, 1.0f, 0.0f));
    EXPECT_EQ(clock.level, 0.7f);
    EXPECT_EQ(clock.counter, 3.0f);
}

TEST(LfoClock, TheSpacingSinceTheLastEdgeStopsAtTheLargestInt)
{
    t_lfo_clock clock{0.0f, 0, 0.0f, INT_MAX - 1};
    // The first wait reaches INT_MAX and the second must stay there, because going past it would
    // overflow a signed int.
    lfo_clock_wait(clock);
    lfo_clock_wait(clock);
    EXPECT_EQ(clock.since_tick, INT_MAX);
    lfo_clock_count(clock);
    EXPECT_EQ(clock.since_tick, 1);
    EXPECT_EQ(clock.edge, 1);
}

TEST(LfoClock, TempoAndPulseWidthFromTheSelectors)
{
    EXPECT_FLOAT_EQ(lfo_tempo(120, 5), 120.5f);
    EXPECT_FLOAT_EQ(lfo_tempo(lfo_largest_tempo, lfo_largest_tenths), 1000.9f);
    EXPECT_FLOAT_EQ(lfo_pulse_fraction(0), 0.0f);
    EXPECT_FLOAT_EQ(lfo_pulse_fraction(lfo_largest_pulse_width), 1.0f);
    // The skew runs from 0.05 to 0.95 over the positions.
    EXPECT_FLOAT_EQ(lfo_pulse_skew(0), 0.05f);
    EXPECT_NEAR(lfo_pulse_skew(lfo_largest_pulse_width), 0.95f, 1e-6f);
}
