#include "modules/distortion/effect_eq_3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "modular/records/class_module_bridge.h"
#include "record_module_fixture.h"

namespace
{
const double effect_eq_3_pi = 3.14159265358979323846;

// The gain at `frequency` (cycles per sample) from a long impulse response; the fixture's block is 4096.
double gain_at(const RecordModule& module, double frequency)
{
    std::vector<float> x(4096, 0.0f);
    x[0] = 1.0f;
    module.record()->reset(module.record());
    module.feed(1, x);
    module.process(4096);
    std::complex<double> sum = 0.0;
    for (int n = 0; n < 4096; ++n)
        sum += double(module.out(1)[n]) * std::polar(1.0, -2 * effect_eq_3_pi * frequency * n);
    return std::abs(sum);
}

TEST(EffectEq3, UnityGainsPassTheSignal)
{
    RecordModule eq(create_class_module<EffectEq3>, "44100 1024 eq");
    ASSERT_TRUE(eq.made());
    std::vector<float> x(512);
    for (int n = 0; n < 512; ++n)
        x[n] = float(0.5 * std::sin(0.03 * n) + 0.2 * std::sin(1.9 * n));
    eq.feed(1, x);
    eq.process(512);
    for (int n = 0; n < 512; ++n)
        ASSERT_NEAR(eq.out(1)[n], x[n], 1e-5f) << n;
}

// Each band has its gain where its design puts it: G at 0 Hz for the low shelf, at 800 Hz for the peak,
// at half the rate for the high shelf, sqrt(G) at each shelf's corner.
TEST(EffectEq3, BandsSitAtTheirFixedCorners)
{
    struct Case
    {
        const char* line;
        double frequency, expected;
    };
    const Case cases[] = {
        {"low_gain 10", 0.0, 10.0},      {"low_gain 10", 100.0, std::sqrt(10.0)},
        {"low_gain 10", 22050.0, 1.0},   {"mid_gain 0.25", 800.0, 0.25},
        {"mid_gain 0.25", 15000.0, 1.0}, {"high_gain 4", 22050.0, 4.0},
        {"high_gain 4", 6400.0, 2.0},    {"high_gain 4", 0.0, 1.0},
    };
    for (const Case& c : cases)
    {
        RecordModule eq(create_class_module<EffectEq3>, "44100 1024 eq", 4096);
        eq.load(std::string(c.line) + "\n}\n");
        EXPECT_NEAR(gain_at(eq, c.frequency / 44100.0), c.expected, 0.02 * c.expected)
            << c.line << " at " << c.frequency;
    }
}

TEST(EffectEq3, MessagesGlideLoadsJumpAndClear)
{
    RecordModule glided(create_class_module<EffectEq3>, "44100 1024 a");
    RecordModule jumped(create_class_module<EffectEq3>, "44100 1024 b");
    glided.fill(1, 0.5f);
    jumped.fill(1, 0.5f);
    glided.process(64);
    jumped.process(64);
    glided.setValue(1, 4.0f);
    jumped.load("low_gain 4\n}\n");
    glided.process(64);
    jumped.process(64);
    // The glide starts from the flat design: the first sample is still unchanged.
    EXPECT_NEAR(glided.out(1)[0], 0.5f, 1e-5f);
    // The loaded design acts at once on a cleared history: y0 = 0.5 b0 / a0 with g = sqrt(4).
    const double t = std::tan(effect_eq_3_pi * 100 / 44100);
    EXPECT_NEAR(jumped.out(1)[0], 0.5 * (2 * t + 1) / (t / 2 + 1), 1e-6);
    EXPECT_NE(glided.out(1)[0], jumped.out(1)[0]);
}

// At 8 kHz the 6400 Hz corner lies past half the rate; the band stays stable and finite.
TEST(EffectEq3, CornerPastNyquistStaysStable)
{
    RecordModule eq(create_class_module<EffectEq3>, "8000 1024 eq");
    eq.load("low_gain 10\nmid_gain 10\nhigh_gain 10\n}\n");
    std::vector<float> x(1024);
    for (int n = 0; n < 1024; ++n)
        x[n] = float(std::sin(0.5 * n));
    eq.feed(1, x);
    for (int block = 0; block < 20; ++block)
    {
        eq.process(1024);
        for (int n = 0; n < 1024; ++n)
            ASSERT_LT(std::fabs(eq.out(1)[n]), 1000.0f);
    }
}
} // namespace
