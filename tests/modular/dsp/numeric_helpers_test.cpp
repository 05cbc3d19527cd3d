/*
 * Checks four small helpers against hand-worked inputs: a walk over linked counters, a gate edge
 * detector, a pair of ring-linked delay lines and a reordering of MIDI notes. Each test builds its
 * own data and shares nothing with the others. Within a test the order of calls matters, since a
 * helper changes the counters, pointers or gate state that the next call starts from.
 */
#include "modular/dsp/age_chain.h"
#include "modular/dsp/delay_cells.h"
#include "modular/dsp/gate_edge.h"
#include "modular/dsp/note_order.h"
#include "modular/midi/midi_event.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

TEST(AgeChain, WalksUntilAMarkedLinkResettingAsItGoes)
{
    t_age_counter second{};
    t_age_link tail{5, 0, 1, nullptr}; // already marked: the walk stops here
    second = {3, 3, &tail};            // at its maximum
    t_age_link middle{7, 1, 0, &second};
    t_age_counter first{0, 2, &middle};
    t_age_counter beyond{0, 9, nullptr};
    tail.next = &beyond;

    // First goes from 0 to 1, middle is reset and marked, second stays at its maximum of 3, and
    // the mark already on tail ends the walk, so beyond keeps 0 although tail.next points at it.
    age_chain_advance(&first);
    EXPECT_EQ(first.count, 1);
    EXPECT_EQ(middle.value, 7);
    EXPECT_EQ(middle.mark, 1);
    EXPECT_EQ(second.count, 3);
    EXPECT_EQ(tail.value, 5);
    EXPECT_EQ(beyond.count, 0);

    middle.value = 0;
    age_chain_advance(&first); // the middle link is marked now
    EXPECT_EQ(first.count, 2);
    EXPECT_EQ(middle.value, 7);
    EXPECT_EQ(second.count, 3);
}

TEST(AgeChain, StopsAtTheEndOfTheChainOrAtACycle)
{
    t_age_counter lone{0, 1, nullptr};
    age_chain_advance(&lone);
    EXPECT_EQ(lone.count, 1);
    age_chain_advance(nullptr);

    // Here a and link point at each other. The walk counts a to 1, marks link, counts a again to
    // 2, then ends at the mark; without it the walk would not end.
    t_age_counter a{0, 10, nullptr};
    t_age_link link{2, 0, 0, &a};
    a.link = &link;
    age_chain_advance(&a);
    EXPECT_EQ(a.count, 2);
    EXPECT_EQ(link.mark, 1);
}

TEST(GateEdge, ReportsEachEdgeOnceWithTheThresholdCountingAsOff)
{
    const std::vector<std::pair<float, int>> steps = {
        {0.0f, gate_still_off}, {0.1f, gate_still_off},  {0.11f, gate_rising}, {1.0f, gate_still_on},
        {0.1f, gate_falling},   {-1.0f, gate_still_off}, {0.5f, gate_rising},  {0.0f, gate_falling},
    };
    // Carried from step to step: the second 0.1 reports falling only because 1.0 came before it.
    uint8_t state = 0;
    for (const auto& [x, edge] : steps)
        EXPECT_EQ(detectGateEdge(state, x), edge) << x;
    EXPECT_EQ(state, 0);
}

TEST(DelayCells, StepsWalkBothLinesTogether)
{
    t_cell_float a[3];
    t_cell_float b[3];
    for (int i = 0; i < 3; ++i)
    {
        // Each cell points one and two places ahead in a ring of three, so three advances return
        // to the start.
        a[i] = {1.0f + i, &a[(i + 1) % 3], &a[(i + 2) % 3]};
        b[i] = {10.0f * (i + 1), &b[(i + 1) % 3], &b[(i + 2) % 3]};
    }
    t_cell_float* x = &a[0];
    t_cell_float* y = &b[0];
    EXPECT_EQ(differenceAndAdvanceLines(x, y), -9.0f);
    EXPECT_EQ(x, &a[1]);
    EXPECT_EQ(y, &b[1]);
    addAndAdvanceLines(x, y, 0.5f);
    // Cell b[1] held 20; it now holds 2 from a[1] plus 0.5, so the old value is overwritten.
    EXPECT_EQ(b[1].value, 2.5f);
    clearAndAdvanceLines(x, y);
    EXPECT_EQ(a[2].value, 0.0f);
    EXPECT_EQ(b[2].value, 0.0f);
    EXPECT_EQ(x, &a[0]);
    EXPECT_EQ(y, &b[0]);
}

namespace
{
struct Note
{
    uint32_t offset;
    uint8_t status;
    uint8_t key;
};

std::vector<Note> reordered(const std::vector<Note>& notes)
{
    MidiEventBuffer events;
    for (const Note& n : notes)
        events.insert(n.offset, n.status, n.key, 100, 0, 0);
    reorderLowNotesFirst(events);
    std::vector<Note> out;
    for (size_t i = 0; i < events.count(); ++i)
        out.push_back({events.at(i).offset, events.at(i).status, events.at(i).data1});
    return out;
}

bool operator==(const Note& a, const Note& b)
{
    return a.offset == b.offset && a.status == b.status && a.key == b.key;
}
} // namespace

// Keys 23 and 0 land just ahead of 60, the first high note, while key 24 already counts as high.
// Controller 7 keeps its place between 60 and 24, though its index moves from 2 to 4.
TEST(LowNotesFirst, LowKeysMoveAheadOfHighKeysWithinAnOffset)
{
    EXPECT_EQ(reordered({{0, 0x90, 60}, {0, 0x90, 12}}), (std::vector<Note>{{0, 0x90, 12}, {0, 0x90, 60}}));
    // Controllers stay put; note-offs and other channels count as notes; each group keeps its order.
    EXPECT_EQ(
        reordered({{3, 0xB0, 5}, {3, 0x90, 60}, {3, 0xB0, 7}, {3, 0x81, 23}, {3, 0x90, 24}, {3, 0x92, 0}}),
        (std::vector<Note>{
            {3, 0xB0, 5}, {3, 0x81, 23}, {3, 0x92, 0}, {3, 0x90, 60}, {3, 0xB0, 7}, {3, 0x90, 24}}));
}

TEST(LowNotesFirst, EventsNeverCrossFrameOffsets)
{
    EXPECT_EQ(reordered({{0, 0x90, 60}, {1, 0x90, 12}}), (std::vector<Note>{{0, 0x90, 60}, {1, 0x90, 12}}));
    // An offset without high notes leaves the next offset to sort its own notes completely.
    EXPECT_EQ(
        reordered({{0, 0x90, 5}, {0, 0xB0, 1}, {5, 0x90, 60}, {5, 0x90, 10}, {5, 0x90, 62}, {5, 0x90, 11}}),
        (std::vector<Note>{
            {0, 0x90, 5}, {0, 0xB0, 1}, {5, 0x90, 10}, {5, 0x90, 11}, {5, 0x90, 60}, {5, 0x90, 62}}));
    EXPECT_TRUE(reordered({}).empty());
}
