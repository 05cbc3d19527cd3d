#include "modular/graph/time_saver.h"
#include "modular/records/connection.h"
#include "modular/records/module.h"
#include "modular/records/ports.h"
#include "modular/records/signal_pool.h"
#include "modular/records/wake_slot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

// A synth's pair of groups, linked, at their initial settings.
struct Groups
{
    Groups()
    {
        time_saver_init(&mono, time_saver_mono_delay, time_saver_threshold);
        poly_time_saver_init(block.get(), time_saver_poly_delay, time_saver_threshold);
        time_saver_link(&mono, block.get());
    }
    t_time_saver mono;
    std::unique_ptr<t_poly_time_saver> block = std::make_unique<t_poly_time_saver>();
};

} // namespace

TEST(TimeSaverGroups, StartAsleepAndLinked)
{
    Groups g;
    EXPECT_FALSE(g.mono.awake);
    EXPECT_EQ(g.mono.delay, 4000);
    EXPECT_EQ(g.mono.owner, nullptr);
    EXPECT_EQ(g.mono.link, g.block.get());
    EXPECT_EQ(g.block->link, &g.mono);
    EXPECT_EQ(g.block->active_count, 0);
    EXPECT_EQ(g.block->group_count, 128);
    for (const t_time_saver& group : g.block->groups)
    {
        EXPECT_FALSE(group.awake);
        EXPECT_EQ(group.countdown, 0);
        EXPECT_EQ(group.delay, 2000);
        EXPECT_FLOAT_EQ(group.threshold, 0.00001f);
        EXPECT_EQ(group.owner, g.block.get());
        EXPECT_EQ(group.link, nullptr);
    }
}

TEST(TimeSaverGroups, WakingAVoiceWakesTheMonophonicGroup)
{
    Groups g;
    poly_time_saver_wake_voice(g.block.get(), 3);
    EXPECT_TRUE(g.block->groups[3].awake);
    EXPECT_EQ(g.block->groups[3].countdown, 2000);
    EXPECT_EQ(g.block->active_count, 1);
    EXPECT_TRUE(g.mono.awake);
    EXPECT_EQ(g.mono.countdown, 4000);

    // An awake voice only reloads its own countdown.
    g.block->groups[3].countdown = 7;
    g.mono.countdown = 5;
    poly_time_saver_wake_voice(g.block.get(), 3);
    EXPECT_EQ(g.block->groups[3].countdown, 2000);
    EXPECT_EQ(g.block->active_count, 1);
    EXPECT_EQ(g.mono.countdown, 5);

    // A second voice reloads the awake monophonic group's countdown without counting it twice.
    poly_time_saver_wake_voice(g.block.get(), 0);
    EXPECT_EQ(g.block->active_count, 2);
    EXPECT_EQ(g.mono.countdown, 4000);
}

TEST(TimeSaverGroups, ActiveCountStaysWithinItsRange)
{
    Groups g;
    g.block->active_count = g.block->group_count;
    time_saver_wake(&g.block->groups[5]);
    EXPECT_EQ(g.block->active_count, 128);

    g.block->active_count = 0;
    time_saver_sleep(&g.block->groups[5]);
    EXPECT_FALSE(g.block->groups[5].awake);
    EXPECT_EQ(g.block->active_count, 0);
}

TEST(TimeSaverGroups, VoicesWithoutAGroupWakeNothing)
{
    Groups g;
    for (int voice : {-1, 128, 1000})
    {
        EXPECT_EQ(poly_time_saver_group(g.block.get(), voice), nullptr);
        poly_time_saver_wake_voice(g.block.get(), voice);
    }
    poly_time_saver_wake_voice(nullptr, 0);
    EXPECT_EQ(g.block->active_count, 0);
    EXPECT_FALSE(g.mono.awake);
    EXPECT_EQ(poly_time_saver_group(g.block.get(), 127), &g.block->groups[127]);
}

TEST(TimeSaverGroups, DelaysFallBackTo4000WhenNotPositive)
{
    Groups g;
    poly_time_saver_set_delay(g.block.get(), 0);
    EXPECT_EQ(g.block->delay, 0);
    for (const t_time_saver& group : g.block->groups)
        EXPECT_EQ(group.delay, 4000);
    poly_time_saver_set_delay(g.block.get(), 300);
    EXPECT_EQ(g.block->groups[127].delay, 300);

    time_saver_set_delay(&g.mono, -5);
    EXPECT_EQ(g.mono.delay, 4000);
    time_saver_set_delay(&g.mono, 10);
    EXPECT_EQ(g.mono.delay, 10);

    poly_time_saver_set_threshold(g.block.get(), 0.5f);
    EXPECT_FLOAT_EQ(g.block->threshold, 0.5f);
    EXPECT_FLOAT_EQ(g.block->groups[64].threshold, 0.5f);
}

TEST(TimeSaverGroups, DelaySamplesTruncateAndStayInRange)
{
    struct Case
    {
        double seconds, rate;
        int samples;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c : {Case{0.5, 44100, 22050}, Case{0.09999, 1000, 99}, Case{-0.5, 44100, -22050},
                          Case{1e20, 48000, INT_MAX}, Case{-1e20, 48000, INT_MIN}, Case{nan, 44100, 0},
                          Case{std::numeric_limits<double>::infinity(), 0, 0}})
        EXPECT_EQ(time_saver_delay_samples(c.seconds, c.rate), c.samples) << c.seconds << " s at " << c.rate;
}

TEST(TimeSaverGroups, ResetPutsEveryGroupToSleep)
{
    Groups g;
    for (int voice : {0, 1, 2})
        poly_time_saver_wake_voice(g.block.get(), voice);
    poly_time_saver_reset(g.block.get());
    time_saver_reset(&g.mono);
    EXPECT_EQ(g.block->active_count, 0);
    EXPECT_FALSE(g.mono.awake);
    EXPECT_EQ(g.mono.countdown, 0);
    for (const t_time_saver& group : g.block->groups)
    {
        EXPECT_FALSE(group.awake);
        EXPECT_EQ(group.countdown, 0);
    }
}

namespace
{

// A record with two outputs feeding a watcher with two inputs, on a pool of full-length signals.
class TimeSaverRule : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pool = signal_pool_new(time_saver_clear_frames);
        root = new_container_module("0 0 root");
        source = leaf(0, 2);
        watcher = leaf(2, 0);
        module_connect(source, 1, watcher, 1);
        module_connect(source, 2, watcher, 2);
        module_tree_build_buffer_tables(pool, root);
    }
    void TearDown() override
    {
        module_free_tree(root);
        signal_pool_free(pool);
    }

    t_module* leaf(int inputs, int outputs)
    {
        t_module* record = static_cast<t_module*>(calloc(1, sizeof(t_module)));
        module_init(record, inputs, outputs);
        module_append_child(root, record);
        return record;
    }

    float* out(int k) { return module_get_output_buffer(source, k); }

    // Fills both outputs with `value` and runs the rule over `frames` frames.
    void run(t_time_saver* group, float value, int frames)
    {
        std::fill(out(1), out(1) + frames, value);
        std::fill(out(2), out(2) + frames, value);
        time_saver_analyze(group, watcher, frames);
    }

    Groups g;
    SignalBufferPool* pool = nullptr;
    t_module* root = nullptr;
    t_module* source = nullptr;
    t_module* watcher = nullptr;
};

} // namespace

TEST_F(TimeSaverRule, VoiceSleepsOnThe2001stQuietFrame)
{
    t_time_saver* voice = &g.block->groups[1];
    poly_time_saver_wake_voice(g.block.get(), 1);
    // Both inputs stay quiet; each frame counts once, however many inputs are watched.
    run(voice, 0.0f, 1000);
    run(voice, 0.0f, 1000);
    EXPECT_TRUE(voice->awake);
    EXPECT_EQ(voice->countdown, 0);
    run(voice, 0.0f, 1);
    EXPECT_FALSE(voice->awake);
    EXPECT_EQ(g.block->active_count, 0);
}

TEST_F(TimeSaverRule, OneLoudSampleRestartsTheCountdown)
{
    t_time_saver* voice = &g.block->groups[1];
    poly_time_saver_wake_voice(g.block.get(), 1);
    run(voice, 0.0f, 999);
    run(voice, 0.0f, 999);
    EXPECT_EQ(voice->countdown, 2);
    run(voice, 1.0f, 1);
    EXPECT_EQ(voice->countdown, 2000);
    EXPECT_TRUE(voice->awake);
    EXPECT_FLOAT_EQ(voice->level, 0.05f);
}

TEST_F(TimeSaverRule, TheScanStopsAtTheFirstLoudSample)
{
    t_time_saver* voice = &g.block->groups[1];
    poly_time_saver_wake_voice(g.block.get(), 1);
    std::fill(out(1), out(1) + 8, 0.0f);
    out(1)[2] = 1.0f;
    std::fill(out(2), out(2) + 8, 100.0f);
    time_saver_analyze(voice, watcher, 8);
    EXPECT_FLOAT_EQ(voice->level, 0.05f);
    EXPECT_EQ(voice->countdown, 2000);
}

// A keyboard wakes a voice at a note's frame, and the voice's sound may come some frames later (its
// keyboard's delay, an attack rising from silence). Whatever the sub-block's length and the wake's frame
// in it, the voice must keep its whole delay of quiet frames from the wake on: it sleeps on the quiet frame
// delay + 1 after the wake, and a sound starting before then keeps it awake.
TEST_F(TimeSaverRule, AVoiceWokenAtAFrameKeepsItsWholeDelayFromThatFrame)
{
    struct Case
    {
        int subBlock;
        int wakeFrame;
        int delay;
    };
    const Case cases[] = {{1024, 0, 2000},   {1024, 965, 2000}, {1024, 1007, 2000}, {1024, 1023, 2000},
                          {1024, 1023, 100}, {1024, 500, 1},    {64, 63, 100},      {1, 0, 2000},
                          {37, 20, 50},      {1000, 999, 2000}};
    for (const Case& c : cases)
    {
        for (const bool soundBeforeSleep : {false, true})
        {
            Groups fresh;
            t_time_saver* voice = &fresh.block->groups[2];
            poly_time_saver_set_delay(fresh.block.get(), c.delay);
            poly_time_saver_wake_voice(fresh.block.get(), 2, c.wakeFrame);
            // Frames count from the start of the wake's sub-block. The frame it may first sleep on is the
            // (delay + 1)th from the wake's; a sound starting right there, or never.
            const long sleepFrame = c.wakeFrame + c.delay;
            const long soundFrame = soundBeforeSleep ? sleepFrame : -1;
            long sleptAt = -1;
            for (long start = 0; start < sleepFrame + 2L * c.subBlock && sleptAt < 0; start += c.subBlock)
            {
                for (int i = 0; i < c.subBlock; ++i)
                    out(1)[i] = out(2)[i] = (start + i >= soundFrame && soundFrame >= 0) ? 1.0f : 0.0f;
                time_saver_analyze(voice, watcher, c.subBlock);
                if (!voice->awake)
                    sleptAt = start;
            }
            const std::string label = "sub-block " + std::to_string(c.subBlock) + ", wake at " +
                                      std::to_string(c.wakeFrame) + ", delay " + std::to_string(c.delay);
            if (soundBeforeSleep)
            {
                EXPECT_EQ(sleptAt, -1) << label;
                continue;
            }
            // It sleeps in the sub-block that holds that frame, not before.
            EXPECT_EQ(sleptAt, sleepFrame / c.subBlock * c.subBlock) << label;
        }
    }
}

// The grant belongs to the keyboard's wake alone: a loud sample sets the countdown to the delay, wherever
// in the sub-block the wake came and the sound was heard, so a voice already sounding at its wake sleeps a
// whole delay after the sound, not the wake's frames later still.
TEST_F(TimeSaverRule, ALoudSampleSetsTheCountdownToTheDelayAfterAWakeAtAFrame)
{
    struct Case
    {
        int subBlock;
        int wakeFrame;
        int loudFrame;
        int delay;
    };
    const Case cases[] = {{1024, 0, 0, 2000},     {1024, 1023, 0, 2000}, {1024, 1023, 1023, 2000},
                          {1024, 500, 700, 2000}, {1024, 965, 10, 100},  {64, 63, 0, 100},
                          {1000, 999, 998, 1}};
    for (const Case& c : cases)
    {
        Groups fresh;
        t_time_saver* voice = &fresh.block->groups[3];
        poly_time_saver_set_delay(fresh.block.get(), c.delay);
        poly_time_saver_wake_voice(fresh.block.get(), 3, c.wakeFrame);
        std::fill(out(1), out(1) + c.subBlock, 0.0f);
        std::fill(out(2), out(2) + c.subBlock, 0.0f);
        out(1)[c.loudFrame] = 1.0f;
        time_saver_analyze(voice, watcher, c.subBlock);
        EXPECT_TRUE(voice->awake);
        EXPECT_EQ(voice->countdown, c.delay) << "sub-block " << c.subBlock << ", wake at " << c.wakeFrame
                                             << ", loud at " << c.loudFrame << ", delay " << c.delay;
    }

    // A loud sample that wakes a voice the scan had just put to sleep sets the monophonic group's countdown
    // to its own delay too, though a keyboard's wake had granted it more.
    poly_time_saver_wake_voice(g.block.get(), 2, 900);
    ASSERT_EQ(g.mono.countdown, time_saver_mono_delay + 900);
    t_time_saver* voice = &g.block->groups[1];
    poly_time_saver_wake_voice(g.block.get(), 1);
    voice->countdown = 0;
    std::fill(out(1), out(1) + 10, 0.0f);
    out(1)[6] = 1.0f;
    time_saver_analyze(voice, watcher, 10);
    EXPECT_TRUE(voice->awake);
    EXPECT_EQ(voice->countdown, time_saver_poly_delay);
    EXPECT_EQ(g.mono.countdown, time_saver_mono_delay);
}

TEST_F(TimeSaverRule, ALevelEqualToTheThresholdIsLoud)
{
    t_time_saver* voice = &g.block->groups[1];
    poly_time_saver_wake_voice(g.block.get(), 1);
    voice->countdown = 10;
    voice->threshold = 0.05f * 0.25f;
    run(voice, 0.25f, 1);
    EXPECT_EQ(voice->countdown, 2000);
}

TEST_F(TimeSaverRule, AQuietHighFrequencySignalCountsAsSilent)
{
    t_time_saver* voice = &g.block->groups[1];
    poly_time_saver_wake_voice(g.block.get(), 1);
    const float a = 0.00015f; // fifteen times the threshold, sample by sample
    for (int i = 0; i < 1000; ++i)
        out(1)[i] = out(2)[i] = (i % 2 == 0) ? a : -a;
    time_saver_analyze(voice, watcher, 1000);
    time_saver_analyze(voice, watcher, 1000);
    // Two frames: each input ends on -a, so the alternation carries on into the next input.
    time_saver_analyze(voice, watcher, 2);
    EXPECT_FALSE(voice->awake);
    EXPECT_NEAR(std::fabs(voice->level), 0.05f * a / 1.95f, 0.05f * a * 0.01f);

    // The same level held steady is loud.
    poly_time_saver_wake_voice(g.block.get(), 1);
    run(voice, a, 1000);
    EXPECT_EQ(voice->countdown, 2000);
}

TEST_F(TimeSaverRule, ASleepingGroupClearsTheWatchedSignalsOnce)
{
    t_time_saver* voice = &g.block->groups[1];
    poly_time_saver_wake_voice(g.block.get(), 1);
    voice->countdown = 0;
    std::fill(out(1), out(1) + time_saver_clear_frames, 1e-9f);
    std::fill(out(2), out(2) + time_saver_clear_frames, 1e-9f);
    time_saver_analyze(voice, watcher, 16);
    EXPECT_FALSE(voice->awake);
    for (int k : {1, 2})
        for (int i = 0; i < time_saver_clear_frames; ++i)
            ASSERT_EQ(out(k)[i], 0.0f) << "output " << k << " frame " << i;

    // Asleep, the rule leaves everything alone until a MIDI module wakes the group.
    const float level = voice->level;
    run(voice, 1.0f, 16);
    EXPECT_FALSE(voice->awake);
    EXPECT_EQ(voice->level, level);
    EXPECT_EQ(out(1)[0], 1.0f);
}

TEST_F(TimeSaverRule, FallingAsleepAndWakingInOneBlockLeavesTheCountAsItWas)
{
    t_time_saver* voice = &g.block->groups[1];
    poly_time_saver_wake_voice(g.block.get(), 1);
    poly_time_saver_wake_voice(g.block.get(), 2);
    voice->countdown = 3;
    std::fill(out(1), out(1) + 10, 0.0f);
    out(1)[6] = 1.0f;
    time_saver_analyze(voice, watcher, 10);
    EXPECT_TRUE(voice->awake);
    EXPECT_EQ(voice->countdown, 2000);
    EXPECT_EQ(g.block->active_count, 2);
}

TEST_F(TimeSaverRule, MonophonicGroupWaitsForEveryVoice)
{
    poly_time_saver_wake_voice(g.block.get(), 4);
    g.mono.countdown = 0;
    run(&g.mono, 0.0f, 500);
    EXPECT_TRUE(g.mono.awake);
    EXPECT_EQ(g.mono.countdown, 0);
    EXPECT_EQ(g.mono.level, 0.0f);

    // Once the voice sleeps, the monophonic group hears its own silence and follows.
    time_saver_sleep(&g.block->groups[4]);
    run(&g.mono, 0.0f, 1);
    EXPECT_FALSE(g.mono.awake);
}

TEST_F(TimeSaverRule, MonophonicGroupStaysAwakeWhileItsOwnOutputsSound)
{
    time_saver_wake(&g.mono);
    EXPECT_EQ(g.block->active_count, 0);
    for (int block = 0; block < 10; ++block)
        run(&g.mono, 0.5f, 1000);
    EXPECT_TRUE(g.mono.awake);
    EXPECT_EQ(g.mono.countdown, 4000);
}

TEST_F(TimeSaverRule, RecoversFromNonFiniteInput)
{
    t_time_saver* voice = &g.block->groups[1];
    poly_time_saver_wake_voice(g.block.get(), 1);
    run(voice, std::numeric_limits<float>::quiet_NaN(), 4);
    run(voice, std::numeric_limits<float>::infinity(), 4);
    EXPECT_TRUE(std::isfinite(voice->level));
    for (int block = 0; block < 3; ++block)
        run(voice, 0.0f, 1000);
    EXPECT_FALSE(voice->awake);
}

TEST_F(TimeSaverRule, NothingToWatchDoesNothing)
{
    t_module* empty = leaf(0, 0);
    time_saver_wake(&g.mono);
    g.mono.countdown = 0;
    time_saver_analyze(&g.mono, empty, 100);
    time_saver_analyze(nullptr, watcher, 100);
    EXPECT_TRUE(g.mono.awake);
}

namespace
{

// Which slot a record runs for every combination of switch, group and slots.
struct SlotLog
{
    static inline std::vector<const char*> calls;
    static void process(t_module*, int) { calls.push_back("process"); }
    static void idle(t_module*, int) { calls.push_back("idle"); }
};

} // namespace

TEST(TimeSaverRun, PicksProcessIdleOrNothing)
{
    enum GroupState
    {
        none,
        asleep,
        awake
    };
    struct Case
    {
        bool time_saving;
        GroupState group;
        bool has_process, has_idle;
        const char* runs;
    };
    const Case cases[] = {
        {false, asleep, true, true, "process"}, {false, asleep, false, true, ""},
        {true, none, true, true, "process"},    {true, none, false, true, ""},
        {true, awake, true, true, "process"},   {true, awake, false, true, "idle"},
        {true, asleep, true, true, "idle"},     {true, asleep, true, false, ""},
        {true, asleep, false, false, ""},
    };
    for (const Case& c : cases)
    {
        t_time_saver group;
        time_saver_init(&group, 10, 0.1f);
        group.awake = c.group == awake;
        t_module record{};
        record.time_saver_group = c.group == none ? nullptr : &group;
        record.process = c.has_process ? SlotLog::process : nullptr;
        record.process_idle = c.has_idle ? SlotLog::idle : nullptr;
        SlotLog::calls.clear();
        time_saver_run_module(&record, 64, c.time_saving);
        const std::string ran = SlotLog::calls.empty() ? "" : SlotLog::calls[0];
        EXPECT_EQ(ran, c.runs) << "saving " << c.time_saving << " group " << c.group << " process "
                               << c.has_process << " idle " << c.has_idle;
        EXPECT_LE(SlotLog::calls.size(), 1u);
    }
}

namespace
{

// Plain records with a reset counter, a group and optional voices.
class TimeSaverWakeListTest : public ::testing::Test
{
protected:
    static void count_reset(t_module* record) { ++resets[record]; }

    t_module* record(t_time_saver* group)
    {
        records.push_back(std::make_unique<t_module>());
        t_module* r = records.back().get();
        r->time_saver_group = group;
        r->reset = count_reset;
        return r;
    }

    Groups g;
    std::vector<std::unique_ptr<t_module>> records;
    std::vector<std::unique_ptr<t_voice_node>> nodes;
    static inline std::map<t_module*, int> resets;
};

} // namespace

TEST_F(TimeSaverWakeListTest, TakesSleepingRecordsWithoutIdleSlotAndTheirVoices)
{
    resets.clear();
    TimeSaverWakeList list;
    t_module* prototype = record(&g.block->groups[0]);
    t_module* voice = record(&g.block->groups[1]);
    nodes.push_back(std::make_unique<t_voice_node>(t_voice_node{voice, nullptr}));
    prototype->voices = nodes.back().get();
    t_module* with_idle = record(&g.mono);
    with_idle->process_idle = [](t_module*, int) {};
    t_module* without_group = record(nullptr);

    list.add(prototype);
    list.add(prototype);
    list.add(with_idle);
    list.add(without_group);
    list.add(nullptr);
    EXPECT_EQ(list.size(), 2u);

    // One reset per block, newest first.
    list.resetOne();
    EXPECT_EQ(resets[voice], 1);
    EXPECT_EQ(resets[prototype], 0);
    list.resetOne();
    EXPECT_EQ(resets[prototype], 1);
    list.resetOne();
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(resets.size(), 2u);
}

TEST_F(TimeSaverWakeListTest, DropsRecordsWhoseGroupWokeMeanwhile)
{
    resets.clear();
    TimeSaverWakeList list;
    t_module* sleeping = record(&g.block->groups[0]);
    t_module* woken = record(&g.block->groups[1]);
    list.add(sleeping);
    list.add(woken);
    poly_time_saver_wake_voice(g.block.get(), 1);
    list.resetOne();
    EXPECT_EQ(resets[woken], 0);
    EXPECT_EQ(resets[sleeping], 1);
    EXPECT_EQ(list.size(), 0u);
}

namespace
{
std::map<t_module*, int> wakes;

void count_wake(t_module* record)
{
    ++wakes[record];
}

int offer_wake(t_module*, int code, ...)
{
    if (code != wake_slot)
        return 0;
    va_list arguments;
    va_start(arguments, code);
    *va_arg(arguments, t_wake_slot*) = count_wake;
    va_end(arguments);
    return 1;
}

int answer_without_slot(t_module*, int code, ...)
{
    return code == wake_slot ? 1 : 0;
}

int answer_midi_only(t_module*, int code, ...)
{
    return code == midi_in ? 1 : 0;
}
} // namespace

// A record that offers a wake of its own gets it in place of its reset; one that answers the code without a
// slot, or answers other codes only, is reset as before.
TEST_F(TimeSaverWakeListTest, CallsTheWakeARecordOffersInPlaceOfItsReset)
{
    resets.clear();
    wakes.clear();
    TimeSaverWakeList list;
    t_module* waking = record(&g.mono);
    waking->get_capability = offer_wake;
    t_module* without_slot = record(&g.mono);
    without_slot->get_capability = answer_without_slot;
    t_module* other_codes = record(&g.mono);
    other_codes->get_capability = answer_midi_only;
    for (t_module* r : {waking, without_slot, other_codes})
        list.add(r);
    for (int block = 0; block < 3; ++block)
        list.resetOne();
    EXPECT_EQ(wakes[waking], 1);
    EXPECT_EQ(resets[waking], 0);
    EXPECT_EQ(resets[without_slot], 1);
    EXPECT_EQ(resets[other_codes], 1);
    EXPECT_EQ(wakes.size(), 1u);
}

TEST_F(TimeSaverWakeListTest, KeepsToItsReservedRoom)
{
    TimeSaverWakeList list;
    std::vector<t_module> many(time_saver_wake_list_room + 5);
    for (t_module& r : many)
    {
        r.time_saver_group = &g.mono;
        list.add(&r);
    }
    EXPECT_EQ(list.size(), static_cast<size_t>(time_saver_wake_list_room));
    list.clear();
    EXPECT_EQ(list.size(), 0u);
}

TEST(TimeSaverAnalyzerCreator, IsInstalledOnce)
{
    const ModuleCreator before = installed_time_saver_analyzer_creator();
    ModuleCreator creator = [](const char*) -> t_module* { return nullptr; };
    install_time_saver_analyzer_creator(creator);
    EXPECT_EQ(installed_time_saver_analyzer_creator(), creator);
    install_time_saver_analyzer_creator(before);
}
