// Loading the synchronised chorus's saved block: its names are long, and the load copies none of them.

#include "modules/time_effects/sync_chorus.h"
#include "realtime_probe.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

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

// A patch cannot carry a setting past its range: each loaded value beyond an end is held at that end (delay
// 0.001..0.15 s, mix 0..1, spread 0.5..1, depth 0.0001..0.05 s, feedback 0.01..0.999), the coarse tempo is
// taken as written, the steps end within 0..24 as the tempo update holds them, and the mode line selects its
// routine as a message would.
TEST(SyncChorusLoad, LoadedSettingsAreHeldToTheirRanges)
{
    const struct
    {
        const char* text;
        const char* saved;
    } cases[] = {
        {"delay 9 mix -1 spread 0 depth 1 feedback 2 mode 2 }",
         "delay                0.15\nmix                  0\nspread               0.5\n"
         "depth                0.05\nfeedback             0.999\nmode                 2\n"},
        {"delay 0 mix 7 spread 3 depth -1 feedback 0 mode 5 }",
         "delay                0.001\nmix                  1\nspread               1\n"
         "depth                0.0001\nfeedback             0.01\nmode                 5\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        RecordModule chorus(create_zv_sync_chorus, "44100 1024 c");
        ASSERT_TRUE(chorus.made());
        chorus.load(c.text);
        const std::string saved = chorus.saved("");
        EXPECT_NE(saved.find(c.saved), std::string::npos) << saved;
    }
    RecordModule chorus(create_zv_sync_chorus, "44100 1024 c");
    chorus.load("steps_param 40 tempo_coarse_param -3 }");
    t_message answer{};
    ASSERT_TRUE(chorus.get(4, answer));
    EXPECT_EQ(answer.value.integer, 24);
    ASSERT_TRUE(chorus.get(2, answer));
    EXPECT_EQ(answer.value.integer, -4);

    // The loaded mode runs the routine its message selects; 2 and 1 run other routines than 0.
    RecordModule stereo(create_zv_sync_chorus, "44100 1024 c");
    for (int mode : {2, 1, 0})
    {
        SCOPED_TRACE(mode);
        RecordModule loaded(create_zv_sync_chorus, "44100 1024 c");
        RecordModule sent(create_zv_sync_chorus, "44100 1024 c");
        loaded.load("mode " + std::to_string(mode) + " }");
        sent.setPosition(19, mode);
        EXPECT_EQ(loaded.record()->process, sent.record()->process);
        EXPECT_EQ(loaded.record()->process == stereo.record()->process, mode == 0);
    }
}
