/*
 * Runs each listed module under a probe that counts allocations and locks, and expects both counts
 * to stay at zero. The module is made and its inputs are filled before the probe starts, so only
 * the position messages, the block processing and the record's tick are counted. Builds that
 * cannot count allocations skip the test, and those that cannot count locks leave out that check.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "modules/modal/bowed_multi_mode.h"
#include "modules/modal/mallet.h"
#include "modules/modal/multi_mode.h"
#include "modules/modal/noise_mallet.h"
#include "realtime_probe.h"
#include "record_module_fixture.h"

namespace
{
struct Case
{
    ModuleCreator creator;
    const char* line;
    int highest_id;
};
} // namespace

// Blocks, single samples and parameter messages on the probed thread: the modes and stages live in the
// record, nothing allocates or locks.
TEST(ModalRealtime, ProcessingAndMessagesNeitherAllocateNorLock)
{
    if (!RealtimeProbe::countsAllocations())
        GTEST_SKIP() << "this build cannot see allocations";
    const Case cases[] = {
        {create_struck_plate, "44100 1024 1.2 1 261.62 10 50 0.3 0.25 0.3 0.25 p", 9},
        {create_bowed_string, "44100 1024 1 261.62 10 0.01 50 0.2 0.2 s", 32},
        {create_mallet, "44100 1024 500 1 m", 6},
        {create_noise_mallet, "44100 1024 500 1 n", 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        RecordModule m(c.creator, c.line);
        ASSERT_TRUE(m.made());
        for (int port = 1; port <= m.record()->input_count; ++port)
            for (int i = 0; i < 1024; ++i)
                m.in(port)[i] = (i / 100 + port) % 2 ? 1.0f : 0.0f;
        RealtimeProbe probe;
        probe.start();
        for (int block = 0; block < 16; ++block)
        {
            // Ids 1 to highest_id get positions within 0 to 127: block 3 with id 2 gives (111 +
            // 22) % 128 = 5.
            for (int id = 1; id <= c.highest_id; ++id)
                m.setPosition(id, (block * 37 + id * 11) % 128);
            m.process(1024);
            m.record()->tick(m.record());
        }
        probe.stop();
        EXPECT_EQ(probe.allocations(), 0u);
        if (RealtimeProbe::countsLocks())
        {
            EXPECT_EQ(probe.locks(), 0u);
        }
    }
}
