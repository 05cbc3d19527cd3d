// One note's mouth and jet-drive values, worked by hand from the note-60 organ pipe and the flute's bore.
#include "modules/wave_guide/flute_control.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Works the mouth formulas out again in double from the note-60 geometry, so an error in the float
// code can't cancel against itself. `delta_d` is the field the jet drive `A_d` scales with.
TEST(FluteControl, OrganNoteSixtyMouth)
{
    const double rate = 44100.0;
    const t_flute_settings organ = organ_flute_settings();
    t_flute_control entry{};
    entry.jet_width = 0.013591f;
    entry.flue_labium_dist = 0.004024f;
    entry.delta_d = 0.004f;
    const double r = 0.00877;
    entry.S_pipe = float(3.14159265358979 * r * r);
    flute_control_compute(entry, organ, float(rate));

    // Mouth area, flue distance times jet width: about 5.47e-5. Its inverse is about 18285, so the
    // large results are compared as ratios to 1; a fixed tolerance would mean nothing at that
    // size.
    const double sm = 0.004024 * 0.013591;
    const double y = 0.0024257242 * 3.14159265358979 * r * r;
    const double o = 0.0002779675 * rate * rate * y;
    // The load uses the whole constriction correction, while `M1` below takes half of it. Here `l`
    // is about 8.87 and `o` about 0.32.
    const double l = (0.0089 + 0.00674) * 1.2 / sm * rate * y;
    EXPECT_EQ(entry.jet_delay, int(std::floor(0.004024 * rate / 0.4))); // 443
    EXPECT_NEAR(entry.S_j, 0.002 * 0.013591, 1e-9);
    EXPECT_NEAR(entry.g_j, 0.002 * 0.013591 * 0.45, 1e-10);
    EXPECT_NEAR(entry.inverse_mouth_area / (1.0 / sm), 1.0, 1e-5);
    EXPECT_NEAR(entry.A_d / (0.004 * 1.2 * rate / sm), 1.0, 1e-5);
    EXPECT_NEAR(entry.V / (-0.6 * std::pow(1.0 / 0.61 / sm, 2)), 1.0, 1e-5);
    EXPECT_NEAR(entry.O / o, 1.0, 1e-5);
    EXPECT_NEAR(entry.M1 / ((0.0089 * 0.5 + 0.00674) * 1.2 / sm * rate), 1.0, 1e-5);
    EXPECT_NEAR(entry.c1m / (l - o - 1), 1.0, 1e-4);
    EXPECT_NEAR(entry.c2m / (l - 2 * o), 1.0, 1e-4);
    // `c0m` holds a reciprocal, 1/(l - o + 1) or about 1/9.55, hence the product.
    EXPECT_NEAR(entry.c0m * (l - o + 1), 1.0, 1e-4);
}

TEST(FluteControl, FluteJetDelayAtItsCreationGeometry)
{
    const t_flute_settings flute = flute_flute_settings();
    t_flute_control entry{};
    entry.jet_width = flute.jet_width;
    entry.flue_labium_dist = flute.flue_labium_dist;
    entry.delta_d = 0.004f;
    entry.S_pipe = 0.00021f;
    flute_control_compute(entry, flute, 44100.0f);
    EXPECT_EQ(entry.jet_delay, 436); // floor(0.003961*44100/0.4)
}
} // namespace

namespace
{
TEST(FluteControl, NotesOutsideTheTableAreIgnored)
{
    struct Case
    {
        float pitch;
        bool plays;
        int note;
    };
    const Case cases[] = {
        {0.0f, true, 60},           {1.0f, true, 72},          {-0.04f, true, 60},
        {-0.05f, true, 59},         {-59.5f / 12.0f, true, 1}, {-4.97f, false, 0},
        {67.5f / 12.0f, true, 128}, {5.75f, false, 0},         {1e30f, false, 0},
        {-1e30f, false, 0},         {NAN, false, 0},           {INFINITY, false, 0},
    };
    for (const Case& c : cases)
    {
        int note = 0;
        EXPECT_EQ(flute_note_of_pitch(c.pitch, note), c.plays) << c.pitch;
        if (c.plays)
        {
            EXPECT_EQ(note, c.note) << c.pitch;
        }
    }
}
} // namespace
