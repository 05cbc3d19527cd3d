#include "modules/amp/guitar_cabinet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "impulse_response.h"
#include "modular/records/class_module_bridge.h"
#include "record_module_fixture.h"

namespace
{
const ModuleCreator create_cabinet = create_class_module<GuitarCabinetModule>;

// The fixed tone as its formulas give it: the input plus half an inverted, 600 Hz low-passed copy D
// samples late, then a first- and a second-order high-pass at 151 Hz and four low-passes at 4300 Hz.
std::complex<double> cabinet_response(double hz, double rate)
{
    const double box = 3769.9114 / rate;
    const int delay = int(rate * 0.002);
    const std::complex<double> late = std::polar(1.0, -2 * pi * hz / rate * delay);
    const std::complex<double> reflection = Biquad{box, 0, 0, 1, box - 1, 0}.at(hz, rate) * late;
    const double hw = 948.761 / rate, hc = std::cos(hw), ha = 0.337984 * std::sin(hw);
    const Biquad high1{1, -1, 0, 1 + hw / 2, hw / 2 - 1, 0};
    const Biquad high2{(1 + hc) / 2, -(1 + hc), (1 + hc) / 2, 1 + ha, -2 * hc, 1 - ha};
    const double lw = 27017.697 / rate, lc = std::cos(lw), la = 0.44251 * std::sin(lw);
    const Biquad low{(1 - lc) / 2, 1 - lc, (1 - lc) / 2, 1 + la, -2 * lc, 1 - la};
    return (1.0 - 0.5 * reflection) * high1.at(hz, rate) * high2.at(hz, rate) * std::pow(low.at(hz, rate), 4);
}

TEST(GuitarCabinet, OffPassesBitForBitToBothOutputs)
{
    RecordModule cabinet(create_cabinet, "44100 1024 c");
    ASSERT_TRUE(cabinet.made());
    cabinet.setPosition(65535, 0);
    const std::vector<float> x = sine(1024, 440, 44100, 0.8);
    cabinet.feed(1, x);
    cabinet.process(1024);
    for (int n = 0; n < 1024; ++n)
    {
        ASSERT_EQ(cabinet.out(1)[n], x[n]);
        ASSERT_EQ(cabinet.out(2)[n], x[n]);
    }
}

TEST(GuitarCabinet, ToneFollowsItsFormulas)
{
    for (double rate : {44100.0, 48000.0})
    {
        for (double hz : {60.0, 151.0, 400.0, 1000.0, 2500.0, 4300.0, 9000.0})
        {
            RecordModule cabinet(create_cabinet, std::to_string(int(rate)) + " 1024 c", 16384);
            const double expected = std::abs(cabinet_response(hz, rate));
            EXPECT_NEAR(std::abs(impulse_response_at(cabinet, hz, rate, 1)), expected, 2e-3 * expected + 1e-6)
                << rate << " " << hz;
            // Without air both outputs carry the same signal.
            for (int n = 0; n < cabinet.block(); ++n)
                ASSERT_EQ(cabinet.out(1)[n], cabinet.out(2)[n]);
        }
    }
}

// With the air fully in, the dry gain is 0 and the wet 0.9743092: each output is the cabinet's signal plus
// half of the inverted input 7, 8, 9 and 10 ms late, weighted per output, all times the wet gain.
TEST(GuitarCabinet, AirAddsWeightedReflections)
{
    RecordModule dry(create_cabinet, "44100 1024 d", 1024);
    RecordModule airy(create_cabinet, "44100 1024 a", 1024);
    airy.load("AirMix 1\n}\n");
    std::vector<float> x(1024, 0.0f);
    x[0] = 1.0f;
    dry.feed(1, x);
    airy.feed(1, x);
    dry.process(1024);
    airy.process(1024);
    const int delays[] = {308, 352, 396, 441};
    const double weights[2][4] = {{0.9058469, 0.7501478, 0.9313345, 0.6578631},
                                  {0.7861011, 0.92657757, 0.7406791, 0.9634084}};
    const double wet = 0.9743092;
    for (int port = 1; port <= 2; ++port)
    {
        for (int n = 0; n < 1024; ++n)
        {
            double reflection = 0;
            for (int k = 0; k < 4; ++k)
                if (n == delays[k])
                    reflection = -0.5 * weights[port - 1][k];
            ASSERT_NEAR(airy.out(port)[n], (reflection + dry.out(1)[n]) * wet, 1e-6) << port << " " << n;
        }
    }
}

// A mix just above 0 no longer skips the reflections: the level follows the mix law's dry gain.
TEST(GuitarCabinet, SmallMixUsesTheMixLaw)
{
    RecordModule skipped(create_cabinet, "44100 1024 s");
    RecordModule mixed(create_cabinet, "44100 1024 m");
    mixed.load("AirMix 0.0001\n}\n");
    const std::vector<float> x = sine(1024, 300, 44100, 0.5);
    skipped.feed(1, x);
    mixed.feed(1, x);
    skipped.process(1024);
    mixed.process(1024);
    EXPECT_NE(skipped.out(1)[100], mixed.out(1)[100]);
    EXPECT_NEAR(mixed.out(1)[100], skipped.out(1)[100] * 0.9743, 2e-3);
}

// Reset empties the ring and the stages: silence in gives silence out at once.
TEST(GuitarCabinet, ResetEmptiesTheReflections)
{
    RecordModule cabinet(create_cabinet, "44100 1024 c");
    cabinet.load("AirMix 0.5\n}\n");
    cabinet.feed(1, sine(1024, 200, 44100, 1.0));
    cabinet.process(1024);
    cabinet.record()->reset(cabinet.record());
    cabinet.fill(1, 0.0f);
    cabinet.process(1024);
    for (int port = 1; port <= 2; ++port)
        for (int n = 0; n < 1024; ++n)
            ASSERT_LT(std::fabs(cabinet.out(port)[n]), 1e-18f) << port << " " << n;
}

// At rates where a reflection would be longer than the ring, it comes back as late as the ring allows
// (4095 samples) instead of at a wrapped-around time.
TEST(GuitarCabinet, LongReflectionsStayInTheRing)
{
    RecordModule dry(create_cabinet, "768000 8192 d", 8192);
    RecordModule airy(create_cabinet, "768000 8192 a", 8192);
    airy.load("AirMix 1\n}\n");
    std::vector<float> x(8192, 0.0f);
    x[0] = 1.0f;
    dry.feed(1, x);
    airy.feed(1, x);
    dry.process(8192);
    airy.process(8192);
    const double wet = 0.9743092;
    const double sum = 0.9058469 + 0.7501478 + 0.9313345 + 0.6578631;
    for (int n = 0; n < 8192; ++n)
    {
        const double reflection = n == 4095 ? -0.5 * sum : 0.0;
        ASSERT_NEAR(airy.out(1)[n], (reflection + dry.out(1)[n]) * wet, 1e-6) << n;
    }
}

TEST(GuitarCabinet, PatchTextRoundTrips)
{
    RecordModule cabinet(create_cabinet, "44100 1024 a");
    cabinet.load("OnOff 1\nAirMix 0.25\n}\n");
    EXPECT_EQ(cabinet.saved("").find(" OnOff 1\n AirMix 0.25\n"), 0u) << cabinet.saved("");
    EXPECT_EQ(saved_after_round_trip(cabinet, create_cabinet, "44100 1024 b"), cabinet.saved());
}
} // namespace
