/*
 * Runs each listed filter and capture record through 40 rounds of messages, processing and ticks
 * while a probe counts allocations and locks, and expects none. Whatever may allocate, such as
 * creation, export and the assertions, stays outside the stretch between start and stop.
 */
#include "modules/analog_filters/first_order.h"
#include "modules/analog_filters/holder.h"
#include "modules/analog_filters/repeater.h"
#include "modules/analog_filters/second_order.h"

#include "realtime_probe.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

// Blocks, single frames, parameter messages and the capture modules' triggers and reports, on the probed
// thread.
TEST(FilterRealtime, ProcessingAndMessagesNeitherAllocateNorLock)
{
    // Without a working counter the zero expected below would pass and prove nothing.
    if (!RealtimeProbe::countsAllocations())
        GTEST_SKIP() << "this build cannot see allocations";
    struct Case
    {
        const char* type;
        ModuleCreator creator;
        const char* line;
    };
    const Case cases[] = {
        {"lowpass1", create_lowpass1, "44100 256 500 f"},
        {"highpass1", create_highpass1, "44100 256 500 f"},
        {"lowpass2", create_lowpass2, "44100 256 500 1 f"},
        {"bandpass2", create_bandpass2, "44100 256 500 1 f"},
        {"sbandpass2", create_sbandpass2, "44100 256 500 1 f"},
        {"vlowpass2", create_vlowpass2, "44100 256 500 1 f"},
        {"vhighpass2", create_vhighpass2, "44100 256 500 1 f"},
        {"vlowpass4", create_vlowpass4, "44100 256 500 1 f"},
        {"vbandpass2", create_vbandpass2, "44100 256 500 1 f"},
        {"holder", create_holder, "44100 256 f"},
        {"repeater", create_repeater, "44100 256 f"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        RecordModule module(c.creator, c.line, 256);
        ASSERT_TRUE(module.made());
        t_module* record = module.record();
        module.exportRecord();
        // Reserved ahead of the probe, so that storing up to 256 reports does not grow the
        // container and count as the module's allocation.
        module.sink.reports.reserve(256);
        for (int port = 1; port <= record->input_count; ++port)
            for (int i = 0; i < 256; ++i)
                module.in(port)[i] = std::sin(0.05f * static_cast<float>(i * port));
        RealtimeProbe probe;
        probe.start();
        for (int round = 0; round < 40; ++round)
        {
            for (int id = 1; id <= 8; ++id)
            {
                // Positions stay within 0 to 127 and differ from round to round for a given id: id
                // 2 gets 22 in round 0 and 133 % 128 = 5 in round 3. The fractional 0.5 that
                // follows is the last message for each id before the block is processed.
                module.setPosition(id, (round * 37 + id * 11) % 128);
                module.setPosition(id, 0.5f);
            }
            module.process(256);
            // The tick is optional, so a record may leave it null.
            if (record->tick != nullptr)
                record->tick(record);
        }
        probe.stop();
        EXPECT_EQ(probe.allocations(), 0u);
        EXPECT_EQ(probe.locks(), 0u);
        // The buffers hold the last block by now, so this looks at the output after all 40 rounds.
        for (int port = 1; port <= record->output_count; ++port)
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE(std::isfinite(module.out(port)[i])) << port << " " << i;
    }
}
