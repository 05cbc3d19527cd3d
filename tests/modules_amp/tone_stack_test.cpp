#include "modules/amp/tone_stack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "impulse_response.h"
#include "record_module_fixture.h"

namespace
{
// The three paths as their formulas give them, for a corner 50 + f, a treble level h and a dry level d.
std::complex<double> tone_response(double f, double h, double d, double hz, double rate)
{
    const double w = (50 + f) * 2 * pi / rate;
    const double k = 1 / std::tan(w / 2);
    const double a_low = (1 - k) / (k + 1), g_low = 113 / (w * rate * (k + 1));
    const double t = std::tan(2500 * 2 * pi / rate / 2);
    const double g_high = (h - 0.051) / (t + 1), a_high = (t - 1) / (t + 1);
    const std::complex<double> low = Biquad{g_low, g_low, 0, 1, a_low, 0}.at(hz, rate);
    const std::complex<double> high = Biquad{g_high, -g_high, 0, 1, a_high, 0}.at(hz, rate);
    return 8.0 * (low + high + std::max(0.0, d));
}

TEST(ToneStack, OffPassesBitForBit)
{
    RecordModule stack(create_tone_stack, "44100 1024 t");
    ASSERT_TRUE(stack.made());
    stack.setPosition(65535, 0);
    const std::vector<float> x = sine(1024, 440, 44100, 0.8);
    stack.feed(1, x);
    stack.process(1024);
    for (int n = 0; n < 1024; ++n)
        ASSERT_EQ(stack.out(1)[n], x[n]);
}

// A constant settles at 8 (113 / (2 pi fc) + d); at half the rate only the treble path (h - 0.051) and the
// flat path remain; in between the paths add as their formulas say.
TEST(ToneStack, ResponseFollowsThePaths)
{
    struct Case
    {
        double f, h, d;
        double hz;
    };
    const Case cases[] = {
        {50, 0.18, 0.03, 0},       {50, 0.18, 0.03, 22050}, {50, 0.18, -0.01, 22050}, {50, 0.18, 0.07, 22050},
        {50, 0.0514, 0.03, 22050}, {50, 0.18, 0.03, 1000},  {400, 0.5, 0.0, 0},       {400, 0.5, 0.0, 3000},
        {1.25, 0.63, 0.07, 200},   {2000, 0.3, 0.02, 5000},
    };
    for (const Case& c : cases)
    {
        RecordModule stack(create_tone_stack, "44100 1024 t", 16384);
        stack.load("frequency_int " + std::to_string(c.f) + "\nhighpass_amp " + std::to_string(c.h) +
                   "\ndry_amp " + std::to_string(c.d) + "\n}\n");
        const double expected = std::abs(tone_response(c.f, c.h, c.d, c.hz, 44100));
        EXPECT_NEAR(std::abs(impulse_response_at(stack, c.hz, 44100)), expected, 1e-3 * expected + 1e-5)
            << c.f << " " << c.h << " " << c.d << " at " << c.hz;
    }
    // The defaults' constant gain, 8 * (0.1798 + 0.03).
    EXPECT_NEAR(std::abs(tone_response(50, 0.18, 0.03, 0, 44100)), 1.678, 1e-3);
}

// A loaded value is in use from the next block's first sample.
TEST(ToneStack, LoadTakesEffectAtTheNextBlock)
{
    RecordModule stack(create_tone_stack, "44100 1024 t");
    stack.fill(1, 0.0f);
    stack.process(1024);
    stack.load("dry_amp 0.07\nhighpass_amp 0.0514\n}\n");
    std::vector<float> x(1024, 0.0f);
    x[0] = 1.0f;
    stack.feed(1, x);
    stack.process(1024);
    // Low path G_L (1 + 0) + high path G_H + flat path d, all times 8.
    const double w = 100 * 2 * pi / 44100, k = 1 / std::tan(w / 2);
    const double t = std::tan(2500 * pi / 44100);
    EXPECT_NEAR(stack.out(1)[0], 8 * (113 / (w * 44100 * (k + 1)) + 0.0004 / (t + 1) + 0.07), 1e-5);
}

// A message moves the bass corner over 4000 samples: the constant gain passes between its end values and
// arrives after the glide.
TEST(ToneStack, MessagesGlideOverFourThousandSamples)
{
    RecordModule stack(create_tone_stack, "44100 1000 t", 1000);
    stack.fill(1, 1.0f);
    stack.run(1, 20000);
    const double before = 8 * (113 / (2 * pi * 100) + 0.03);
    EXPECT_NEAR(stack.out(1)[999], before, 1e-3);
    stack.setValue(1, 350.0f);
    const std::vector<float> gliding = stack.run(1, 2000);
    const double after = 8 * (113 / (2 * pi * 400) + 0.03);
    EXPECT_LT(gliding[1999], before - 0.05);
    EXPECT_GT(gliding[1999], after + 0.05);
    stack.run(1, 20000);
    EXPECT_NEAR(stack.out(1)[999], after, 1e-3);
}

// A loaded corner below its range (here 50 + f would be 0 Hz, an infinite gain) is taken at the range's end.
TEST(ToneStack, LoadedFrequencyOutsideItsRangeIsClamped)
{
    RecordModule clamped(create_tone_stack, "44100 1024 a", 16384);
    RecordModule lowest(create_tone_stack, "44100 1024 b", 16384);
    clamped.load("frequency_int -50\n}\n");
    lowest.load("frequency_int 1.25\n}\n");
    const std::complex<double> expected = impulse_response_at(lowest, 100, 44100);
    const std::complex<double> got = impulse_response_at(clamped, 100, 44100);
    EXPECT_NEAR(std::abs(got - expected), 0.0, 1e-9);
}

// At 8 kHz the 2500 Hz corner and a high bass corner lie near or past half the rate; both stay stable.
TEST(ToneStack, LowRateStaysStable)
{
    RecordModule stack(create_tone_stack, "4000 1024 t");
    stack.load("frequency_int 2000\nhighpass_amp 0.63\n}\n");
    stack.feed(1, sine(1024, 1900, 4000, 1.0));
    for (int block = 0; block < 20; ++block)
    {
        stack.process(1024);
        for (int n = 0; n < 1024; ++n)
            ASSERT_LT(std::fabs(stack.out(1)[n]), 100.0f);
    }
}

TEST(ToneStack, PatchTextRoundTrips)
{
    RecordModule stack(create_tone_stack, "44100 1024 a");
    stack.load("on_off 1\nfrequency_int 300\nhighpass_amp 0.4\ndry_amp 0.05\n}\n");
    const std::string text = stack.saved("");
    EXPECT_EQ(text.find(" on_off 1\n frequency_int 300\n highpass_amp 0.4\n dry_amp 0.05"), 0u) << text;
    EXPECT_EQ(saved_after_round_trip(stack, create_tone_stack, "44100 1024 b"), stack.saved());
}

TEST(ToneStack, RefusesABadCreationLine)
{
    RecordModule stack(create_tone_stack, "fast 1024 t");
    EXPECT_FALSE(stack.made());
}
} // namespace
