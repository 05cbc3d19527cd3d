/*
 * Gives each module setting one block of a tone, then silence, and classifies every output sample
 * of the decaying tail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modular/records/class_module_bridge.h"
#include "modules/effects/dalvo_eq.h"
#include "modules/effects/eq_band.h"
#include "modules/effects/magic_eq.h"
#include "record_module_fixture.h"

namespace
{
// A tone, then three seconds of silence: every response dies away without passing through denormal numbers.
TEST(EqualiserSilence, DecayLeavesNoDenormals)
{
    struct Case
    {
        ModuleCreator creator;
        std::string settings;
    };
    std::vector<Case> cases = {{create_class_module<MagicEq>, "dbgain 12\n"},
                               {create_class_module<MagicEq>, "dbgain -12\norder 0\n"},
                               {create_class_module<DalvoEq>, "mid_gain 5\n"}};
    // Six types by three orders add 18 band cases to the three above, 21 in all.
    for (int type = 0; type < 6; ++type)
        for (int order : {0, 2, 5})
            cases.push_back({create_class_module<EqBand>, "dbgain 9\nfreq_coarse 200\ntype " +
                                                              std::to_string(type) + "\norder " +
                                                              std::to_string(order) + "\n"});
    for (const Case& c : cases)
    {
        RecordModule module(c.creator, "44100 1024 m");
        module.load(c.settings + "}\n");
        for (int n = 0; n < 1024; ++n)
            module.in(1)[n] = float(0.9 * std::sin(0.047 * n));
        module.process(1024);
        // The input is zeroed once and the loop never writes it again: 130 blocks of 1024 are
        // 133120 frames, about 3.02 s at 44100 Hz.
        module.fill(1, 0.0f);
        for (int block = 0; block < 130; ++block)
        {
            module.process(1024);
            // Exact zero has a class of its own, so a tail that has reached 0 passes; a nonzero
            // value below about 1.18e-38 fails.
            for (int n = 0; n < 1024; ++n)
                ASSERT_NE(std::fpclassify(module.out(1)[n]), FP_SUBNORMAL) << c.settings << block << " " << n;
        }
    }
}
} // namespace
