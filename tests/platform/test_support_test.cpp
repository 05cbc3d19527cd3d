#include "realtime_probe.h"
#include "decimal_comma_locale.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

// The probe is what every real-time test leans on: it must see what the watched thread does, and only that.
TEST(RealtimeProbe, SeesAllocationsFreesAndLocksOfTheWatchedThreadOnly)
{
    RealtimeProbe probe;
    std::mutex mutex;
    probe.start();
    auto block = std::make_unique<int[]>(64);
    block.reset();
    {
        std::lock_guard<std::mutex> hold(mutex);
    }
    std::thread other([] { std::make_unique<int[]>(16); });
    other.join();
    probe.stop();
    if (RealtimeProbe::countsAllocations())
    {
        // The thread's own start-up allocates too; only our block is certain.
        EXPECT_GE(probe.allocations(), 1u);
        EXPECT_GE(probe.frees(), 1u);
    }
    if (RealtimeProbe::countsLocks())
    {
        EXPECT_GE(probe.locks(), 1u);
    }

    RealtimeProbe only_other;
    std::thread worker([&] {
        auto other_block = std::make_unique<int[]>(8);
        std::lock_guard<std::mutex> hold(mutex);
    });
    only_other.start();
    worker.join();
    only_other.stop();
    EXPECT_EQ(only_other.allocations(), 0u);
    EXPECT_EQ(only_other.locks(), 0u);
}

TEST(RealtimeProbe, CountsNothingWhenNothingHappens)
{
    RealtimeProbe probe;
    int sum = 0;
    probe.start();
    for (int k = 0; k < 100; ++k)
        sum += k;
    probe.stop();
    EXPECT_EQ(sum, 4950);
    EXPECT_EQ(probe.allocations(), 0u);
    EXPECT_EQ(probe.locks(), 0u);
}

// Locale tests are only worth something if the locale they set really writes a decimal comma.
TEST(DecimalCommaLocale, MakesTheCLibraryWriteADecimalComma)
{
    DecimalCommaLocale german;
    if (!german.active())
        GTEST_SKIP() << "localedef is not available";
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 0.5);
    EXPECT_STREQ(text, "0,5");
}
