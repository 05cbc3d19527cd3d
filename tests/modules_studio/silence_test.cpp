// After loud sound, silence: every studio type's outputs fall to zero or stay normal numbers, never
// denormal ones, also where the signal recirculates or a filter state decays.
#include "modules/studio/compressor.h"
#include "modules/studio/qel_big_eq.h"
#include "modules/studio/qel_choruses.h"
#include "modules/studio/qel_compressors.h"
#include "modules/studio/qel_equalizer.h"
#include "modules/studio/qel_flanger.h"
#include "modules/studio/qel_limiter.h"
#include "record_module_fixture.h"
#include "studio_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

TEST(StudioSilence, DecayingStatesNeverReachTheOutputsAsDenormalNumbers)
{
    struct Case
    {
        ModuleCreator creator;
        std::string state;
    };
    // Several rows pick settings that ring for long. At feedback 0.95 the flanger's echo needs
    // about 1,700 passes to sink from 1 to the smallest normal float, which at its 1 ms delay
    // takes about 1.7 s, so the ten seconds below cover the crossing.
    const Case cases[] = {
        {create_compressor, "in_gain 1 out_gain 1 on_off 1 threshold 0.01 ratio 0.5 }"},
        {create_qel_compressor, "ratio 8 rms_on 1 }"},
        {create_qel_st_compressor, "ratio 8 rms_on 1 soft_knee_on 1 }"},
        {create_qel_equalizer, "low_gain 15 mid1_gain 15 mid1_Q 2.8 high_gain -15 }"},
        {create_qel_big_eq, "flt2_on 1 flt2_gain 18 flt2_Q 6 flt2_freq 60 }"},
        {create_qel_limiter, ""},
        {create_qel_flanger, "feedback 0.95 mix 0.5 depth 0.3 }"},
        {create_qel_chorus, "two_four 1 depth 0.5 mix 0.5 }"},
        {create_qel_stereo_chorus, "two_four 1 depth 0.5 mix 0.5 spread 0.3 }"},
        {create_qel_stst_chorus, "two_four 1 depth 0.5 mix 0.5 spread 0.3 }"},
    };
    for (const Case& c : cases)
    {
        RecordModule module(c.creator, "44100 1024 m");
        SCOPED_TRACE(module.record()->type_name);
        // The limiter has no parameters and so no text to load.
        if (!c.state.empty())
            module.load(c.state);
        // The port number scales the phase, so each input carries a sine of its own frequency.
        for (int port = 1; port <= module.record()->input_count; ++port)
            for (int i = 0; i < 1024; ++i)
                module.in(port)[i] = 0.9f * std::sin(0.05f * static_cast<float>(i * port));
        module.run(1, 44100);
        // Modulation and side inputs are silenced too, so what is still heard comes from the
        // module's own state.
        for (int port = 1; port <= module.record()->input_count; ++port)
            module.fill(port, 0.0f);
        // Integer division gives 430 blocks, just under ten seconds. Each sample of each output is
        // checked, since denormal values may show only briefly while a state decays.
        for (int block = 0; block < 44100 * 10 / 1024; ++block)
        {
            module.process(1024);
            for (int port = 1; port <= module.record()->output_count; ++port)
                for (int i = 0; i < 1024; ++i)
                    ASSERT_TRUE(is_normal_or_zero(module.out(port)[i])) << module.out(port)[i];
        }
    }
}
