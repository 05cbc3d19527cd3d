#include "platform/denormals.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

namespace
{
// The exception flags (bits 0..5) record what arithmetic happened; the rest is the mode a caller chose.
constexpr unsigned modeBits = ~0x3Fu;

// 1e-20 squared is 1e-40, below the smallest normal float (1.18e-38): a denormal unless flushed.
float tiny_product()
{
    volatile float a = 1e-20f;
    return a * a;
}

// A denormal operand: 1e-40 is exactly representable only as a denormal; times one it stays itself unless
// operands are read as zero.
float denormal_times_one()
{
    volatile float d = 1e-40f;
    volatile float one = 1.0f;
    return d * one;
}
} // namespace

TEST(ScopedFlushDenormals, FlushesInsideAndGivesTheCallerItsWordBack)
{
    const unsigned entry = _mm_getcsr();
    // The default word, one that already flushes, and one rounding toward zero.
    for (unsigned caller : {0x1F80u, 0x9FC0u, 0x7F80u})
    {
        _mm_setcsr(caller);
        EXPECT_EQ(tiny_product() != 0.0f, (caller & 0x8000u) == 0) << std::hex << caller;
        {
            ScopedFlushDenormals flush;
            EXPECT_EQ(_mm_getcsr() & 0x8040u, 0x8040u) << std::hex << caller;
            EXPECT_EQ(tiny_product(), 0.0f);
            EXPECT_EQ(denormal_times_one(), 0.0f);
        }
        EXPECT_EQ(_mm_getcsr() & modeBits, caller & modeBits) << std::hex << caller;
        EXPECT_EQ(denormal_times_one() != 0.0f, (caller & 0x40u) == 0) << std::hex << caller;
        _mm_setcsr(entry);
    }
}
