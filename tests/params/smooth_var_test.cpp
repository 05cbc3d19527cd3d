/*
 * Checks a linear ramp that moves a current value to a target in a fixed number of ticks. rampTo
 * sets the target, step and count, tick advances by one step and reports whether it moved, and
 * setNow or snapToTarget ends the motion at once. The tests build a resting ramp first, because a
 * new ramp is measured from wherever the current value stands.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "params/smooth_var.h"

namespace
{

t_smooth_var ramp_of(int length, float start)
{
    t_smooth_var ramp;
    ramp.current = start;
    ramp.target = start;
    ramp.rampLength = length;
    return ramp;
}

} // namespace

TEST(SmoothVar, RampLandsExactlyOnTargetInRampLengthTicks)
{
    t_smooth_var ramp = ramp_of(4, 0.0f);
    ramp.rampTo(1.0f);
    EXPECT_EQ(ramp.stepsLeft, 4);
    EXPECT_TRUE(ramp.isRamping());
    // Quarters are exact in binary, so equality holds at each step. The landing tick still returns
    // true, and only the one after it returns false.
    const float expected[] = {0.25f, 0.5f, 0.75f, 1.0f};
    for (float value : expected)
    {
        EXPECT_TRUE(ramp.tick());
        EXPECT_EQ(ramp.current, value);
    }
    EXPECT_FALSE(ramp.tick());
    EXPECT_FALSE(ramp.isRamping());
}

TEST(SmoothVar, LastTickLandsOnTargetDespiteRounding)
{
    t_smooth_var ramp = ramp_of(3, 0.0f);
    // A third of 0.1 is not exact in binary, so summed steps could miss. The last tick has to
    // store the target itself.
    ramp.rampTo(0.1f);
    while (ramp.tick())
    {
    }
    EXPECT_EQ(ramp.current, 0.1f);
}

TEST(SmoothVar, TargetEqualToCurrentStartsNoRamp)
{
    t_smooth_var ramp = ramp_of(4, 0.5f);
    ramp.rampTo(1.0f);
    ramp.tick();
    // Aiming at the present value in mid-ramp cancels the remaining steps.
    ramp.rampTo(ramp.current);
    EXPECT_EQ(ramp.stepsLeft, 0);
    EXPECT_EQ(ramp.target, ramp.current);
    EXPECT_FALSE(ramp.tick());
}

TEST(SmoothVar, ComparesWithCurrentNotWithOldTarget)
{
    t_smooth_var ramp = ramp_of(10, 0.0f);
    ramp.rampTo(1.0f);
    ramp.tick();
    // The same target again restarts the full length over the distance left: (1 - 0.1) / 10 =
    // 0.09.
    ramp.rampTo(1.0f);
    EXPECT_EQ(ramp.stepsLeft, 10);
    EXPECT_FLOAT_EQ(ramp.step, 0.09f);
}

TEST(SmoothVar, SnapToTargetEndsTheRamp)
{
    t_smooth_var ramp = ramp_of(100, 0.0f);
    ramp.rampTo(2.0f);
    ramp.snapToTarget();
    EXPECT_EQ(ramp.current, 2.0f);
    EXPECT_EQ(ramp.stepsLeft, 0);
}

TEST(SmoothVar, NonFiniteTargetsAreRefused)
{
    t_smooth_var ramp = ramp_of(4, 0.5f);
    ramp.rampTo(NAN);
    ramp.rampTo(INFINITY);
    EXPECT_EQ(ramp.target, 0.5f);
    EXPECT_EQ(ramp.stepsLeft, 0);
}

TEST(SmoothVar, ZeroRampLengthStillReachesTheTarget)
{
    // A length of 0 must not divide by zero; it acts as a ramp of one tick.
    t_smooth_var ramp = ramp_of(0, 0.0f);
    ramp.rampTo(1.0f);
    EXPECT_TRUE(ramp.tick());
    EXPECT_EQ(ramp.current, 1.0f);
    EXPECT_FALSE(ramp.tick());
}

TEST(SmoothVar, SetNowStandsStillAndKeepsOrSetsTheLength)
{
    t_smooth_var ramp = ramp_of(4, 0.0f);
    ramp.rampTo(1.0f);
    ramp.setNow(0.25f);
    EXPECT_EQ(ramp.current, 0.25f);
    EXPECT_EQ(ramp.target, 0.25f);
    EXPECT_FALSE(ramp.tick());
    EXPECT_EQ(ramp.rampLength, 4);
    // The optional second argument replaces the length for later ramps: (1.5 - 0.5) / 2 = 0.5 per
    // tick.
    ramp.setNow(0.5f, 2);
    ramp.rampTo(1.5f);
    EXPECT_EQ(ramp.stepsLeft, 2);
    EXPECT_EQ(ramp.step, 0.5f);
}

TEST(SmoothVar, SmoothVarAnswersItsOwnRecord)
{
    SmoothVar ramp;
    SmoothableInterface& smoothable = ramp;
    EXPECT_EQ(&smoothable.getSmoothVar(), static_cast<t_smooth_var*>(&ramp));
}
