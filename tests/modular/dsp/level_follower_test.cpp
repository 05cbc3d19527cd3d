#include "modular/dsp/level_follower.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <xmmintrin.h>

namespace
{
TEST(LevelFollower, InitSetsTheCoefficientFromTimeAndRate)
{
    LevelFollower follower;
    follower.meanSquare = 3.0f;
    follower.init(44100.0f, 0.01f);
    EXPECT_FLOAT_EQ(follower.coefficient, 100.0f * 6.2831855f / 44100.0f);
    EXPECT_FLOAT_EQ(follower.coefficientMinusOne, follower.coefficient - 1.0f);
    EXPECT_EQ(follower.meanSquare, 0.0f);
    EXPECT_EQ(follower.sampleRate, 44100.0f);
    EXPECT_EQ(follower.time, 0.01f);
}

TEST(LevelFollower, RunsTheMeanSquareRecurrenceAndAnswersTheBlockPeak)
{
    LevelFollower follower;
    follower.init(44100.0f, 0.01f);
    const std::vector<float> block = {0.5f, -0.75f, 0.25f};
    float expected = 0.0f;
    for (float x : block)
        expected = 1e-23f - expected * follower.coefficientMinusOne + follower.coefficient * x * x;

    float meanSquare = -1.0f;
    float peak = -1.0f;
    follower.process(block.data(), 3, meanSquare, peak);
    EXPECT_FLOAT_EQ(meanSquare, expected);
    EXPECT_EQ(follower.meanSquare, meanSquare);
    EXPECT_EQ(peak, 0.75f);

    // An empty block changes nothing and has no peak.
    follower.process(block.data(), 0, meanSquare, peak);
    EXPECT_FLOAT_EQ(meanSquare, expected);
    EXPECT_EQ(peak, 0.0f);
    follower.process(nullptr, 5, meanSquare, peak);
    EXPECT_FLOAT_EQ(meanSquare, expected);
}

TEST(LevelFollower, ASineSettlesOnHalfItsSquaredAmplitude)
{
    LevelFollower follower;
    follower.init(44100.0f, 0.1f);
    std::vector<float> block(441);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] =
            0.8f * static_cast<float>(std::sin(6.283185307179586 * 100.0 * static_cast<double>(i) / 44100.0));
    float meanSquare = 0.0f;
    float peak = 0.0f;
    for (int pass = 0; pass < 200; ++pass)
        follower.process(block.data(), static_cast<int>(block.size()), meanSquare, peak);
    EXPECT_NEAR(meanSquare, 0.32f, 0.01f);
    EXPECT_NEAR(peak, 0.8f, 1e-4f);
}

TEST(LevelFollower, BadSettingsAndBadSamplesLeaveNoNumberBehind)
{
    LevelFollower follower;
    for (float rate : {0.0f, -44100.0f, std::numeric_limits<float>::infinity()})
    {
        follower.init(rate, 0.01f);
        EXPECT_EQ(follower.coefficient, 0.0f) << rate;
    }
    follower.init(44100.0f, 0.0f);
    EXPECT_EQ(follower.coefficient, 0.0f);

    // A time shorter than a sample follows each sample exactly instead of ringing.
    follower.init(44100.0f, 1e-6f);
    EXPECT_EQ(follower.coefficient, 1.0f);

    follower.init(44100.0f, 0.01f);
    const float bad[] = {0.5f, std::numeric_limits<float>::quiet_NaN()};
    float meanSquare = 0.0f;
    float peak = 0.0f;
    follower.process(bad, 2, meanSquare, peak);
    EXPECT_EQ(meanSquare, 0.0f);
    const float good[] = {0.5f};
    follower.process(good, 1, meanSquare, peak);
    EXPECT_GT(meanSquare, 0.0f);
    EXPECT_TRUE(std::isfinite(meanSquare));
}

// The offsets that keep filters out of denormals leave outputs near 1e-22, whose square (1e-44) is denormal.
// With flush-to-zero off, as a host may leave it, the meter must neither make nor read a denormal: the
// underflow (0x10) and denormal-operand (0x02) flags stay clear, and the level stays a normal number.
TEST(LevelFollower, TinySamplesMakeNoDenormalWithFlushToZeroOff)
{
    const unsigned entry = _mm_getcsr();
    LevelFollower follower;
    for (float time : {0.01f, 1.0f, 30.0f})
    {
        follower.init(44100.0f, time);
        const std::vector<float> tiny(4096, 1e-22f);
        float meanSquare = -1.0f;
        float peak = -1.0f;
        _mm_setcsr(0x1F80u);
        for (int block = 0; block < 400; ++block)
            follower.process(tiny.data(), static_cast<int>(tiny.size()), meanSquare, peak);
        const unsigned flags = _mm_getcsr() & 0x12u;
        _mm_setcsr(entry);
        EXPECT_EQ(flags, 0u) << time;
        EXPECT_TRUE(meanSquare == 0.0f || std::fabs(meanSquare) >= std::numeric_limits<float>::min()) << time;
        EXPECT_EQ(peak, 0.0f); // far below anything a meter shows
    }
}
} // namespace

// Over silent blocks the level takes the closed form of its recurrence: from m it heads for
// 1e-23 / c as m' = 1e-23/c + (m - 1e-23/c) (1 - c)^n, the per-sample recurrence worked in double here.
TEST(LevelFollower, SilentBlocksFollowTheRecurrenceToItsFloor)
{
    LevelFollower follower;
    follower.init(44100.0f, 0.3f);
    const std::vector<float> loud(512, 0.5f);
    const std::vector<float> silent(512, 1e-20f);
    float meanSquare = 0.0f;
    float peak = -1.0f;
    follower.process(loud.data(), 512, meanSquare, peak);
    double expected = meanSquare;
    const double c = follower.coefficient;
    for (int block = 0; block < 400; ++block)
    {
        for (int k = 0; k < (block % 3 == 0 ? 512 : 300); ++k)
            expected = 1e-23 + expected * (1.0 - c);
        follower.process(silent.data(), block % 3 == 0 ? 512 : 300, meanSquare, peak);
        ASSERT_NEAR(meanSquare, expected, 1e-4 * expected) << block;
        EXPECT_EQ(peak, 0.0f);
    }
    EXPECT_NEAR(meanSquare, 1e-23 / c, 1e-3 * 1e-23 / c);
}
