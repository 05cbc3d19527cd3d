// The three-band equaliser: band gains where each design puts them, the glides of its coefficients and
// amplitude, switching off, and corners that the sample rate cannot hold.
#include "modules/delays/eq_3band.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// The steady peak amplitude of the output for a sine of `frequency` Hz and amplitude `level`.
double sine_gain(const RecordModule& eq, double rate, double frequency, double level = 1.0)
{
    long frame = 0;
    double peak = 0.0;
    for (int round = 0; round < 12; ++round)
    {
        for (int i = 0; i < eq.block(); ++i, ++frame)
            eq.in(1)[i] = static_cast<float>(level * std::sin(2.0 * M_PI * frequency * frame / rate));
        eq.process(eq.block());
        for (int i = 0; round >= 8 && i < eq.block(); ++i)
            peak = std::max(peak, static_cast<double>(std::fabs(eq.out(1)[i])));
    }
    return peak;
}

// MIDI 127 on a gain: the top of its range.
const double top_gain = 31.6228;
} // namespace

TEST(Eq3Band, UnityGainsPassTheInputAfterTheRampIn)
{
    RecordModule eq(create_eq_3band, "44100 1024 e");
    ASSERT_TRUE(eq.made());
    std::vector<float> noise(1024);
    for (int i = 0; i < 1024; ++i)
        noise[i] = std::sin(i * 0.37f) * 0.8f + std::sin(i * 2.1f) * 0.2f;
    eq.feed(1, noise);
    eq.process(1024);
    // The coefficients start at b = 0 and rise over 30 samples.
    EXPECT_LT(std::fabs(eq.out(1)[0]), 0.05f);
    // The start's transient has died away by the second block.
    eq.process(1024);
    for (int i = 0; i < 1024; ++i)
        ASSERT_NEAR(eq.out(1)[i], noise[i], 1e-4f) << i;
}

TEST(Eq3Band, EachBandReachesItsGainWhereItsDesignPutsIt)
{
    struct Case
    {
        int id;
        double frequency; // where the band alone sets the gain
    };
    // Low shelf: G at DC; peak: G at its centre (400 Hz); high shelf: G at half the rate.
    for (const Case& c : {Case{3, 1.0}, Case{5, 400.0}, Case{8, 22050.0}})
    {
        RecordModule eq(create_eq_3band, "44100 1024 e");
        eq.setPosition(c.id, 127);
        double gain = 0.0;
        if (c.frequency >= 22050.0)
        {
            for (int round = 0; round < 8; ++round)
            {
                for (int i = 0; i < eq.block(); ++i)
                    eq.in(1)[i] = i % 2 ? -1.0f : 1.0f;
                eq.process(eq.block());
            }
            gain = std::fabs(eq.out(1)[eq.block() - 1]);
        }
        else if (c.frequency <= 1.0)
        {
            eq.fill(1, 1.0f);
            gain = eq.run(1, 44100).back();
        }
        else
            gain = sine_gain(eq, 44100.0, c.frequency);
        EXPECT_NEAR(gain / top_gain, 1.0, 0.01) << c.id;
    }
}

TEST(Eq3Band, AmplitudeGlidesWhenMessagedAndJumpsWhenLoaded)
{
    RecordModule eq(create_eq_3band, "44100 1024 e");
    eq.fill(1, 1.0f);
    eq.run(1, 2048);
    eq.setPosition(9, 127); // 2 (127/127)² = 2
    const std::vector<float> heard = eq.run(1, 4096);
    EXPECT_NEAR(heard[1999], 1.0 + 1.0 * 2000 / 4000, 1e-3);
    EXPECT_NEAR(heard[4000], 2.0, 1e-4);
    eq.load("amplitude 0.5 }");
    EXPECT_NEAR(eq.run(1, 1)[0], 0.5, 1e-4);
}

// An amplitude sent or loaded beyond 0..2 is kept as stored and plays as the nearest end of the range (a
// loaded no-number as the lowest): with unity bands the output is the amplitude times the input. Before,
// 1e30 became the output's level.
TEST(Eq3Band, AmplitudeBeyondItsRangePlaysAsTheNearestEnd)
{
    const struct
    {
        const char* what;
        int kind; // 1 a MIDI position, 7 a value; 0 a loaded line
        float value;
        const char* line;
        double played;
    } cases[] = {
        {"value 1e30", 7, 1e30f, "", 2.0},
        {"value -1e30", 7, -1e30f, "", 0.0},
        {"position 100000", 1, 100000.0f, "", 2.0},
        {"loaded 1e30", 0, 0.0f, "amplitude 1e30 }", 2.0},
        {"loaded -5", 0, 0.0f, "amplitude -5 }", 0.0},
        {"loaded nan", 0, 0.0f, "amplitude nan }", 0.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        RecordModule eq(create_eq_3band, "44100 1024 e");
        if (c.kind == 7)
            eq.setValue(9, c.value);
        else if (c.kind == 1)
            eq.setPosition(9, static_cast<int>(c.value));
        else
            eq.load(c.line);
        // Past the 4000-sample glide and the coefficients' ramp-in.
        const double peak = sine_gain(eq, 44100.0, 1000.0, 0.5);
        EXPECT_NEAR(peak, 0.5 * c.played, 1e-3);
    }
    RecordModule eq(create_eq_3band, "44100 1024 e");
    eq.setValue(9, 1e30f);
    EXPECT_NE(eq.saved("").find("amplitude 1e+030"), std::string::npos) << eq.saved("");
}

TEST(Eq3Band, SwitchedOffCopiesTheInputAndResumesWithItsHistory)
{
    RecordModule eq(create_eq_3band, "44100 1024 e");
    eq.setPosition(3, 100);
    eq.fill(1, 0.25f);
    eq.run(1, 2048);
    eq.setPosition(65535, 0);
    eq.fill(1, -0.7f);
    for (float sample : eq.run(1, 1024))
        ASSERT_EQ(sample, -0.7f);
    eq.setPosition(65535, 1);
    eq.fill(1, 0.25f);
    const std::vector<float> after = eq.run(1, 4);
    EXPECT_GT(after[0], 0.0f);
}

TEST(Eq3Band, CornersAtOrAboveHalfTheRateStayStable)
{
    for (const char* line : {"16000 1024 e", "12000 1024 e", "4000 1024 e"})
    {
        RecordModule eq(create_eq_3band, line);
        eq.setPosition(7, 127); // 8000 Hz
        eq.setPosition(8, 127);
        eq.setPosition(4, 127); // 4000 Hz
        eq.setPosition(6, 0);
        eq.load("low_cutoff 1e30 peak_Q 0 low_gain -3 }");
        int frame = 0;
        for (int round = 0; round < 40; ++round)
        {
            for (int i = 0; i < eq.block(); ++i, ++frame)
                eq.in(1)[i] = std::sin(frame * 0.3f);
            eq.process(eq.block());
            for (int i = 0; i < eq.block(); ++i)
                ASSERT_TRUE(std::isfinite(eq.out(1)[i]) && std::fabs(eq.out(1)[i]) < 1000.0f) << line;
        }
    }
}

TEST(Eq3Band, TextsListTheParametersInOrder)
{
    RecordModule eq(create_eq_3band, "44100 1024 e");
    eq.setPosition(4, 64);
    const std::string text = eq.saved("");
    size_t at = 0;
    for (const char* name : {"on_off", "low_cutoff", "low_gain", "peak_cutoff", "peak_gain", "peak_Q",
                             "high_cutoff", "high_gain", "amplitude"})
    {
        const size_t found = text.find(name, at);
        ASSERT_NE(found, std::string::npos) << name;
        at = found;
    }
    EXPECT_EQ(saved_after_round_trip(eq, create_eq_3band, "44100 1024 e"), eq.saved());
}
