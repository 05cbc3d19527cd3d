#include "modules/time_effects/auto_wah.h"
#include "modules/time_effects/phaser.h"
#include "modules/time_effects/ping_pong_delay.h"
#include "modules/time_effects/reverberator.h"
#include "modules/time_effects/sync_chorus.h"
#include "modules/time_effects/tremolo.h"
#include "modules/time_effects/wah.h"
#include "realtime_probe.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <vector>

// Blocks and parameter messages on the probed thread: the lines live in the record, nothing allocates or
// locks.
TEST(TimeEffectsRealtime, ProcessingAndMessagesNeitherAllocateNorLock)
{
    if (!RealtimeProbe::countsAllocations())
        GTEST_SKIP() << "this build cannot see allocations";
    RecordModule chorus(create_zv_sync_chorus, "44100 1024 c");
    chorus.load(sync_chorus_preset_text(1));
    chorus.fill(2, 0.5f);
    chorus.fill(3, -0.5f);
    RealtimeProbe probe;
    probe.start();
    for (int block = 0; block < 8; ++block)
    {
        for (int id : {1, 2, 3, 4, 10, 16, 17, 18, 19, 20, 21})
            chorus.setPosition(id, (block * 37 + id) % 128);
        chorus.process(1024);
    }
    probe.stop();
    EXPECT_EQ(probe.allocations(), 0u);
    if (RealtimeProbe::countsLocks())
    {
        EXPECT_EQ(probe.locks(), 0u);
    }
}

// The reverberator's size and bypass messages leave the clearing of its rings to the blocks, in pieces.
TEST(TimeEffectsRealtime, ReverberatorMessagesNeitherAllocateNorLock)
{
    if (!RealtimeProbe::countsAllocations())
        GTEST_SKIP() << "this build cannot see allocations";
    RecordModule reverb(create_reverberator, "44100 1024 r");
    reverb.fill(1, 0.5f);
    reverb.fill(2, -0.5f);
    RealtimeProbe probe;
    probe.start();
    for (int block = 0; block < 16; ++block)
    {
        for (int id = 1; id <= 7; ++id)
            reverb.setPosition(id, (block * 29 + id * 11) % 128);
        reverb.setPosition(7, block % 2);
        reverb.process(1024);
    }
    probe.stop();
    EXPECT_EQ(probe.allocations(), 0u);
    if (RealtimeProbe::countsLocks())
    {
        EXPECT_EQ(probe.locks(), 0u);
    }
}

// Time, sync and bypass changes forget the lines without touching their megabytes.
TEST(TimeEffectsRealtime, PingPongMessagesNeitherAllocateNorLock)
{
    if (!RealtimeProbe::countsAllocations())
        GTEST_SKIP() << "this build cannot see allocations";
    RecordModule delay_line(create_sync_ping_pong_delay, "44100 1024 d");
    delay_line.fill(2, 0.5f);
    delay_line.fill(3, -0.5f);
    RealtimeProbe probe;
    probe.start();
    for (int block = 0; block < 16; ++block)
    {
        for (int id : {1, 3, 4, 5, 6, 7, 9, 10})
            delay_line.setPosition(id, (block * 29 + id * 11) % 128);
        delay_line.setPosition(8, block % 2);
        delay_line.setPosition(65535, block % 3 != 0);
        delay_line.process(1024);
    }
    probe.stop();
    EXPECT_EQ(probe.allocations(), 0u);
    if (RealtimeProbe::countsLocks())
    {
        EXPECT_EQ(probe.locks(), 0u);
    }
}

// The wahs, tremolos and phasers: every parameter message and block on the probed thread, exported so that
// their reports run too.
TEST(TimeEffectsRealtime, ModulationEffectsNeitherAllocateNorLock)
{
    if (!RealtimeProbe::countsAllocations())
        GTEST_SKIP() << "this build cannot see allocations";
    struct Case
    {
        ModuleCreator creator;
        const char* line;
        std::vector<int> ids;
    };
    const std::vector<Case> cases = {
        {create_wah, "44100 1024 w", {65535, 1, 2, 3, 4, 5, 6}},
        {create_auto_wah, "44100 1024 a", {65535, 1, 2, 3, 4, 5}},
        {create_auto_wah_minus_20_db, "44100 1024 a", {65535, 1, 2, 3, 4, 5}},
        {create_tremolo_with_wave_mix, "44100 1024 t", {65535, 2, 3, 4, 5, 9, 10}},
        {create_tremolo, "44100 1024 t", {65535, 2, 3, 5, 9, 10}},
        {create_sync_phaser, "44100 1024 p", {65535, 1, 2, 3, 4, 6, 7, 8, 9}},
    };
    for (const Case& c : cases)
    {
        RecordModule effect(c.creator, c.line);
        effect.exportRecord();
        // The recording sink keeps its reports in a vector: room made up front, so only the module counts.
        effect.sink.reports.reserve(4096);
        for (int port = 1; port <= effect.record()->input_count; ++port)
            effect.fill(port, 0.5f);
        RealtimeProbe probe;
        probe.start();
        for (int block = 0; block < 16; ++block)
        {
            for (int id : c.ids)
                effect.setPosition(id, (block * 29 + id * 11) % 128);
            effect.process(1024);
        }
        probe.stop();
        EXPECT_EQ(probe.allocations(), 0u) << c.line;
        if (RealtimeProbe::countsLocks())
        {
            EXPECT_EQ(probe.locks(), 0u);
        }
    }
}
