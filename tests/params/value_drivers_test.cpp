/*
 * Tests the curves that turn a controller position from 0 to 127 into a normalized value and back.
 * The forward and inverse helpers use a fresh driver for each call, so no earlier position affects
 * a result. Linear and power drivers need no setup, but the exponential one must be given its
 * range through init before use. Centre snaps and a rounding offset in the inverse let whole
 * positions survive a round trip.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "params/value_drivers.h"

namespace
{

template <class Driver> float forward(float m)
{
    Driver driver;
    return driver.setMidiValue(m);
}

template <class Driver> float inverse(float x)
{
    Driver driver;
    return driver.setNormalized(x);
}

} // namespace

TEST(LinearDriver, SnapsOnlyANarrowWindowAroundTheCentre)
{
    // Unsnapped, 64 / 127 would be 0.5039. The window is about 0.0001 wide on either side, so the
    // neighbouring positions 63 and 64.5 keep their plain ratios.
    EXPECT_EQ(forward<LinearDriver>(64.0f), 0.5f);
    EXPECT_EQ(forward<LinearDriver>(64.00005f), 0.5f);
    EXPECT_EQ(forward<LinearDriver>(63.9999f), 0.5f);
    EXPECT_NEAR(forward<LinearDriver>(64.5f), 0.507874f, 1e-6f);
    EXPECT_NEAR(forward<LinearDriver>(63.0f), 0.496063f, 1e-6f);
    EXPECT_FLOAT_EQ(forward<LinearDriver>(127.0f), 1.0f);
    EXPECT_EQ(forward<LinearDriver>(0.0f), 0.0f);
}

TEST(LinearDriver, InverseRoundsWithPointFourOffset)
{
    // The inverse adds 0.4 and cuts: 0.6 * 127 = 76.2 gives 76, and 0.7 * 127 = 88.9 gives 89. For
    // 0.5 that would be 63.9 and thus 63, so values at or very near the centre are sent to 64
    // separately.
    const struct
    {
        float x;
        float position;
    } cases[] = {
        {0.5f, 64},  {64.0f / 127.0f, 64}, {63.0f / 127.0f, 63}, {0.499995f, 64},
        {0.6f, 76},  {0.7f, 89},           {2.0f, 254},          {0.0f, 0},
        {1.0f, 127},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inverse<LinearDriver>(c.x), c.position) << c.x;
}

TEST(PowerDrivers, CentreStepSnapsToASimpleFraction)
{
    EXPECT_EQ(forward<SquareDriver>(64.0f), 0.25f);
    // Power drivers snap the whole step from 64 up to 65, not a narrow window: 64.9 still gives
    // 0.5 squared, and 65 gives (65 / 127)^2 = 0.26195.
    EXPECT_EQ(forward<SquareDriver>(64.9f), 0.25f);
    EXPECT_NEAR(forward<SquareDriver>(65.0f), 0.261950f, 1e-6f);
    EXPECT_EQ(forward<CubeDriver>(64.0f), 0.125f);
    EXPECT_EQ(forward<CubeDriver>(64.5f), 0.125f);
    EXPECT_EQ(forward<QuadDriver>(64.0f), 0.0625f);
    EXPECT_FLOAT_EQ(forward<QuadDriver>(127.0f), 1.0f);
    EXPECT_NEAR(forward<CubeDriver>(100.0f), std::pow(100.0f / 127.0f, 3.0f), 1e-6f);
}

TEST(PowerDrivers, InverseGivesTheCentreBack)
{
    EXPECT_EQ(inverse<SquareDriver>(0.25f), 64.0f);
    EXPECT_EQ(inverse<CubeDriver>(0.125f), 64.0f);
    EXPECT_EQ(inverse<QuadDriver>(0.0625f), 64.0f);
}

// Taking a root of a rounded power may land slightly under the whole number; the offset before
// cutting absorbs that.
TEST(PowerDrivers, ForwardAndInverseRoundTripEveryWholePosition)
{
    for (int m = 0; m <= 127; ++m)
    {
        const float position = static_cast<float>(m);
        EXPECT_EQ(inverse<SquareDriver>(forward<SquareDriver>(position)), position);
        EXPECT_EQ(inverse<CubeDriver>(forward<CubeDriver>(position)), position);
        EXPECT_EQ(inverse<QuadDriver>(forward<QuadDriver>(position)), position);
        EXPECT_EQ(inverse<LinearDriver>(forward<LinearDriver>(position)), position);
    }
}

TEST(PowerDrivers, PositionBelowTheRangeGivesZeroNotNaN)
{
    // An even root of a negative number is NaN, which must not become a position, so such input
    // gives 0.
    EXPECT_EQ(inverse<SquareDriver>(-0.5f), 0.0f);
    EXPECT_EQ(inverse<CubeDriver>(-0.5f), 0.0f);
    EXPECT_EQ(inverse<QuadDriver>(NAN), 0.0f);
}

TEST(ExponentialDriver, EqualStepsAreEqualRatios)
{
    ExponentialDriver driver;
    driver.init(20.0f, 20000.0f);
    const float min = 20.0f, range = 19980.0f;
    EXPECT_NEAR(min + driver.setMidiValue(0.0f) * range, 20.0f, 1e-4f);
    // One position multiplies by 1000^(1 / 127) = 1.0559, which takes 20 to 21.118.
    EXPECT_NEAR(min + driver.setMidiValue(1.0f) * range, 21.118f, 1e-3f);
    EXPECT_NEAR(min + driver.setMidiValue(64.0f) * range, 649.89f, 0.01f);
    EXPECT_NEAR(min + driver.setMidiValue(127.0f) * range, 20000.0f, 0.01f);
    EXPECT_EQ(driver.setNormalized((650.0f - min) / range), 64.0f);
    EXPECT_EQ(driver.setNormalized(0.0f), 0.0f);
    EXPECT_EQ(driver.setNormalized(1.0f), 127.0f);
}

TEST(ExponentialDriver, FallingRangeStaysDefined)
{
    ExponentialDriver driver;
    driver.init(1000.0f, 10.0f);
    EXPECT_NEAR(driver.setMidiValue(127.0f), 1.0f, 1e-5f);
    EXPECT_EQ(driver.setNormalized(1.0f), 127.0f);
    // A normalized 5 on this falling range means 1000 - 5 * 990 = -3950, which has no real
    // logarithm.
    EXPECT_TRUE(std::isfinite(driver.setNormalized(5.0f)));
}

TEST(ExponentialDriver, RangeThatCannotBeExponentialIsTraversedLinearly)
{
    // An exponential curve needs two different ends of one sign, neither of them zero. These
    // ranges cross zero, start at it, have no width, or end at it.
    const float ranges[][2] = {{-1.0f, 1.0f}, {0.0f, 100.0f}, {5.0f, 5.0f}, {100.0f, 0.0f}};
    for (const auto& r : ranges)
    {
        ExponentialDriver driver;
        driver.init(r[0], r[1]);
        EXPECT_TRUE(driver.isLinear());
        EXPECT_FLOAT_EQ(driver.setMidiValue(127.0f), 1.0f);
        // The linear fallback has no centre snap: 63.5 + 0.4 is cut to 63, where LinearDriver
        // gives 64.
        EXPECT_EQ(driver.setNormalized(0.5f), 63.0f);
    }
}

TEST(DriverPosition, WholePositionTruncatesTowardsZero)
{
    LinearDriver driver;
    driver.setMidiValue(89.9f);
    EXPECT_EQ(driver.getMidiValue(), 89);
    driver.setMidiValue(-2.7f);
    EXPECT_EQ(driver.getMidiValue(), -2);
    // Converting a float this large to int is undefined in C++, so the result has to be limited to
    // the largest int first.
    driver.setMidiValue(1e30f);
    EXPECT_EQ(driver.getMidiValue(), 2147483647);
}
