// A struck string held at its fundamental by a full-scale sine force rings as its modes' difference
// equations give it, at the slowest decays a creation line or a decay message sets: never cut back to rest,
// within 1 dB of the recursion.
#include "modules/modal/multi_mode.h"

#include "record_module_fixture.h"
#include "ringing_reach.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace mode_bank_ringing
{
constexpr double pi = ringing_reach::pi;

struct HeldStringCase
{
    const char* name;
    int rate;
    double decay;        // the creation line's
    int decay_position;  // a decay message sent after creation, or -1
};

void PrintTo(const HeldStringCase& c, std::ostream* out)
{
    *out << c.name;
}

constexpr double frequency = 261.62;
constexpr int mode_count = 11;
constexpr double position = 0.2; // excitation and listening, on a string of length 1

// The string's modes between two points and their sum, unpitched, the damper open: mode i at (i + 1) times
// the fundamental, gain sin((k+1)(i+1) pi / (N+1))^2 / 3 at point k, each damped at `damping` per second
// and run in the bilinear block form, its coefficients kept in single precision as the bank keeps them.
std::vector<double> recursion(const HeldStringCase& c, long frames, double damping)
{
    const int point = static_cast<int>(std::trunc(static_cast<float>(position) * (mode_count + 1) + 0.4)) - 1;
    struct Mode
    {
        double b, a1, a2, y1, y2;
    };
    std::vector<Mode> modes;
    double peak = 0.0;
    std::vector<double> gains;
    for (int i = 0; i < mode_count; ++i)
    {
        const double shape = static_cast<float>(std::sin((point + 1) * (i + 1) * pi / (mode_count + 1)));
        gains.push_back(shape * shape / 3.0);
        peak = std::max(peak, shape * shape);
    }
    for (int i = 0; i < mode_count; ++i)
    {
        if (!(std::fabs(gains[i]) > peak * 0.001 / 3.0))
            continue;
        const double f = static_cast<float>((i + 1) * 2.0 * pi * frequency / c.rate);
        const double k = 2.0 * std::tan(0.5 * f) / f;
        const double g = 4.0 * std::pow(k, 4.0) * damping / c.rate;
        const double q = (f * k) * (f * k);
        const double d = 1.0 / (g + 4.0 + q);
        modes.push_back({static_cast<float>(2.0 * gains[i] * d), static_cast<float>(2.0 * (q - 4.0) * d),
                         static_cast<float>((4.0 + q - g) * d), 0.0, 0.0});
    }
    std::vector<double> out(static_cast<size_t>(frames));
    double x1 = 0.0, x2 = 0.0;
    for (long n = 0; n < frames; ++n)
    {
        const double x = std::sin(2.0 * pi * frequency * n / c.rate);
        double sum = 0.0;
        for (Mode& m : modes)
        {
            const double y = m.b * (x - x2) - m.a1 * m.y1 - m.a2 * m.y2;
            m.y2 = m.y1;
            m.y1 = y;
            sum += y;
        }
        x2 = x1;
        x1 = x;
        out[static_cast<size_t>(n)] = sum;
    }
    return out;
}

class HeldStringTest : public ::testing::TestWithParam<HeldStringCase>
{
};

TEST_P(HeldStringTest, RingsAsTheRecursionWithoutRestarting)
{
    const HeldStringCase& c = GetParam();
    const std::string line = std::to_string(c.rate) + " 1024 1 " + std::to_string(frequency) + " " +
                             std::to_string(c.decay) + " 0 " + std::to_string(mode_count) + " " +
                             std::to_string(position) + " " + std::to_string(position) + " s";
    RecordModule m(create_struck_string, line);
    ASSERT_TRUE(m.made());
    double damping = 4.0 * c.decay;
    if (c.decay_position >= 0)
    {
        m.setPosition(3, c.decay_position);
        damping = 1024.0 * std::exp(-c.decay_position * 0.07142857142857142);
    }
    const long frames = 6L * c.rate;
    std::vector<float> heard;
    for (long start = 0; start < frames; start += m.block())
    {
        for (int n = 0; n < m.block(); ++n)
        {
            m.in(1)[n] = 1.0f;
            m.in(2)[n] = static_cast<float>(std::sin(2.0 * pi * frequency * (start + n) / c.rate));
            m.in(3)[n] = 0.0f;
        }
        m.process(m.block());
        heard.insert(heard.end(), m.out(1), m.out(1) + m.block());
    }
    heard.resize(static_cast<size_t>(frames));
    const std::vector<double> expected = recursion(c, frames, damping);
    double loudest = 0.0;
    for (double y : expected)
        loudest = std::max(loudest, std::fabs(y));
    EXPECT_GT(loudest, 4096.0) << "louder than the guard of old";
    EXPECT_EQ(ringing_reach::held_level_fault(heard, expected, static_cast<size_t>(c.rate / 2),
                                              static_cast<size_t>(c.rate / 10)),
              "");
}

INSTANTIATE_TEST_SUITE_P(
    SlowestDecays, HeldStringTest,
    ::testing::Values(HeldStringCase{"decay_0_1", 44100, 0.1, -1},
                      HeldStringCase{"decay_message_127", 44100, 0.1, 127}),
    [](const ::testing::TestParamInfo<HeldStringCase>& info) { return std::string(info.param.name); });
} // namespace mode_bank_ringing
