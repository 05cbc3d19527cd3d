#include "modules/analog_voice/zv_amp.h"
#include "modules/analog_voice/zv_multimode_filter.h"
#include "modules/analog_voice/zv_noise.h"
#include "modules/analog_voice/zv_vadsr.h"
#include "modules/analog_voice/zv_vco.h"
#include "tests/modular/creation_line_cases.h"

#include <gtest/gtest.h>

// Every voice module reads rate and block size by the same rule; a line that breaks it makes no record.
TEST(VoiceCreationLines, EveryCreatorRefusesALineWithoutAUsableRateAndBlockSize)
{
    expect_only_usable_preambles_make_records({
        {create_zv_vco, "zv_vco", ""},
        {create_zv_multimode_filter, "zv_multimode_filter", ""},
        {create_zv_vadsr, "zv_vadsr", "0.1 0.2 0.5 0.3 "},
        {create_zv_amp, "zv_amp", ""},
        {create_zv_amp_tw3, "zv_amp", ""},
        {create_zv_noise, "zv_noise", ""},
    });
}

TEST(VoiceCreationLines, EnvelopeNeedsItsFourTimes)
{
    for (const char* line : {"44100 1024 env", "44100 1024 0.1 0.2 0.5 env",
                             "44100 1024 0.1 0.2 half 0.3 env", "44100 1024 0.1 0.2 0.5 1e99 env"})
        EXPECT_EQ(create_zv_vadsr(line), nullptr) << line;
}
