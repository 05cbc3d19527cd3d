#include "modules/amp/gtr_amp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "impulse_response.h"
#include "record_module_fixture.h"

namespace
{
// The speaker as its formulas give it: a bilinear first-order high-pass at `low` and a second-order
// low-pass at `high` with quality `q`.
std::complex<double> speaker_response(double low, double high, double q, double hz, double rate)
{
    const double theta = 2 * pi * low / rate / 2;
    const double k = std::tan(theta);
    const double b0 = 1 / (k + 1);
    const Biquad cut{b0, -b0, 0, 1, (k - 1) * b0, 0};
    const double w = 2 * pi * high / rate, s = std::sin(w), c = std::cos(w), alpha = s / (2 * q),
                 u = 1 + alpha;
    const Biquad top{(1 - c) / (2 * u), (1 - c) / u, (1 - c) / (2 * u), 1, -2 * c / u, (1 - alpha) / u};
    return cut.at(hz, rate) * top.at(hz, rate);
}

TEST(GtrAmp, OffPassesBitForBit)
{
    RecordModule amp(create_gtr_amp, "44100 1024 g");
    ASSERT_TRUE(amp.made());
    amp.setPosition(65535, 0);
    const std::vector<float> x = sine(1024, 440, 44100, 0.8);
    amp.feed(1, x);
    amp.process(1024);
    for (int n = 0; n < 1024; ++n)
        ASSERT_EQ(amp.out(1)[n], x[n]);
}

// With the tone stack and the speaker out only the output gain acts.
TEST(GtrAmp, OutputGainInDecibels)
{
    for (const auto& c : {std::pair<float, float>{0.0f, 1.0f}, {10.0f, 3.1622777f}, {-10.0f, 0.31622777f}})
    {
        RecordModule amp(create_gtr_amp, "44100 1024 g");
        amp.load("tone_on_off 0\nspkr_on_off 0\namp_amp_dB " + std::to_string(c.first) + "\n}\n");
        const std::vector<float> x = sine(1024, 440, 44100, 0.5);
        amp.feed(1, x);
        amp.process(1024);
        for (int n = 0; n < 1024; ++n)
            ASSERT_FLOAT_EQ(amp.out(1)[n], x[n] * c.second) << c.first << " " << n;
    }
}

// The speaker alone removes a constant and passes the middle as its two sections' formulas say; with the
// tone stack in, its paths come first.
TEST(GtrAmp, SpeakerResponseFollowsItsFormulas)
{
    struct Case
    {
        const char* settings;
        double low, high, q;
        double hz;
    };
    const Case cases[] = {
        {"", 100, 6000, 1, 0},
        {"", 100, 6000, 1, 1000},
        {"", 100, 6000, 1, 6000},
        {"spkr_low_freq 300\nspkr_high_freq 2000\nspkr_high_Q 8\n", 300, 2000, 8, 2000},
        {"spkr_low_freq 40\nspkr_high_freq 10000\nspkr_high_Q 0.7\n", 40, 10000, 0.7, 60},
    };
    for (const Case& c : cases)
    {
        RecordModule amp(create_gtr_amp, "44100 1024 g", 16384);
        amp.load(std::string("tone_on_off 0\n") + c.settings + "}\n");
        const double expected = std::abs(speaker_response(c.low, c.high, c.q, c.hz, 44100));
        EXPECT_NEAR(std::abs(impulse_response_at(amp, c.hz, 44100)), expected, 1e-3 * expected + 1e-6)
            << c.settings << c.hz;
    }
    RecordModule amp(create_gtr_amp, "44100 1024 g", 16384);
    const double ends = std::abs(speaker_response(100, 6000, 1, 1000, 44100));
    EXPECT_NEAR(ends, 1.0, 0.02);
    // Tone stack at its defaults: at 1 kHz its paths give 8 * |low + high + 0.03|, measured against the
    // module with the speaker out.
    RecordModule stack_only(create_gtr_amp, "44100 1024 s", 16384);
    stack_only.load("spkr_on_off 0\n}\n");
    const std::complex<double> stack = impulse_response_at(stack_only, 1000, 44100);
    EXPECT_NEAR(std::abs(impulse_response_at(amp, 1000, 44100)),
                std::abs(stack * speaker_response(100, 6000, 1, 1000, 44100)), 1e-3);
}

// Switching the speaker off and on restarts its filters from silence at the next control tick.
TEST(GtrAmp, SpeakerSwitchClearsItsFilters)
{
    RecordModule amp(create_gtr_amp, "44100 100 a", 100);
    RecordModule fresh(create_gtr_amp, "44100 100 b", 100);
    amp.load("tone_on_off 0\n}\n");
    fresh.load("tone_on_off 0\n}\n");
    amp.fill(1, 0.6f);
    amp.run(1, 1000);
    amp.setPosition(48, 0);
    amp.run(1, 100);
    amp.setPosition(48, 1);
    const std::vector<float> x = sine(100, 700, 44100, 0.3);
    amp.feed(1, x);
    fresh.feed(1, x);
    amp.process(100);
    fresh.process(100);
    for (int n = 0; n < 100; ++n)
        ASSERT_FLOAT_EQ(amp.out(1)[n], fresh.out(1)[n]) << n;
}

// A reset snaps every glide: a gain on its way reaches its value with the next block's first sample.
TEST(GtrAmp, ResetJumpsToTheValues)
{
    RecordModule amp(create_gtr_amp, "44100 1000 g", 1000);
    amp.load("tone_on_off 0\nspkr_on_off 0\n}\n");
    amp.fill(1, 0.5f);
    amp.process(1000);
    amp.setValue(30, 10.0f);
    amp.process(1000);
    EXPECT_LT(amp.out(1)[999], 0.5f * 3.0f);
    amp.record()->reset(amp.record());
    amp.process(10);
    EXPECT_FLOAT_EQ(amp.out(1)[0], 0.5f * 3.1622777f);
}

// Controls moved block after block by messages, and loads of values far outside their ranges, keep the
// output finite and bounded.
TEST(GtrAmp, StaysStableWhileControlsMove)
{
    RecordModule amp(create_gtr_amp, "44100 256 g", 256);
    amp.load("frequency_int -50\nspkr_high_freq 1e9\nspkr_high_Q 0\nspkr_low_freq -1\n}\n");
    const int ids[] = {1, 12, 24, 40, 42, 44, 30};
    for (int block = 0; block < 300; ++block)
    {
        amp.feed(1, sine(256, 300 + 10 * block, 44100, 0.5));
        amp.setPosition(ids[block % 7], (block * 37) % 128);
        amp.process(256);
        for (int n = 0; n < 256; ++n)
            ASSERT_TRUE(std::isfinite(amp.out(1)[n]) && std::fabs(amp.out(1)[n]) < 1e3f) << block;
    }
}

TEST(GtrAmp, PatchTextRoundTrips)
{
    RecordModule amp(create_gtr_amp, "44100 1024 a");
    amp.load("frequency_int 300\ntone_on_off 0\nspkr_low_freq 150\nspkr_high_Q 3\namp_amp_dB -4\n}\n");
    const std::string text = amp.saved("");
    EXPECT_EQ(
        text.find(
            " on_off 1\n frequency_int 300\n highpass_amp 0.18\n dry_amp 0.03\n tone_on_off 0\n "
            "spkr_low_freq 150\n spkr_high_freq 6000\n spkr_high_Q 3\n spkr_on_off 1\n amp_amp_dB -4\n"),
        0u)
        << text;
    EXPECT_EQ(saved_after_round_trip(amp, create_gtr_amp, "44100 1024 b"), amp.saved());
}
} // namespace
