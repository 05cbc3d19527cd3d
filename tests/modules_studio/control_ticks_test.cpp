// The ramps and ticks every studio type takes its parameters through: steps and landings, snaps, restarts
// from the middle of a ramp, a ramp stopped where it stands, the tick every tenth sample across calls, and
// what counts as changed.
#include "modules/studio/control_ticks.h"
#include "modules/studio/qel_flanger.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
t_param_ramp ramp_at(float value)
{
    t_param_ramp ramp{};
    ramp_pick_up(ramp, value, true);
    return ramp;
}
} // namespace

TEST(ControlTicks, ARampTakesFourHundredEqualStepsAndLandsOnItsTarget)
{
    t_param_ramp ramp = ramp_at(1.0f);
    ramp_pick_up(ramp, 5.0f, false);
    EXPECT_EQ(ramp.stepsLeft, 400);
    for (int tick = 1; tick < 400; ++tick)
    {
        ramp.tick();
        ASSERT_NEAR(ramp.current, 1.0f + 4.0f * tick / 400, 1e-4f) << tick;
    }
    ramp.tick();
    EXPECT_EQ(ramp.current, 5.0f);
    ramp.tick();
    EXPECT_EQ(ramp.current, 5.0f);
    EXPECT_EQ(ramp.stepsLeft, 0);
}

TEST(ControlTicks, ANewValueDuringARampStartsAFreshRampFromWhereItStands)
{
    t_param_ramp ramp = ramp_at(0.0f);
    ramp_pick_up(ramp, 10.0f, false);
    for (int tick = 0; tick < 100; ++tick)
        ramp.tick();
    const float middle = ramp.current;
    ramp_pick_up(ramp, -2.0f, false);
    EXPECT_EQ(ramp.stepsLeft, 400);
    EXPECT_FLOAT_EQ(ramp.step, (-2.0f - middle) / 400);
    // Set back to the value it holds, it stops there.
    ramp.tick();
    const float held = ramp.current;
    ramp_pick_up(ramp, held, false);
    EXPECT_EQ(ramp.stepsLeft, 0);
    EXPECT_EQ(ramp.target, held);
    ramp.tick();
    EXPECT_EQ(ramp.current, held);
}

TEST(ControlTicks, ChangesAreSeenOncePerTickOrWhenForced)
{
    t_param_ramp ramp = ramp_at(3.0f);
    ramp.last_used = 3.0f;
    EXPECT_FALSE(ramp_changed(ramp, false));
    EXPECT_TRUE(ramp_changed(ramp, true));
    ramp.current = 4.0f;
    EXPECT_TRUE(ramp_changed(ramp, false));
    EXPECT_FALSE(ramp_changed(ramp, false));

    t_int_setting setting{2, 2};
    EXPECT_FALSE(setting_changed(setting, false));
    setting.picked = 5;
    EXPECT_TRUE(setting_changed(setting, false));
    EXPECT_EQ(setting.in_use, 5);
    EXPECT_FALSE(setting_changed(setting, false));
    EXPECT_TRUE(setting_changed(setting, true));
}

TEST(ControlTicks, ATickRunsEveryTenthSampleAcrossCallsAndAtOnceAfterASnap)
{
    t_tick_flags flags{};
    ticks_start(flags);
    ticks_picked_up(flags);
    std::vector<int> ticks;
    for (int sample = 0; sample < 35; ++sample)
        if (ticks_due(flags))
            ticks.push_back(sample);
    EXPECT_EQ(ticks, (std::vector<int>{0, 10, 20, 30}));
    // Four samples into the next wait: a message keeps the rhythm, a load restarts it.
    ticks_parameter_changed(flags, parameter_messaged);
    ticks_picked_up(flags);
    EXPECT_FALSE(ticks_due(flags));
    ticks_parameter_changed(flags, parameter_loaded);
    EXPECT_TRUE(flags.snap);
    ticks_picked_up(flags);
    EXPECT_TRUE(ticks_due(flags));
    EXPECT_FALSE(flags.dirty);
    EXPECT_FALSE(flags.snap);
}

// Through a record: two messages in one block count only as the last, and a load is heard at the next
// call's first sample.
TEST(ControlTicks, OnlyTheValueAtThePickUpCountsAndALoadIsHeardAtOnce)
{
    RecordModule flanger(create_qel_flanger, "44100 1024 f");
    flanger.fill(1, 1.0f);
    flanger.run(1, 1024);
    flanger.setPosition(4, 127);
    flanger.setPosition(4, 0);
    for (float sample : flanger.run(1, 4096))
        ASSERT_EQ(sample, 1.0f);
    flanger.load("mix 1 }");
    // Fully wet at once: the line held a constant 1, so the delayed signal is 1 too, with no dry part.
    EXPECT_NEAR(flanger.run(1, 1)[0], std::sin(1.5707963), 1e-6);
}
