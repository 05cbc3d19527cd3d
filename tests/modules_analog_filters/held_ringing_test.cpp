// Steady legal settings ring as their difference equations give them: a full-scale tone held at the
// resonance of the lowest dampings is never cut back to rest and plays within 1 dB of the recursion, up to
// the loudest a legal setting reaches (two low-pass sections at the top cutoff). Settings pumped past every
// legal level by a cutoff moved at every update stay held within a few times that level.
#include "modules/analog_filters/second_order.h"

#include "full_scale_noise.h"
#include "record_module_fixture.h"
#include "ringing_reach.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace held_ringing
{
enum class Shape
{
    low_pass,      // vlowpass2
    low_pass_pair, // vlowpass4
    band_pass_pair // the block form of bandpass2
};

enum class Wave
{
    sine,
    sawtooth
};

// The creation resonance R that gives the damping of resonance position p: (1 - p/127)^2 x 0.99 + 0.0001.
double resonance_of_position(double p)
{
    const double open = 1.0 - p / 127.0;
    return 0.001 + (1.0 - open * open) / 0.02;
}

struct HeldToneCase
{
    const char* name;
    ModuleCreator creator;
    Shape shape;
    double rate;
    double cutoff; // Hz
    double position;
    Wave wave;
    double tone; // Hz
};

void PrintTo(const HeldToneCase& c, std::ostream* out)
{
    *out << c.name;
}

double tone_at(const HeldToneCase& c, long n)
{
    const double cycles = c.tone * static_cast<double>(n) / c.rate;
    if (c.wave == Wave::sine)
        return std::sin(2.0 * ringing_reach::pi * cycles);
    return 2.0 * (cycles - std::floor(cycles)) - 1.0;
}

// The filter's difference equations from rest: creation coefficients until the first update at the 12th
// sample, then those of the cutoff held at 0.9 pi, recomputed at every 12th sample.
std::vector<double> recursion(const HeldToneCase& c, long frames)
{
    const double r = static_cast<float>(c.cutoff);
    const float resonance = static_cast<float>(resonance_of_position(c.position));
    const double zeta = std::max(((0.001f - resonance) * 0.02f + 1.0f) * 0.99f + 0.0001f, 0.0001f);
    const double omega = static_cast<float>(2.0 * ringing_reach::pi * r / c.rate);
    const double top = c.shape == Shape::band_pass_pair ? 0.9f * 3.1415927f : 2.8274333f;
    const bool band_pass = c.shape == Shape::band_pass_pair;
    ringing_reach::Section k = ringing_reach::section(omega, zeta, band_pass);
    double x1 = 0, y1 = 0, y2 = 0, y1b = 0, y2b = 0;
    std::vector<double> out(static_cast<size_t>(frames));
    for (long n = 0; n < frames; ++n)
    {
        if (n % 12 == 11)
            k = ringing_reach::section(std::min(omega, top), zeta, band_pass);
        const double x = tone_at(c, n);
        double y = 0.0;
        if (c.shape == Shape::low_pass)
        {
            y = k.gain * x1 - k.b1 * y1 - k.b2 * y2;
            y2 = y1;
            y1 = y;
        }
        else if (c.shape == Shape::low_pass_pair)
        {
            y = k.gain * y1 - k.b1 * y1b - k.b2 * y2b;
            y2b = y1b;
            y1b = y;
            const double s = k.gain * x1 - k.b1 * y1 - k.b2 * y2;
            y2 = y1;
            y1 = s;
        }
        else
        {
            const double s = k.gain * (x - x1) - k.b1 * y1 - k.b2 * y2;
            y = k.gain * (s - y1) - k.b1 * y1b - k.b2 * y2b;
            y2 = y1;
            y1 = s;
            y2b = y1b;
            y1b = y;
        }
        x1 = x;
        out[static_cast<size_t>(n)] = y;
    }
    return out;
}

std::vector<float> played(const HeldToneCase& c, long frames)
{
    const std::string line = std::to_string(static_cast<int>(c.rate)) + " 256 " + std::to_string(c.cutoff) +
                             " " + std::to_string(resonance_of_position(c.position)) + " f";
    RecordModule m(c.creator, line, 256);
    EXPECT_TRUE(m.made());
    std::vector<float> heard;
    if (!m.made())
        return heard;
    for (long start = 0; start < frames; start += m.block())
    {
        for (int port = 2; port <= m.record()->input_count; ++port)
            m.fill(port, 0.0f);
        for (int n = 0; n < m.block(); ++n)
            m.in(1)[n] = static_cast<float>(tone_at(c, start + n));
        m.process(m.block());
        heard.insert(heard.end(), m.out(1), m.out(1) + m.block());
    }
    heard.resize(static_cast<size_t>(frames));
    return heard;
}

class HeldToneTest : public ::testing::TestWithParam<HeldToneCase>
{
};

TEST_P(HeldToneTest, RingsAsTheRecursionWithoutRestarting)
{
    const HeldToneCase& c = GetParam();
    const long frames = static_cast<long>(6.0 * c.rate);
    const std::vector<double> expected = recursion(c, frames);
    const std::vector<float> heard = played(c, frames);
    double loudest = 0.0;
    for (double y : expected)
        loudest = std::max(loudest, std::fabs(y));
    EXPECT_GT(loudest, 8192.0) << "louder than the guards of old";
    const std::string fault = ringing_reach::held_level_fault(heard, expected, static_cast<size_t>(c.rate / 2),
                                                              static_cast<size_t>(c.rate / 10));
    EXPECT_EQ(fault, "");
}

// At 44.1 kHz, 1 kHz on the cutoff: a sine at it, or a sawtooth of 250 Hz whose fourth harmonic lies on it.
// At 32 kHz the top cutoff stops at 0.9 pi, where a sine at 14.4 kHz meets the loudest legal ringing.
INSTANTIATE_TEST_SUITE_P(
    LowestDampings, HeldToneTest,
    ::testing::Values(
        HeldToneCase{"vlowpass4_sine_118", create_vlowpass4, Shape::low_pass_pair, 44100, 1000, 118, Wave::sine,
                     1000},
        HeldToneCase{"vlowpass4_sawtooth_122", create_vlowpass4, Shape::low_pass_pair, 44100, 1000, 122,
                     Wave::sawtooth, 250},
        HeldToneCase{"vlowpass4_sine_127", create_vlowpass4, Shape::low_pass_pair, 44100, 1000, 127, Wave::sine,
                     1000},
        HeldToneCase{"bandpass2_sine_118", create_bandpass2, Shape::band_pass_pair, 44100, 1000, 118, Wave::sine,
                     1000},
        HeldToneCase{"bandpass2_sawtooth_122", create_bandpass2, Shape::band_pass_pair, 44100, 1000, 122,
                     Wave::sawtooth, 250},
        HeldToneCase{"bandpass2_sine_127", create_bandpass2, Shape::band_pass_pair, 44100, 1000, 127, Wave::sine,
                     1000},
        HeldToneCase{"vlowpass4_top_cutoff_127", create_vlowpass4, Shape::low_pass_pair, 32000, 16384, 127,
                     Wave::sine, 14400},
        HeldToneCase{"vlowpass2_top_cutoff_127", create_vlowpass2, Shape::low_pass, 32000, 16384, 127, Wave::sine,
                     14400}),
    [](const ::testing::TestParamInfo<HeldToneCase>& info) { return std::string(info.param.name); });
} // namespace held_ringing
