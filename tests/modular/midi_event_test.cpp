/*
 * Checks the MIDI event list: how a status byte is classified, and how a buffer keeps its events
 * ordered by offset while they are inserted, consumed, copied, erased or moved. Several tests fill
 * a buffer through insert_note and compare the list that offsets reads back. That list can't show
 * which of two equal offsets came first, so tests that care about ties look at data1 or extra.
 * Inserts may come in any order, and reading, copying or consuming may follow at once, with no
 * sorting call between.
 */
#include "modular/midi/midi_event.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

static std::vector<uint32_t> offsets(const MidiEventBuffer& buffer)
{
    std::vector<uint32_t> result;
    for (size_t i = 0; i < buffer.count(); ++i)
        result.push_back(buffer.at(i).offset);
    return result;
}

// Velocity 100 matters: a note-on with velocity 0 would be stored as a note-off.
static void insert_note(MidiEventBuffer& buffer, uint32_t offset, uint8_t key)
{
    buffer.insert(offset, 0x90, key, 100, 0, 0);
}

TEST(MidiEvent, KindAndChannel)
{
    // Kind 0 is a channel message, with the channel in the low nibble (0x93 gives 3). For 0xF0 the
    // top bit of data1 decides: 0x85 gives kind 3 and channel 5, 0x05 gives kind 4 and no channel.
    // Kinds 1 and 2 split the other system statuses, and 5 takes what is left, such as data bytes
    // and 0xF4. A channel of -1 means none.
    struct Case
    {
        uint8_t status, data1;
        int kind, channel;
    } cases[] = {
        {0x80, 60, 0, 0}, {0x93, 60, 0, 3}, {0xEF, 0, 0, 15}, {0xF0, 0x85, 3, 5}, {0xF0, 0x05, 4, -1},
        {0xF1, 0, 1, -1}, {0xF2, 0, 1, -1}, {0xF3, 0, 1, -1}, {0xF6, 0, 1, -1},   {0xF8, 0, 2, -1},
        {0xFC, 0, 2, -1}, {0xFE, 0, 2, -1}, {0xFF, 0, 2, -1}, {0x00, 0, 5, -1},   {0x7F, 0, 5, -1},
        {0xF4, 0, 5, -1}, {0xF5, 0, 5, -1}, {0xF7, 0, 5, -1}, {0xFD, 0, 5, -1},
    };
    for (const Case& c : cases)
    {
        const MidiEvent event{0, c.status, c.data1, 0, 0, 0};
        // Without the cast a uint8_t would be streamed as a character, not as a hex number.
        EXPECT_EQ(event.kind(), c.kind) << std::hex << int(c.status);
        EXPECT_EQ(event.channel(), c.channel) << std::hex << int(c.status);
    }
}

TEST(MidiEventBuffer, EqualOffsetsKeepInsertionOrder)
{
    MidiEventBuffer buffer;
    insert_note(buffer, 5, 1);
    insert_note(buffer, 3, 2);
    insert_note(buffer, 5, 3);
    EXPECT_EQ(offsets(buffer), (std::vector<uint32_t>{3, 5, 5}));
    // Both notes sit at offset 5, so just the keys tell them apart: key 1 was inserted first and
    // must be read first.
    EXPECT_EQ(buffer.at(1).data1, 1);
    EXPECT_EQ(buffer.at(2).data1, 3);
}

TEST(MidiEventBuffer, NoteOnWithoutVelocityBecomesNoteOff)
{
    MidiEventBuffer buffer;
    // Velocity 0 turns 0x93 into 0x83: the channel nibble stays, the velocity becomes 64, and
    // data3 and extra pass through untouched.
    buffer.insert(0, 0x93, 60, 0, 2, -7);
    buffer.insert(1, 0x93, 61, 1, 0, 0);
    const MidiEvent& off = buffer.at(0);
    EXPECT_EQ(off.status, 0x83);
    EXPECT_EQ(off.data1, 60);
    EXPECT_EQ(off.data2, 64);
    EXPECT_EQ(off.data3, 2);
    EXPECT_EQ(off.extra, -7);
    EXPECT_EQ(buffer.at(1).status, 0x93) << "a note-on with velocity stays";
}

TEST(MidiEventBuffer, ConsumeDropsDoneFramesAndRenumbers)
{
    // With 256 frames consumed, 10 is dropped, 300 becomes 44 and 700 becomes 444. An event
    // exactly at the consumed count belongs to the next block and lands on 0; consuming 0 frames
    // changes nothing.
    struct Case
    {
        std::vector<uint32_t> before;
        uint32_t frames;
        std::vector<uint32_t> after;
    } cases[] = {
        {{10, 300, 700}, 256, {44, 444}},
        {{0, 255}, 256, {}},
        {{0, 256}, 256, {0}},
        {{}, 256, {}},
        {{3, 4}, 0, {3, 4}},
    };
    for (const Case& c : cases)
    {
        MidiEventBuffer buffer;
        for (uint32_t offset : c.before)
            insert_note(buffer, offset, 60);
        buffer.consume(c.frames);
        EXPECT_EQ(offsets(buffer), c.after) << "consume " << c.frames;
    }
}

TEST(MidiEventBuffer, PastTheEndReadsAllZero)
{
    MidiEventBuffer buffer;
    // Offset 9 is not zero, so a read past the end that fell back on the last event would be
    // noticed.
    insert_note(buffer, 9, 60);
    const MidiEvent& past = static_cast<const MidiEventBuffer&>(buffer).at(1);
    EXPECT_EQ(past.offset, 0u);
    EXPECT_EQ(past.status, 0);

    buffer.at(5).status = 0x90; // a careless writer must not spoil later reads
    EXPECT_EQ(buffer.at(6).status, 0);
    EXPECT_EQ(static_cast<const MidiEventBuffer&>(buffer).at(6).status, 0);
}

TEST(MidiEventBuffer, GrowsToTheHeapKeepingEveryEvent)
{
    // A request below 1024 still gives 1024. The 1025th insert then doubles the capacity to 2048,
    // and as the offsets run down from 1025 to 1, index i must read i + 1.
    MidiEventBuffer buffer(128);
    EXPECT_EQ(buffer.capacity(), 1024u);
    for (uint32_t i = 0; i < 1025; ++i)
        insert_note(buffer, 1025 - i, static_cast<uint8_t>(i % 128));
    EXPECT_EQ(buffer.capacity(), 2048u);
    ASSERT_EQ(buffer.count(), 1025u);
    for (size_t i = 0; i < buffer.count(); ++i)
        ASSERT_EQ(buffer.at(i).offset, i + 1);

    // Above the minimum the request is taken as it is, not rounded up to a doubling step.
    MidiEventBuffer large(3000);
    EXPECT_EQ(large.capacity(), 3000u);
}

TEST(MidiEventBuffer, CopiesOwnTheirEvents)
{
    MidiEventBuffer small;
    insert_note(small, 7, 60);
    MidiEventBuffer big(4096);
    for (uint32_t i = 0; i < 1500; ++i)
        insert_note(big, i, 61);

    MidiEventBuffer small_copy(small);
    EXPECT_EQ(small_copy.capacity(), 1024u);
    EXPECT_EQ(offsets(small_copy), (std::vector<uint32_t>{7}));

    MidiEventBuffer big_copy(big);
    EXPECT_EQ(big_copy.capacity(), 4096u);
    EXPECT_EQ(big_copy.count(), 1500u);
    // Emptying the source shows that the copy holds storage of its own.
    big.clear();
    EXPECT_EQ(big_copy.at(1499).offset, 1499u);

    // Assignment is tried in both directions, from large storage into small and back. The target
    // takes over the source's capacity, so big_copy shrinks from 4096 to 1024. Assigning a buffer
    // to itself must keep its event.
    small_copy = big_copy;
    EXPECT_EQ(small_copy.count(), 1500u);
    big_copy = small;
    EXPECT_EQ(big_copy.capacity(), 1024u);
    EXPECT_EQ(offsets(big_copy), (std::vector<uint32_t>{7}));
    big_copy = big_copy;
    EXPECT_EQ(big_copy.count(), 1u);
}

TEST(MidiEventBuffer, EraseAndMove)
{
    MidiEventBuffer buffer;
    for (uint32_t offset : {10, 20, 30, 40})
        insert_note(buffer, offset, 60);
    buffer.erase(1);
    EXPECT_EQ(offsets(buffer), (std::vector<uint32_t>{10, 30, 40}));
    // Three events are left, so index 3 is past the end and the call changes nothing.
    buffer.erase(3);
    EXPECT_EQ(buffer.count(), 3u);

    // The event is taken out and put back at the target index: 10 goes behind 40, and reading
    // doesn't sort it back. Both indexes must be below the count of 3; otherwise the call returns
    // false and the order stays.
    EXPECT_TRUE(buffer.moveEvent(0, 2));
    EXPECT_EQ(offsets(buffer), (std::vector<uint32_t>{30, 40, 10}));
    EXPECT_TRUE(buffer.moveEvent(2, 0));
    EXPECT_EQ(offsets(buffer), (std::vector<uint32_t>{10, 30, 40}));
    EXPECT_TRUE(buffer.moveEvent(1, 1));
    EXPECT_FALSE(buffer.moveEvent(0, 3));
    EXPECT_FALSE(buffer.moveEvent(3, 0));
    EXPECT_EQ(offsets(buffer), (std::vector<uint32_t>{10, 30, 40}));
}

// However events arrive, every reader sees them by offset, equal offsets in arrival order; data1 numbers the
// arrivals so that the order of equal offsets shows.
TEST(MidiEventBuffer, ReadersSeeOffsetOrderWhateverTheArrivalOrder)
{
    const auto reversed = [](uint32_t i) { return 3000 - i; };
    // 37 is odd, so 64 inserts in a row visit 64 different offsets; 2000 inserts therefore repeat
    // each offset about 31 times.
    const auto sawtooth = [](uint32_t i) { return (i * 37) % 64; };
    const auto late_then_early = [](uint32_t i) { return i < 1000 ? 1024 + i : 0; };
    // The product wraps modulo 2^32 by unsigned arithmetic; the shift leaves its top 12 bits,
    // which are folded into 0 to 511.
    const auto scattered = [](uint32_t i) { return (i * 2654435761u >> 20) % 512; };
    const struct
    {
        const char* pattern;
        uint32_t (*offset)(uint32_t);
        uint32_t count;
    } cases[] = {
        {"reversed", +reversed, 3000},
        {"sawtooth", +sawtooth, 2000},
        {"late then early", +late_then_early, 2000},
        {"scattered", +scattered, 5000},
        {"scattered, inline storage", +scattered, 300},
    };
    for (const auto& c : cases)
    {
        MidiEventBuffer buffer;
        std::vector<std::pair<uint32_t, uint32_t>> expected; // (offset, arrival)
        for (uint32_t i = 0; i < c.count; ++i)
        {
            // extra holds the full arrival number, since data1 repeats after 128 inserts.
            buffer.insert(c.offset(i), 0x90, static_cast<uint8_t>(i & 0x7F), 100, 0, static_cast<int32_t>(i));
            expected.push_back({c.offset(i), i});
            // A read half-way orders what came so far; later arrivals still find their places.
            if (i == c.count / 2)
            {
                // min_element returns the first of equal minimums, which is the earliest arrival
                // and so the event expected at index 0.
                const auto first =
                    std::min_element(expected.begin(), expected.end(),
                                     [](const auto& a, const auto& b) { return a.first < b.first; });
                EXPECT_EQ(buffer.at(0).extra, static_cast<int32_t>(first->second)) << c.pattern;
            }
        }
        // The stable sort keeps arrivals at one offset in order, which is the rule the buffer has
        // to match.
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        const MidiEventBuffer& reader = buffer;
        ASSERT_EQ(reader.count(), expected.size()) << c.pattern;
        for (size_t i = 0; i < expected.size(); ++i)
        {
            ASSERT_EQ(reader.at(i).offset, expected[i].first) << c.pattern << " at " << i;
            ASSERT_EQ(reader.at(i).extra, static_cast<int32_t>(expected[i].second))
                << c.pattern << " at " << i;
        }
    }
}

TEST(MidiEventBuffer, ConsumeCopyAndEraseSeeLateArrivalsInPlace)
{
    MidiEventBuffer buffer;
    for (uint32_t offset : {300u, 10u, 700u, 10u, 255u})
        insert_note(buffer, offset, static_cast<uint8_t>(offset & 0x7F));
    // The source has not been read since its out-of-order inserts, so the copy has to come out
    // ordered by itself.
    const MidiEventBuffer copy(buffer);
    EXPECT_EQ(offsets(copy), (std::vector<uint32_t>{10, 10, 255, 300, 700}));

    buffer.consume(256);
    EXPECT_EQ(offsets(buffer), (std::vector<uint32_t>{44, 444}));
    insert_note(buffer, 500, 1);
    insert_note(buffer, 0, 2);
    // The event at offset 0 arrived last but sorts first, so erase(0) must remove that one and not
    // the 44.
    buffer.erase(0);
    EXPECT_EQ(offsets(buffer), (std::vector<uint32_t>{44, 444, 500}));
    // Offset 3 sorts to the front, giving 3, 44, 444, 500, before the move swaps the first two.
    insert_note(buffer, 3, 3);
    EXPECT_TRUE(buffer.moveEvent(0, 1));
    EXPECT_EQ(offsets(buffer), (std::vector<uint32_t>{44, 3, 444, 500}))
        << "a move is kept as the caller left it";
    // After a clear the hand-made order no longer counts, and new events are ordered by offset
    // again.
    buffer.clear();
    insert_note(buffer, 9, 4);
    insert_note(buffer, 8, 5);
    EXPECT_EQ(offsets(buffer), (std::vector<uint32_t>{8, 9}));
}
