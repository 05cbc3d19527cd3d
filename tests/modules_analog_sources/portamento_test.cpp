/*
 * Drives a portamento record through the RecordModule fixture and compares its output with a
 * closed-form glide. Each test sets the trigger, signal and legato inputs, runs some samples and
 * reads output 1, which either copies the signal or moves towards it by a fraction k per sample.
 * At 1000 Hz and 0.1 s, k is 6.283 / 100 = 0.0628. The record keeps its last output between runs,
 * so the order of the runs inside a test matters.
 */
#include "modules/analog_sources/portamento.h"

#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr const char* line = "1000 1024 0.1 porta";
constexpr double two_pi = 6.2831855;

// The output after n + 1 glide steps from 0 toward `target` with the coefficient k.
double glided(double target, double k, int n)
{
    // Each step closes the fraction k of the distance left, so (1 - k)^(n + 1) of it remains; n =
    // 0 gives target * k.
    return target * (1.0 - std::pow(1.0 - k, n + 1));
}

void set_inputs(const RecordModule& p, float trigger, float signal, float legato)
{
    p.fill(1, trigger);
    p.fill(2, signal);
    p.fill(3, legato);
}

TEST(Portamento, PassesWhenOffAndGlidesWhileTriggered)
{
    RecordModule p(create_portamento, line);
    ASSERT_TRUE(p.made());
    set_inputs(p, 0.0f, 1.0f, 0.0f);
    EXPECT_EQ(p.run(1, 4), std::vector<float>(4, 1.0f));
    // One passed sample of 0 brings the held output down, so the glide starts from 0 as glided()
    // assumes.
    set_inputs(p, 0.0f, 0.0f, 0.0f);
    p.run(1, 1);
    set_inputs(p, 1.0f, 2.0f, 0.0f);
    const std::vector<float> heard = p.run(1, 50);
    const double k = two_pi / (1000.0 * 0.1);
    for (int n : {0, 1, 10, 49})
        EXPECT_NEAR(heard[static_cast<size_t>(n)], glided(2.0, k, n), 1e-4) << n;
}

TEST(Portamento, TheSwitchGlidesOnlyAboveATenthOfAMillisecond)
{
    RecordModule p(create_portamento, line);
    p.setPosition(1, 1);
    set_inputs(p, 0.0f, 1.0f, 0.0f);
    EXPECT_NEAR(p.run(1, 1)[0], two_pi / 100.0, 1e-6);
    // The limit itself still passes: at exactly 0.0001 s the output jumps straight to 3.
    p.setValue(5, 0.0001f);
    set_inputs(p, 0.0f, 3.0f, 0.0f);
    EXPECT_EQ(p.run(1, 1)[0], 3.0f);
    t_message answer{};
    ASSERT_TRUE(p.get(5, answer));
    EXPECT_EQ(answer.kind, message_direct_value);
    EXPECT_EQ(answer.value.real, 0.0001f);
}

TEST(Portamento, ProportionalGlidesLastLongerForLargerJumps)
{
    RecordModule p(create_portamento, line);
    p.setPosition(1, 1);
    p.setPosition(3, 0);
    set_inputs(p, 0.0f, 4.0f, 0.0f);
    // A jump of 4 V glides with twice the time.
    const double k = two_pi / (1000.0 * 0.1 * 2.0);
    // k is 6.283 / 200 = 0.0314, so the first step from 0 reaches about 0.126.
    EXPECT_NEAR(p.run(1, 1)[0], 4.0 * k, 1e-5);
    // A jump too small to count keeps the interval of the last one.
    set_inputs(p, 0.0f, 4.00005f, 0.0f);
    const float before = p.run(1, 1)[0];
    set_inputs(p, 0.0f, 4.00005f, 0.0f);
    const float after = p.run(1, 1)[0];
    EXPECT_NEAR(after - before, (4.00005 - before) * k, 1e-5);
}

TEST(Portamento, LegatoPassesNotesPlayedAfterTheGateHasBeenLowLongEnough)
{
    for (int low : {148, 149})
    {
        RecordModule p(create_portamento, line);
        p.setPosition(1, 1);
        p.setPosition(4, 1);
        set_inputs(p, 0.0f, 0.0f, 1.0f);
        // A stretch with the gate high first gives the low stretch a known start.
        p.run(1, 10);
        set_inputs(p, 0.0f, 0.0f, 0.0f);
        p.run(1, low);
        set_inputs(p, 0.0f, 1.0f, 0.0f);
        // The sample of the jump is the 149th or 150th with the gate low.
        const float heard = p.run(1, 1)[0];
        if (low == 149)
            EXPECT_EQ(heard, 1.0f);
        else
            EXPECT_NEAR(heard, two_pi / 100.0, 1e-6);
    }
}

TEST(Portamento, PerSampleItGlidesFromItsLastOutput)
{
    RecordModule p(create_portamento, line);
    p.setPosition(1, 1);
    p.in(2)[0] = 1.0f;
    // The second tick must start from the first one's output: 1 - 0.9372^2 = 0.1217.
    p.record()->tick(p.record());
    p.record()->tick(p.record());
    EXPECT_NEAR(p.out(1)[0], glided(1.0, two_pi / 100.0, 1), 1e-6);
}

TEST(Portamento, ShortPatchBlocksLoadTheDefaultModes)
{
    RecordModule p(create_portamento, line);
    // Both modes are moved off their defaults first, so the load has to restore them itself.
    p.setPosition(3, 0);
    p.setPosition(4, 1);
    p.exportRecord();
    p.load(" time 0.5 on_off 1 }");
    t_message answer{};
    ASSERT_TRUE(p.get(3, answer));
    EXPECT_EQ(answer.value.integer, 1);
    ASSERT_TRUE(p.get(4, answer));
    EXPECT_EQ(answer.value.integer, 0);
    ASSERT_TRUE(p.get(1, answer));
    EXPECT_EQ(answer.value.integer, 1);
    EXPECT_EQ(p.sink.ids(), (std::vector<int>{2, 1, 3, 4}));

    p.load(" time 0.5 on_off 1 prop_cst 0 legato 1 }");
    ASSERT_TRUE(p.get(3, answer));
    EXPECT_EQ(answer.value.integer, 0);
    ASSERT_TRUE(p.get(4, answer));
    EXPECT_EQ(answer.value.integer, 1);
    EXPECT_EQ(p.saved(""), " time       0.5\n"
                           " on_off     1\n"
                           " prop_cst   0\n"
                           " legato     1\n");
}

TEST(Portamento, NegativeGlideTimesPassInsteadOfGrowing)
{
    RecordModule p(create_portamento, "1000 1024 -0.5 porta");
    // With -0.5 s the formula would give k = -0.0126, and every step would lead away from the
    // signal.
    set_inputs(p, 1.0f, 1.0f, 0.0f);
    EXPECT_EQ(p.run(1, 100), std::vector<float>(100, 1.0f));
    t_message answer{};
    ASSERT_TRUE(p.get(2, answer));
    EXPECT_EQ(answer.value.integer, 0);
}
} // namespace
