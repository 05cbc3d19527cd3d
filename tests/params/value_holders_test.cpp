/*
 * Checks the arithmetic that carries a parameter between its normalized position and its real
 * value, for plain, whole-number, ramped and zero-bottomed holders. The bounds go in through init
 * first; after that setNormalized takes a position, while setValue takes a value and returns its
 * position.
 */
#include <gtest/gtest.h>

#include "params/value_holders.h"

TEST(ParameterFloatValue, MapsAcrossTheRangeAndBack)
{
    ParameterFloatValue holder;
    holder.init(10.0f, 20.0f);
    holder.setNormalized(0.25f);
    EXPECT_EQ(holder.getValue(), 12.5f);
    // Values outside the bounds are kept, not clamped: (25 - 10) / 10 = 1.5.
    EXPECT_EQ(holder.setValue(25.0f), 1.5f);
    EXPECT_EQ(holder.getValue(), 25.0f);
}

TEST(ParameterFloatValue, FallingRangeKeepsEveryMapping)
{
    ParameterFloatValue holder;
    holder.init(1.0f, 0.0f);
    // The range is signed, max - min = -1, so position 0.25 gives 1 + 0.25 * -1 = 0.75.
    EXPECT_EQ(holder.range, -1.0f);
    holder.setNormalized(0.25f);
    EXPECT_EQ(holder.getValue(), 0.75f);
    EXPECT_EQ(holder.setValue(0.0f), 1.0f);
}

TEST(ParameterFloatValue, EmptyRangeGivesPositionZero)
{
    ParameterFloatValue holder;
    holder.init(3.0f, 3.0f);
    EXPECT_EQ(holder.setValue(4.0f), 0.0f);
}

TEST(ParameterIntValue, CountsMidiStepsAboveMin)
{
    ParameterIntValue holder;
    holder.init(0.0f, 3.0f);
    holder.setNormalized(0.5f);
    // 0.5 * 127 = 63.5 drops to 63; the maximum of 3 plays no part.
    EXPECT_EQ(holder.getValue(), 63.0f);
    holder.setNormalized(1.0f);
    EXPECT_EQ(holder.getValue(), 127.0f);
    EXPECT_FLOAT_EQ(holder.setValue(5.9f), 5.0f / 127.0f);
    EXPECT_EQ(holder.value, 5);
}

TEST(ParameterIntValue, TruncatesItsBounds)
{
    ParameterIntValue holder;
    holder.init(-2.7f, 9.9f);
    // Truncation goes toward zero: -2.7 becomes -2, not -3.
    EXPECT_EQ(holder.min, -2);
    EXPECT_EQ(holder.max, 9);
}

TEST(ParameterSmoothValue, RampsToNewValuesFromCurrent)
{
    ParameterSmoothValue holder;
    holder.init(0.0f, 1.0f, 0.0f, 10);
    holder.setNormalized(1.0f);
    EXPECT_EQ(holder.target, 1.0f);
    EXPECT_EQ(holder.stepsLeft, 10);
    EXPECT_FLOAT_EQ(holder.step, 0.1f);
    EXPECT_EQ(holder.getValue(), 0.0f);
    // The current value is still 0, so going back to 0 leaves nothing to ramp.
    holder.setValue(0.0f);
    EXPECT_EQ(holder.stepsLeft, 0);
    holder.init(0.0f, 2.0f, 1.0f, 10);
    EXPECT_EQ(holder.getNormalized(), 0.5f);
}

TEST(ParameterFloatZeroValue, BottomOfTheRangeIsExactlyZero)
{
    ParameterFloatZeroValue holder;
    holder.init(20.0f, 20000.0f);
    holder.setNormalized(0.0f);
    EXPECT_EQ(holder.getValue(), 0.0f);
    // The plain linear formula would give (0 - 20) / 19980, just below zero.
    EXPECT_EQ(holder.setValue(0.0f), 0.0f);
    holder.setNormalized(1.0f);
    EXPECT_EQ(holder.getValue(), 20000.0f);
    EXPECT_FLOAT_EQ(holder.setValue(10010.0f), 0.5f);
}
