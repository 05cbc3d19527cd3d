// A ring sized for its rate holds the same time at every rate up to 96 kHz, and twice that above.
#include "modular/dsp/rate_ring_size.h"

#include <gtest/gtest.h>

TEST(RateRingSize, DoublesWithEachStepOfRate)
{
    struct t_case
    {
        float rate;
        int expected;
    };
    const t_case cases[] = {
        {1.0f, 1024},     {22050.0f, 1024}, {24000.0f, 1024}, {24000.5f, 2048}, {44100.0f, 2048},
        {48000.0f, 2048}, {88200.0f, 4096}, {96000.0f, 4096}, {96001.0f, 8192}, {192000.0f, 8192},
    };
    for (const t_case& c : cases)
        EXPECT_EQ(ring_size_for_rate(c.rate, 1024), c.expected) << c.rate;
}

TEST(RateRingSize, TheDelaysRingsHoldTheirLongestTimes)
{
    // Five seconds of the static delay and forty of the ping-pong delay, at each rate the rings serve.
    for (const float rate : {8000.0f, 24000.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f})
    {
        EXPECT_GE(ring_size_for_rate(rate, 1 << 17), 5.0f * rate) << rate;
        EXPECT_GE(ring_size_for_rate(rate, 1 << 20), 40.0f * rate) << rate;
    }
}
