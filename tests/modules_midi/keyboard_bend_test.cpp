/*
 * Checks a pitch bend that glides in a straight line: aim turns a wheel position into a target and
 * a number of samples, and advance moves one sample nearer. The range must be set before aim,
 * which uses it for the target.
 */
#include <gtest/gtest.h>

#include "modules/midi/keyboard_channel.h"

namespace
{
constexpr int full_up = 16383;
constexpr int full_down = 0;
} // namespace

TEST(KeyboardBend, RampsStraightToTheWheelInTheGivenSamples)
{
    struct Case
    {
        int wheel;
        float range;
        float target;
    };
    // (wheel - 8192) / 8192 of the range.
    const Case cases[] = {
        {full_up, 2.0f, 2.0f * 8191.0f / 8192.0f},
        {full_down, 2.0f, -2.0f},
        {8192 + 4096, 12.0f, 6.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.wheel);
        KeyboardBend bend;
        bend.range = c.range;
        bend.aim(c.wheel, 4);
        EXPECT_FLOAT_EQ(bend.target, c.target);
        for (int k = 1; k <= 3; ++k)
        {
            bend.advance();
            EXPECT_NEAR(bend.current, c.target * static_cast<float>(k) / 4.0f, 1e-5f);
        }
        bend.advance();
        // The last step lands exactly on the target, with no rounding left over, and further calls
        // leave it there.
        EXPECT_EQ(bend.current, c.target);
        EXPECT_EQ(bend.countdown, 0);
        bend.advance();
        EXPECT_EQ(bend.current, c.target);
    }
}

TEST(KeyboardBend, AimingAgainMidwayRampsFromWhereItIs)
{
    KeyboardBend bend;
    bend.range = 2.0f;
    bend.aim(full_down, 4);
    bend.advance();
    bend.advance();
    EXPECT_FLOAT_EQ(bend.current, -1.0f);
    // The ramp starts from the present -1, so the two samples to 0 move by 0.5 each.
    bend.aim(8192, 2);
    bend.advance();
    EXPECT_FLOAT_EQ(bend.current, -0.5f);
    bend.advance();
    EXPECT_EQ(bend.current, 0.0f);
}

TEST(KeyboardBend, TheWheelWhereTheBendIsStartsNoRamp)
{
    KeyboardBend bend;
    bend.range = 2.0f;
    // The centre is where the bend already stands, so the 500 samples are not counted down.
    bend.aim(8192, 500);
    EXPECT_EQ(bend.countdown, 0);
    bend.advance();
    EXPECT_EQ(bend.current, 0.0f);
}
