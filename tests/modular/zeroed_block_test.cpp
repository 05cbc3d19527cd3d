#include "modular/zeroed_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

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

TEST(ZeroedBlock, ImpossibleSizesAndNullAreRefusedQuietly)
{
    EXPECT_EQ(zeroed_block_new(SIZE_MAX - 8), nullptr);
    EXPECT_EQ(zeroed_floats_new(SIZE_MAX / 4), nullptr);
    zeroed_block_free(nullptr);
}
} // namespace
