#include "modules/effects/dalvo_eq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "impulse_response.h"
#include "modular/records/class_module_bridge.h"
#include "record_module_fixture.h"

namespace
{
const ModuleCreator create_dalvo = create_class_module<DalvoEq>;

// The 16 Hz low cut of Q 0.7 as its formula gives it.
double low_cut_gain(double hz, double cut, double rate)
{
    const double w = 2 * pi * cut / rate;
    const double c = std::cos(w), alpha = std::sin(w) / 1.4;
    return std::abs(Biquad{(1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha}.at(hz, rate));
}

// With every gain at 1 only the low cut acts; the mid band puts its gain M at its frequency; the shelves
// put theirs at 0 Hz and at half the rate.
TEST(DalvoEq, SectionsAtKnownFrequencies)
{
    struct Case
    {
        const char* settings;
        double hz;
        double expected;
    };
    const Case cases[] = {
        {"", 1000, low_cut_gain(1000, 16, 44100)},
        {"", 16, low_cut_gain(16, 16, 44100)},
        {"low_cut 200\n", 200, low_cut_gain(200, 200, 44100)},
        {"mid_gain 0.17\n", 250, 0.17 * low_cut_gain(250, 16, 44100)},
        {"mid_gain 5.8\nmid_freq 1200\n", 1200, 5.8 * low_cut_gain(1200, 16, 44100)},
        {"high_gain 5.8\n", 22050, 5.8},
        {"high_gain 0.17\n", 22050, 0.17},
    };
    for (const Case& c : cases)
    {
        RecordModule eq(create_dalvo, "44100 1024 d", 65536);
        eq.load(std::string(c.settings) + "}\n");
        EXPECT_NEAR(measured_gain(eq, c.hz, 44100), c.expected, 3e-3 * c.expected) << c.settings << c.hz;
    }
}

// A low shelf of gain G: G far below 500 Hz; measured above the low cut, at 40 Hz, against its formula.
TEST(DalvoEq, LowShelfFollowsItsFormula)
{
    RecordModule eq(create_dalvo, "44100 1024 d", 65536);
    eq.load("low_gain 4\n}\n");
    const double a = 2.0, w = 2 * pi * 500 / 44100, c = std::cos(w), beta = std::sqrt(a) * std::sin(w) / 0.6;
    const Biquad shelf{a * ((a + 1) - (a - 1) * c + beta), 2 * a * ((a - 1) - (a + 1) * c),
                       a * ((a + 1) - (a - 1) * c - beta), (a + 1) + (a - 1) * c + beta,
                       -2 * ((a - 1) + (a + 1) * c),       (a + 1) + (a - 1) * c - beta};
    EXPECT_NEAR(measured_gain(eq, 40, 44100), std::abs(shelf.at(40, 44100)) * low_cut_gain(40, 16, 44100),
                3e-3 * 4);
}

// A load of one gain clears that section's history only: the other sections carry on as before.
TEST(DalvoEq, LoadClearsOnlyItsOwnSection)
{
    RecordModule eq(create_dalvo, "44100 1024 a");
    RecordModule untouched(create_dalvo, "44100 1024 b");
    std::vector<float> x(256);
    for (int n = 0; n < 256; ++n)
        x[n] = float(std::sin(0.05 * n));
    for (RecordModule* m : {&eq, &untouched})
    {
        m->feed(1, x);
        m->process(256);
    }
    // Loading the value it already has changes no coefficient but clears the high shelf; a flat shelf
    // passes its input whatever its history, so the output goes on unchanged.
    eq.load("high_gain 1\n}\n");
    for (RecordModule* m : {&eq, &untouched})
        m->process(256);
    for (int n = 0; n < 256; ++n)
        ASSERT_NEAR(eq.out(1)[n], untouched.out(1)[n], 1e-6f) << n;
    // Clearing the low cut's history instead shows at once.
    eq.load("low_cut 16\n}\n");
    eq.process(256);
    untouched.process(256);
    EXPECT_GT(std::fabs(eq.out(1)[0] - untouched.out(1)[0]), 1e-3f);
}

TEST(DalvoEq, LiveLowCutGlides)
{
    RecordModule live(create_dalvo, "44100 1024 a");
    RecordModule still(create_dalvo, "44100 1024 b");
    for (RecordModule* m : {&live, &still})
    {
        m->fill(1, 0.5f);
        m->process(64);
    }
    live.setValue(1, 900.0f);
    for (RecordModule* m : {&live, &still})
        m->process(64);
    EXPECT_EQ(live.out(1)[0], still.out(1)[0]);
    EXPECT_LT(live.out(1)[63], still.out(1)[63] - 0.01f);
}

TEST(DalvoEq, OffPassesBitForBit)
{
    RecordModule eq(create_dalvo, "44100 1024 a");
    eq.setPosition(65535, 0);
    std::vector<float> x(512);
    for (int n = 0; n < 512; ++n)
        x[n] = float(std::sin(0.37 * n)) * 1e-3f;
    eq.feed(1, x);
    eq.process(512);
    for (int n = 0; n < 512; ++n)
        ASSERT_EQ(eq.out(1)[n], x[n]);
}

// Gains outside 0.17..5.8 (a zero gain would divide by zero in the shelves) are taken at the range's end.
TEST(DalvoEq, LoadedValuesOutsideTheirRangesAreClamped)
{
    RecordModule eq(create_dalvo, "44100 1024 a", 65536);
    RecordModule reference(create_dalvo, "44100 1024 b", 65536);
    eq.load("low_cut -50\nlow_gain 0\nmid_gain 100\nhigh_gain -3\n}\n");
    reference.load("low_cut 16\nlow_gain 0.17\nmid_gain 5.8\nhigh_gain 0.17\n}\n");
    for (double hz : {30.0, 250.0, 5000.0})
        EXPECT_NEAR(measured_gain(eq, hz, 44100), measured_gain(reference, hz, 44100), 1e-9) << hz;
}

TEST(DalvoEq, PatchTextRoundTrips)
{
    RecordModule eq(create_dalvo, "44100 1024 a");
    eq.load("low_cut 120\nlow_gain 2\nmid_gain 0.5\nmid_freq 800\nhigh_gain 3\n}\n");
    EXPECT_EQ(saved_after_round_trip(eq, create_dalvo, "44100 1024 b"), eq.saved());
}
} // namespace
