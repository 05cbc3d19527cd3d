/*
 * Exercises the ring that carries short MIDI messages from writing threads to a single reader:
 * contents and order, refused lengths, a full ring, and several writers at once. Each test makes a
 * ring of its own, fills it with write and empties it through read, so whatever a later read
 * returns was written after the previous one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "shells/standalone/midi_ring.h"

namespace
{
std::vector<MidiRingEntry> read_all(MidiRing& ring)
{
    std::vector<MidiRingEntry> read;
    ring.read([&](const MidiRingEntry& entry) { read.push_back(entry); });
    return read;
}
} // namespace

TEST(MidiRing, GivesBackWhatWasWrittenInOrderWithItsLength)
{
    auto ring = std::make_unique<MidiRing>();
    const uint8_t note[] = {0x90, 60, 100};
    const uint8_t program[] = {0xC0, 5};
    const uint8_t clock[] = {0xF8};
    EXPECT_TRUE(ring->write(note, 3));
    EXPECT_TRUE(ring->write(program, 2));
    EXPECT_TRUE(ring->write(clock, 1));
    const std::vector<MidiRingEntry> read = read_all(*ring);
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].length, 3);
    EXPECT_EQ(read[0].bytes[1], 60);
    EXPECT_EQ(read[1].length, 2);
    EXPECT_EQ(read[1].bytes[1], 5);
    EXPECT_EQ(read[2].length, 1);
    EXPECT_EQ(read[2].bytes[0], 0xF8);
    // Reading consumes: a second pass with nothing written in between must come back empty.
    EXPECT_TRUE(read_all(*ring).empty());
}

TEST(MidiRing, RefusesLengthsOutsideOneToThree)
{
    auto ring = std::make_unique<MidiRing>();
    // Four real bytes, so that the refused length of 4 still lies within the array.
    const uint8_t bytes[] = {0x90, 60, 100, 0};
    EXPECT_FALSE(ring->write(bytes, 0));
    EXPECT_FALSE(ring->write(bytes, 4));
    EXPECT_FALSE(ring->write(nullptr, 1));
    EXPECT_TRUE(read_all(*ring).empty());
}

TEST(MidiRing, AFullRingDropsNewMessagesAndKeepsTheAcceptedOnes)
{
    auto ring = std::make_unique<MidiRing>();
    // Start away from entry 0 so the full ring wraps round its end.
    for (int i = 0; i < 5000; ++i)
    {
        const uint8_t clock[] = {0xF8};
        ring->write(clock, 1);
    }
    // Empties the ring again but leaves its positions 5000 entries further on.
    read_all(*ring);
    int accepted = 0;
    for (int i = 0; i < 12000; ++i)
    {
        // The counter travels as two seven-bit digits: 300 becomes 44 and 2, since 300 = 2 * 128 +
        // 44.
        const uint8_t bytes[] = {0xB0, static_cast<uint8_t>(i % 128), static_cast<uint8_t>((i / 128) % 128)};
        accepted += ring->write(bytes, 3) ? 1 : 0;
    }
    // Nothing is read during the loop, so 2001 of the 12000 writes must be refused. The entries
    // below must then be numbers 0 to 9998, which shows that late messages overwrote no earlier
    // ones.
    EXPECT_EQ(accepted, 9999);
    const std::vector<MidiRingEntry> read = read_all(*ring);
    ASSERT_EQ(read.size(), 9999u);
    for (int i = 0; i < 9999; ++i)
    {
        ASSERT_EQ(read[static_cast<size_t>(i)].bytes[1], i % 128) << i;
        ASSERT_EQ(read[static_cast<size_t>(i)].bytes[2], (i / 128) % 128) << i;
    }
    const uint8_t after[] = {0x80, 1, 2};
    EXPECT_TRUE(ring->write(after, 3));
    EXPECT_EQ(read_all(*ring).size(), 1u);
}

// Several MIDI inputs deliver at once while the audio side reads: nothing accepted is lost, nothing is
// read twice, and each input's messages arrive in the order it sent them.
TEST(MidiRing, SeveralWritersAndOneReaderLoseNothingAcceptedAndKeepEachWritersOrder)
{
    auto ring = std::make_unique<MidiRing>();
    constexpr int writers = 4;
    // Must stay at or below 16384 (128 * 128), or two messages of one writer would carry the same
    // sequence number.
    constexpr int perWriter = 16000;
    std::atomic<int> running{writers};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back(
            [&, w]
            {
                for (int i = 0; i < perWriter; ++i)
                {
                    const uint8_t bytes[] = {static_cast<uint8_t>(0x90 + w), static_cast<uint8_t>(i % 128),
                                             static_cast<uint8_t>(i / 128 % 128)};
                    // A full ring drops; this sender tries again until it gets in, so every message counts.
                    while (!ring->write(bytes, 3))
                        std::this_thread::yield();
                }
                running--;
            });
    std::vector<int> received(writers, 0);
    // Starts at -1 so that sequence number 0 passes the strict comparison in take.
    std::vector<int> last(writers, -1);
    bool ordered = true;
    const auto take = [&](const MidiRingEntry& entry)
    {
        // Undoes the sender's packing: 0x92, 44, 2 is number 300 from writer 2. The strict
        // comparison catches repeats as well as swaps, while the counts catch losses.
        const int w = entry.bytes[0] - 0x90;
        const int sequence = entry.bytes[1] + 128 * entry.bytes[2];
        ordered = ordered && sequence > last[static_cast<size_t>(w)];
        last[static_cast<size_t>(w)] = sequence;
        received[static_cast<size_t>(w)]++;
    };
    // Reading has to go on while the writers run: they retry until accepted, and their 64000
    // messages do not fit in the ring, so joining first would never return.
    while (running > 0)
    {
        ring->read(take);
        std::this_thread::yield();
    }
    for (std::thread& thread : threads)
        thread.join();
    // Picks up what was written after the loop's last read; with all writers joined, nothing can
    // follow it.
    ring->read(take);
    EXPECT_TRUE(ordered);
    for (int w = 0; w < writers; ++w)
    {
        EXPECT_EQ(received[static_cast<size_t>(w)], perWriter) << w;
    }
}
