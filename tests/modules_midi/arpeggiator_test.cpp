/*
 * Plays keys into a polyphonic keyboard with its arpeggiator switched on and checks, sample by
 * sample, when gates open and close and which pitches they carry. The fixture sets parameters,
 * renders a short first block, and then each test queues notes and renders on. The captured gate
 * and pitch outputs are reduced to a time-ordered list of onsets, or read directly for one voice.
 * Expected frames count from the start of the capture, so they include that first block, and note
 * frames count from the start of the next block rendered.
 */
#include "modules/midi/arpeggiator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "polyvkey_fixture.h"

namespace
{

enum ArpParameter
{
    // Step n has the id arp_first_step + n, and setting it to 0 makes that step a rest.
    arp_first_step = 120,
    arp_active = 136,
    // Holds the index of the last step, not a count: 3 gives a pattern of four steps.
    arp_length = 137,
    arp_octave_range = 138,
    arp_note_order = 140,
    arp_sync = 141,
    arp_rate = 142,
    arp_latch = 143,
};

// The rate's top position: 50 steps per second, a step every 882 samples at 44100 Hz.
constexpr int fast_rate = 127;
constexpr long fast_step = 882;
// Steps and rests only change where the arpeggiator is first given keys; the keyboard starts here.
constexpr long start = 64;

struct Onset
{
    long frame;
    int key;
    bool operator==(const Onset& other) const { return frame == other.frame && key == other.key; }
};

class ArpeggiatorTest : public KeyboardTest
{
protected:
    // A free-running arpeggiator on a four-voice keyboard, switched on in a first block of 64 frames; at
    // its default rate of 5 steps a second unless fast.
    void buildArpeggiator(bool fast = true)
    {
        build(0.1667f, 4);
        setParameter(arp_active, 1);
        setParameter(arp_sync, 0);
        if (fast)
            setParameter(arp_rate, fast_rate);
        run(static_cast<int>(start));
    }

    // Renders in blocks of at most 1024 frames, the last one shorter: 9000 becomes eight of 1024
    // and one of 808. Notes queued beforehand belong to the first block, so their frames must lie
    // inside it.
    void runFor(long frames)
    {
        for (; frames > 0; frames -= 1024)
            run(static_cast<int>(std::min(frames, 1024L)));
    }

    // Every gate that opens, with the key its pitch plays, in time order.
    std::vector<Onset> onsets() const
    {
        std::vector<Onset> found;
        for (int voice = 0; voice < voiceCount; ++voice)
        {
            const std::vector<float>& gates = captured(voice, gate);
            // An onset is a crossing of 0.1 from below; a gate already open at frame 0 counts too.
            // Pitch is read at that same frame, at 1 V per octave from key 60, so 1.0 gives 72.
            for (size_t i = 0; i < gates.size(); ++i)
                if (gates[i] > 0.1f && (i == 0 || gates[i - 1] <= 0.1f))
                    found.push_back(Onset{static_cast<long>(i),
                                          static_cast<int>(std::lround(at(voice, pitch, i) * 12.0f)) + 60});
        }
        // Voices are scanned one after another, so the list must be sorted by time. Breaking ties
        // by key makes chord expectations independent of which voice took which key.
        std::sort(found.begin(), found.end(),
                  [](const Onset& a, const Onset& b)
                  { return a.frame != b.frame ? a.frame < b.frame : a.key < b.key; });
        return found;
    }

    // Returns fewer than count keys when fewer onsets were captured, so a comparison with the full
    // list then fails on size.
    std::vector<int> playedKeys(size_t count) const
    {
        std::vector<int> keys;
        for (const Onset& onset : onsets())
            if (keys.size() < count)
                keys.push_back(onset.key);
        return keys;
    }

    // Whether any voice's gate is open in [from, to).
    bool anyGateOpen(long from, long to) const
    {
        for (int voice = 0; voice < voiceCount; ++voice)
            for (long i = from; i < to; ++i)
                if (at(voice, gate, static_cast<size_t>(i)) > 0.1f)
                    return true;
        return false;
    }
};

TEST_F(ArpeggiatorTest, FreeRunningAtFiveStepsASecondStepsEvery8820SamplesFrom19SamplesAfterTheKey)
{
    buildArpeggiator(false);
    noteOn(0, 60);
    runFor(9000);
    // The gate opens 16 samples after each step's note-on and closes two ticks (73.5 samples) before the
    // next step.
    EXPECT_EQ(gateRise(0), start + 19 + 16);
    // The second step falls at start + 19 + 8820 = start + 8839, and 73.5 samples before that is
    // start + 8765.5.
    EXPECT_EQ(gateFall(0, start + 19 + 16), start + 8765);
    EXPECT_EQ(gateRise(0, start + 8765), start + 19 + 8820 + 16);
    // The third onset would come at start + 17675, well past the 9000 frames rendered.
    EXPECT_EQ(onsets().size(), 2u);
}

// The number of played keys also sets how long the test renders, one fast step for each.
struct OrderCase
{
    int order;
    std::vector<int> held;
    std::vector<int> played;
};

class NoteOrderTest : public ArpeggiatorTest, public ::testing::WithParamInterface<OrderCase>
{
};

TEST_P(NoteOrderTest, PlaysTheHeldKeysInOrder)
{
    buildArpeggiator();
    setParameter(arp_length, 3);
    setParameter(arp_note_order, GetParam().order);
    for (int key : GetParam().held)
        noteOn(0, key);
    // Onset k comes at 18 + 882k after start, so n steps of rendering hold exactly n onsets.
    runFor(static_cast<long>(GetParam().played.size()) * fast_step);
    EXPECT_EQ(playedKeys(GetParam().played.size()), GetParam().played);
    const std::vector<Onset> all = onsets();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front().frame, start + 2 + 16);
    for (size_t k = 1; k < all.size(); ++k)
        EXPECT_EQ(all[k].frame - all[k - 1].frame, fast_step) << k;
}

// Orders 2 and 3 both go up and then down; 2 plays the end keys once at each turn, 3 plays them
// twice. Four held keys are played in full with the length at 3, and a single key simply repeats.
INSTANTIATE_TEST_SUITE_P(Orders, NoteOrderTest,
                         ::testing::Values(OrderCase{0, {60, 64, 67}, {60, 64, 67, 60, 64}},
                                           OrderCase{1, {60, 64, 67}, {67, 64, 60, 67, 64}},
                                           OrderCase{2, {60, 64, 67}, {60, 64, 67, 64, 60, 64, 67}},
                                           OrderCase{3, {60, 64, 67}, {60, 64, 67, 67, 64, 60, 60, 64}},
                                           OrderCase{1, {60, 61, 62, 63}, {63, 62, 61, 60, 63}},
                                           OrderCase{2, {60}, {60, 60, 60}}));

TEST_F(ArpeggiatorTest, OctaveRangeRepeatsTheHeldKeysAnOctaveUp)
{
    buildArpeggiator();
    setParameter(arp_octave_range, 1);
    noteOn(0, 60);
    runFor(4 * fast_step);
    EXPECT_EQ(playedKeys(4), (std::vector<int>{60, 72, 60, 72}));
}

TEST_F(ArpeggiatorTest, ARestStepPlaysNothingAfterThePreviousNoteEnds)
{
    buildArpeggiator();
    setParameter(arp_length, 3);
    setParameter(arp_first_step + 1, 0);
    for (int key : {60, 64, 67})
        noteOn(0, key);
    runFor(7 * fast_step);
    // With four steps in the pattern, the rest at index 1 returns at step 5, so steps 0, 2, 3, 4
    // and 6 sound. A rest does not use up a key: 64 still follows 60.
    const std::vector<Onset> expected = {{start + 2 + 16, 60},
                                         {start + 2 + 2 * fast_step + 16, 64},
                                         {start + 2 + 3 * fast_step + 16, 67},
                                         {start + 2 + 4 * fast_step + 16, 60},
                                         {start + 2 + 6 * fast_step + 16, 64}};
    EXPECT_EQ(onsets(), expected);
    // The first note ends two ticks before the rest step; nothing sounds until the step after it.
    EXPECT_EQ(gateFall(0, start + 18), start + 877);
    EXPECT_FALSE(anyGateOpen(start + 877, start + 2 + 2 * fast_step + 16));
}

TEST_F(ArpeggiatorTest, ChordOrderPlaysAllKeysTogetherAndAKeyPressedMidStepJoinsAtOnce)
{
    buildArpeggiator();
    setParameter(arp_note_order, 4);
    for (int key : {60, 64, 67})
        noteOn(0, key);
    noteOn(300, 72);
    runFor(2 * fast_step);
    // Key 72 opens at 300 + 16, without waiting for a step, and joins the others at the next one,
    // 2 + 882 + 16 = 900. The four keys use all four voices.
    const std::vector<Onset> expected = {{start + 18, 60},  {start + 18, 64},  {start + 18, 67},
                                         {start + 316, 72}, {start + 900, 60}, {start + 900, 64},
                                         {start + 900, 67}, {start + 900, 72}};
    EXPECT_EQ(onsets(), expected);
}

TEST_F(ArpeggiatorTest, LatchKeepsPlayingReleasedKeysAndANewKeyReplacesThemOnTheRunningClock)
{
    buildArpeggiator();
    setParameter(arp_latch, 1);
    noteOn(0, 60);
    noteOn(0, 64);
    noteOff(500, 60);
    noteOff(500, 64);
    runFor(2 * 1024);
    noteOn(100, 67);
    runFor(3 * 1024);
    // Both keys are released at 500, before the second step at 884, yet 64 and then 60 still play.
    // Key 67 arrives at 2048 + 100 = 2148 and waits for the step at 2 + 3 * 882 = 2648, so the
    // clock is not restarted.
    const std::vector<Onset> expected = {{start + 18, 60},
                                         {start + 18 + fast_step, 64},
                                         {start + 18 + 2 * fast_step, 60},
                                         {start + 18 + 3 * fast_step, 67},
                                         {start + 18 + 4 * fast_step, 67},
                                         {start + 18 + 5 * fast_step, 67}};
    EXPECT_EQ(onsets(), expected);
}

TEST_F(ArpeggiatorTest, SyncedStepsCountRisingEdgesOfTheSyncInput)
{
    build(0.1667f, 4);
    std::vector<float> pulses(4096);
    // The pulse rises at each multiple of 10, and 4096 samples outlast the 1088 rendered. The key
    // lands at 64 + 3 = 67, so the next edge is at 70.
    for (size_t i = 0; i < pulses.size(); ++i)
        pulses[i] = i % 10 < 5 ? 1.0f : 0.0f;
    feedSync(pulses);
    setParameter(arp_active, 1);
    setParameter(arp_sync, 23); // an eighth: half a beat, 30 edges
    run(static_cast<int>(start));
    noteOn(3, 60);
    run(1024);
    // Edges every 10 samples: the first step at the first edge after the key, then every 300 samples; each
    // note ends 28 edges after its step.
    EXPECT_EQ(gateRise(0), 70 + 16);
    EXPECT_EQ(gateFall(0, 86), 70 + 280);
    EXPECT_EQ(gateRise(0, 350), 370 + 16);
    EXPECT_EQ(gateFall(0, 386), 370 + 280);
}

TEST_F(ArpeggiatorTest, ADivisionBeyondTheTableUsesTheLastDivision)
{
    build(0.1667f, 4);
    std::vector<float> pulses(4096);
    for (size_t i = 0; i < pulses.size(); ++i)
        pulses[i] = i % 10 < 5 ? 1.0f : 0.0f;
    feedSync(pulses);
    setParameter(arp_active, 1);
    synth->setDirectParameter(static_cast<int>(keyboard->id), arp_sync, 1000.0f);
    run(static_cast<int>(start));
    noteOn(3, 60);
    run(1024);
    // A third of a beat: 20 edges per step, notes of 18 edges.
    EXPECT_EQ(gateRise(0), 70 + 16);
    EXPECT_EQ(gateFall(0, 86), 70 + 180);
    // The second step comes 20 edges after the first, at 70 + 200 = 270; the search starts at 250,
    // where the first note ended.
    EXPECT_EQ(gateRise(0, 250), 270 + 16);
}

TEST_F(ArpeggiatorTest, SwitchingTheArpeggiatorOffReturnsToPlainKeys)
{
    buildArpeggiator();
    noteOn(0, 60);
    run(512);
    setParameter(arp_active, 0);
    run(64);
    noteOn(10, 67);
    run(64);
    const std::vector<Onset> all = onsets();
    ASSERT_EQ(all.size(), 2u);
    // Key 67 opens 16 samples after its own note-on at frame 10. The arpeggiator's next step would
    // have been at start + 884, beyond the end of rendering at start + 640.
    EXPECT_EQ(all.back(), (Onset{start + 512 + 64 + 26, 67}));
}

} // namespace
