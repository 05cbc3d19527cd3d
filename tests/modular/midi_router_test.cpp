/*
 * Checks a router that lists each dispatched event and parses it into channel states: slots 0 to
 * 15 stand for single channels, and slot 16 takes part when omni is on. A slot other than 16 has a
 * state while something references it; an event for a slot without one is still listed. Notes and
 * all-notes-offs of a block are kept in frame order whatever order they arrive in.
 * midi_router_reset starts the next block, while controller values carry over. The fixture makes a
 * router for each test, send feeds it and walk collects the changed controllers.
 */
#include "modular/midi/midi_router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{

MidiEvent event(uint32_t offset, uint8_t status, uint8_t data1, uint8_t data2)
{
    return MidiEvent{offset, status, data1, data2, 0, 0};
}

// The test framework builds a new fixture object for each test, so the router made by the member
// initializer is never shared, and TearDown frees it.
class MidiRouterTest : public testing::Test
{
protected:
    void TearDown() override { midi_router_free(router); }

    // The null last argument means that no full event is given, so the router lists the event with
    // data3 and extra at 0.
    void send(uint32_t offset, uint8_t status, uint8_t data1, uint8_t data2)
    {
        const MidiEvent e = event(offset, status, data1, data2);
        midi_router_dispatch(router, &e, nullptr);
    }

    // Every (slot, entry, value) the changed-controller walk gives until it answers false.
    std::vector<std::vector<int>> walk()
    {
        std::vector<std::vector<int>> seen;
        int slot = -1, entry = -1, value = -1;
        // The call that answers false also rewinds the router's walk, so walking again gives the
        // same entries until a reset.
        while (midi_router_next_changed_controller(router, &slot, &entry, &value))
            seen.push_back({slot, entry, value});
        return seen;
    }

    MidiRouter* router = midi_router_create();
};

TEST_F(MidiRouterTest, HoldsSlotZeroAndAllChannelsFromCreation)
{
    // Slot 0 is there because channel 0 is selected at creation; slot 16 is there whatever the
    // channel.
    for (int slot = 0; slot < midi_slot_count; ++slot)
        EXPECT_EQ(midi_router_state(router, slot) != nullptr, slot == 0 || slot == 16) << slot;
    EXPECT_EQ(midi_router_state(router, 17), nullptr);
    EXPECT_EQ(midi_router_state(router, -1), nullptr);
    EXPECT_EQ(midi_router_state(router, 16)->channel, 16);
    // 8192 is the middle of the 14-bit pitch bend range, so a new state is unbent.
    EXPECT_EQ(midi_router_state(router, 0)->pitch_bend, 8192);
    EXPECT_EQ(midi_router_get_channel(router), 0);
    EXPECT_EQ(midi_router_get_omni(router), 0);
    EXPECT_EQ(router->events.capacity(), 1024u);
}

TEST_F(MidiRouterTest, ReferencesMakeAndFreeStates)
{
    // Two acquires need two releases: the first leaves a count of 1 and the state, the second
    // frees it. A further release returns 0 and must not wrap the unsigned count.
    midi_router_acquire_channel(router, 5);
    midi_router_acquire_channel(router, 5);
    ASSERT_NE(midi_router_state(router, 5), nullptr);
    EXPECT_EQ(midi_router_state(router, 5)->channel, 5);
    EXPECT_EQ(midi_router_release_channel(router, 5), 1u);
    EXPECT_NE(midi_router_state(router, 5), nullptr);
    EXPECT_EQ(midi_router_release_channel(router, 5), 0u);
    EXPECT_EQ(midi_router_state(router, 5), nullptr);
    EXPECT_EQ(midi_router_release_channel(router, 5), 0u);
    EXPECT_EQ(router->references[5], 0u);

    // Slots outside the range are ignored by acquire and answer 0 on release.
    midi_router_acquire_channel(router, 17);
    midi_router_acquire_channel(router, -1);
    EXPECT_EQ(midi_router_release_channel(router, 40), 0u);
}

TEST_F(MidiRouterTest, SetChannelMovesTheSelectedReference)
{
    // Selecting 9 acquires its state and gives up the one reference slot 0 had since creation, so
    // the state of slot 0 goes away.
    midi_router_set_channel(router, 9);
    EXPECT_EQ(midi_router_get_channel(router), 9);
    EXPECT_EQ(midi_router_state(router, 0), nullptr);
    EXPECT_NE(midi_router_state(router, 9), nullptr);

    // A channel out of range leaves the selection as it was.
    midi_router_set_channel(router, 99);
    EXPECT_EQ(midi_router_get_channel(router), 9);
}

TEST_F(MidiRouterTest, OmniParsesIntoAllChannelsSlotWhileAbsentChannelOnlyLists)
{
    midi_router_set_omni(router, 1);
    // Status 0x93 is channel 3, which has no state here. With omni on, the note is parsed into
    // slot 16 instead, while the selected channel 0 doesn't see it. The listed event keeps its own
    // channel.
    send(4, 0x93, 60, 100);

    ASSERT_EQ(router->events.count(), 1u);
    EXPECT_EQ(router->events.at(0).status, 0x93);
    EXPECT_EQ(midi_router_state(router, 3), nullptr);
    const MidiChannelState* all = midi_router_state(router, 16);
    ASSERT_EQ(all->note_count, 1);
    EXPECT_EQ(all->notes[0].note, 60);
    EXPECT_EQ(all->notes[0].velocity, 100);
    EXPECT_EQ(midi_router_state(router, 0)->received, 0);
}

TEST_F(MidiRouterTest, WithoutOmniAllChannelsSlotStaysQuiet)
{
    send(0, 0x90, 60, 100);
    EXPECT_EQ(midi_router_state(router, 0)->note_count, 1);
    EXPECT_EQ(midi_router_state(router, 16)->received, 0);
}

TEST_F(MidiRouterTest, FullEventIsListedWholeOtherwiseWithoutMarks)
{
    // The same event is sent twice, and just the last argument differs: given a full event, the
    // list takes its data3 of 2 and extra of 1234; given null, both are 0.
    const MidiEvent marked{7, 0x90, 61, 90, 2, 1234};
    midi_router_dispatch(router, &marked, &marked);
    midi_router_dispatch(router, &marked, nullptr);

    ASSERT_EQ(router->events.count(), 2u);
    EXPECT_EQ(router->events.at(0).data3, 2);
    EXPECT_EQ(router->events.at(0).extra, 1234);
    EXPECT_EQ(router->events.at(1).data3, 0);
    EXPECT_EQ(router->events.at(1).extra, 0);
}

TEST_F(MidiRouterTest, ControllerChangedTwiceIsListedOnceAndKeepsItsValueAcrossReset)
{
    // The second change updates the value to 90 but adds no second entry to the changed list.
    send(0, 0xB0, 7, 20);
    send(5, 0xB0, 7, 90);
    MidiChannelState* state = midi_router_state(router, 0);
    EXPECT_EQ(state->changed_count, 1);
    EXPECT_EQ(state->controllers[7], 90);

    // Reset must clear the mark in changed along with the list, so that the next change of
    // controller 7 is listed again. The value itself outlives the block.
    midi_router_reset(router);
    EXPECT_EQ(state->changed_count, 0);
    EXPECT_EQ(state->changed[7], 0);
    EXPECT_EQ(state->controllers[7], 90);
    EXPECT_EQ(router->events.count(), 0u);

    send(0, 0xB0, 7, 91);
    EXPECT_EQ(state->changed_count, 1);
}

TEST_F(MidiRouterTest, NotesKeepFrameOrderAndArrivalOrderAtEqualFrames)
{
    // Frame 10 arrives first but must end up last. The note-off's release velocity of 30 is stored
    // as 0, which is how a state tells a note-off from a note-on.
    send(10, 0x90, 60, 100);
    send(5, 0x80, 61, 30);
    send(5, 0x90, 62, 110);

    const MidiChannelState* state = midi_router_state(router, 0);
    ASSERT_EQ(state->note_count, 3);
    const std::vector<std::vector<int>> expected = {{5, 61, 0}, {5, 62, 110}, {10, 60, 100}};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ((std::vector<int>{static_cast<int>(state->notes[i].offset), state->notes[i].note,
                                    state->notes[i].velocity}),
                  expected[i]);
}

TEST_F(MidiRouterTest, ControllersSetTheirNamedValues)
{
    send(0, 0xB0, 1, 33);
    send(0, 0xB0, 2, 44);
    send(12, 0xB0, 120, 0);
    send(17, 0xB0, 123, 0);
    // Pitch bend joins two 7-bit halves, low one first: 0 + 64 * 128 = 8192. The controller entry
    // for it keeps just the high half, 64.
    send(0, 0xE0, 0, 64);
    send(0, 0xD0, 77, 0);

    const MidiChannelState* state = midi_router_state(router, 0);
    EXPECT_EQ(state->modulation, 33);
    EXPECT_EQ(state->breath, 44);
    EXPECT_EQ(state->all_sound_off, 1);
    EXPECT_EQ(state->all_sound_off_offset, 12u);
    EXPECT_EQ(state->all_notes_off, 1);
    EXPECT_EQ(state->all_notes_off_offset, 17u);
    EXPECT_EQ(state->pitch_bend, 8192);
    EXPECT_EQ(state->controllers[midi_pitch_bend_entry], 64);
    EXPECT_EQ(state->pressure, 77);
    EXPECT_EQ(state->controllers[midi_pressure_entry], 77);
    // The list follows the order of arrival, not the controller numbers: pitch bend (129) was sent
    // before pressure (128).
    const std::vector<int> changed(state->changed_list, state->changed_list + state->changed_count);
    EXPECT_EQ(changed, (std::vector<int>{1, 2, 120, 123, 129, 128}));
}

TEST_F(MidiRouterTest, DamperFollowsBitSixOfTheValue)
{
    // 63 is the highest value with bit six clear and 64 the lowest with it set. The mix of on and
    // off shows that the damper is also released again.
    const std::vector<std::pair<int, int>> cases = {{63, 0}, {64, 1}, {127, 1}, {0, 0}, {100, 1}};
    for (const auto& c : cases)
    {
        send(0, 0xB0, 64, static_cast<uint8_t>(c.first));
        EXPECT_EQ(midi_router_state(router, 0)->damper, c.second) << c.first;
    }
}

TEST_F(MidiRouterTest, DataBytesAreMaskedToSevenBits)
{
    // Both bytes have the top bit set: 0x87 becomes controller 7 and 0xFF becomes 127. Unmasked,
    // they would reach past the 7-bit range.
    send(0, 0xB0, 0x87, 0xFF);
    const MidiChannelState* state = midi_router_state(router, 0);
    EXPECT_EQ(state->controllers[7], 127);
}

TEST_F(MidiRouterTest, OtherStatusesOnlyMarkTheLowNibbleSlotReceived)
{
    // The low nibble of 0xF8 is 8, so slot 8 needs a state for the mark to show. No note or
    // controller is parsed from such a status.
    midi_router_acquire_channel(router, 8);
    send(0, 0xF8, 0, 0);
    const MidiChannelState* state = midi_router_state(router, 8);
    EXPECT_EQ(state->received, 1);
    EXPECT_EQ(state->changed_count, 0);
    EXPECT_EQ(state->note_count, 0);
}

TEST_F(MidiRouterTest, ResetClearsOnlyTheBlockValues)
{
    send(3, 0x90, 60, 100);
    send(3, 0xB0, 123, 0);
    send(3, 0xB0, 120, 0);
    // Modulation is a lasting value, unlike the notes and the two off flags, so it has to survive
    // the reset.
    send(3, 0xB0, 1, 50);
    midi_router_reset(router);

    const MidiChannelState* state = midi_router_state(router, 0);
    EXPECT_EQ(state->received, 0);
    EXPECT_EQ(state->note_count, 0);
    EXPECT_EQ(state->all_notes_off, 0);
    EXPECT_EQ(state->all_sound_off, 0);
    EXPECT_EQ(state->modulation, 50);
}

TEST_F(MidiRouterTest, ChangedControllerWalkGoesSlotBySlotThenStartsAgain)
{
    midi_router_acquire_channel(router, 2);
    midi_router_set_omni(router, 1);
    // With omni on, both slot 2 and slot 16 record these changes, which gives the walk two slots
    // to go through.
    send(0, 0xB2, 7, 100);
    send(0, 0xB2, 10, 64);
    // Omni goes off before the next event, so that the change on channel 5 reaches no state and
    // stays out of the walk.
    midi_router_set_omni(router, 0);
    send(0, 0xB5, 11, 1); // channel 5 has no state

    const std::vector<std::vector<int>> expected = {{2, 7, 100}, {2, 10, 64}, {16, 7, 100}, {16, 10, 64}};
    EXPECT_EQ(walk(), expected);
    EXPECT_EQ(walk(), expected);
}

TEST_F(MidiRouterTest, ChangedControllerWalkRestartsAfterReset)
{
    send(0, 0xB0, 7, 100);
    send(0, 0xB0, 8, 100);
    int slot, entry, value;
    // One step leaves the walk in the middle of slot 0's list. If reset kept that position, the
    // walk would skip controller 9, which is now the first entry.
    ASSERT_TRUE(midi_router_next_changed_controller(router, &slot, &entry, &value));
    midi_router_reset(router);
    send(0, 0xB0, 9, 1);
    EXPECT_EQ(walk(), (std::vector<std::vector<int>>{{0, 9, 1}}));
}

TEST_F(MidiRouterTest, AllNotesOffRestsEveryStateAndListsControllerOneTwentyThreePerChannel)
{
    // These values all differ from rest, so the return to rest is visible; a bend of 0, for one,
    // has to come back to 8192.
    send(0, 0xB0, 1, 90);
    send(0, 0xB0, 2, 90);
    send(0, 0xB0, 64, 127);
    send(0, 0xD0, 90, 0);
    send(0, 0xE0, 0, 0);
    // The reset empties the event list but keeps the raised values, so the 16 events counted below
    // come from the all-notes-off call alone.
    midi_router_reset(router);
    midi_router_all_notes_off(router);

    // Slot 16 received nothing, as omni is off, yet it must get the flag like slot 0.
    for (int slot : {0, 16})
    {
        const MidiChannelState* state = midi_router_state(router, slot);
        EXPECT_EQ(state->all_notes_off, 1);
        EXPECT_EQ(state->all_notes_off_offset, 0u);
        EXPECT_EQ(state->modulation, 0);
        EXPECT_EQ(state->breath, 0);
        EXPECT_EQ(state->damper, 0);
        EXPECT_EQ(state->pressure, 0);
        EXPECT_EQ(state->pitch_bend, 8192);
    }
    ASSERT_EQ(router->events.count(), 16u);
    for (size_t i = 0; i < 16; ++i)
    {
        const MidiEvent& e = router->events.at(i);
        EXPECT_EQ(e.offset, 0u);
        // The statuses run from 0xB0 to 0xBF, one for each channel, including those without a
        // state.
        EXPECT_EQ(e.status, 0xB0 + i);
        EXPECT_EQ(e.data1, 123);
        EXPECT_EQ(e.data2, 0);
    }
}

// The notes an all-notes-off ends are those that came before it: in arrival order at one frame, in time
// order otherwise. Every all-notes-off of the block is kept with its own count, those with no note between
// them as one run from the first one's frame; the stored frame is the last one's.
std::vector<std::pair<uint32_t, int>> all_notes_offs(const MidiChannelState* state)
{
    std::vector<std::pair<uint32_t, int>> list;
    for (int k = 0; k < state->all_notes_off_count; ++k)
        list.emplace_back(state->all_notes_off_list[k].offset, state->all_notes_off_list[k].notes_before);
    return list;
}

TEST_F(MidiRouterTest, AllNotesOffKnowsHowManyOfTheBlocksNotesCameBeforeIt)
{
    struct Case
    {
        const char* name;
        std::vector<MidiEvent> events;
        std::vector<std::pair<uint32_t, int>> notesOffs; // frame, notes before
    };
    // Shared by the cases below, so an all-notes-off named notesOff is always at frame 5.
    const MidiEvent notesOff = event(5, 0xB0, 123, 0);
    // Events are given in arrival order. Note-offs count as notes, so "before at its frame" gives
    // 2. In "two later events splitting one run" the offs at 5, 6, 7 and 8 form one run. The note
    // at 7 arrives after the off at 7 and so splits the run before 8; the note at 5 then splits it
    // before 6. The runs start at 5, 6 and 8 with 0, 1 and 2 notes before them.
    const std::vector<Case> cases = {
        {"none before", {notesOff, event(5, 0x90, 60, 100), event(9, 0x90, 62, 100)}, {{5, 0}}},
        {"before at its frame",
         {event(0, 0x90, 60, 100), event(5, 0x80, 60, 0), notesOff, event(5, 0x90, 64, 1)},
         {{5, 2}}},
        {"two, each with its own",
         {event(1, 0x90, 60, 9), notesOff, event(5, 0x90, 61, 9), event(7, 0xB0, 123, 0)},
         {{5, 1}, {7, 2}}},
        {"three, one after another at one frame",
         {notesOff, event(5, 0x90, 60, 9), notesOff, notesOff, event(6, 0x90, 61, 9)},
         {{5, 0}, {5, 1}}},
        {"a run over three frames",
         {event(1, 0x90, 60, 9), notesOff, event(7, 0xB0, 123, 0), event(9, 0xB0, 123, 0),
          event(9, 0x90, 61, 9), event(9, 0xB0, 123, 0)},
         {{5, 1}, {9, 2}}},
        {"a later event from before it", {event(3, 0x90, 60, 9), notesOff, event(1, 0x90, 61, 9)}, {{5, 2}}},
        {"a later event from before both",
         {event(3, 0x90, 60, 9), notesOff, event(6, 0x90, 62, 9), event(8, 0xB0, 123, 0),
          event(1, 0x90, 61, 9)},
         {{5, 2}, {8, 3}}},
        {"a later event between them",
         {event(3, 0x90, 60, 9), notesOff, event(8, 0xB0, 123, 0), event(6, 0x90, 61, 9)},
         {{5, 1}, {8, 2}}},
        {"a later event before the last of three",
         {event(3, 0x90, 60, 9), notesOff, event(6, 0xB0, 123, 0), event(8, 0xB0, 123, 0),
          event(7, 0x90, 61, 9)},
         {{5, 1}, {8, 2}}},
        {"a later event after a run", {notesOff, event(8, 0xB0, 123, 0), event(9, 0x90, 61, 9)}, {{5, 0}}},
        {"a later event after it", {event(3, 0x90, 60, 9), notesOff, event(8, 0x90, 61, 9)}, {{5, 1}}},
        // Late ones inside a run: each part keeps the frames of its own.
        {"a later event inside a run of three",
         {notesOff, event(7, 0xB0, 123, 0), event(9, 0xB0, 123, 0), event(6, 0x90, 61, 9)},
         {{5, 0}, {7, 1}}},
        {"a later event at a frame inside a run",
         {notesOff, event(7, 0xB0, 123, 0), event(9, 0xB0, 123, 0), event(7, 0x90, 61, 9)},
         {{5, 0}, {9, 1}}},
        {"two later events splitting one run",
         {notesOff, event(6, 0xB0, 123, 0), event(7, 0xB0, 123, 0), event(8, 0xB0, 123, 0),
          event(7, 0x90, 61, 9), event(5, 0x90, 62, 9)},
         {{5, 0}, {6, 1}, {8, 2}}},
        {"a later one joining a run",
         {notesOff, event(9, 0xB0, 123, 0), event(7, 0xB0, 123, 0), event(6, 0x90, 61, 9)},
         {{5, 0}, {7, 1}}},
        {"a later one opening a run",
         {event(7, 0xB0, 123, 0), event(9, 0xB0, 123, 0), notesOff, event(6, 0x90, 61, 9)},
         {{5, 0}, {7, 1}}},
        {"a later one before a note", {event(8, 0x90, 61, 9), notesOff}, {{5, 0}}},
        {"a later one between notes",
         {event(3, 0x90, 60, 9), event(8, 0x90, 61, 9), event(9, 0xB0, 123, 0), notesOff},
         {{5, 1}, {9, 2}}},
        {"a later one at a note's frame", {event(5, 0x90, 60, 9), event(8, 0x90, 61, 9), notesOff}, {{5, 1}}},
    };
    for (const Case& c : cases)
    {
        // Resetting at the start of a case, not at its end, leaves the last case's two notes in
        // the state for the panic after the loop.
        midi_router_reset(router);
        for (const MidiEvent& e : c.events)
            midi_router_dispatch(router, &e, nullptr);
        const MidiChannelState* state = midi_router_state(router, 0);
        EXPECT_EQ(all_notes_offs(state), c.notesOffs) << c.name;
        EXPECT_EQ(state->all_notes_off, 1) << c.name;
        // This is the last one to arrive, not the highest frame: in "a later one joining a run"
        // the frames come as 5, 9, 7 and the stored frame is 7.
        uint32_t latest = 0;
        for (const MidiEvent& e : c.events)
            if (e.status == 0xB0 && e.data1 == 123)
                latest = e.offset;
        EXPECT_EQ(state->all_notes_off_offset, latest) << c.name;
    }
    // The panic is listed at frame 0 and yet counts both notes, at frames 5 and 8, and its entry
    // comes last in spite of the lower frame.
    midi_router_all_notes_off(router);
    // The panic ends every note of the block.
    EXPECT_EQ(all_notes_offs(midi_router_state(router, 0)).back(), (std::pair<uint32_t, int>{0, 2}));
    midi_router_reset(router);
    EXPECT_EQ(midi_router_state(router, 0)->all_notes_off_count, 0);
}

// A key and an all-notes-off after each other, more of both than the state holds notes: every all-notes-off
// up to the last held note keeps its own entry, and those after the note list is full end the same notes as
// one run from the first of them, however many follow.
TEST_F(MidiRouterTest, AllNotesOffsKeepTheirFramesUpToTheLastNoteHeld)
{
    const int rounds = midi_state_note_capacity + 76;
    // In round k the all-notes-off comes before the note, so its entry has k notes before it. Once
    // the note list is full that count stops growing, and later ones join the entry numbered
    // midi_state_note_capacity.
    for (int k = 0; k < rounds; ++k)
    {
        send(static_cast<uint32_t>(k), 0xB0, 123, 0);
        send(static_cast<uint32_t>(k), 0x90, static_cast<uint8_t>(k % 128), 100);
    }
    for (int k = 0; k < 3000; ++k)
        send(static_cast<uint32_t>(rounds), 0xB0, 123, 0);
    const MidiChannelState* state = midi_router_state(router, 0);
    ASSERT_EQ(state->note_count, midi_state_note_capacity);
    ASSERT_EQ(state->all_notes_off_count, midi_state_note_capacity + 1);
    for (int k = 0; k <= midi_state_note_capacity; ++k)
    {
        ASSERT_EQ(state->all_notes_off_list[k].offset, static_cast<uint32_t>(k)) << k;
        ASSERT_EQ(state->all_notes_off_list[k].notes_before, k) << k;
    }
    // The joined run keeps its first frame in offset, while last_offset moves on to the newest
    // one.
    EXPECT_EQ(state->all_notes_off_list[midi_state_note_capacity].last_offset, static_cast<uint32_t>(rounds));
    EXPECT_EQ(state->all_notes_off_offset, static_cast<uint32_t>(rounds));
}

// The frames of a block's all-notes-offs past those the state keeps: a late note in their run still ends at
// the first frame kept after its own, or at the run's last, and never earlier than it should.
TEST_F(MidiRouterTest, ALateNoteInARunPastTheKeptFramesEndsAtTheNextFrameKept)
{
    const int sent = midi_state_all_notes_off_frame_capacity + 75;
    // Frames are even (0, 2, 4 and so on), so a note at an odd frame falls between two
    // all-notes-offs and never ties with one.
    for (int k = 0; k < sent; ++k)
        send(static_cast<uint32_t>(2 * k), 0xB0, 123, 0);
    const uint32_t last_kept = 2 * (midi_state_all_notes_off_frame_capacity - 1);
    const uint32_t last_sent = 2 * (sent - 1);
    // This note falls just after the last frame kept. The next one sent is no longer known, so the
    // notes are ended at last_sent, the end of the run.
    send(last_kept + 1, 0x90, 64, 100);
    // Frame 101 splits the part whose frames are kept, into 0 to 100 and 102 to last_kept. Frame
    // 102 is the 52nd sent, so these numbers need a frame capacity of at least 52.
    send(101, 0x90, 67, 100);
    const MidiChannelState* state = midi_router_state(router, 0);
    ASSERT_EQ(state->all_notes_off_count, 3);
    const MidiAllNotesOffEntry* list = state->all_notes_off_list;
    EXPECT_EQ(list[0].offset, 0u);
    EXPECT_EQ(list[0].notes_before, 0);
    EXPECT_EQ(list[0].last_offset, 100u);
    EXPECT_EQ(list[1].offset, 102u);
    EXPECT_EQ(list[1].notes_before, 1);
    EXPECT_EQ(list[1].last_offset, last_kept);
    EXPECT_EQ(list[2].offset, last_sent);
    EXPECT_EQ(list[2].notes_before, 2);
    EXPECT_EQ(list[2].last_offset, last_sent);
}

// A block dispatched in any order that keeps the order of each frame's events leaves the state as the same
// block in frame order does: the notes, and every run of all-notes-offs with its first and last frame.
// TW3_ROUTER_ORDER_ROUNDS raises the count of shuffled blocks for a one-off run.
TEST(MidiRouterOrderTest, AnyArrivalOrderLeavesTheStateOfFrameOrder)
{
    // The variable can raise the count but not lower it; text that isn't a number reads as 0 and
    // leaves 400.
    int rounds = 400;
    if (const char* text = std::getenv("TW3_ROUTER_ORDER_ROUNDS"))
        rounds = std::max(rounds, std::atoi(text));
    // The fixed seed repeats the same blocks on each run, so the round number in a failure message
    // leads back to the same case.
    std::mt19937 random(86);
    // Flattens a state into rows that can be compared whole. Note rows have three values and
    // all-notes-off rows four, starting with -1, so one can't pass for the other.
    const auto state_of = [](MidiRouter* router, const std::vector<MidiEvent>& block)
    {
        midi_router_reset(router);
        for (const MidiEvent& e : block)
            midi_router_dispatch(router, &e, nullptr);
        const MidiChannelState* state = midi_router_state(router, 0);
        std::vector<std::vector<int64_t>> seen;
        for (int i = 0; i < state->note_count; ++i)
            seen.push_back({state->notes[i].offset, state->notes[i].note, state->notes[i].velocity});
        for (int k = 0; k < state->all_notes_off_count; ++k)
        {
            const MidiAllNotesOffEntry& entry = state->all_notes_off_list[k];
            seen.push_back({-1, entry.offset, entry.notes_before, entry.last_offset});
        }
        return seen;
    };
    // Both routers serve all rounds, since state_of resets a router before it fills it.
    MidiRouter* ordered = midi_router_create();
    MidiRouter* shuffled = midi_router_create();
    for (int round = 0; round < rounds; ++round)
    {
        // 2 to 61 events share 1 to 40 frames, so ties within a frame are common, and those are
        // what a wrong insertion order would upset.
        const int count = 2 + static_cast<int>(random() % 60);
        const uint32_t frames = 1 + random() % 40;
        std::vector<MidiEvent> block;
        for (int i = 0; i < count; ++i)
        {
            const uint32_t frame = random() % frames;
            // About two in five events are all-notes-offs, and about half the notes have velocity
            // 0. The key 40 + i reaches 100 at most and is unique within the block, so two swapped
            // notes can't look alike.
            block.push_back(random() % 5 < 2
                                ? event(frame, 0xB0, 123, 0)
                                : event(frame, 0x90, static_cast<uint8_t>(40 + i), random() % 2 ? 100 : 0));
        }
        std::stable_sort(block.begin(), block.end(),
                         [](const MidiEvent& a, const MidiEvent& b) { return a.offset < b.offset; });
        // Shuffle the places, then give each frame's places its events in their order.
        std::vector<MidiEvent> late = block;
        std::shuffle(late.begin(), late.end(), random);
        for (uint32_t frame = 0; frame < frames; ++frame)
        {
            // The block is sorted, so a frame's events lie side by side and next walks through
            // them. late has as many places for that frame as block has events, so next doesn't
            // run past them; with none, it is not dereferenced.
            auto next = std::find_if(block.begin(), block.end(),
                                     [frame](const MidiEvent& e) { return e.offset == frame; });
            for (MidiEvent& e : late)
                if (e.offset == frame)
                    e = *next++;
        }
        ASSERT_EQ(state_of(shuffled, late), state_of(ordered, block)) << "round " << round;
    }
    midi_router_free(ordered);
    midi_router_free(shuffled);
}

TEST_F(MidiRouterTest, NotesBeyondTheStateCapacityAreDroppedWhileTheListKeepsThem)
{
    // The frames go round from 0 to 6, so most notes arrive late and have to be put in between
    // others, up to the point where the state is full.
    for (int i = 0; i < midi_state_note_capacity + 10; ++i)
        send(static_cast<uint32_t>(i % 7), 0x90, static_cast<uint8_t>(i % 128), 100);

    const MidiChannelState* state = midi_router_state(router, 0);
    EXPECT_EQ(state->note_count, midi_state_note_capacity);
    for (int i = 1; i < state->note_count; ++i)
        ASSERT_LE(state->notes[i - 1].offset, state->notes[i].offset);
    // The limit is the state's alone: the router's list holds the 10 extra notes too.
    EXPECT_EQ(router->events.count(), static_cast<size_t>(midi_state_note_capacity + 10));
}

TEST_F(MidiRouterTest, DumpPrintsWhatTheBlockReceived)
{
    send(5, 0x90, 60, 100);
    send(6, 0xB0, 7, 99);
    testing::internal::CaptureStderr();
    midi_channel_state_dump(midi_router_state(router, 0));
    // Slot 16 received nothing in this block, so its dump must add no text to what is compared
    // below.
    midi_channel_state_dump(midi_router_state(router, 16));
    const std::string printed = testing::internal::GetCapturedStderr();

    // The whole text is compared, so a change to the dump's labels, column widths or line order
    // has to be made here as well.
    EXPECT_EQ(printed, "----- notes information on channel 0\n"
                       "           5  60 100\n"
                       "pitch                  :8192\n"
                       "modulation             :0\n"
                       "after_touch            :0\n"
                       "breath_control         :0\n"
                       "damper_on              :0\n"
                       "----- controller information on channel 0\n"
                       "controller:  7 =  99\n");
}

// The free and the dump return nothing to compare: getting through both calls with null is the
// check.
TEST(MidiRouter, NullRouterAndStateAreHarmless)
{
    midi_router_free(nullptr);
    EXPECT_EQ(midi_router_state(nullptr, 0), nullptr);
    midi_channel_state_dump(nullptr);
}

} // namespace
