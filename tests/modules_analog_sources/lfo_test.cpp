#include "modules/analog_sources/lfo.h"

#include "modular/graph/sync_input_port.h"
#include "modular/records/module.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace
{
// The samples at which the square or triangle starts a new cycle (its output jumps back to 1).
std::vector<int> cycle_starts(const std::vector<float>& heard)
{
    std::vector<int> starts;
    for (size_t i = 1; i < heard.size(); ++i)
        if (heard[i] == 1.0f && heard[i - 1] != 1.0f)
            starts.push_back(static_cast<int>(i));
    return starts;
}

double mean_period(const std::vector<int>& starts)
{
    if (starts.size() < 2)
        return 0.0;
    return static_cast<double>(starts.back() - starts.front()) / static_cast<double>(starts.size() - 1);
}

TEST(Lfo, FreeRunningPeriodFollowsTheFrequencyPosition)
{
    for (int position : {0, 40, 64, 127})
    {
        RecordModule lfo(create_lfo, "10000 1024 lfo");
        lfo.setPosition(2, 1);
        lfo.setPosition(1, position);
        const double frequency = 0.15 * std::exp(0.03819241 * position);
        const std::vector<float> heard = lfo.run(1, 200000);
        // The phase adds up in single precision.
        EXPECT_NEAR(mean_period(cycle_starts(heard)), 10000.0 / frequency, 10.0 / frequency) << position;
    }
}

TEST(Lfo, FrequencyPositionsAnswerBack)
{
    RecordModule lfo(create_lfo, "44100 1024 lfo");
    t_message answer{};
    lfo.setPosition(1, 0);
    ASSERT_TRUE(lfo.get(1, answer));
    EXPECT_EQ(answer.value.integer, 0);
    for (int position = 1; position <= 127; ++position)
    {
        lfo.setPosition(1, position);
        ASSERT_TRUE(lfo.get(1, answer));
        EXPECT_NEAR(answer.value.integer, position, 1) << position;
    }
    ASSERT_TRUE(lfo.get(5, answer));
    EXPECT_EQ(answer.value.integer, static_cast<int>(15.0 * 0.15 * std::exp(0.03819241 * 127)));
    // A loaded frequency with no logarithm still answers a number.
    lfo.load(" frequency -3 }");
    EXPECT_TRUE(lfo.get(1, answer));
}

class SyncedLfo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lfo.made());
        port.current = {true, 120.0f, 2.25};
        ASSERT_EQ(lfo.record()->get_capability(lfo.record(), host_sync), 1);
        ASSERT_EQ(lfo.record()->set_capability(lfo.record(), host_sync, static_cast<CSyncInputPort*>(&port)),
                  1);
        lfo.setPosition(7, 1);
        // 127 - 70 = 57 is the position of the ratio of one beat.
        lfo.setPosition(1, 70);
    }

    RecordModule lfo{create_lfo, "1000 1024 lfo"};
    QelSyncInputPort port;
};

TEST_F(SyncedLfo, StartsWhereTheBeatIsAndCyclesOncePerBeat)
{
    t_message answer{};
    ASSERT_TRUE(lfo.get(7, answer));
    EXPECT_EQ(answer.value.integer, 1);
    const std::vector<float> heard = lfo.run(1, 3000);
    // A quarter into the cycle the triangle is at 0; 120 beats a minute at 1000 Hz is 500 samples a beat.
    EXPECT_NEAR(heard[0], -4.0f / 500.0f, 1e-4f);
    // The triangle is built step by step, so its turns land within a couple of steps (4/500 each).
    EXPECT_NEAR(heard[374], 1.0f, 0.02f);
    EXPECT_NEAR(heard[624], -1.0f, 0.02f);
    lfo.setPosition(2, 1);
    const std::vector<int> starts = cycle_starts(lfo.run(1, 3000));
    ASSERT_GE(starts.size(), 4u);
    EXPECT_NEAR(mean_period(starts), 500.0, 1.0);
}

TEST_F(SyncedLfo, FollowsATempoChange)
{
    lfo.setPosition(2, 1);
    lfo.run(1, 100);
    port.current.tempo = 60.0f;
    EXPECT_NEAR(mean_period(cycle_starts(lfo.run(1, 5000))), 1000.0, 1.0);
}

TEST(Lfo, SyncWithoutAHostSourceStaysOffAndSaysSo)
{
    RecordModule lfo(create_lfo, "1000 1024 lfo");
    lfo.setPosition(7, 1);
    const std::vector<RecordedReport> reports = lfo.sink.under(7);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].integer, 0);
    CSyncInputPort free_running;
    lfo.record()->set_capability(lfo.record(), host_sync, &free_running);
    lfo.setPosition(7, 1);
    t_message answer{};
    ASSERT_TRUE(lfo.get(7, answer));
    EXPECT_EQ(answer.value.integer, 0);
}

TEST(Lfo, RandomValuesChangeOnlyWhenTheCycleEnds)
{
    RecordModule lfo(create_lfo, "1000 1024 lfo");
    lfo.setPosition(2, 3);
    const std::vector<float> heard = lfo.run(1, 3500);
    int changes = 0;
    for (size_t i = 1; i < heard.size(); ++i)
    {
        EXPECT_LE(std::fabs(heard[i]), 1.0f);
        if (heard[i] != heard[i - 1])
        {
            ++changes;
            // One cycle is 1000 steps of the phase, give or take the rounding of their sum.
            EXPECT_LE(std::abs(static_cast<int>((i + 500) % 1000) - 500), 1) << i;
        }
    }
    EXPECT_LE(changes, 3);
}

TEST(Lfo, ANewLfoSoundsSavesAndReloadsTheTriangle)
{
    RecordModule lfo(create_lfo, "1000 1024 lfo");
    t_message answer{};
    ASSERT_TRUE(lfo.get(2, answer));
    EXPECT_EQ(answer.value.integer, 0);
    const std::vector<float> heard = lfo.run(1, 3);
    EXPECT_NEAR(heard[0], 1.0f - 4.0f / 1000.0f, 1e-6f);
    EXPECT_EQ(lfo.saved(""), " frequency   1\n"
                             " wave_type   0\n"
                             " sync_on_off 0\n"
                             " sync_value  1\n");
    RecordModule copy(create_lfo, "1000 1024 copy");
    copy.setPosition(2, 2);
    copy.load(lfo.saved() + "}");
    EXPECT_EQ(copy.run(1, 3), heard);
}

TEST(Lfo, TheCubicSinePeaksAtItsTurningPoints)
{
    RecordModule lfo(create_lfo, "1000 1024 lfo");
    lfo.setPosition(2, 2);
    const std::vector<float> heard = lfo.run(1, 1000);
    // Sample i has phase (i + 1) / 1000.
    EXPECT_NEAR(heard[210], 1.0f, 1e-3f);
    EXPECT_NEAR(heard[788], -1.0f, 1e-3f);
    EXPECT_NEAR(heard[499], 0.0f, 1e-4f);
}

TEST(Lfo, LampsShowTheHalfOfTheCycleWhetherOrNotExported)
{
    RecordModule lfo(create_lfo, "1000 1024 lfo");
    lfo.setPosition(1, 0);
    lfo.sink.clear();
    // 0.15 Hz: the second half starts after 3334 samples; lamps are looked at every 2502.
    lfo.run(1, 2600);
    EXPECT_TRUE(lfo.sink.reports.empty());
    lfo.run(1, 2500);
    ASSERT_EQ(lfo.sink.reports.size(), 2u);
    EXPECT_EQ(lfo.sink.reports[0].id, 3);
    EXPECT_EQ(lfo.sink.reports[0].integer, 0);
    EXPECT_EQ(lfo.sink.reports[1].id, 4);
    EXPECT_EQ(lfo.sink.reports[1].integer, 1);
}
} // namespace
