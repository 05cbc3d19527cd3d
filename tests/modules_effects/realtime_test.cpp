/*
 * Alternates control messages and audio blocks on three equaliser modules while a probe counts
 * heap allocations and locks, then requires both counts to be zero. Each module is built and has
 * run one block before the probe starts, so construction is left out of the count.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "modular/records/class_module_bridge.h"
#include "modules/effects/dalvo_eq.h"
#include "modules/effects/eq_band.h"
#include "modules/effects/magic_eq.h"
#include "realtime_probe.h"
#include "record_module_fixture.h"

namespace
{
// Messages redesign the bands (the band's frequency text included) on the audio thread; like processing,
// that allocates nothing and takes no lock.
TEST(EqualiserRealtime, MessagesAndBlocksAllocateNothing)
{
    if (!RealtimeProbe::countsAllocations())
        GTEST_SKIP() << "this build cannot count allocations";
    for (ModuleCreator creator :
         {create_class_module<EqBand>, create_class_module<MagicEq>, create_class_module<DalvoEq>})
    {
        RecordModule module(creator, "44100 1024 e");
        for (int n = 0; n < 1024; ++n)
            module.in(1)[n] = float(std::sin(0.1 * n));
        module.process(1024);
        RealtimeProbe probe;
        probe.start();
        for (int block = 0; block < 24; ++block)
        {
            // The ids cycle through 1 to 6 and the positions wrap below 128: block 6 is back at id
            // 1, with 138 % 128 = 10.
            module.setPosition(1 + block % 6, (block * 23) % 128);
            module.setValue(2, 100.0f + 37.0f * float(block));
            module.process(1024);
        }
        probe.stop();
        EXPECT_EQ(probe.allocations(), 0u) << module.record()->type_name;
        EXPECT_EQ(probe.locks(), 0u) << module.record()->type_name;
    }
}
} // namespace
