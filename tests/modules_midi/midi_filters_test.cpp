/*
 * Plays timed MIDI events into one module at a time and compares the whole list that comes out. An
 * expected event holds frame, status, two data bytes and two more values. The first of these marks
 * some events, for instance 1 on a note-off sent because the same key is struck again, and 2 on
 * one caused by all sound off. The note-offs that a module makes up itself have velocity 64.
 */
#include <gtest/gtest.h>

#include "modular/records/class_module_bridge.h"
#include "module_graph_fixture.h"
#include "modules/midi/midi_filters.h"

using Events = std::vector<TimedEvent>;

class MidiFilterTest : public ModuleGraphTest
{
protected:
    // The two flags go with being fed by play and being read by events. The input modules pass
    // false for the first, as their MIDI comes from the router.
    template <class C> void buildFilter() { build(create_class_module<C>, "", 1, true, true); }
    // The synth's MIDI, through the router, for the input modules.
    void dispatch(uint32_t frame, uint8_t status, uint8_t data1, uint8_t data2)
    {
        send(frame, status, data1, data2);
    }
};

TEST_F(MidiFilterTest, RawInputCopiesTheSynthsEvents)
{
    build(create_class_module<MidiRawInputModule>, "", 1, false, true);
    dispatch(3, 0x90, 60, 100);
    dispatch(9, 0xB2, 7, 1);
    run(32);
    EXPECT_EQ(events(1), (Events{{3, 0x90, 60, 100, 0, 0}, {9, 0xB2, 7, 1, 0, 0}}));
}

TEST_F(MidiFilterTest, PreparedInputEndsARepeatedNoteAndDropsStrayNoteOffs)
{
    build(create_class_module<MidiPreparedInput>, "", 1, false, true);
    dispatch(1, 0x90, 60, 100);
    dispatch(2, 0x90, 60, 90);
    dispatch(3, 0x80, 61, 0);
    dispatch(4, 0x80, 60, 0);
    run(16);
    // The second strike of key 60 first ends the sounding one in the same frame. The note-off for
    // 61 has no note to end and disappears.
    EXPECT_EQ(events(1), (Events{{1, 0x90, 60, 100, 0, 0},
                                 {2, 0x80, 60, 64, 1, 0},
                                 {2, 0x90, 60, 90, 0, 0},
                                 {4, 0x80, 60, 0, 0, 0}}));
}

TEST_F(MidiFilterTest, AllNotesOffEndsTheChannelsSoundingNotes)
{
    buildFilter<MidiAllNotesOff>();
    play(0, 0x91, 64, 100);
    play(0, 0x91, 60, 100);
    play(5, 0xB2, 123, 0); // channel 3: nothing sounds there
    play(6, 0xB1, 123, 0);
    run(16);
    // The note-offs come in key order, not in the order played, and before the message that caused
    // them.
    EXPECT_EQ(events(1), (Events{{0, 0x91, 64, 100, 0, 0},
                                 {0, 0x91, 60, 100, 0, 0},
                                 {5, 0xB2, 123, 0, 0, 0},
                                 {6, 0x81, 60, 64, 0, 0},
                                 {6, 0x81, 64, 64, 0, 0},
                                 {6, 0xB1, 123, 0, 0, 0}}));
}

TEST_F(MidiFilterTest, AllSoundOffMarksItsNoteOffsAndListensTo120)
{
    buildFilter<MidiAllSoundOff>();
    play(0, 0x90, 60, 100);
    play(4, 0xB0, 123, 0);
    play(5, 0xB0, 120, 0);
    // The sound has ended but the key is still down, so its real note-off passes. Key 61 was never
    // struck, so the next one is dropped.
    play(6, 0x80, 60, 0);
    play(7, 0x80, 61, 0);
    run(16);
    EXPECT_EQ(events(1), (Events{{0, 0x90, 60, 100, 0, 0},
                                 {4, 0xB0, 123, 0, 0, 0},
                                 {5, 0x80, 60, 64, 2, 0},
                                 {5, 0xB0, 120, 0, 0, 0},
                                 {6, 0x80, 60, 0, 0, 0}}));
}

TEST_F(MidiFilterTest, DamperPedalSustainsUntilRelease)
{
    buildFilter<MidiDamperPedal>();
    play(0, 0xB0, 64, 127);
    play(1, 0x90, 60, 100);
    play(2, 0x80, 60, 0);
    play(3, 0x90, 60, 80); // struck again while sustained
    play(4, 0x80, 60, 0);
    play(9, 0xB0, 64, 0);
    play(10, 0x80, 60, 0); // nothing is down any more
    run(16);
    // The pedal's own messages do not come out, and the note-off of frame 2 is held back until the
    // new strike at frame 3 needs it.
    EXPECT_EQ(events(1), (Events{{1, 0x90, 60, 100, 1, 0},
                                 {3, 0x80, 60, 64, 1, 0},
                                 {3, 0x90, 60, 80, 1, 0},
                                 {9, 0x80, 60, 64, 0, 0}}));
}

TEST_F(MidiFilterTest, ChannelSelectorKeepsOneChannelOnChannelOne)
{
    buildFilter<MidiChannelSelector>();
    // Choosing channel 2 sends an all notes off first; after that the events of this channel come
    // out renumbered to channel 1.
    setDirect(2, 2.0f);
    play(1, 0x90, 60, 100);
    play(2, 0x91, 62, 100);
    play(3, 0xE1, 0, 64);
    run(16);
    EXPECT_EQ(events(1), (Events{{0, 0xB0, 123, 0, 2, 0}, {2, 0x90, 62, 100, 0, 0}, {3, 0xE0, 0, 64, 0, 0}}));
}

TEST_F(MidiFilterTest, ChannelSelectorCountsTheSameNoteFromEveryChannel)
{
    buildFilter<MidiChannelSelector>();
    play(1, 0x90, 60, 100);
    play(2, 0x93, 60, 90);
    // Channel 4 still holds key 60, so this note-off is swallowed and the one at frame 4 ends the
    // note.
    play(3, 0x80, 60, 0);
    play(4, 0x83, 60, 0);
    run(16);
    EXPECT_EQ(events(1), (Events{{1, 0x90, 60, 100, 0, 0},
                                 {2, 0x80, 60, 64, 1, 0},
                                 {2, 0x90, 60, 90, 1, 0},
                                 {4, 0x80, 60, 0, 0, 0}}));
}

TEST_F(MidiFilterTest, RawToCleanFiltersTheChannelAndHandlesThePedal)
{
    buildFilter<MidiRawToCleanModule>();
    setDirect(1, 2.0f);     // MIDI channel 2 only
    play(1, 0x90, 60, 100); // channel 1: dropped
    play(2, 0x91, 62, 100);
    play(3, 0xB1, 64, 127);
    play(4, 0x81, 62, 0);  // sustained
    play(5, 0xB1, 123, 0); // the pedal is down: keys only
    play(6, 0xB1, 7, 5);
    play(8, 0xB1, 64, 0); // the sustained note ends here
    run(16);
    EXPECT_EQ(events(1), (Events{{2, 0x90, 62, 100, 0, 0}, {6, 0xB0, 7, 5, 0, 0}, {8, 0x80, 62, 64, 0, 0}}));
}

TEST_F(MidiFilterTest, RawToCleanEndsEverythingOnAChannelChange)
{
    buildFilter<MidiRawToCleanModule>();
    play(1, 0x90, 60, 100);
    play(2, 0x95, 61, 100);
    run(16);
    // The change takes effect at the start of the next block, frame 16, and ends the notes of both
    // channels.
    setDirect(1, 3.0f);
    run(16);
    EXPECT_EQ(events(1), (Events{{1, 0x90, 60, 100, 0, 0},
                                 {2, 0x90, 61, 100, 0, 0},
                                 {16, 0x80, 60, 64, 0, 0},
                                 {16, 0x80, 61, 64, 0, 0}}));
}
