/*
 * Checks how the polyphony manager spreads one MIDI stream over its per-voice MIDI outputs. Events
 * are queued on the player module ahead of `run`, stamped on the running frame count, and the
 * recorder keeps what leaves each output with its frame. `buildManager` first runs a one-frame
 * block so that the settings are in force, which is why `on` and `off` add 1 to their frames.
 * Tests then ask `voiceOf` where a note went or compare an output's whole event list.
 */
#include <gtest/gtest.h>

#include "modular/records/class_module_bridge.h"
#include "module_graph_fixture.h"
#include "modules/midi/polyphony_manager.h"

class PolyphonyManagerTest : public ModuleGraphTest
{
protected:
    // The number of outputs wired to the recorder, whatever the polyphony, so outputs beyond the
    // polyphony can be checked for silence.
    static constexpr int recorded = 4;

    void buildManager(int polyphony, int allocation)
    {
        build(create_class_module<MidiPolyphonyManagerModule>, "", recorded, true, true);
        setDirect(1, static_cast<float>(polyphony));
        setDirect(2, static_cast<float>(allocation));
        run(1); // takes the settings; the flush finds nothing to stop
    }
    // Frames count from after the settings block.
    void on(uint32_t frame, int note, int velocity = 100) { play(frame + 1, 0x90, note, velocity); }
    void off(uint32_t frame, int note) { play(frame + 1, 0x80, note, 0); }

    // The voice whose output carries the n-th note-on (0-based) of the note.
    int voiceOf(int note, int nth = 0) const
    {
        std::vector<std::pair<uint32_t, int>> starts;
        for (int v = 0; v < recorded; ++v)
            for (const TimedEvent& e : events(v + 1))
                if ((e.status & 0xF0) == 0x90 && e.data1 == note && e.data2 > 0)
                    starts.push_back({e.frame, v});
        // Pairs sort by frame first, which puts note-ons from different outputs into playing
        // order; with fewer than `nth` + 1 of them the result is -1.
        std::sort(starts.begin(), starts.end());
        return nth < static_cast<int>(starts.size()) ? starts[nth].second : -1;
    }
};

TEST_F(PolyphonyManagerTest, RoundRobinWalksTheVoices)
{
    buildManager(4, MidiPolyphonyManagerModule::round_robin);
    on(0, 60);
    off(10, 60);
    on(20, 62);
    off(30, 62);
    on(40, 64);
    off(50, 64);
    on(60, 65);
    on(70, 67);
    run(256);
    EXPECT_EQ(voiceOf(60), 0);
    EXPECT_EQ(voiceOf(62), 1);
    EXPECT_EQ(voiceOf(64), 2);
    EXPECT_EQ(voiceOf(65), 3);
    // Voice 3 still holds 65, and the walk wraps round to voice 0, free since note 60 ended.
    EXPECT_EQ(voiceOf(67), 0);
}

TEST_F(PolyphonyManagerTest, SmartReturnsANoteToItsVoice)
{
    buildManager(4, MidiPolyphonyManagerModule::smart);
    on(0, 60);
    off(10, 60);
    on(20, 62);
    on(30, 60);
    run(256);
    EXPECT_EQ(voiceOf(60, 0), 0);
    EXPECT_EQ(voiceOf(62), 1);
    // Voices 2 and 3 have never played, yet the note goes back to the voice that had it before.
    EXPECT_EQ(voiceOf(60, 1), 0);
}

TEST_F(PolyphonyManagerTest, GlitchAvoiderAlternatesARepeatedNote)
{
    buildManager(4, MidiPolyphonyManagerModule::glitch_avoider);
    on(0, 60);
    off(10, 60);
    on(20, 60);
    off(30, 60);
    on(40, 60);
    run(256);
    EXPECT_EQ(voiceOf(60, 0), 0);
    EXPECT_EQ(voiceOf(60, 1), 1);
    // The third repeat returns to voice 0 rather than moving on to the unused voice 2.
    EXPECT_EQ(voiceOf(60, 2), 0);
}

TEST_F(PolyphonyManagerTest, StealingEndsTheVoiceFirst)
{
    buildManager(2, MidiPolyphonyManagerModule::smart);
    on(0, 60, 90);
    on(10, 62, 91);
    on(20, 64, 92);
    run(256);
    // Voice 0 started longest ago.
    EXPECT_EQ(events(1), (std::vector<TimedEvent>{
                             {1, 0x90, 60, 90, 0, 0}, {21, 0x80, 60, 0, 0, 0}, {22, 0x90, 64, 92, 0, 0}}));
}

TEST_F(PolyphonyManagerTest, ReleasesAndOtherMessages)
{
    buildManager(3, MidiPolyphonyManagerModule::smart);
    on(0, 60);
    on(0, 62);
    // `play` takes the running count as it is, so this 6 is five frames after the notes sent with
    // `on(0, ...)`.
    play(6, 0x90, 60, 0);  // note-on with velocity 0
    play(6, 0x80, 62, 0);  // note-off with velocity 0
    play(8, 0xB0, 7, 99);  // a controller on channel 1: every voice
    play(9, 0x91, 70, 99); // channel 2: nowhere
    play(9, 0xF8, 0, 0);   // a system message: nowhere
    run(64);
    for (int v = 0; v < 3; ++v)
    {
        const std::vector<TimedEvent>& out = events(v + 1);
        ASSERT_FALSE(out.empty());
        // The controller is the last event even on voice 2, which got no note, so neither later
        // message came out.
        EXPECT_EQ(out.back(), (TimedEvent{8, 0xB0, 7, 99, 0, 0})) << v;
    }
    // Both kinds of release leave as a note-off with velocity 64 in place of 0.
    EXPECT_EQ(events(1)[1], (TimedEvent{6, 0x80, 60, 64, 0, 0}));
    EXPECT_EQ(events(2)[1], (TimedEvent{6, 0x80, 62, 64, 0, 0}));
    EXPECT_TRUE(events(4).empty());
}

TEST_F(PolyphonyManagerTest, OneVoiceIsALastNoteKeyboard)
{
    buildManager(1, MidiPolyphonyManagerModule::smart);
    on(0, 60, 50);
    on(10, 64, 70);
    off(20, 64);
    run(64);
    // Releasing 64 brings back the held 60 on the same frame, without the one-frame wait seen at
    // frame 12, and with velocity 70 from the latest key rather than its own 50.
    EXPECT_EQ(events(1), (std::vector<TimedEvent>{{1, 0x90, 60, 50, 0, 0},
                                                  {11, 0x80, 60, 64, 0, 0},
                                                  {12, 0x90, 64, 70, 0, 0},
                                                  {21, 0x80, 64, 64, 0, 0},
                                                  {21, 0x90, 60, 70, 0, 0}}));
}

TEST_F(PolyphonyManagerTest, ChangingThePolyphonyStopsEveryVoice)
{
    buildManager(4, MidiPolyphonyManagerModule::smart);
    on(0, 60);
    on(0, 64);
    run(64);
    setDirect(1, 3.0f);
    run(64);
    // The settings block and the 64 frames after it make 65, so the note-offs fall on the first
    // frame of the block that takes the new polyphony.
    EXPECT_EQ(events(1).back(), (TimedEvent{65, 0x80, 60, 64, 0, 0}));
    EXPECT_EQ(events(2).back(), (TimedEvent{65, 0x80, 64, 64, 0, 0}));
}
