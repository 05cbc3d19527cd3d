/*
 * Runs a loud 330 Hz tone and then zeros through each amp module in its table, some under more
 * than one setting, and requires that no output sample during the decay is subnormal; exact zeros
 * and small normal numbers pass.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "impulse_response.h"
#include "modular/records/class_module_bridge.h"
#include "modules/amp/gtr_amp.h"
#include "modules/amp/guitar_amplifier.h"
#include "modules/amp/guitar_cabinet.h"
#include "modules/amp/tone_stack.h"
#include "record_module_fixture.h"

namespace
{
// A tone, then three seconds of silence: the recursions die away without passing through denormal numbers.
TEST(AmpSilence, DecayLeavesNoDenormals)
{
    struct Case
    {
        ModuleCreator creator;
        const char* settings;
    };
    const Case cases[] = {
        {create_tone_stack, ""},
        {create_gtr_amp, ""},
        {create_gtr_amp, "tone_on_off 0\n"},
        {create_class_module<GuitarAmplifierModule>, ""},
        {create_class_module<GuitarAmplifierModule>, "Channel 1\n"},
        {create_class_module<GuitarCabinetModule>, "AirMix 0.5\n"},
    };
    for (const Case& c : cases)
    {
        RecordModule module(c.creator, "44100 1024 m");
        module.load(std::string(c.settings) + "}\n");
        module.feed(1, sine(1024, 330, 44100, 0.9));
        module.process(1024);
        module.fill(1, 0.0f);
        // 130 blocks of 1024 are 133,120 samples, about 3.02 s at 44100 Hz. Each block is checked
        // because a decaying value can pass through the subnormal range and be exactly zero by the
        // end.
        for (int block = 0; block < 130; ++block)
        {
            module.process(1024);
            for (int port = 1; port <= module.record()->output_count; ++port)
                for (int n = 0; n < 1024; ++n)
                    ASSERT_NE(std::fpclassify(module.out(port)[n]), FP_SUBNORMAL)
                        << module.record()->type_name << " " << c.settings << block << " " << n;
        }
    }
}
} // namespace
