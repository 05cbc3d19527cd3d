#include "modular/zeroed_block.h"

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

TEST(ZeroedBlock, ImpossibleSizesAndNullAreRefusedQuietly)
{
    EXPECT_EQ(zeroed_block_new(SIZE_MAX - 8), nullptr);
    EXPECT_EQ(zeroed_floats_new(SIZE_MAX / 4), nullptr);
    zeroed_block_free(nullptr);
}
} // namespace
