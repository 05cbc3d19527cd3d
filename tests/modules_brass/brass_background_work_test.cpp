// The retuning is handed out as background work through the record's capability slot, so whoever owns the
// graph can run it away from the audio thread while the instrument plays.
#include "brass_harness.h"
#include "modular/records/background_work.h"
#include "realtime_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

TEST(BrassBackgroundWork, CapabilityHandsOutTheRetuning)
{
    BrassHarness h;
    t_background_work work{};
    ASSERT_EQ(h.record()->get_capability(h.record(), background_work, &work), 1);
    ASSERT_NE(work.pending, nullptr);
    ASSERT_NE(work.run, nullptr);
    EXPECT_EQ(work.record, h.record());
    // Other codes answer nothing.
    EXPECT_EQ(h.record()->get_capability(h.record(), host_sync, &work), 0);

    EXPECT_FALSE(work.pending(work.record));
    EXPECT_FALSE(work.run(work.record));
    h.set(brass_tune_instrument, 1.0f);
    // Handed out at the next block's start.
    EXPECT_FALSE(work.pending(work.record));
    h.noteOn(60, 0.8f);
    h.run(h.block());
    EXPECT_TRUE(work.pending(work.record));

    std::atomic<bool> done{false};
    std::thread worker(
        [&]
        {
            work.run(work.record);
            done = true;
        });
    // The blocks rendered while the work runs do none of it: no allocation on this thread.
    RealtimeProbe probe;
    size_t allocations = 0;
    int blocks = 0;
    bool finite = true;
    while (!done && blocks < 100000)
    {
        probe.start();
        h.run(h.block());
        probe.stop();
        allocations += probe.allocations();
        for (float x : h.output())
            finite = finite && std::isfinite(x);
        ++blocks;
    }
    worker.join();
    if (RealtimeProbe::countsAllocations())
    {
        EXPECT_EQ(allocations, 0u);
    }
    EXPECT_TRUE(finite);
    EXPECT_GT(blocks, 0);
    EXPECT_FALSE(work.pending(work.record));
    // The block holding the frame it is due at (or the first after the work ended, where that is later)
    // takes the strong-reed tables: notes 20..90 onto the piston tubes 29..35.
    h.run(22050);
    // Late only where the work was still running as the block holding that frame began (block 344 of 64).
    const int due_block = 22050 / h.block();
    if (blocks < due_block)
    {
        EXPECT_EQ(work.late(work.record), 0u);
    }
    else if (blocks > due_block + 1)
    {
        EXPECT_EQ(work.late(work.record), 1u);
    }
    else
    {
        EXPECT_LE(work.late(work.record), 1u);
    }
    int mapped = 0;
    for (int n = 20; n <= 90; ++n)
    {
        const int m = h.state()->note_corresp_table[n];
        EXPECT_GE(m, 29) << n;
        EXPECT_LE(m, 35) << n;
        mapped += m != n ? 1 : 0;
    }
    EXPECT_GT(mapped, 40);
}
