/*
 * Hands creation lines straight to the analog module creators and checks which ones yield a
 * record. A line gives a sample rate, a block size, the type's own arguments and then the instance
 * name, and a creator answers null when a needed part is unusable. A record that is made belongs
 * to the test, which frees it.
 */
#include "modular/records/module.h"
#include "modular/records/ports.h"
#include "modules/analog/audio_io.h"
#include "modules/analog/level_meter.h"
#include "modules/analog/logic_gates.h"
#include "modules/analog/time_saver_analyzer.h"
#include "tests/modular/creation_line_cases.h"

#include <gtest/gtest.h>

#include <string>

TEST(AnalogCreationLines, EveryCreatorRefusesALineWithoutAUsableRateAndBlockSize)
{
    // The third text holds the type's own arguments, ending in a space so that an instance name
    // can follow.
    expect_only_usable_preambles_make_records({
        {create_audio_in, "audio_in", ""},
        {create_stereo_audio_in, "stereo_audio_in", ""},
        {create_stereo_audio_out, "stereo_audio_out", ""},
        {create_audio_send, "audio_send", ""},
        {create_passthrough, "passthrough", "2 "},
        {create_level, "level", ""},
        {create_rms, "rms", "10 "},
        {create_logical_and, "logical_and", ""},
        {create_logical_not, "logical_not", ""},
        {create_toggle, "toggle", ""},
        {create_cpu_time_saver_analyzer, "cpu_time_saver_analyzer", "2 "},
    });
}

// A port count is bounded before anything is allocated: a huge one would abort the host, one that wraps
// through a 32-bit read would ask for a billion ports.
TEST(AnalogCreationLines, PortCountsOutsideTheBoundMakeNoRecord)
{
    for (ModuleCreator creator : {create_passthrough, create_cpu_time_saver_analyzer})
    {
        for (const char* count : {"2000000000", "99999999999", "-1", "1025", "2.5", "many"})
            EXPECT_EQ(creator((std::string("44100 1024 ") + count + " name").c_str()), nullptr) << count;
        EXPECT_EQ(creator("44100 1024"), nullptr);
        // Both ends of the range are valid, so zero ports still makes a record.
        for (int count : {0, module_max_ports})
        {
            t_module* record = creator(("44100 1024 " + std::to_string(count) + " name").c_str());
            ASSERT_NE(record, nullptr) << count;
            EXPECT_EQ(record->input_count, count);
            module_free_tree(record);
        }
    }
}

TEST(AnalogCreationLines, RmsNeedsItsCutoff)
{
    // In turn the cutoff is absent, is not a number, and is too large for a float.
    for (const char* line : {"44100 1024 name", "44100 1024 ten name", "44100 1024 1e99 name"})
        EXPECT_EQ(create_rms(line), nullptr) << line;
}
