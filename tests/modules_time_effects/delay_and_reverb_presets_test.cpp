/*
 * Loads each built-in delay and reverb preset into a new module and checks that saving gives the
 * preset's text back. The saved text must also survive a second load and save. Preset names are
 * compared by position, and indices outside the range must answer null.
 */
#include "modules/time_effects/ping_pong_delay.h"
#include "modules/time_effects/reverberator.h"

#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// A preset's text as the save slot writes it back: whole numbers without a trailing ".0".
std::string as_saved(std::string text)
{
    // Erases two characters and keeps the line break, so "500.0\n" becomes "500\n" while "0.5\n"
    // is untouched. Each pass removes one match, so the loop ends.
    for (size_t at = text.find(".0\n"); at != std::string::npos; at = text.find(".0\n"))
        text.erase(at, 2);
    return text;
}
} // namespace

TEST(DelayAndReverbPresets, LoadAsWrittenAndRoundTrip)
{
    struct Case
    {
        const char* name;
        const char* text;
        ModuleCreator creator;
    };
    const Case cases[] = {
        {ping_pong_preset_name(0), ping_pong_preset_text(0), create_sync_ping_pong_delay},
        {ping_pong_preset_name(1), ping_pong_preset_text(1), create_sync_ping_pong_delay},
        {ping_pong_preset_name(2), ping_pong_preset_text(2), create_sync_ping_pong_delay},
        {reverberator_preset_name(0), reverberator_preset_text(0), create_reverberator},
        {reverberator_preset_name(1), reverberator_preset_text(1), create_reverberator},
        {reverberator_preset_name(2), reverberator_preset_text(2), create_reverberator},
    };
    // Must stay in the order of the cases above, since both are read with the same index.
    const char* const names[] = {"PingPongDelay", "DigitalDelay", "TapeDelay",
                                 "ClubReverb",    "HallReverb",   "LargeHallReverb"};
    for (size_t k = 0; k < 6; ++k)
    {
        const Case& c = cases[k];
        ASSERT_NE(c.text, nullptr);
        EXPECT_STREQ(c.name, names[k]);
        RecordModule effect(c.creator, "44100 1024 fx");
        effect.load(c.text);
        // Saving with an empty argument leaves out the closing brace, which is added here to match
        // the preset's text.
        EXPECT_EQ(effect.saved("") + "}\n", as_saved(c.text)) << c.name;
        EXPECT_EQ(saved_after_round_trip(effect, c.creator, "44100 1024 fx"), effect.saved()) << c.name;
    }
    EXPECT_EQ(ping_pong_preset_name(3), nullptr);
    EXPECT_EQ(reverberator_preset_text(-1), nullptr);
}
