/*
 * Exercises a ring that carries packed MIDI messages with due times into a list of waiting events.
 * An entry is staged, then published, and a drain turns its due time into a frame offset from the
 * time and sample rate it is given. The tests also cover times that make no sense, refusal when
 * the ring or the list is full, and a skip that discards what came before it.
 */
#include "scripting/controller/injected_midi_ring.h"

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "scripting/controller/waiting_midi.h"

namespace
{
class InjectedMidi : public ::testing::Test
{
protected:
    // Queues one message as a batch of its own. The index given to stage counts from the first
    // unpublished entry, which is why it is 0 on every call. False means the ring was full and
    // nothing was staged.
    bool push(uint32_t word, double time, int32_t extra = 0)
    {
        if (!ring->hasRoom(1))
            return false;
        ring->stage(0, word, extra, time);
        ring->publish(1);
        return true;
    }

    std::unique_ptr<InjectedMidiRing> ring = std::make_unique<InjectedMidiRing>();
    WaitingMidi pending;
};
} // namespace

TEST_F(InjectedMidi, PacksStatusAndDataBytesModulo256)
{
    EXPECT_EQ(InjectedMidiRing::packMessage(0x90, 60, 100), 0x90u + 60 * 256 + 100 * 65536);
    // Each argument is cut to its low byte: 0x190 gives 0x90, 316 gives 60 and 0xffffffff gives
    // 255, so no field spills into the next.
    EXPECT_EQ(InjectedMidiRing::packMessage(0x190, 256 + 60, 0xffffffff), 0x90u + 60 * 256 + 255 * 65536);
}

TEST_F(InjectedMidi, EntriesBecomeEventsAtTheFrameOfTheirDueTime)
{
    // Due a second before the drain's start at 10.0, so it is late and lands on frame 0. The next
    // one is half a second ahead: 0.5 * 44100 = 22050.
    push(InjectedMidiRing::packMessage(0x90, 60, 100), 9.0, 7);
    push(InjectedMidiRing::packMessage(0x80, 60, 0), 10.5);
    ring->drain(10.0, 44100.0f, pending);
    ASSERT_EQ(pending.count(), 2u);
    EXPECT_EQ(pending.at(0).offset, 0u);
    EXPECT_EQ(pending.at(0).extra, 7);
    EXPECT_EQ(pending.at(1).offset, 22050u);
    EXPECT_EQ(pending.at(1).status, 0x80);
}

TEST_F(InjectedMidi, StagedEntriesAreUnseenUntilPublished)
{
    ring->stage(0, InjectedMidiRing::packMessage(0x90, 1, 1), 0, 0.0);
    ring->drain(0.0, 44100.0f, pending);
    EXPECT_EQ(pending.count(), 0u);
    ring->publish(1);
    ring->drain(0.0, 44100.0f, pending);
    EXPECT_EQ(pending.count(), 1u);
}

TEST_F(InjectedMidi, FarFutureAndNonsenseTimesAreHeldToASaneOffset)
{
    push(InjectedMidiRing::packMessage(0x90, 1, 1), 1e300);
    push(InjectedMidiRing::packMessage(0x90, 2, 1), INFINITY);
    push(InjectedMidiRing::packMessage(0x90, 3, 1), NAN);
    ring->drain(0.0, 48000.0f, pending);
    ASSERT_EQ(pending.count(), 3u);
    // NaN counts as due at once, so the message pushed last comes first; the two far ones are
    // capped at the longest delay and sort behind it.
    EXPECT_EQ(pending.at(0).data1, 3);
    EXPECT_EQ(pending.at(0).offset, 0u);
    const uint32_t hour = static_cast<uint32_t>(InjectedMidiRing::longestDelaySeconds * 48000.0);
    EXPECT_EQ(pending.at(1).offset, hour);
    EXPECT_EQ(pending.at(2).offset, hour);
}

TEST_F(InjectedMidi, AFullRingRefusesInsteadOfOverwritingUnreadEntries)
{
    uint32_t accepted = 0;
    while (push(InjectedMidiRing::packMessage(0x90, accepted % 128, 1), 0.0))
        ++accepted;
    // Ordinary messages stop two places short of the capacity, and a skip can still be queued
    // after them, as a later test shows.
    EXPECT_EQ(accepted, InjectedMidiRing::capacity - 2);
    EXPECT_FALSE(ring->hasRoom(1));

    ring->drain(0.0, 44100.0f, pending);
    EXPECT_EQ(pending.count(), accepted);
    EXPECT_EQ(pending.at(0).data1, 0);
    EXPECT_EQ(pending.at(accepted - 1).data1, (accepted - 1) % 128);
    EXPECT_TRUE(ring->hasRoom(InjectedMidiRing::capacity - 2));
    EXPECT_FALSE(ring->hasRoom(InjectedMidiRing::capacity - 1));
}

TEST_F(InjectedMidi, SkipEmptiesPendingDropsEarlierEntriesAndPlaysAllNotesOffFirst)
{
    pending.add(MidiEvent{5, 0x90, 40, 1, 0, 0});
    push(InjectedMidiRing::packMessage(0x90, 41, 1), 0.0);
    // The skip takes effect at the drain: it clears event 40, already in the list, and message 41,
    // queued before it, while 42, queued after it, survives.
    EXPECT_TRUE(ring->skip());
    push(InjectedMidiRing::packMessage(0x90, 42, 1), 0.0);
    ring->drain(0.0, 44100.0f, pending);
    ASSERT_EQ(pending.count(), 2u);
    EXPECT_EQ(pending.at(0).status, 0xB0);
    // Controller 123 is MIDI's All Notes Off; it comes first so that it cannot silence note 42.
    EXPECT_EQ(pending.at(0).data1, 123);
    EXPECT_EQ(pending.at(1).data1, 42);

    pending.clear();
    push(InjectedMidiRing::packMessage(0x90, 43, 1), 0.0);
    ring->drain(0.0, 44100.0f, pending);
    EXPECT_EQ(pending.count(), 1u);
}

TEST_F(InjectedMidi, ASkipAlwaysFitsAfterAFullRingOfMessages)
{
    while (push(InjectedMidiRing::packMessage(0x90, 1, 1), 0.0))
    {
    }
    EXPECT_TRUE(ring->skip());
    // The reserved room holds a single skip; a second one is refused until a drain makes space.
    EXPECT_FALSE(ring->skip());
    ring->drain(0.0, 44100.0f, pending);
    ASSERT_EQ(pending.count(), 1u);
    EXPECT_EQ(pending.at(0).data1, 123);
}

TEST_F(InjectedMidi, CountsWrapAroundTheRing)
{
    for (int round = 0; round < 3; ++round)
    {
        for (uint32_t k = 0; k < 40000; ++k)
            ASSERT_TRUE(push(InjectedMidiRing::packMessage(0x90, k % 128, 1), 0.0));
        pending.clear();
        ring->drain(0.0, 44100.0f, pending);
        ASSERT_EQ(pending.count(), 40000u);
        // 39999 is 312 * 128 + 63, so the last note of each round is 63.
        EXPECT_EQ(pending.at(39999).data1, 39999 % 128);
    }
}

TEST_F(InjectedMidi, AFullWaitingListDropsWhatDoesNotFitAndTheRingStillEmpties)
{
    // Leaves exactly 10 free places, so of the 20 messages pushed below 10 are kept and 10
    // dropped.
    for (size_t k = 0; k + 10 < WaitingMidi::capacity; ++k)
        pending.add(MidiEvent{0, 0x90, 1, 1, 0, 0});
    for (uint32_t k = 0; k < 20; ++k)
        push(InjectedMidiRing::packMessage(0x90, 2, 1), 0.0);
    ring->drain(0.0, 44100.0f, pending);
    EXPECT_EQ(pending.count(), WaitingMidi::capacity);
    EXPECT_EQ(pending.at(WaitingMidi::capacity - 1).data1, 2);
    EXPECT_TRUE(ring->hasRoom(InjectedMidiRing::capacity - 2));
}

TEST_F(InjectedMidi, DrainPlacesEntriesFromTheGivenOrigin)
{
    push(InjectedMidiRing::packMessage(0x90, 1, 1), 10.0);
    push(InjectedMidiRing::packMessage(0x90, 2, 1), 10.5);
    // The origin of 300 is added to each offset: 0 + 300, and 0.5 * 1000 + 300 = 800.
    ring->drain(10.0, 1000.0f, pending, 300);
    ASSERT_EQ(pending.count(), 2u);
    EXPECT_EQ(pending.at(0).offset, 300u);
    EXPECT_EQ(pending.at(1).offset, 800u);
}
