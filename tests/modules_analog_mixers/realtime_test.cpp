/*
 * Checks that modules process audio and take parameter messages without allocating memory or
 * taking a lock. For each listed type a record is built and its inputs filled, and only then does
 * a probe start counting; messages, blocks and single ticks follow, and the probe stops before the
 * results are examined. Anything that may allocate has to stay outside the stretch between start
 * and stop.
 */
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/registry/type_registration.h"
#include "modules/analog_mixers/analog_mixers_family.h"
#include "modules/analog_mixers/gains.h"
#include "modules/analog_mixers/switches.h"
#include "realtime_probe.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
struct Case
{
    const char* type;
    ModuleCreator creator;
    const char* line;
};

// Looks up the creator of a type listed among the family's classes; a name without a row gives
// null.
ModuleCreator class_creator(const char* type_name)
{
    const t_class_module_type* row = find_family_class(analog_mixers_family, type_name);
    return row != nullptr ? row->creator : nullptr;
}
} // namespace

// Blocks, single frames and parameter messages, each type with ramps running, on the probed thread.
TEST(MixerRealtime, ProcessingAndMessagesNeitherAllocateNorLock)
{
    if (!RealtimeProbe::countsAllocations())
        GTEST_SKIP() << "this build cannot see allocations";
    const Case cases[] = {
        {"gain", create_gain, "44100 256 g"},
        {"gain4", create_gain4, "44100 256 g"},
        {"lin_gain", create_lin_gain, "44100 256 0 1 g"},
        {"volume", create_volume, "44100 256 0.5 g"},
        {"plus", create_plus, "44100 256 5 g"},
        {"panpot", create_panpot, "44100 256 0.3 1 g"},
        {"on_off3", create_on_off3, "44100 256 g"},
        {"selector", create_selector, "44100 256 4 g"},
        {"inverter", create_inverter, "44100 256 g"},
        {"hold", create_hold, "44100 256 g"},
        {"mixer_with_gain_4", class_creator("mixer_with_gain_4"), "44100 256 g"},
        {"stereo_volume_with_side_chain", class_creator("stereo_volume_with_side_chain"), "44100 256 g"},
        {"scaler_module", class_creator("scaler_module"), "44100 256 1 2 g"},
        {"smooth_stereo_selector", class_creator("smooth_stereo_selector"), "44100 256 g"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        RecordModule module(c.creator, c.line, 256);
        ASSERT_TRUE(module.made());
        t_module* record = module.record();
        for (int port = 1; port <= record->input_count; ++port)
            module.fill(port, 0.5f + 0.1f * port);
        // Reports collect in a vector. Reserving room before the probe starts keeps its growth
        // from being counted against the module.
        module.sink.reports.reserve(64);
        RealtimeProbe probe;
        probe.start();
        // Ids run past what several types know, so ignored messages are measured too.
        for (int id = 1; id <= 8; ++id)
        {
            module.setPosition(id, 100);
            module.setPosition(id, 0.5f);
            module.setValue(id, 2.0f);
        }
        // 40 x 256 = 10240 frames outlast a 4000-sample gain ramp, so both gliding and settled
        // processing are covered.
        for (int block = 0; block < 40; ++block)
        {
            module.process(256);
            // A record may come without a per-sample handler.
            if (record->tick != nullptr)
                record->tick(record);
        }
        probe.stop();
        EXPECT_EQ(probe.allocations(), 0u);
        EXPECT_EQ(probe.locks(), 0u);
        // Checked after the probe has stopped, over the last block.
        for (int port = 1; port <= record->output_count; ++port)
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE(std::isfinite(module.out(port)[i])) << port << " " << i;
    }
}
