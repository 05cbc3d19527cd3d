// The maker-prefixed flanger: where its read settles and how it interpolates, the modulation and its
// limits with reads that wrap around the line, the feedback comb, the mix, the glide of a messaged delay,
// the display, and the guards on values set directly.
#include "delay_taps.h"
#include "modules/studio/qel_flanger.h"
#include "record_module_fixture.h"
#include "studio_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
double qel_flanger_base_delay(double rate, double ms)
{
    return static_cast<float>(rate * 0.001 * ms) - 0.5;
}

const double wet = std::sin(1.5707963);
} // namespace

TEST(QelFlanger, TheReadSettlesAtTheModulatedDelay)
{
    struct Case
    {
        float delay_ms, depth, modulation;
        double target; // samples, or 0 for the base delay scaled by the modulation
    };
    const double d = qel_flanger_base_delay(44100, 3.3);
    for (const Case& c :
         {Case{3.3f, 0.0f, 0.7f, d}, Case{3.3f, 0.5f, 0.7f, (0.7f * 0.5f + 1.0f) * d},
          Case{3.3f, 1.0f, -1.0f, 2.0}, Case{3.3f, 1.0f, 500.0f, 8189.0}, Case{3.3f, 1.0f, -500.0f, 2.0}})
    {
        RecordModule flanger(create_qel_flanger, "44100 1024 f");
        flanger.load("delay " + std::to_string(c.delay_ms) + " depth " + std::to_string(c.depth) +
                     " mix 1 }");
        flanger.fill(2, c.modulation);
        const std::vector<float> heard = impulse_response(flanger, 8192, 1, 1, 16384);
        Taps taps;
        taps.add(c.target, wet);
        for (size_t n = 1; n < heard.size(); ++n)
            ASSERT_NEAR(heard[n], taps.at(static_cast<int>(n)), 1e-5) << c.modulation << " at " << n;
    }
}

TEST(QelFlanger, FeedbackMakesADecayingComb)
{
    // 1 ms at 48 kHz is 47.5 samples: the row at x = 1 reads one sample exactly, 48 samples back.
    RecordModule flanger(create_qel_flanger, "48000 1024 f");
    flanger.load("feedback 0.95 mix 1 }");
    const std::vector<float> heard = impulse_response(flanger, 48 * 20 + 1, 1, 1, 16384);
    for (int k = 1; k <= 20; ++k)
        EXPECT_NEAR(heard[static_cast<size_t>(48 * k)], wet * std::pow(0.95, k - 1), 1e-5) << k;
    EXPECT_NEAR(heard[47], 0.0, 1e-6);
    EXPECT_NEAR(heard[49], 0.0, 1e-6);
}

TEST(QelFlanger, TheMixRunsFromTheInputToTheDelayedSignal)
{
    RecordModule flanger(create_qel_flanger, "44100 1024 f");
    flanger.load("mix 0 feedback 0.9 }");
    for (int i = 0; i < 1024; ++i)
        flanger.in(1)[i] = std::sin(0.02f * i);
    flanger.process(1024);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(flanger.out(1)[i], std::sin(0.02f * i));
}

TEST(QelFlanger, AMessagedDelayGlidesAndTheDisplayFollowsInTenthsOfAMillisecond)
{
    RecordModule flanger(create_qel_flanger, "44100 1024 f");
    flanger.load("mix 1 }");
    flanger.fill(1, 0.0f);
    flanger.run(1, 10);
    ASSERT_EQ(flanger.sink.under(5).size(), 1u);
    EXPECT_EQ(flanger.sink.under(5)[0].integer, 10);
    flanger.setPosition(1, 127); // 5 ms
    // A rising input: the output tells how far behind the read is.
    long frame = 0;
    std::vector<float> heard;
    for (int block = 0; block < 6; ++block)
    {
        for (int i = 0; i < 1024; ++i)
            flanger.in(1)[i] = static_cast<float>(frame++) * 1e-3f;
        flanger.process(1024);
        heard.insert(heard.end(), flanger.out(1), flanger.out(1) + 1024);
    }
    auto behind = [&](int n) { return static_cast<double>(n) - heard[static_cast<size_t>(n)] / wet * 1e3; };
    // Halfway through the ramp the delay is 3 ms; at its end 5 ms.
    EXPECT_NEAR(behind(2000), qel_flanger_base_delay(44100, 3.0) + 0.5, 1.5);
    EXPECT_NEAR(behind(5000), qel_flanger_base_delay(44100, 5.0) + 0.5, 1.0);
    EXPECT_EQ(flanger.sink.under(5).back().integer, 50);
    EXPECT_EQ(flanger.sink.under(5).size(), 41u);
}

TEST(QelFlanger, ASquareModulationWalksTheReadAcrossTheWholeLine)
{
    // Reads that skip ahead cross the end of the line at every position; they must wrap.
    RecordModule flanger(create_qel_flanger, "44100 1024 f");
    flanger.load("delay 5 depth 1 mix 0.5 feedback 0.95 }");
    for (int i = 0; i < 1024; ++i)
    {
        flanger.in(1)[i] = std::sin(0.1f * i) * 0.5f;
        flanger.in(2)[i] = i % 512 < 256 ? 40.0f : -1.0f;
    }
    for (float sample : flanger.run(1, 8192 * 16))
        ASSERT_TRUE(std::isfinite(sample) && std::fabs(sample) < 50.0f);
}

TEST(QelFlanger, ValuesSetDirectlyAreHeldWithinTheirRanges)
{
    RecordModule flanger(create_qel_flanger, "44100 1024 f");
    flanger.setValue(2, 3.0f);
    flanger.setValue(1, 0.0f);
    EXPECT_FLOAT_EQ(parameter_value(flanger.record(), 2), 0.95f);
    EXPECT_FLOAT_EQ(parameter_value(flanger.record(), 1), 0.2f);
    flanger.load("mix 1 }");
    flanger.fill(1, 0.0f);
    flanger.in(1)[0] = 1.0f;
    for (float sample : flanger.run(1, 44100))
        ASSERT_TRUE(is_normal_or_zero(sample) && std::fabs(sample) <= 1.0f);
}

TEST(QelFlanger, ResetSilencesTheLineAndTheStateTextRoundTrips)
{
    RecordModule flanger(create_qel_flanger, "44100 1024 f");
    flanger.load("mix 1 feedback 0.5 }");
    flanger.fill(1, 1.0f);
    flanger.run(1, 2048);
    flanger.record()->reset(flanger.record());
    flanger.fill(1, 0.0f);
    for (float sample : flanger.run(1, 1024))
        ASSERT_NEAR(sample, 0.0f, 1e-20f);
    EXPECT_EQ(saved_after_round_trip(flanger, create_qel_flanger, "44100 1024 f"), flanger.saved());
}
