#include "modular/records/zeroed_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

namespace
{
// A block freed after being written must not come back dirty, small or large; both stay 16-aligned for
// vector loads.
TEST(ZeroedBlock, BlocksComeZeroedAfterDirtyOnesWereFreed)
{
    for (size_t count : {size_t{16}, size_t{3000}, size_t{1} << 20})
    {
        SCOPED_TRACE(count);
        for (int round = 0; round < 3; ++round)
        {
            float* block = zeroed_floats_new(count);
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
            EXPECT_EQ(static_cast<size_t>(std::count(block, block + count, 0.0f)), count);
            std::fill(block, block + count, 1.0f);
            zeroed_block_free(block);
        }
    }
}

// Instances are made on the hosts' threads at once: blocks made and freed on several threads must each come
// zeroed and go back whole (AddressSanitizer and ThreadSanitizer watch the bookkeeping).
TEST(ZeroedBlock, ThreadsMakeAndFreeBlocksAtOnce)
{
    std::vector<std::thread> threads;
    std::vector<int> clean(4, 1);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [t, &clean]
            {
                for (int round = 0; round < 50; ++round)
                {
                    const size_t count = (size_t{1} << 15) + static_cast<size_t>(t * 1000 + round);
                    float* block = zeroed_floats_new(count);
                    if (block == nullptr || block[0] != 0.0f || block[count - 1] != 0.0f)
                        clean[t] = 0;
                    if (block != nullptr)
                        std::fill(block, block + count, 2.0f);
                    zeroed_block_free(block);
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(clean, std::vector<int>(4, 1));
}

// A rebuild under a keeping gets the blocks the old graph freed: each comes back clean, whatever of it was
// written, and a mapped one comes back at its own address, so no system call maps or unmaps it. Blocks freed
// after the keeping ends go back to the system as before.
TEST(ZeroedBlock, KeptBlocksComeBackZeroedForTheSameSizes)
{
    const size_t ring = size_t{1} << 18;
    const size_t table = 20000;
    float* written = zeroed_floats_new(ring);
    float* untouched = zeroed_floats_new(ring);
    float* small = zeroed_floats_new(table);
    ASSERT_TRUE(written != nullptr && untouched != nullptr && small != nullptr);
    std::fill(written, written + ring / 3, 1.0f);
    written[ring - 1] = 3.0f;
    std::fill(small, small + table, 2.0f);
    {
        const ZeroedBlockKeeping keeping;
        zeroed_block_free(untouched);
        zeroed_block_free(written);
        zeroed_block_free(small);
        float* again[] = {zeroed_floats_new(ring), zeroed_floats_new(ring), zeroed_floats_new(table),
                          zeroed_floats_new(ring / 2)};
        for (float* block : again)
            ASSERT_NE(block, nullptr);
        for (size_t k = 0; k < 2; ++k)
            EXPECT_EQ(static_cast<size_t>(std::count(again[k], again[k] + ring, 0.0f)), ring) << k;
        EXPECT_EQ(static_cast<size_t>(std::count(again[2], again[2] + table, 0.0f)), table);
        EXPECT_EQ(static_cast<size_t>(std::count(again[3], again[3] + ring / 2, 0.0f)), ring / 2);
#if !defined(__SANITIZE_ADDRESS__)
        // The last freed of a size is the first taken again.
        EXPECT_EQ(again[0], written);
        EXPECT_EQ(again[1], untouched);
#endif
        std::fill(again[0], again[0] + ring, 4.0f);
        for (float* block : again)
            zeroed_block_free(block);
    }
    float* after = zeroed_floats_new(ring);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(static_cast<size_t>(std::count(after, after + ring, 0.0f)), ring);
    zeroed_block_free(after);
}

TEST(ZeroedBlock, ImpossibleSizesAndNullAreRefusedQuietly)
{
    EXPECT_EQ(zeroed_block_new(SIZE_MAX - 8), nullptr);
    EXPECT_EQ(zeroed_floats_new(SIZE_MAX / 4), nullptr);
    zeroed_block_free(nullptr);
}
} // namespace
