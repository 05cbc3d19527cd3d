#include "scripting/controller/waiting_midi.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "realtime_probe.h"

namespace
{
MidiEvent note(uint32_t offset, uint8_t key, int32_t published)
{
    return MidiEvent{offset, 0x90, key, 100, 0, published};
}

MidiEventBuffer chunkOf(std::initializer_list<MidiEvent> list)
{
    MidiEventBuffer buffer;
    for (const MidiEvent& event : list)
        buffer.insertEvent(event);
    return buffer;
}

// "offset:key" of the events the DSP gets in a chunk of `frames`.
std::vector<std::string> played(const MidiEventBuffer& midi, uint32_t frames)
{
    std::vector<std::string> texts;
    for (size_t i = 0; i < midi.count() && midi.at(i).offset < frames; ++i)
        texts.push_back(std::to_string(midi.at(i).offset) + ":" + std::to_string(midi.at(i).data1));
    return texts;
}

using Played = std::vector<std::string>;
} // namespace

// Held events keep their spacing while nothing newer comes; a newer event draws the held ones due after it
// forward to it, and an event scheduled for later than the held span keeps its time.
TEST(WaitingMidi, NewerEventsFollowTheHeldOnesAndScheduledOnesKeepTheirTime)
{
    auto waiting = std::make_unique<WaitingMidi>();
    const MidiEventBuffer first = chunkOf({note(10, 1, 0), note(50, 2, 1)});
    EXPECT_EQ(waiting->holdingOrigin(), 0u);
    waiting->holdChunk(&first, 64);
    // Injected while holding the second chunk: due 30 frames into it, and far beyond the held span.
    EXPECT_EQ(waiting->holdingOrigin(), 64u);
    waiting->admit(64 + 30);
    waiting->add(note(64 + 30, 3, 2));
    waiting->add(note(600, 9, 3));
    waiting->holdChunk(nullptr, 64);
    waiting->release();

    // On the timeline from the first held event: 0, 40, 84, and the scheduled one at 590.
    const MidiEventBuffer newer = chunkOf({note(20, 4, 4)});
    EXPECT_EQ(played(waiting->chunkMidi(&newer, 64), 64), (Played{"0:1", "20:2", "20:3", "20:4"}));
    waiting->consume(64);
    ASSERT_EQ(waiting->count(), 1u);
    EXPECT_EQ(waiting->at(0).offset, 590u - 64u);
    // The scheduled event is not held: a newer event before it does not move it.
    const MidiEventBuffer again = chunkOf({note(5, 5, 5)});
    EXPECT_EQ(played(waiting->chunkMidi(&again, 64), 64), (Played{"5:5"}));
    waiting->consume(64);
    EXPECT_EQ(waiting->at(0).offset, 590u - 128u);
}

// More events due in one chunk than the DSP takes at once start the following chunks, in order, ahead of the
// host's newer events.
TEST(WaitingMidi, AFloodPlaysOverSeveralChunksInOrder)
{
    auto waiting = std::make_unique<WaitingMidi>();
    const uint32_t flood = 2500;
    waiting->holdingOrigin();
    for (uint32_t k = 0; k < flood; ++k)
        waiting->add(note(k / 64, static_cast<uint8_t>(k % 128), static_cast<int32_t>(k)));
    waiting->holdChunk(nullptr, 64);
    waiting->release();

    int32_t next = 0;
    size_t perChunk[3] = {};
    for (int chunk = 0; chunk < 3; ++chunk)
    {
        const MidiEventBuffer host = chunkOf({note(1, 127, static_cast<int32_t>(flood) + chunk)});
        const MidiEventBuffer& midi = waiting->chunkMidi(&host, 256);
        for (size_t i = 0; i < midi.count() && midi.at(i).offset < 256; ++i, ++perChunk[chunk])
            EXPECT_EQ(midi.at(i).extra, next++) << "chunk " << chunk << ", event " << i;
        waiting->consume(256);
    }
    // 1024, then 1024, then the flood's last 452 and the three host events.
    EXPECT_EQ(perChunk[0], WaitingMidi::releaseLimit);
    EXPECT_EQ(perChunk[1], WaitingMidi::releaseLimit);
    EXPECT_EQ(perChunk[2], flood - 2 * WaitingMidi::releaseLimit + 3);
    EXPECT_EQ(waiting->count(), 0u);
}

// The whole room is made up front: filling it allocates nothing, and what lies beyond it is dropped.
TEST(WaitingMidi, HoldsItsCapacityWithoutAllocatingAndDropsBeyond)
{
    auto waiting = std::make_unique<WaitingMidi>();
    RealtimeProbe probe;
    probe.start();
    for (size_t k = 0; k < WaitingMidi::capacity + 10; ++k)
        waiting->add(note(static_cast<uint32_t>(k / 64), 60, static_cast<int32_t>(k)));
    probe.stop();
    EXPECT_EQ(waiting->count(), WaitingMidi::capacity);
    EXPECT_EQ(waiting->at(WaitingMidi::capacity - 1).extra, static_cast<int32_t>(WaitingMidi::capacity - 1));
    if (RealtimeProbe::countsAllocations())
    {
        EXPECT_EQ(probe.allocations(), 0u);
    }
}

// Offsets scaled down to a lower rate may meet the end of the held span; the held events must stay held, so
// that a newer event still follows them rather than coming first.
TEST(WaitingMidi, HeldEventsRetimedToAnotherRateStayAheadOfNewerOnes)
{
    auto waiting = std::make_unique<WaitingMidi>();
    waiting->holdingOrigin();
    const MidiEventBuffer held = chunkOf({note(0, 1, 0), note(63, 2, 1)});
    waiting->holdChunk(&held, 64);
    waiting->retime(96000.0f, 32000.0f);
    waiting->release();

    // At a third of the rate the span is 21 1/3 frames and the last held event 21 frames in.
    const MidiEventBuffer newer = chunkOf({note(5, 3, 2)});
    EXPECT_EQ(played(waiting->chunkMidi(&newer, 64), 64), (Played{"0:1", "5:2", "5:3"}));
}

namespace
{
MidiEvent message(uint32_t offset, uint8_t status, uint8_t data1, uint8_t data2, int32_t published)
{
    return MidiEvent{offset, status, data1, data2, 0, published};
}

// The order in which the DSP is given the events of a chunk of `frames`, as their `extra`, with their
// offsets.
std::vector<std::string> publishedOrder(const MidiEventBuffer& midi, uint32_t frames)
{
    std::vector<std::string> texts;
    for (size_t i = 0; i < midi.count() && midi.at(i).offset < frames; ++i)
        texts.push_back(std::to_string(midi.at(i).offset) + ":#" + std::to_string(midi.at(i).extra));
    return texts;
}
} // namespace

// A reset drops the note-ons and the system's own events held for the state it replaces, whether they are
// held still or were released and wait for their frame: the controllers, the bend, the pressure and the
// note-offs held with them play on after it, in their order and spacing, ahead of newer events, and an event
// scheduled past the held span keeps its time. Held still, they play from the first one kept; released, the
// timeline already starts at the first one held, a note-on dropped since.
TEST(WaitingMidi, AResetDropsTheHeldNoteOnsAndKeepsTheControllers)
{
    struct Case
    {
        bool released;
        Played order;
        uint32_t scheduled;
    };
    const Case cases[] = {
        {false, {"0:#1", "10:#3", "12:#4", "12:#5", "12:#7"}, 600 - 10 - 64},
        {true, {"5:#1", "12:#3", "12:#4", "12:#5", "12:#7"}, 600 - 5 - 64},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.released ? "released, waiting for their frames" : "held");
        auto waiting = std::make_unique<WaitingMidi>();
        const MidiEventBuffer first = chunkOf({note(5, 60, 0), message(10, 0xE0, 56, 87, 1), note(15, 64, 2),
                                               message(20, 0xB0, 1, 90, 3), message(25, 0xF0, 0x81, 2, 8),
                                               message(30, 0x80, 50, 0, 4), message(40, 0xD0, 70, 0, 5)});
        waiting->holdingOrigin();
        waiting->add(note(600, 72, 6));
        waiting->holdChunk(&first, 64);
        if (c.released)
            waiting->release();
        waiting->dropHeld();
        waiting->release();
        // A newer event at 12 draws the held ones after it forward.
        const MidiEventBuffer newer = chunkOf({note(12, 67, 7)});
        EXPECT_EQ(publishedOrder(waiting->chunkMidi(&newer, 64), 64), c.order);
        waiting->consume(64);
        ASSERT_EQ(waiting->count(), 1u);
        EXPECT_EQ(waiting->at(0).extra, 6);
        EXPECT_EQ(waiting->at(0).offset, c.scheduled);
    }
}
