#include "modular/module.h"
#include "modular/type_registry.h"
#include "modules/analog_voice/zv_amp.h"
#include "modules/analog_voice/zv_multimode_filter.h"
#include "modules/analog_voice/zv_noise.h"
#include "modules/analog_voice/zv_vadsr.h"
#include "modules/analog_voice/zv_vco.h"
#include "tests/modular/creation_line_cases.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

struct CreatorCase
{
    ModuleCreator creator;
    const char* type_name;
    const char* own_fields; // what a good line carries between block size and name
};

const CreatorCase creators[] = {
    {create_zv_vco, "zv_vco", ""},
    {create_zv_multimode_filter, "zv_multimode_filter", ""},
    {create_zv_vadsr, "zv_vadsr", "0.1 0.2 0.5 0.3 "},
    {create_zv_amp, "zv_amp", ""},
    {create_zv_amp_tw3, "zv_amp", ""},
    {create_zv_noise, "zv_noise", ""},
};

} // namespace

// Every voice module reads rate and block size by the same rule; a line that breaks it makes no record.
TEST(VoiceCreationLines, EveryCreatorRefusesALineWithoutAUsableRateAndBlockSize)
{
    for (const CreatorCase& c : creators)
    {
        SCOPED_TRACE(c.type_name);
        const std::string fields = c.own_fields;
        t_module* record = c.creator(("48000 1024 " + fields + "voice").c_str());
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->type_name, c.type_name);
        EXPECT_STREQ(record->name, "voice");
        module_free_tree(record);
        for (const std::string& line : lines_with_broken_preamble(fields + "voice"))
            EXPECT_EQ(c.creator(line.c_str()), nullptr) << line;
        EXPECT_EQ(c.creator(nullptr), nullptr);
    }
}

TEST(VoiceCreationLines, EnvelopeNeedsItsFourTimes)
{
    for (const char* line : {"44100 1024 env", "44100 1024 0.1 0.2 0.5 env",
                             "44100 1024 0.1 0.2 half 0.3 env", "44100 1024 0.1 0.2 0.5 1e99 env"})
        EXPECT_EQ(create_zv_vadsr(line), nullptr) << line;
}
