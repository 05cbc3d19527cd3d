/*
 * Checks parameters that hold their value directly: one clamps to its range, the other hands the
 * value to a ramp. Small helpers build them with a known range, then each test drives the setters
 * and reads back value, position, text and the changed flag. Because the flag is only raised by
 * the setters, the tests lower it by hand before checking whether the next call raises it again.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "params/direct_parameters.h"

namespace
{

DirectParameter zero_to_ten(float start)
{
    DirectParameter p;
    p.id = 2;
    p.name = "amount";
    p.min = 0.0f;
    p.max = 10.0f;
    p.value = start;
    return p;
}

DirectSmoothParameter smooth_unit(int rampLength)
{
    DirectSmoothParameter p;
    p.id = 3;
    p.min = 0.0f;
    p.max = 1.0f;
    p.ramp.rampLength = rampLength;
    return p;
}

} // namespace

TEST(DirectParameter, ClampsAndFlagsEveryChange)
{
    DirectParameter p = zero_to_ten(5.0f);
    p.setValue(12.0f);
    EXPECT_EQ(p.value, 10.0f);
    EXPECT_TRUE(p.changed);
    p.changed = false;
    // The argument 12 is compared before clamping, so it differs from the stored 10 and raises the
    // flag although the value stays. The argument 10 equals the stored value and leaves it down.
    p.setValue(12.0f);
    EXPECT_EQ(p.value, 10.0f);
    EXPECT_TRUE(p.changed);
    p.changed = false;
    p.setValue(10.0f);
    EXPECT_FALSE(p.changed);
    p.setMidiValue(3);
    EXPECT_EQ(p.value, 3.0f);
    p.setMidiValueFloat(-4.0f);
    EXPECT_EQ(p.value, 0.0f);
    // The whole position drops the fraction, 2.7 to 2, while the float position keeps it.
    p.setMidiValueFloat(2.7f);
    EXPECT_EQ(p.getMidiValue(), 2);
    EXPECT_EQ(p.getMidiValueFloat(), 2.7f);
}

TEST(DirectParameter, NaNChangesNothing)
{
    DirectParameter p = zero_to_ten(5.0f);
    p.setValue(NAN);
    EXPECT_EQ(p.value, 5.0f);
    EXPECT_FALSE(p.changed);
}

TEST(DirectParameter, TextsUseTheBaseFormat)
{
    DirectParameter p = zero_to_ten(0.0f);
    p.setValueFromString("7.25");
    EXPECT_EQ(p.valueToString(), "7.25");
    EXPECT_EQ(p.getDisplayText(), "7.25");
    EXPECT_EQ(p.getDisplayKind(), 1);
    Parameter* copy = p.clone(4, "other");
    EXPECT_EQ(copy->getValue(), 7.25f);
    EXPECT_STREQ(copy->getName(), "other");
    copy->destroyClone();
}

TEST(DirectSmoothParameter, GlidesToEachNewValue)
{
    DirectSmoothParameter p = smooth_unit(10);
    p.setValue(1.0f);
    EXPECT_EQ(p.ramp.target, 1.0f);
    EXPECT_EQ(p.ramp.stepsLeft, 10);
    // The current value has not moved before a tick, but the text already gives the target, so a
    // save made mid-glide stores the end value.
    EXPECT_EQ(p.getValue(), 0.0f);
    EXPECT_EQ(p.getTargetValue(), 1.0f);
    EXPECT_EQ(p.valueToString(), "1");
    EXPECT_TRUE(p.changed);
    p.changed = false;
    p.setValue(1.0f);
    EXPECT_FALSE(p.changed);
    p.setValue(5.0f);
    EXPECT_EQ(p.ramp.target, 1.0f);
    EXPECT_TRUE(p.changed);
}

TEST(DirectSmoothParameter, LoadingJumpsUnclamped)
{
    DirectSmoothParameter p = smooth_unit(10);
    p.setValueFromString("0.5");
    EXPECT_EQ(p.getValue(), 0.5f);
    EXPECT_EQ(p.getTargetValue(), 0.5f);
    EXPECT_EQ(p.ramp.stepsLeft, 0);
    EXPECT_TRUE(p.changed);
    // Loaded text bypasses the 0 to 1 clamp that setValue applies.
    p.setValueFromString("3");
    EXPECT_EQ(p.getValue(), 3.0f);
}

TEST(DirectSmoothParameter, RampIsFoundThroughTheSmoothingInterface)
{
    DirectSmoothParameter p = smooth_unit(4);
    p.setValue(1.0f);
    SmoothableInterface& smoothable = p;
    smoothable.getSmoothVar().snapToTarget();
    EXPECT_EQ(p.getValue(), 1.0f);
    EXPECT_EQ(p.getMidiValue(), 1);
}
