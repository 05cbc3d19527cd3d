// Loading a saved block runs where a patch or state is restored while the synth plays: the words it reads,
// however long the names, are copied nowhere.

#include "modules/resonator_objects/noise_blend_mallet.h"
#include "modules/resonator_objects/vn_resonator.h"
#include "modules/strings/guitar_soundboard.h"
#include "modules/strings/guitar_string.h"
#include "modules/time_effects/sync_chorus.h"
#include "realtime_probe.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <string>

TEST(SavedBlockLoad, LongNamesAreReadWithoutAllocating)
{
    if (!RealtimeProbe::countsAllocations())
        GTEST_SKIP() << "this build cannot see allocations";
    // Each of these saves names of 16 characters or more ("inharm_opening_mod", "stiffness_emphasis", ...).
    const struct
    {
        ModuleCreator creator;
        const char* line;
    } cases[] = {
        {create_guitar_string, "44100 1024 -12 g"},  {create_guitar_soundboard, "44100 1024 b"},
        {create_vn_resonator, "44100 1024 1 v"},     {create_qel_mallet, "44100 1024 m"},
        {create_vn_mallet, "44100 1024 m"},          {create_zv_sync_chorus, "44100 1024 c"},
    };
    for (const auto& c : cases)
    {
        RecordModule module(c.creator, c.line);
        ASSERT_TRUE(module.made()) << c.line;
        const std::string body = module.saved() + "}\n";
        bool long_name = false;
        for (size_t start = 0, end; start < body.size(); start = end + 1)
        {
            end = body.find('\n', start);
            const size_t name = body.find_first_not_of(' ', start);
            long_name |= name < end && body.find(' ', name) - name >= 16;
        }
        EXPECT_TRUE(long_name) << c.line << " saves no long name:\n" << body;

        std::istringstream in(body);
        RealtimeProbe probe;
        probe.start();
        module.record()->load(module.record(), in);
        probe.stop();
        EXPECT_EQ(probe.allocations(), 0u) << c.line;
        EXPECT_EQ(module.saved() + "}\n", body) << c.line;
    }
}
