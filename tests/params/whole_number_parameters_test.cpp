/*
 * Checks parameters that settle on whole numbers, and how the decibel one turns its whole number
 * into a ramped gain. Values are truncated toward zero when set, so the display text and the gain
 * follow the truncated number.
 */
#include <gtest/gtest.h>

#include "params/linear_int_parameter.h"
#include "params/smooth_gain_parameter.h"

TEST(LinearIntParameter, SettlesOnTheTruncatedValue)
{
    LinearIntParameter p;
    p.init(1, "level", -20.0f, 10.0f, 0.0f);
    p.setValue(-6.7f);
    EXPECT_EQ(p.value, -6);
    EXPECT_EQ(p.getValue(), -6.0f);
    EXPECT_EQ(p.getDisplayText(), "-6.0 dB");
    EXPECT_EQ(p.getDisplayKind(), 4);
    EXPECT_EQ(p.valueToString(), "-6");
    p.setMidiValue(127);
    EXPECT_EQ(p.value, 10);
    EXPECT_STREQ(p.getName(), "level");
    EXPECT_STREQ(p.inner.getName(), "");
}

TEST(LinearIntParameter, CentrePositionKeepsItsOwnMidiPosition)
{
    LinearIntParameter p;
    p.init(1, "drive", 0.0f, 127.0f, 0.0f);
    p.setMidiValue(64);
    EXPECT_EQ(p.value, 63);
    EXPECT_EQ(p.inner.getMidiValue(), 63);
    // The outer parameter keeps the 64 it was given, while the inner one reports the truncated
    // value's position: 0.5 * 127 = 63.5, hence 63.
    EXPECT_EQ(p.getMidiValue(), 64);
    EXPECT_EQ(p.getMidiValueFloat(), 63.0f);
}

TEST(LinearIntParameter, CloneCopiesTheInnerParameter)
{
    LinearIntParameter p;
    p.init(1, "drive", 0.0f, 10.0f, 4.0f);
    Parameter* copy = p.clone(2, "drive2");
    copy->setValue(8.0f);
    EXPECT_EQ(p.value, 4);
    EXPECT_EQ(copy->getValue(), 8.0f);
    // The clone is released through its own call, not with delete.
    copy->destroyClone();
}

TEST(SmoothGainParameter, WholeDecibelsDriveAGainRamp)
{
    SmoothGainParameter p;
    p.init(1, "volume", -20.0f, 20.0f, 0.0f, 44);
    // 0 dB is a gain of 1, where the ramp already stands, so init leaves no steps.
    EXPECT_EQ(p.gain.current, 1.0f);
    EXPECT_EQ(p.gain.stepsLeft, 0);
    p.setValue(-6.0f);
    EXPECT_EQ(p.decibels, -6);
    EXPECT_EQ(p.getValue(), -6.0f);
    EXPECT_NEAR(p.gain.target, 0.501187f, 1e-6f);
    EXPECT_EQ(p.gain.stepsLeft, 44);
    // Ending the ramp first lets the checks below show that -6.9, which truncates to -6 again,
    // starts no new one.
    p.gain.snapToTarget();
    p.setValue(-6.9f);
    EXPECT_EQ(p.decibels, -6);
    EXPECT_EQ(p.gain.stepsLeft, 0);
    EXPECT_EQ(&p.getSmoothVar(), &p.gain);
}

TEST(SmoothGainParameter, NonZeroDefaultGlidesFromUnity)
{
    SmoothGainParameter p;
    p.init(1, "volume", -20.0f, 20.0f, 6.0f, 10);
    // The ramp starts at unity whatever the default: 6 dB glides to 10^(6 / 20) = 1.995262.
    EXPECT_EQ(p.gain.current, 1.0f);
    EXPECT_NEAR(p.gain.target, 1.995262f, 1e-6f);
    EXPECT_EQ(p.gain.stepsLeft, 10);
}

TEST(SmoothGainParameter, LoadingFromTextRamps)
{
    SmoothGainParameter p;
    p.init(1, "volume", -20.0f, 20.0f, 0.0f, 10);
    p.setValueFromString("-20");
    EXPECT_EQ(p.decibels, -20);
    EXPECT_NEAR(p.gain.target, 0.1f, 1e-7f);
    EXPECT_EQ(p.gain.stepsLeft, 10);
    EXPECT_EQ(p.getDisplayText(), "-20 dB");
}
