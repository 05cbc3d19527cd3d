/*
 * Exercises the parameter templates, which join a driver that maps positions to a normalized curve
 * with a holder that stores the value. A position set from outside passes through the driver into
 * the holder and raises the changed flag when it differs, while setting a value works backwards to
 * the position and leaves the flag alone. Integer, zero-bottom and smoothed holders alter that
 * path. Later tests cover patch text, cloning and the ramp, where edits glide and loads jump.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "params/parameter_template.h"

using LinearFloat = Parameter_T<LinearDriver, ParameterFloatValue>;
using LinearInt = Parameter_T<LinearDriver, ParameterIntValue>;
using ExponentialFloat = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using ExponentialZero = Parameter_T<ExponentialDriver, ParameterFloatZeroValue>;

namespace
{

LinearFloat parameter_template_unit_linear()
{
    LinearFloat p;
    p.init(3, 0.0f, 1.0f, 0.0f, "gain", 1);
    return p;
}

// Integer instances count positions in whole steps above min instead of spreading 0 to 127 over
// the range.
LinearInt integer(float min, float max, float defaultValue)
{
    LinearInt p;
    p.init(1, min, max, defaultValue, "steps", 0);
    return p;
}

} // namespace

TEST(ParameterT, InitStoresDefaultAndPositions)
{
    LinearFloat p;
    EXPECT_FALSE(p.changed);
    // The default 0 is the middle of -1 to 1, so it lands on the centre position 64. A null name
    // is kept as an empty string, and init itself does not count as a change.
    p.init(5, -1.0f, 1.0f, 0.0f, nullptr, 4);
    EXPECT_EQ(p.getId(), 5);
    EXPECT_STREQ(p.getName(), "");
    EXPECT_EQ(p.getValue(), 0.0f);
    EXPECT_EQ(p.getMidiValueFloat(), 64.0f);
    EXPECT_EQ(p.getDisplayKind(), 4);
    EXPECT_FALSE(p.changed);
}

TEST(ParameterT, RepeatedMidiPositionIsIgnored)
{
    LinearFloat p = parameter_template_unit_linear();
    p.setMidiValue(64);
    EXPECT_EQ(p.getValue(), 0.5f);
    EXPECT_TRUE(p.changed);
    p.changed = false;
    // The same position again returns early, so a controller that repeats itself does not trigger
    // more work.
    p.setMidiValue(64);
    EXPECT_FALSE(p.changed);
}

TEST(ParameterT, SetValueMovesPositionsWithoutRaisingChanged)
{
    LinearFloat p = parameter_template_unit_linear();
    p.setValue(0.7f);
    EXPECT_EQ(p.driver.normalized, 0.7f);
    // 0.7 * 127 = 88.9, and the inverse adds 0.4 before cutting, which gives 89.
    EXPECT_EQ(p.getMidiValue(), 89);
    EXPECT_FALSE(p.changed);
    // The position was already moved to 89 by setValue, so this counts as a repeat and the value
    // keeps its exact 0.7.
    p.setMidiValueFloat(89.0f);
    EXPECT_FALSE(p.changed);
    // Float instances do not clamp a set value: 2 * 127 + 0.4 cuts to position 254.
    p.setValue(2.0f);
    EXPECT_EQ(p.getValue(), 2.0f);
    EXPECT_EQ(p.getMidiValue(), 254);
}

TEST(ParameterT, FractionalPositionsAreKept)
{
    LinearFloat p = parameter_template_unit_linear();
    p.setMidiValueFloat(31.75f);
    EXPECT_EQ(p.getMidiValueFloat(), 31.75f);
    EXPECT_FLOAT_EQ(p.getValue(), 31.75f / 127.0f);
    EXPECT_TRUE(p.changed);
}

TEST(ParameterT, NonFiniteArgumentsChangeNothing)
{
    LinearFloat p = parameter_template_unit_linear();
    // A finite value first, so that a refused argument can be told from a reset to the default.
    p.setValue(0.25f);
    p.setValue(NAN);
    p.setValue(INFINITY);
    p.setMidiValueFloat(NAN);
    EXPECT_EQ(p.getValue(), 0.25f);
    EXPECT_FALSE(p.changed);
}

TEST(ParameterT, IntegerInstanceTakesStepsAboveMin)
{
    LinearInt p = integer(0.0f, 127.0f, 10.0f);
    EXPECT_EQ(p.getMidiValue(), 10);
    const struct
    {
        int position;
        // Position 64 is the linear centre, 0.5, and half of 127 is 63.5, which becomes 63.
        // Positions 63 and 64 thus share a value.
        float value;
    } midi[] = {{63, 63}, {64, 63}, {65, 65}, {0, 0}, {127, 127}};
    for (const auto& c : midi)
    {
        p.setMidiValue(c.position);
        EXPECT_EQ(p.getValue(), c.value) << c.position;
    }
    const struct
    {
        float in;
        float value;
        // Unlike the float instance, this one rounds and clamps what it is given: 2.6 goes to 3,
        // the halfway 2.5 goes down to 2, and 300 stops at 127.
        int position;
    } values[] = {{64, 64, 64}, {2.6f, 3, 3}, {2.5f, 2, 2}, {-2.6f, 0, 0}, {300, 127, 127}};
    for (const auto& c : values)
    {
        p.setValue(c.in);
        EXPECT_EQ(p.getValue(), c.value) << c.in;
        EXPECT_EQ(p.getMidiValue(), c.position) << c.in;
    }
}

TEST(ParameterT, IntegerInstanceLimitsPositionToItsRange)
{
    LinearInt p = integer(0.0f, 3.0f, 0.0f);
    // The range 0 to 3 has just three steps above min, so position 10 is limited to 3.
    p.setMidiValue(10);
    EXPECT_EQ(p.getMidiValue(), 3);
    EXPECT_EQ(p.getValue(), 3.0f);
    p.setMidiValueFloat(1.6f);
    EXPECT_EQ(p.getMidiValueFloat(), 2.0f);
    EXPECT_EQ(p.getValue(), 2.0f);
    p.changed = false;
    // 2.3 rounds to the step 2 that is already set. The comparison is made after rounding, so no
    // change is flagged.
    p.setMidiValueFloat(2.3f);
    EXPECT_FALSE(p.changed);
}

TEST(ParameterT, IntegerInstanceWithOffsetMin)
{
    LinearInt p = integer(-12.0f, 12.0f, 0.0f);
    // Value 0 lies 12 steps above -12. The top position is 24, which is where 100 ends up below.
    EXPECT_EQ(p.getMidiValue(), 12);
    p.setMidiValue(0);
    EXPECT_EQ(p.getValue(), -12.0f);
    p.setMidiValue(100);
    EXPECT_EQ(p.getValue(), 12.0f);
}

TEST(ParameterT, ExponentialFrequency)
{
    ExponentialFloat p;
    p.init(1, 20.0f, 20000.0f, 1000.0f, "cutoff", 3);
    p.setMidiValue(64);
    // 20 * 1000^(64 / 127) = 649.89, since 20000 / 20 = 1000. The nearby 650 maps back to the same
    // position.
    EXPECT_NEAR(p.getValue(), 649.89f, 0.01f);
    p.setValue(650.0f);
    EXPECT_EQ(p.getMidiValue(), 64);
    EXPECT_EQ(p.getDisplayText(), "650.0 Hz");
}

TEST(ParameterT, ZeroHolderMakesTheBottomOff)
{
    ExponentialZero p;
    // The default 0 lies below the minimum 20 and is kept as the off state at position 0. Any
    // other holder would give 20 there.
    p.init(1, 20.0f, 20000.0f, 0.0f, "rate", 3);
    EXPECT_EQ(p.getMidiValue(), 0);
    p.setMidiValue(64);
    EXPECT_GT(p.getValue(), 600.0f);
    p.setMidiValue(0);
    EXPECT_EQ(p.getValue(), 0.0f);
}

TEST(ParameterT, PatchTextRoundTrip)
{
    LinearFloat p;
    p.init(1, 0.0f, 2e6f, 0.0f, "big", 1);
    p.setValue(1e6f);
    EXPECT_EQ(p.valueToString(), "1e+006");
    // Written text has a three-digit exponent, but the two-digit form must load too. Text without
    // a number loads as 0, and a unit after the number is ignored.
    p.setValueFromString("1e+06");
    EXPECT_EQ(p.getValue(), 1e6f);
    p.setValueFromString("abc");
    EXPECT_EQ(p.getValue(), 0.0f);
    p.setValueFromString("  2.5dB");
    EXPECT_EQ(p.getValue(), 2.5f);
}

TEST(ParameterT, CloneWithIdAndNameLeavesTheSourceAlone)
{
    LinearFloat p = parameter_template_unit_linear();
    p.setMidiValue(100);
    Parameter* copy = p.clone(7, "gain2");
    EXPECT_EQ(copy->getId(), 7);
    EXPECT_STREQ(copy->getName(), "gain2");
    EXPECT_EQ(copy->getValue(), p.getValue());
    EXPECT_EQ(copy->getMidiValueFloat(), p.getMidiValueFloat());
    EXPECT_EQ(p.getId(), 3);
    EXPECT_STREQ(p.getName(), "gain");
    // Moving the copy must not reach the source, so the two may not share driver or holder state.
    copy->setMidiValue(0);
    EXPECT_EQ(p.getMidiValue(), 100);
    copy->destroyClone();
}

TEST(ParameterT, DestroyingAMemberParameterDoesNothing)
{
    LinearFloat p = parameter_template_unit_linear();
    // The object lives on the stack, so freeing it here would be an error. The call must recognise
    // that it is not a clone.
    p.destroyClone();
    EXPECT_EQ(p.getId(), 3);
}

TEST(SmoothParameterT, EditsGlideWhileLoadsJump)
{
    SmoothParameter_T<LinearDriver> p;
    p.init(2, 0.0f, 1.0f, 0.0f, 4, "level", 1);
    p.setMidiValue(127);
    EXPECT_EQ(p.holder.target, 1.0f);
    EXPECT_EQ(p.holder.stepsLeft, 4);
    // Before the first tick getValue still gives the start, while the patch and display texts
    // already follow the target.
    EXPECT_EQ(p.getValue(), 0.0f);
    EXPECT_EQ(p.getTargetValue(), 1.0f);
    EXPECT_EQ(p.valueToString(), "1");
    EXPECT_EQ(p.getDisplayText(), "1.0");
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(p.tick());
    EXPECT_EQ(p.getValue(), 1.0f);
    EXPECT_FALSE(p.isRamping());

    p.changed = false;
    p.setValueFromString("0.25");
    EXPECT_EQ(p.getValue(), 0.25f);
    EXPECT_EQ(p.getTargetValue(), 0.25f);
    EXPECT_EQ(p.holder.stepsLeft, 0);
    // A load on this type leaves the flag down, unlike the directly stored smooth parameter, whose
    // load raises it.
    EXPECT_FALSE(p.changed);
}

TEST(SmoothParameterT, ExposesItsRampThroughBothInterfaces)
{
    SmoothParameter_T<ExponentialDriver> p;
    p.init(2, 20.0f, 20000.0f, 440.0f, 10, "freq", 3);
    SmoothableInterface& smoothable = p;
    // Comparing addresses proves that the interface hands out the parameter's own ramp and not a
    // copy, so a snap through it shows in getValue.
    EXPECT_EQ(&smoothable.getSmoothVar(), static_cast<t_smooth_var*>(&p.holder));
    p.setValue(880.0f);
    EXPECT_TRUE(p.isRamping());
    smoothable.getSmoothVar().snapToTarget();
    EXPECT_EQ(p.getValue(), 880.0f);
}

TEST(SmoothParameterT, CloneKeepsTheRampState)
{
    SmoothParameter_T<SquareDriver> p;
    p.init(2, 0.0f, 1.0f, 0.0f, 8, "mix", 1);
    p.setMidiValue(64);
    p.tick();
    Parameter* copy = p.clone();
    // The clone comes back as the base type, so the cast both reaches the ramp and proves that the
    // concrete type was kept.
    auto* smooth = dynamic_cast<SmoothParameter_T<SquareDriver>*>(copy);
    ASSERT_NE(smooth, nullptr);
    // One of eight ticks was spent before cloning, so seven remain. The target 0.25 is the square
    // of the centre 0.5.
    EXPECT_EQ(smooth->holder.stepsLeft, 7);
    EXPECT_EQ(smooth->getTargetValue(), 0.25f);
    EXPECT_TRUE(smooth->changed);
    copy->destroyClone();
}
