/*
 * Drives the studio modules through blocks, parameter moves and parameter reads while a probe
 * counts allocations and locks, and expects none. Building the record, attaching the writer,
 * filling the inputs and running a first block come before the probe starts, so only steady
 * running is measured. Each module gets a fresh record, writer and probe.
 */
#include "modules/studio/compressor.h"
#include "modules/studio/qel_big_eq.h"
#include "modules/studio/qel_choruses.h"
#include "modules/studio/qel_compressors.h"
#include "modules/studio/qel_equalizer.h"
#include "modules/studio/qel_flanger.h"
#include "modules/studio/qel_limiter.h"
#include "realtime_probe.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

// Blocks, parameter messages, buttons and reports on the probed thread: the lines and parameters live in
// the records, nothing allocates or locks.
TEST(StudioRealtime, ProcessingMessagesAndReportsNeitherAllocateNorLock)
{
    // Without a working counter the zero expected below would prove nothing, so the test is
    // skipped instead of passing.
    if (!RealtimeProbe::countsAllocations())
        GTEST_SKIP() << "this build cannot see allocations";
    struct Case
    {
        ModuleCreator creator;
        std::vector<int> ids;
    };
    const Case cases[] = {
        {create_compressor, {1, 2, 3, 4, 5, 6, 7, 9}},
        {create_qel_compressor, {10, 11, 12, 13, 14, 22, 24, 30}},
        {create_qel_st_compressor, {10, 11, 12, 13, 14, 22, 24, 30, 65535}},
        {create_qel_equalizer, {10, 14, 20, 22, 24, 30, 32, 34, 40, 44, 65535}},
        {create_qel_big_eq, {10, 11, 12, 14, 16, 30, 31, 42, 61, 130, 141, 140, 150}},
        {create_qel_limiter, {}},
        {create_qel_flanger, {1, 2, 3, 4}},
        {create_qel_chorus, {1, 2, 3, 4}},
        {create_qel_stereo_chorus, {1, 2, 3, 4, 5}},
        {create_qel_stst_chorus, {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases)
    {
        RecordModule module(c.creator, "44100 1024 m");
        module.exportRecord();
        // The synth's own writer keeps a block's reports in fixed storage.
        BufferedGuiQueueWriter writer;
        // Takes the place of the fixture's sink, so that the test's own bookkeeping is not
        // counted.
        module.record()->sink = &writer;
        for (int port = 1; port <= module.record()->input_count; ++port)
            for (int i = 0; i < 1024; ++i)
                module.in(port)[i] = 0.5f * std::sin(0.01f * static_cast<float>(i * port));
        module.process(1024);
        RealtimeProbe probe;
        probe.start();
        for (int block = 0; block < 8; ++block)
        {
            // The step of 37 modulo 128 gives each parameter a new position in every block: id 10
            // gets 10, 47, 84 and so on.
            for (int id : c.ids)
                module.setPosition(id, (block * 37 + id) % 128);
            t_message answer;
            for (int id : c.ids)
                module.get(id, answer);
            module.process(1024);
            // Emptied after each block, as the reports of one block are what the fixed storage is
            // meant to hold.
            writer.clear();
        }
        probe.stop();
        EXPECT_EQ(probe.allocations(), 0u) << module.record()->type_name;
        if (RealtimeProbe::countsLocks())
        {
            EXPECT_EQ(probe.locks(), 0u);
        }
    }
}
