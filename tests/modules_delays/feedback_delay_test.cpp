// The mono echo: its lengths from times and from the host's tempo, the echo memory, and its texts.
#include "modular/dsp/tempo_sync.h"
#include "modular/graph/sync_input_port.h"
#include "modules/delays/feedback_delay.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <vector>

namespace
{
// Drives the mono echo through its record interface. A test makes a module from a creation line,
// moves settings by numbered positions, then sends one impulse through and reads the echo's length
// from the frame where it returns. Position 3 switches the echo on, so tests that expect returns
// set it first; the synced tests also hand over a tempo source before they set position 4.
// Settings are read back through answer and, where reports matter, through the sink.
const float rate = 44100.0f;

// The frames after frame 0 where the output holds a nonzero echo, with its level.
std::vector<std::pair<int, float>> echoes(const std::vector<float>& heard)
{
    // Frame 0 carries the dry impulse, so the search starts at 1. The threshold keeps residue such
    // as the denormal guard's 1e-22 from counting as an echo.
    std::vector<std::pair<int, float>> found;
    for (size_t i = 1; i < heard.size(); ++i)
        if (std::fabs(heard[i]) > 1e-6f)
            found.emplace_back(static_cast<int>(i), heard[i]);
    return found;
}

std::vector<float> impulse_response(const RecordModule& delay, int frames)
{
    delay.fill(1, 0.0f);
    delay.in(1)[0] = 1.0f;
    std::vector<float> heard = delay.run(1, delay.block());
    // The input buffer keeps its contents from block to block, so without this wipe the impulse
    // would repeat in each later block. The two runs are joined, so an index in the result is the
    // distance from the impulse; frames must be more than one block.
    delay.fill(1, 0.0f);
    const std::vector<float> rest = delay.run(1, frames - delay.block());
    heard.insert(heard.end(), rest.begin(), rest.end());
    return heard;
}

int answer(const RecordModule& delay, int id)
{
    t_message message{};
    EXPECT_TRUE(delay.get(id, message));
    return message.value.integer;
}

void hand_sync_source(const RecordModule& delay, CSyncInputPort* port)
{
    EXPECT_EQ(delay.record()->get_capability(delay.record(), host_sync), 1);
    EXPECT_EQ(delay.record()->set_capability(delay.record(), host_sync, port), 1);
}
} // namespace

TEST(FeedbackDelay, NewRecordPassesItsInputUntilTheEchoIsOn)
{
    RecordModule delay(create_feedback_delay, "44100 1024 0.25 0.5 d");
    ASSERT_TRUE(delay.made());
    // At 11026 frames a return, 30000 frames would show two echoes if the echo were on from the
    // start.
    const std::vector<float> heard = impulse_response(delay, 30000);
    EXPECT_FLOAT_EQ(heard[0], 1.0f);
    EXPECT_TRUE(echoes(heard).empty());
}

TEST(FeedbackDelay, EchoReturnsAfterTheCreationTimeAtTheFeedbackLevel)
{
    RecordModule delay(create_feedback_delay, "44100 1024 0.25 0.5 d");
    delay.setPosition(3, 1);
    // 34000 frames hold the returns at 11026, 22052 and 33078; a fourth would come at 44104.
    const std::vector<std::pair<int, float>> found = echoes(impulse_response(delay, 34000));
    // int(0.25 * 44100 + 1) frames between returns, each at half the level before.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].first, 11026);
    EXPECT_EQ(found[1].first, 2 * 11026);
    EXPECT_EQ(found[2].first, 3 * 11026);
    EXPECT_NEAR(found[0].second, 0.5f, 1e-6f);
    EXPECT_NEAR(found[1].second, 0.25f, 1e-6f);
    EXPECT_NEAR(found[2].second, 0.125f, 1e-6f);
}

TEST(FeedbackDelay, MessagedTimeFollowsTheSquareLaw)
{
    RecordModule delay(create_feedback_delay, "44100 1024 1 0.5 d");
    delay.setPosition(3, 1);
    delay.setPosition(1, 64);
    EXPECT_EQ(answer(delay, 1), 64);
    // (64/128)^2 = 0.25 s: the read head stands int(0.25 * 44100) + 1 frames behind.
    const std::vector<std::pair<int, float>> found = echoes(impulse_response(delay, 12000));
    // The second return, at 22052, lies past the 12000 frames heard. The creation time of 1 s
    // would give no return at all here.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first, 11026);
    delay.setPosition(2, 64);
    EXPECT_EQ(answer(delay, 2), 64);
    delay.setPosition(1, 127);
    EXPECT_EQ(answer(delay, 1), 127);
}

TEST(FeedbackDelay, SyncedRatioHalvesUntilItFitsTheRing)
{
    RecordModule delay(create_feedback_delay, "44100 1024 0.25 0.5 d");
    QelSyncInputPort host;
    host.current.tempo = 120.0f;
    // The source comes before position 4, because switching sync on without one is refused.
    hand_sync_source(delay, &host);
    delay.exportRecord();
    delay.setPosition(3, 1);
    delay.setPosition(4, 1);
    EXPECT_EQ(answer(delay, 4), 1);
    delay.setPosition(1, 127); // ratio 24 beats
    // Dropping the earlier reports proves that the report under 5, checked below, is sent while
    // the impulse is being processed.
    delay.sink.clear();
    // 24 beats of 22050 samples do not fit; 12 and 6 neither; 3 beats are 66150 samples.
    const std::vector<std::pair<int, float>> found = echoes(impulse_response(delay, 67000));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first, 66150);
    EXPECT_EQ(answer(delay, 5), 14); // the table's entry 3
    ASSERT_FALSE(delay.sink.under(5).empty());
    EXPECT_EQ(delay.sink.under(5).back().integer, 14);
}

TEST(FeedbackDelay, HostTempoOfZeroOrBelowLeavesTheLengthAlone)
{
    RecordModule delay(create_feedback_delay, "44100 1024 0.25 0.5 d");
    QelSyncInputPort host;
    host.current.tempo = 120.0f;
    hand_sync_source(delay, &host);
    delay.setPosition(3, 1);
    delay.setPosition(4, 1);
    delay.setPosition(1, 60); // index 11: 1.5 beats, 33075 samples
    // A block's worth of frames at 120 beats per minute puts the 33075 samples in force before the
    // tempo goes bad.
    delay.run(1, 1024);
    for (float tempo : {0.0f, -30.0f, NAN})
    {
        // NaN compares false with everything, so a plain test for zero or below would let it
        // through. A second return of one round's impulse falls at 66150 - 34000 = 32150 of the
        // next, clear of the frame checked.
        host.current.tempo = tempo;
        // The impulse's own first echo; older echoes of the earlier rounds may still ring.
        const std::vector<float> heard = impulse_response(delay, 34000);
        EXPECT_NEAR(heard[33075], 0.5f, 1e-6f) << tempo;
    }
}

TEST(FeedbackDelay, SyncNeedsAnAvailableSource)
{
    RecordModule delay(create_feedback_delay, "44100 1024 0.25 0 d");
    delay.exportRecord();
    delay.setPosition(4, 1);
    // The refusal shows in the answer, and a report under 4 is still sent.
    EXPECT_EQ(answer(delay, 4), 0);
    EXPECT_FALSE(delay.sink.under(4).empty());
    CSyncInputPort unfed; // not driven by a host
    hand_sync_source(delay, &unfed);
    delay.setPosition(4, 1);
    EXPECT_EQ(answer(delay, 4), 0);
    QelSyncInputPort host;
    hand_sync_source(delay, &host);
    delay.setPosition(4, 1);
    EXPECT_EQ(answer(delay, 4), 1);
    delay.setPosition(4, 0);
    EXPECT_EQ(answer(delay, 4), 0);
}

TEST(FeedbackDelay, EchoOffClearsTheRingAsItGoes)
{
    // A feedback of 1 loses nothing per pass, so any 0.5 left in the ring would come back at full
    // level.
    RecordModule delay(create_feedback_delay, "44100 1024 0.5 1 d");
    delay.setPosition(3, 1);
    delay.fill(1, 0.5f);
    delay.run(1, 4096);
    delay.setPosition(3, 0);
    delay.fill(1, 0.0f);
    delay.run(1, 131072);
    delay.setPosition(3, 1);
    // Only the denormal guard's 1e-22 stays in the loop.
    for (float sample : delay.run(1, 40000))
        ASSERT_LT(std::fabs(sample), 1e-20f);
}

TEST(FeedbackDelay, TextsRoundTripAndLoadedValuesAreBounded)
{
    RecordModule delay(create_feedback_delay, "44100 1024 0.25 0.5 d");
    delay.setPosition(3, 1);
    EXPECT_EQ(delay.saved(""), "delay        0.25\nfeedback     0.5\non           1\nsync_on_off  0\n"
                               "sync_value   1\n");
    // The second module is created with another time and feedback, so equal texts can only come
    // from the load.
    EXPECT_EQ(saved_after_round_trip(delay, create_feedback_delay, "44100 1024 1 0 d"), delay.saved());
    // A loop gain above one and a time far beyond the ring are held to what the ring can take.
    delay.load("delay 1e30 feedback 40 sync_value -3 }");
    EXPECT_EQ(answer(delay, 2), 127);
    EXPECT_EQ(answer(delay, 5), nearest_sync_ratio_index(1.0f));
    delay.fill(1, 1.0f);
    for (float sample : delay.run(1, 300000))
        ASSERT_TRUE(std::isfinite(sample));
}

TEST(FeedbackDelay, RefusesMalformedCreationLines)
{
    // In turn: one number too few, a rate of zero, a time that is not a number, and an empty line.
    for (const char* line : {"44100 1024 0.25 d", "0 1024 0.25 0.5 d", "44100 1024 nan 0.5 d", ""})
        EXPECT_FALSE(RecordModule(create_feedback_delay, line).made()) << line;
}
