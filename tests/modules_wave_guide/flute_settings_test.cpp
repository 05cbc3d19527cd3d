// The jet-driven pipe's patch text: the fifteen lines in order, a round trip, and the bounds a loaded text
// is kept in (labium offset within the tanh table, flue distance within the filter rows, ring sizes finite).
#include "modules/wave_guide/flute_settings.h"

#include <gtest/gtest.h>

#include <clocale>
#include <sstream>
#include <string>

namespace
{
// Compares the whole text, so order, spelling and number format are all pinned. The caller passes
// two spaces and every line starts with three: the save adds one of its own after the indent.
TEST(FluteSettings, SavesFifteenLinesInOrder)
{
    std::ostringstream out;
    flute_settings_save(out, "  ", organ_flute_settings());
    EXPECT_EQ(out.str(), "   canal_length 0.098031\n"
                         "   canal_height 0.002\n"
                         "   delta_d 0.004\n"
                         "   flue_labium_dist 0.003331\n"
                         "   jet_width 0.012362\n"
                         "   constriction_end_correction 0.0089\n"
                         "   mouth_end_correction 0.00674\n"
                         "   labium_position 0\n"
                         "   convection_factor 0.4\n"
                         "   jet_ampli_cst 0.8614\n"
                         "   b_constant 0.45\n"
                         "   vortex_ampli 0.47244\n"
                         "   noise_ampli 1.181\n"
                         "   St_max_noise 0.1\n"
                         "   delta_jet_filter 0\n");
}

// A German locale writes a decimal comma. If the text followed the C locale, the numbers would be
// written or read back wrongly. On a machine without that locale `setlocale` changes nothing, and
// the test is then a plain round trip.
TEST(FluteSettings, RoundTripsUnderAnyLocale)
{
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because the next `setlocale` call may overwrite the string that the returned pointer
    // refers to.
    const std::string kept = previous ? previous : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    t_flute_settings flute = flute_flute_settings();
    flute.labium_position = 0.0005f;
    flute.jet_ampli_cst = 3.5f;
    std::ostringstream out;
    flute_settings_save(out, " ", flute);
    // The closing brace ends the settings, as it does in a patch.
    std::istringstream in(out.str() + "}\n");
    t_flute_settings loaded = organ_flute_settings();
    loaded.canal_height = flute.canal_height; // the flue height bounds depend on the creation value
    flute_settings_load(in, loaded, flute.canal_height);
    // Put back before the checks, since the locale belongs to the whole process and later tests
    // would inherit it.
    std::setlocale(LC_NUMERIC, kept.c_str());
    EXPECT_FLOAT_EQ(loaded.canal_length, flute.canal_length);
    EXPECT_FLOAT_EQ(loaded.flue_labium_dist, flute.flue_labium_dist);
    EXPECT_FLOAT_EQ(loaded.jet_width, flute.jet_width);
    EXPECT_FLOAT_EQ(loaded.labium_position, 0.0005f);
    EXPECT_FLOAT_EQ(loaded.jet_ampli_cst, 3.5f);
    // The load started from the organ's values (0.45, 0.47244 and 1.181 for these three), so
    // finding the flute's shows that the text replaced them.
    EXPECT_FLOAT_EQ(loaded.b_constant, 0.4f);
    EXPECT_FLOAT_EQ(loaded.vortex_ampli, 0.98f);
    EXPECT_FLOAT_EQ(loaded.noise_ampli, 0.12f);
}

// Each case loads one setting into fresh organ settings and checks two things: the value kept, and
// the flags telling the caller what has to be recomputed.
TEST(FluteSettings, LoadedValuesStayWithinTheirBounds)
{
    struct Case
    {
        const char* text;
        float t_flute_settings::*field;
        float expected;
        // Compared for equality, so a superfluous flag fails the test just as a missing one does.
        unsigned change;
    };
    // The flue height at creation, from which other bounds follow: the labium offset stays within
    // 2*h0 = 0.004 either way, and the height itself does not go below h0/4 = 0.0005.
    const float h0 = 0.002f;
    // Too large a flue distance is cut to 0.009, but 0 keeps the earlier 0.003331 and reports no
    // change. The convection floor of 0.1 limits the jet delay: at the longest distance,
    // 0.009*44100/0.1 gives 3969 samples, where 1e-30 would ask for an endless ring. The value
    // 0.8614000001 rounds to the same float as 0.8614, so it counts as no change, and an unknown
    // name is passed over.
    const Case cases[] = {
        {"flue_labium_dist 0.02", &t_flute_settings::flue_labium_dist, 0.009f,
         flute_change_mouth | flute_change_jet_ring},
        {"flue_labium_dist 0", &t_flute_settings::flue_labium_dist, 0.003331f, flute_change_none},
        {"labium_position 5", &t_flute_settings::labium_position, 2 * h0, flute_change_value},
        {"labium_position -5", &t_flute_settings::labium_position, -2 * h0, flute_change_value},
        {"convection_factor -1", &t_flute_settings::convection_factor, 0.1f,
         flute_change_profile | flute_change_jet_ring},
        {"convection_factor 1e-30", &t_flute_settings::convection_factor, 0.1f,
         flute_change_profile | flute_change_jet_ring},
        {"b_constant -0.4", &t_flute_settings::b_constant, 0.1f, flute_change_profile},
        {"canal_height 1e-9", &t_flute_settings::canal_height, 0.25f * h0,
         flute_change_profile | flute_change_value},
        {"canal_height -1", &t_flute_settings::canal_height, 0.25f * h0,
         flute_change_profile | flute_change_value},
        {"canal_length 9", &t_flute_settings::canal_length, 1.0f, flute_change_value},
        {"delta_d 1", &t_flute_settings::delta_d, 0.1f, flute_change_value},
        {"jet_width 1", &t_flute_settings::jet_width, 0.05f, flute_change_mouth | flute_change_profile},
        {"constriction_end_correction 5", &t_flute_settings::constriction_end_correction, 0.1f,
         flute_change_mouth},
        {"mouth_end_correction -1", &t_flute_settings::mouth_end_correction, 0.001f, flute_change_mouth},
        {"jet_ampli_cst 1e6", &t_flute_settings::jet_ampli_cst, 100.0f, flute_change_value},
        {"vortex_ampli 1e6", &t_flute_settings::vortex_ampli, 50.0f, flute_change_value},
        {"noise_ampli -3", &t_flute_settings::noise_ampli, 0.0f, flute_change_value},
        {"noise_ampli 1e9", &t_flute_settings::noise_ampli, 1200.0f, flute_change_value},
        {"St_max_noise 2", &t_flute_settings::St_max_noise, 1.0f, flute_change_value},
        // The jet filter's width has no bound of its own.
        {"delta_jet_filter 77", &t_flute_settings::delta_jet_filter, 77.0f, flute_change_profile},
        {"jet_ampli_cst 0.8614000001", &t_flute_settings::jet_ampli_cst, 0.8614f, flute_change_none},
        {"no_such_name 3", &t_flute_settings::jet_ampli_cst, 0.8614f, flute_change_none},
    };
    for (const Case& c : cases)
    {
        // Fresh settings per case, because a value left by an earlier case could turn a change
        // into no change.
        t_flute_settings settings = organ_flute_settings();
        std::istringstream in(std::string(c.text) + " }\n");
        EXPECT_EQ(flute_settings_load(in, settings, h0), c.change) << c.text;
        EXPECT_FLOAT_EQ(settings.*c.field, c.expected) << c.text;
    }
}
} // namespace
