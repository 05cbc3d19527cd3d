#include "modules/time_effects/ping_pong_delay.h"

#include "effect_signals.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
constexpr int steps = 1;
constexpr int delay = 5;
constexpr int sync_on = 8;
constexpr int bypass = 65535;
// P(0.25) of the balance curve: the whole input on one line.
constexpr float full_side = 0.974309f;

std::string line(int rate)
{
    return std::to_string(rate) + " 1024 pp";
}

int answer(const RecordModule& module, int id)
{
    t_message message{};
    EXPECT_TRUE(module.get(id, message)) << id;
    return message.value.integer;
}

// Lets the balance ramps (100 frames) settle in silence, then runs `frames` frames with an impulse on the
// left input at frame 0 and answers both outputs.
void impulse_run(RecordModule& module, int frames, std::vector<float>& left, std::vector<float>& right)
{
    left.clear();
    right.clear();
    module.fill(2, 0.0f);
    module.fill(3, 0.0f);
    module.process(256);
    module.in(2)[0] = 1.0f;
    for (int done = 0; done < frames; done += 1024)
    {
        module.process(1024);
        left.insert(left.end(), module.out(1), module.out(1) + 1024);
        right.insert(right.end(), module.out(2), module.out(2) + 1024);
        module.in(2)[0] = 0.0f;
    }
}

const char* plain_delay = "steps_param 0 delay 0.05 feedback 0.5 cutoff 13962.1 angle 1 dry 0 wet 1 sync 0 }";
} // namespace

TEST(PingPongDelay, NewRecordIsSyncedForTwoSeconds)
{
    RecordModule delay_line(create_sync_ping_pong_delay, line(44100));
    ASSERT_TRUE(delay_line.made());
    EXPECT_STREQ(delay_line.record()->type_name, "sync_ping_pong_delay");
    EXPECT_EQ(delay_line.record()->state_version, 2);
    EXPECT_EQ(answer(delay_line, sync_on), 1);
    EXPECT_EQ(answer(delay_line, steps), 14);
    EXPECT_EQ(ping_pong_ring_size(44100.0f), 1 << 21);
    EXPECT_EQ(ping_pong_ring_size(96000.0f), 1 << 22);
    // Step 14 (factor 4) on the first window of int(rate)/2 frames: 88200 frames.
    delay_line.load("dry 0 wet 1 angle 1 cutoff 13962.1 sync 1 steps_param 14 }");
    std::vector<float> left;
    std::vector<float> right;
    impulse_run(delay_line, 89000, left, right);
    EXPECT_NEAR(left[88200], full_side, 1e-5f);
    EXPECT_EQ(left[88199], 0.0f);
}

// The impulse leaves the left line after one delay, crosses to the right after two (times the feedback)
// and back to the left after three; the loop's low-pass passes b = min(1, cutoff 2 pi / rate).
TEST(PingPongDelay, EchoesCrossBetweenTheLines)
{
    for (int rate : {44100, 96000})
    {
        SCOPED_TRACE(rate);
        RecordModule delay_line(create_sync_ping_pong_delay, line(rate));
        delay_line.load(plain_delay);
        const int d = static_cast<int>(0.05f * rate);
        const float b = std::fmin(1.0f, 13962.1f * 6.2831855f / rate);
        std::vector<float> left;
        std::vector<float> right;
        impulse_run(delay_line, 3 * d + 2048, left, right);
        EXPECT_NEAR(left[d - 1], 0.0f, 1e-20f);
        EXPECT_NEAR(left[d], b * full_side, 1e-5f);
        EXPECT_NEAR(right[2 * d], 0.5f * b * b * full_side, 1e-5f);
        EXPECT_NEAR(left[3 * d], 0.25f * b * b * b * full_side, 1e-5f);
        expect_clean(left);
    }
}

// Pulses 400 frames apart, 60 to a window, at step 20 (factor 1): the length becomes 24000 frames from the
// second measurement on, gliding there within a second.
TEST(PingPongDelay, SyncMeasuresSixtyPulses)
{
    RecordModule delay_line(create_sync_ping_pong_delay, line(44100));
    delay_line.load("steps_param 20 feedback 0 cutoff 13962.1 angle 1 dry 0 wet 1 sync 1 }");
    int frame = 0;
    auto run_pulses = [&](int frames)
    {
        for (int done = 0; done < frames; done += 1024)
        {
            for (int i = 0; i < 1024; ++i)
                delay_line.in(1)[i] = (frame + i) % 400 == 0 ? 1.0f : 0.0f;
            delay_line.process(1024);
            frame += 1024;
        }
    };
    run_pulses(48000 + 44100 + 2048);
    // Stop the pulses so the length holds, then time an impulse.
    delay_line.fill(1, 0.0f);
    std::vector<float> left;
    std::vector<float> right;
    impulse_run(delay_line, 25000, left, right);
    EXPECT_NEAR(left[24000], full_side, 1e-4f);
}

TEST(PingPongDelay, SecondCreatorTakesPowerOfTwoRingsOnly)
{
    std::vector<float> left(1 << 16);
    std::vector<float> right(1 << 16);
    auto make = [&](float* l, float* r, int size)
    { return create_sync_ping_pong_delay_on_rings("44100 1024 shared", l, r, size); };
    EXPECT_EQ(make(nullptr, right.data(), 1 << 16), nullptr);
    EXPECT_EQ(make(left.data(), nullptr, 1 << 16), nullptr);
    EXPECT_EQ(make(left.data(), right.data(), 65535), nullptr);
    EXPECT_EQ(make(left.data(), right.data(), 100000), nullptr);
    EXPECT_EQ(make(left.data(), right.data(), 0), nullptr);
    t_module* record = make(left.data(), right.data(), 1 << 16);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->name, "shared");
    module_free_tree(record);
}

// A block saved before the bypass and sync lines existed leaves the delay on and free-running; a block with
// no known line changes neither.
TEST(PingPongDelay, BlocksWithoutTheSwitchLinesLeaveThemOff)
{
    struct t_case
    {
        const char* text;
        int shown_bypass;
        int shown_sync;
    };
    const t_case cases[] = {
        {"feedback 0.5 }", 1, 0},
        {"feedback 0.5 sync 1 }", 1, 1},
        {"feedback 0.5 bypass 1 }", 0, 0},
        {"unknown 3 }", 0, 1},
    };
    for (const t_case& c : cases)
    {
        RecordModule delay_line(create_sync_ping_pong_delay, line(44100));
        delay_line.load("bypass 1 sync 1 }");
        ASSERT_EQ(answer(delay_line, bypass), 0);
        ASSERT_EQ(answer(delay_line, sync_on), 1);
        delay_line.load(c.text);
        EXPECT_EQ(answer(delay_line, bypass), c.shown_bypass) << c.text;
        EXPECT_EQ(answer(delay_line, sync_on), c.shown_sync) << c.text;
    }
}

// Bypass copies the inputs; switched back on, the lines start from silence.
TEST(PingPongDelay, BypassCopiesAndClearsOnReturn)
{
    RecordModule delay_line(create_sync_ping_pong_delay, line(44100));
    delay_line.load(plain_delay);
    delay_line.fill(2, 0.7f);
    delay_line.run(1, 4096);
    delay_line.setPosition(bypass, 0);
    delay_line.fill(3, -0.1f);
    delay_line.process(1024);
    EXPECT_EQ(delay_line.out(1)[5], 0.7f);
    EXPECT_EQ(delay_line.out(2)[5], -0.1f);
    delay_line.setPosition(bypass, 1);
    delay_line.fill(2, 0.0f);
    delay_line.fill(3, 0.0f);
    for (float x : delay_line.run(1, 8192))
        ASSERT_NEAR(x, 0.0f, 1e-20f);
}

// A new time by message clears the lines at no cost: what was in them is not heard again.
TEST(PingPongDelay, DelayMessageJumpsAndForgets)
{
    RecordModule delay_line(create_sync_ping_pong_delay, line(44100));
    delay_line.load(plain_delay);
    delay_line.fill(2, 0.7f);
    delay_line.run(1, 8192);
    delay_line.setPosition(delay, 10);
    delay_line.fill(2, 0.0f);
    for (float x : delay_line.run(1, 44100 * 3))
        ASSERT_NEAR(x, 0.0f, 1e-20f);
}

TEST(PingPongDelay, StateTextRoundTripsAndIsHeld)
{
    const std::string body = "steps_param  0\n"
                             "delay        22050\n"
                             "feedback     0.390625\n"
                             "cutoff       3309.29\n"
                             "angle        0.85\n"
                             "dry          1\n"
                             "wet          0.5\n"
                             "sync         0\n"
                             "bypass       0\n";
    for (int rate : {44100, 96000})
    {
        RecordModule delay_line(create_sync_ping_pong_delay, line(rate));
        delay_line.exportRecord();
        delay_line.load(body + "}\n");
        EXPECT_EQ(delay_line.saved(""), body);
        // steps_param 0 on a synced record first hands the length back to the time (id 5).
        EXPECT_EQ(delay_line.sink.ids(), (std::vector<int>{5, 1, 3, 4, 5, 6, 7, 9, 10, 8, 65535}));
        EXPECT_EQ(saved_after_round_trip(delay_line, create_sync_ping_pong_delay, line(rate)),
                  delay_line.saved());
    }
    RecordModule delay_line(create_sync_ping_pong_delay, line(44100));
    delay_line.load("delay 3 feedback 5 cutoff 1e9 angle -2 dry 9 }");
    const std::string saved = delay_line.saved("");
    EXPECT_NE(saved.find("delay        132300\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("feedback     0.992188\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("cutoff       13962.1\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("angle        0\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("dry          2\n"), std::string::npos) << saved;
    delay_line.fill(2, 1.0f);
    expect_clean(delay_line.run(1, 44100 * 4));
}

// Frame by frame the in-range flag is reported when it changes, not on every frame.
TEST(PingPongDelay, TickReportsInRangeOnChangeOnly)
{
    RecordModule delay_line(create_sync_ping_pong_delay, line(44100), 1);
    delay_line.load("steps_param 20 sync 1 }");
    for (int frame = 0; frame < 62 * 100 * 3; ++frame)
    {
        delay_line.in(1)[0] = frame % 100 == 0 ? 1.0f : 0.0f;
        delay_line.record()->tick(delay_line.record());
    }
    EXPECT_EQ(delay_line.sink.under(2).size(), 1u);
}

namespace
{
std::vector<float> test_left;
std::vector<float> test_right;

t_module* create_on_test_rings(const char* text)
{
    return create_sync_ping_pong_delay_on_rings(text, test_left.data(), test_right.data(),
                                                static_cast<int>(test_left.size()));
}
} // namespace

// A delay set in seconds walks only the part of the rings its length needs (0.05 s: 2205 frames, within the
// first 4096 cells), so a running delay does not fill the pages sized for 40 s; the echo stays where it was.
TEST(PingPongDelay, AShortDelayWalksOnlyTheRingItNeeds)
{
    const float untouched = -7.0f;
    test_left.assign(1 << 18, untouched);
    test_right.assign(1 << 18, untouched);
    RecordModule delay_line(create_on_test_rings, line(44100));
    ASSERT_TRUE(delay_line.made());
    delay_line.load(plain_delay);
    std::vector<float> left;
    std::vector<float> right;
    impulse_run(delay_line, 300 * 1024, left, right);
    EXPECT_NEAR(left[2205], full_side, 1e-5f);
    EXPECT_NEAR(right[2 * 2205], 0.5f * full_side, 1e-5f);
    for (size_t k = 4096; k < test_left.size(); ++k)
    {
        ASSERT_EQ(test_left[k], untouched) << k;
        ASSERT_EQ(test_right[k], untouched) << k;
    }
}
