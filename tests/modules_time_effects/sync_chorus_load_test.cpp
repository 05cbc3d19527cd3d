// Loading the synchronised chorus's saved block: its names are long, and the load copies none of them.

#include "modules/time_effects/sync_chorus.h"
#include "realtime_probe.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <sstream>

TEST(SyncChorusLoad, LoadingTheSavedBlockAllocatesNothing)
{
    if (!RealtimeProbe::countsAllocations())
        GTEST_SKIP() << "this build cannot see allocations";
    RecordModule chorus(create_zv_sync_chorus, "44100 1024 c");
    ASSERT_TRUE(chorus.made());
    std::istringstream in("  clock_source_param   1\n  tempo_coarse_param   97\n  tempo_fine_param     4\n"
                          "  steps_param          2\n  mix                  0.25\n}");
    RealtimeProbe probe;
    probe.start();
    const int result = chorus.record()->load(chorus.record(), in);
    probe.stop();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(probe.allocations(), 0u);
    // Get-parameter answers the coarse tempo less the 1 that a message adds.
    const struct
    {
        int id;
        int value;
    } expected[] = {{1, 1}, {2, 96}, {3, 4}, {4, 2}};
    for (const auto& e : expected)
    {
        t_message answer{};
        ASSERT_TRUE(chorus.get(e.id, answer)) << e.id;
        EXPECT_EQ(answer.value.integer, e.value) << e.id;
    }
}
