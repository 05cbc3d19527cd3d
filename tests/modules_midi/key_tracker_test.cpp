/*
 * Exercises a tracker that turns note events into a list of key presses and releases, one block at
 * a time. While hold is on, a key's release is withheld and the key counts as sustained; the
 * release is sent when hold ends, on a flush or, if the options ask for it, just before the key is
 * struck again. Keys, hold and strike ages live on in the tracker from block to block, so a test
 * must run its blocks in frame order. Event frames are on the same running count as t0, not
 * relative to the block.
 */
#include "modules/midi/key_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace
{

constexpr float rate = 44100.0f;
constexpr int block = 1024;

struct Entry
{
    uint32_t frame;
    int key;
    int velocity;
    bool operator==(const Entry& o) const
    {
        return frame == o.frame && key == o.key && velocity == o.velocity;
    }
};

std::ostream& operator<<(std::ostream& out, const Entry& e)
{
    return out << "{" << e.frame << ", " << e.key << ", " << e.velocity << "}";
}

using Entries = std::vector<Entry>;

// In order, the flags turn on hold, a flush of sustained keys, a note-off before a sustained key
// is struck again, and velocity memory.
constexpr KeyTrackerOptions plain{false, false, true, false};
constexpr KeyTrackerOptions held{true, false, true, false};
constexpr KeyTrackerOptions memory{true, false, false, true};

class KeyTrackerTest : public ::testing::Test
{
protected:
    void SetUp() override { tracker.init(rate); }

    // Runs one block over the given events and answers the key list.
    Entries run(const std::vector<MidiNote>& events, uint32_t t0, int n, const KeyTrackerOptions& options)
    {
        // Each call brings its own events, so reading starts at the first one again; afterwards
        // this holds how many the tracker has read.
        position = 0;
        tracker.run(events.data(), static_cast<int>(events.size()), position, t0, n, options);
        Entries out;
        for (int i = 0; i < tracker.outputCount(); ++i)
        {
            const MidiNote& e = tracker.output()[i];
            out.push_back({e.offset, e.note, e.velocity});
        }
        return out;
    }

    // Runs empty blocks over the frames [from, to).
    void idle(uint32_t from, uint32_t to)
    {
        // The last block is cut short so that the next run can start exactly at `to`. If `from`
        // equals `to`, nothing runs.
        for (uint32_t t = from; t < to; t += block)
            run({}, t, static_cast<int>(std::min<uint32_t>(block, to - t)), memory);
    }

    // Sustains a key struck at frame 0 with the given velocity, up to `frame`.
    void sustainUntil(int key, int velocity, uint32_t frame)
    {
        // Hold is on in these options, so the note-off leaves the key sustained, and its age goes
        // on counting from the strike.
        run({{0, key, velocity}, {10, key, 0}}, 0, block, memory);
        idle(block, frame);
    }

    KeyTracker tracker;
    int position = 0;
};

TEST_F(KeyTrackerTest, PassesNotesThroughWithoutHold)
{
    EXPECT_EQ(run({{5, 60, 100}, {7, 64, 90}, {20, 60, 0}}, 0, block, plain),
              (Entries{{5, 60, 100}, {7, 64, 90}, {20, 60, 0}}));
    EXPECT_EQ(tracker.heldCount(), 1);
    EXPECT_EQ(tracker.lastKey(), 64);
}

TEST_F(KeyTrackerTest, HoldDelaysTheNoteOffToTheHoldRelease)
{
    EXPECT_EQ(run({{5, 60, 100}, {20, 60, 0}}, 0, block, held), (Entries{{5, 60, 100}}));
    EXPECT_EQ(tracker.keyState(60), KeyTracker::key_sustained);
    EXPECT_EQ(tracker.heldCount(), 0);
    EXPECT_EQ(run({}, block, block, held), Entries{});
    // Hold is off now, so the withheld note-off goes out at the first frame of this block. The
    // next run shows that it is sent only once.
    EXPECT_EQ(run({}, 2 * block, block, plain), (Entries{{2 * block, 60, 0}}));
    EXPECT_EQ(run({}, 3 * block, block, plain), Entries{});
}

TEST_F(KeyTrackerTest, HoldReleaseSendsTheLastPressedKeyLast)
{
    run({{1, 60, 100}, {2, 64, 100}, {3, 60, 0}, {4, 64, 0}}, 0, block, held);
    EXPECT_EQ(run({}, block, block, plain), (Entries{{block, 60, 0}, {block, 64, 0}}));

    // Here the last pressed key is also the lowest, so an order by key number alone would put 60
    // first instead of last.
    run({{1, 64, 100}, {2, 67, 100}, {3, 60, 100}, {4, 60, 0}, {5, 64, 0}, {6, 67, 0}}, 2 * block, block,
        held);
    EXPECT_EQ(run({}, 3 * block, block, plain),
              (Entries{{3 * block, 64, 0}, {3 * block, 67, 0}, {3 * block, 60, 0}}));
    EXPECT_EQ(tracker.lastKey(), -1);
}

TEST_F(KeyTrackerTest, HoldReleaseLeavesKeysStillDown)
{
    run({{1, 60, 100}, {2, 64, 100}, {3, 60, 0}}, 0, block, held);
    EXPECT_EQ(run({}, block, block, plain), (Entries{{block, 60, 0}}));
    EXPECT_EQ(tracker.keyState(64), KeyTracker::key_held);
    EXPECT_EQ(run({{2 * block + 9, 64, 0}}, 2 * block, block, plain), (Entries{{2 * block + 9, 64, 0}}));
}

TEST_F(KeyTrackerTest, FlushReleasesSustainedKeysBeforeTheBlockEvents)
{
    run({{1, 60, 100}, {2, 60, 0}, {3, 62, 100}, {4, 62, 0}}, 0, block, held);
    // The second flag releases sustained keys at the block's start while hold stays on, so the
    // note-off of 67 in the same block is withheld in turn.
    const KeyTrackerOptions flush{true, true, true, false};
    EXPECT_EQ(run({{block + 3, 67, 80}, {block + 4, 67, 0}}, block, block, flush),
              (Entries{{block, 60, 0}, {block, 62, 0}, {block + 3, 67, 80}}));
    EXPECT_TRUE(tracker.holdFlag());
    EXPECT_EQ(tracker.keyState(67), KeyTracker::key_sustained);
}

TEST_F(KeyTrackerTest, RestrikeOfASustainedKey)
{
    run({{1, 60, 100}, {2, 60, 0}}, 0, block, held);
    EXPECT_EQ(run({{block + 8, 60, 90}}, block, block, held),
              (Entries{{block + 8, 60, 0}, {block + 8, 60, 90}}));
    EXPECT_EQ(tracker.heldCount(), 1);

    // With the third flag off, a new strike goes out without a note-off for the sustained one
    // before it.
    const KeyTrackerOptions quiet{true, false, false, false};
    run({{2 * block, 60, 0}}, 2 * block, block, quiet);
    EXPECT_EQ(run({{3 * block + 1, 60, 30}}, 3 * block, block, quiet), (Entries{{3 * block + 1, 60, 30}}));
}

TEST_F(KeyTrackerTest, NoteOnForAHeldKeyIsDropped)
{
    run({{1, 60, 100}}, 0, block, plain);
    EXPECT_EQ(run({{block + 5, 60, 50}}, block, block, plain), Entries{});
    EXPECT_EQ(tracker.heldCount(), 1);
    EXPECT_EQ(tracker.keyVelocity(60), 100);
}

struct MemoryCase
{
    uint32_t restrikeFrame;
    int velocity;
    int expected;
};

class VelocityMemory : public KeyTrackerTest, public ::testing::WithParamInterface<MemoryCase>
{
};

TEST_P(VelocityMemory, BlendsSofterRestrikes)
{
    const MemoryCase& c = GetParam();
    sustainUntil(60, 100, c.restrikeFrame);
    EXPECT_EQ(run({{c.restrikeFrame, 60, c.velocity}}, c.restrikeFrame, block, memory),
              (Entries{{c.restrikeFrame, 60, c.expected}}));
    EXPECT_EQ(tracker.keyVelocity(60), c.expected);
}

// The old velocity's weight halves every two seconds, w = 2^(-seconds / 2). After one second that
// gives 40 + (100 - 40) * 0.7071 = 82.4, reported as 82. At ten seconds the formula would still
// leave 41.9, but by then the old velocity no longer counts.
INSTANTIATE_TEST_SUITE_P(KeyTracker, VelocityMemory,
                         ::testing::Values(MemoryCase{88200, 40, 70},   // two seconds: half way
                                           MemoryCase{88200, 120, 120}, // louder: taken as is
                                           MemoryCase{1024, 40, 99},    // soon after: near the old velocity
                                           MemoryCase{441000, 40, 40},  // ten seconds: forgotten
                                           MemoryCase{44100, 40, 82})); // one second: w = 0.7071

TEST_F(KeyTrackerTest, RestrikeOfAHeldKeyRestartsItsAge)
{
    run({{0, 60, 100}}, 0, block, memory);
    const uint32_t second = 88200;
    idle(block, second);
    // The repeated note-on sends nothing but restarts the age, and hold withholds the note-off
    // after it. Counted from the first strike, the weight at the end would be 0.25 and the result
    // 40 + 60 * 0.25 = 55.
    EXPECT_EQ(run({{second, 60, 100}, {second + 1, 60, 0}}, second, block, memory), Entries{});
    const uint32_t third = 2 * second;
    idle(second + block, third);
    // Two seconds after the second strike, not four after the first.
    EXPECT_EQ(run({{third, 60, 40}}, third, block, memory), (Entries{{third, 60, 70}}));
}

// A key goes on ageing while others are pressed and let go around it, so its memory is as old as its strike.
TEST_F(KeyTrackerTest, AKeyAgesOnWhileOthersComeAndGo)
{
    const KeyTrackerOptions unheldMemory{false, false, false, true};
    run({{0, 60, 100}, {1, 62, 100}, {2, 62, 0}, {3, 64, 0}}, 0, block, unheldMemory);
    const uint32_t second = 88200;
    idle(block, second);
    EXPECT_EQ(run({{second, 60, 0}, {second, 60, 40}}, second, block, memory), (Entries{{second, 60, 70}}));
}

TEST_F(KeyTrackerTest, LeavesLaterEventsForTheNextBlock)
{
    const std::vector<MidiNote> events{
        {10, 60, 100}, {block - 1, 62, 100}, {block, 64, 100}, {block + 3, 60, 0}};
    // The block covers frames 0 to 1023, so the event at 1024 stays unread. The count is kept
    // between the calls, and the second one goes on from there.
    int read = 0;
    tracker.run(events.data(), 4, read, 0, block, plain);
    EXPECT_EQ(read, 2);
    EXPECT_EQ(tracker.outputCount(), 2);
    tracker.run(events.data(), 4, read, block, block, plain);
    EXPECT_EQ(read, 4);
    ASSERT_EQ(tracker.outputCount(), 2);
    EXPECT_EQ(tracker.output()[0].note, 64);
    EXPECT_EQ(tracker.output()[1].velocity, 0);
}

TEST_F(KeyTrackerTest, FramesWrapAroundTheRunningCount)
{
    // The frame count wraps 256 frames into this block. Measured from t0 the events lie at 240,
    // 272 and 1024, so the second is inside, although its number is below t0, and the third
    // belongs to the next block.
    const uint32_t t0 = 0xFFFFFF00u;
    const std::vector<MidiNote> events{{0xFFFFFFF0u, 60, 100}, {0x10u, 62, 100}, {t0 + block, 64, 100}};
    int read = 0;
    tracker.run(events.data(), 3, read, t0, block, plain);
    EXPECT_EQ(read, 2);
    EXPECT_EQ(tracker.outputCount(), 2);
}

TEST_F(KeyTrackerTest, KeepsTheListWithinItsCapacity)
{
    std::vector<MidiNote> events;
    // Each key is pressed and released in the same frame, so all are free again before the last
    // note-on, which arrives when the list is already full.
    for (int i = 0; i < 1200; ++i)
        events.push_back({static_cast<uint32_t>(i / 2), (i / 2) % 128, i % 2 ? 0 : 100});
    events.push_back({700, 5, 100});
    Entries out = run(events, 0, 2048, plain);
    EXPECT_EQ(out.size(), static_cast<size_t>(key_tracker_capacity));
    EXPECT_EQ(position, 1201);
    // Dropped entries still change the keys.
    EXPECT_EQ(tracker.keyState(5), KeyTracker::key_held);
}

TEST_F(KeyTrackerTest, IgnoresMalformedEvents)
{
    EXPECT_EQ(run({{1, 128, 100}, {2, -1, 100}, {3, 60, 200}, {4, 60, -5}, {5, 61, 10}}, 0, block, plain),
              (Entries{{5, 61, 10}}));
    // Events with a key or velocity outside 0 to 127 are skipped but still count as read, so they
    // do not hold up those behind them.
    EXPECT_EQ(position, 5);
    EXPECT_EQ(tracker.heldCount(), 1);
}

TEST_F(KeyTrackerTest, StrayNoteOffsNeverMakeTheHeldCountNegative)
{
    run({{1, 60, 0}, {2, 61, 0}}, 0, block, plain);
    EXPECT_EQ(tracker.heldCount(), 0);
    run({{block + 1, 62, 100}}, block, block, plain);
    EXPECT_EQ(tracker.heldCount(), 1);
}

TEST_F(KeyTrackerTest, ClearForgetsKeysAndHold)
{
    run({{1, 60, 100}, {2, 60, 0}, {3, 64, 100}}, 0, block, held);
    tracker.clear();
    EXPECT_EQ(tracker.heldCount(), 0);
    EXPECT_FALSE(tracker.holdFlag());
    EXPECT_EQ(tracker.keyState(60), KeyTracker::key_free);
    EXPECT_EQ(run({}, block, block, plain), Entries{});
    // A key still taken as held would have its note-on dropped, so this entry shows that 64 was
    // forgotten.
    EXPECT_EQ(run({{2 * block, 64, 90}}, 2 * block, block, plain), (Entries{{2 * block, 64, 90}}));
}

TEST_F(KeyTrackerTest, WithoutASampleRateVelocityMemoryIsOff)
{
    tracker.init(0.0f);
    run({{0, 60, 100}, {1, 60, 0}}, 0, block, memory);
    // With a rate of 44100 a restrike at this frame gives 99, as in the velocity cases above.
    EXPECT_EQ(run({{block, 60, 40}}, block, block, memory), (Entries{{block, 60, 40}}));
}

} // namespace
