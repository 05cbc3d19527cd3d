#include "modules/effects/magic_eq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "impulse_response.h"
#include "modular/records/class_module_bridge.h"
#include "record_module_fixture.h"

namespace
{
const ModuleCreator create_magic = create_class_module<MagicEq>;

// Flat to within the rounding that the 125 Hz shelf's poles, close to 1, gather.
TEST(MagicEq, ZeroGainIsFlat)
{
    RecordModule eq(create_magic, "44100 1024 m");
    ASSERT_TRUE(eq.made());
    std::vector<float> x(1024);
    for (int n = 0; n < 1024; ++n)
        x[n] = float(0.6 * std::sin(0.01 * n) + 0.3 * std::sin(2.5 * n));
    eq.feed(1, x);
    eq.process(1024);
    for (int n = 0; n < 1024; ++n)
        ASSERT_NEAR(eq.out(1)[n], x[n], 1e-4f) << n;
}

// Negative gains lower the bass only; positive ones raise bass and treble alike. Both orders.
TEST(MagicEq, ShelvesFollowTheOneKnob)
{
    struct Case
    {
        int db;
        int order;
        double bass, treble;
    };
    const double down = std::pow(10.0, -12 * 0.05);
    const double up = std::pow(10.0, 12 * 0.05);
    const Case cases[] = {
        {-12, 1, down, 1},
        {12, 1, up, up},
        {-12, 0, down, 1},
        {12, 0, up, up},
        {5, 1, std::pow(10.0, 0.25), std::pow(10.0, 0.25)},
    };
    for (const Case& c : cases)
    {
        RecordModule eq(create_magic, "44100 1024 m", 16384);
        eq.load("dbgain " + std::to_string(c.db) + "\norder " + std::to_string(c.order) + "\n}\n");
        EXPECT_NEAR(measured_gain(eq, 0, 44100), c.bass, 2e-3 * c.bass) << c.db << " " << c.order;
        EXPECT_NEAR(measured_gain(eq, 22050, 44100), c.treble, 2e-3 * c.treble) << c.db << " " << c.order;
    }
}

// A live gain change is designed at the next block and glides over 30 samples; several changes between
// blocks give one design.
TEST(MagicEq, LiveGainGlidesFromTheNextBlock)
{
    RecordModule live(create_magic, "44100 1024 a");
    RecordModule loaded(create_magic, "44100 1024 b");
    live.fill(1, 0.5f);
    loaded.fill(1, 0.5f);
    live.process(64);
    loaded.process(64);
    live.setValue(1, 3.0f);
    live.setValue(1, 9.0f);
    loaded.load("dbgain 9\n}\n");
    live.process(64);
    loaded.process(64);
    EXPECT_NEAR(live.out(1)[0], 0.5f, 1e-5f);
    EXPECT_GT(std::fabs(loaded.out(1)[0] - 0.5f), 0.1f);
    // 30 samples on the glide has reached the loaded design; the histories differ, so only the long run
    // agrees.
    live.process(1024);
    loaded.process(1024);
    EXPECT_NEAR(live.out(1)[1023], loaded.out(1)[1023], 1e-4f);
}

// Off: the input passes and the sections stand still, though a gain change is still designed; its glide
// runs once the module is on again.
TEST(MagicEq, OffPassesTheInputAndHoldsTheGlide)
{
    RecordModule eq(create_magic, "44100 1024 a");
    eq.fill(1, 0.25f);
    eq.process(128);
    eq.setPosition(65535, 0);
    eq.setValue(1, 12.0f);
    eq.process(128);
    for (int n = 0; n < 128; ++n)
        ASSERT_EQ(eq.out(1)[n], 0.25f);
    eq.setPosition(65535, 1);
    eq.process(1024);
    EXPECT_NEAR(eq.out(1)[0], 0.25f, 1e-4f);
    EXPECT_NEAR(eq.out(1)[1023], 0.25 * std::pow(10.0, 0.6), 0.01);
}

TEST(MagicEq, PatchTextRoundTrips)
{
    RecordModule eq(create_magic, "44100 1024 a");
    eq.load("on_off 0\ndbgain -4\norder 0\n}\n");
    EXPECT_EQ(eq.saved(""), " on_off 0\n dbgain -4\n order 0\n");
    EXPECT_EQ(saved_after_round_trip(eq, create_magic, "44100 1024 b"), eq.saved());
}

// At low rates the 3200 Hz shelf lies past half the rate; the shelves stay stable.
TEST(MagicEq, LowRateStaysStable)
{
    for (int order = 0; order < 2; ++order)
    {
        RecordModule eq(create_magic, "4000 1024 a");
        eq.load("dbgain 12\norder " + std::to_string(order) + "\n}\n");
        std::vector<float> x(1024);
        for (int n = 0; n < 1024; ++n)
            x[n] = float(std::sin(1.3 * n));
        eq.feed(1, x);
        for (int block = 0; block < 20; ++block)
        {
            eq.process(1024);
            for (int n = 0; n < 1024; ++n)
                ASSERT_LT(std::fabs(eq.out(1)[n]), 100.0f) << order;
        }
    }
}
} // namespace
