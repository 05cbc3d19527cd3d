/*
 * Compares the pickup record with its flux formula worked out separately in double precision. A
 * displacement is scaled, offset by the symmetry and turned into a flux change, which model 0
 * high-passes; model 1 instead differentiates and shapes the displacement. Calling run goes
 * through the selected model, while a single tick gives the bare flux, so tests of geometry and
 * gains use tick. The remaining tests cover the state text, inputs that reach the zeros of the
 * divisions, and sampling rates that must be refused.
 */
#include "modules/strings/pick_up.h"

#include "modular/records/message.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
constexpr double pick_up_rate = 44100.0;

// The flux change of a displacement x for symmetry s, distance d and the gains.
double flux_change(double x, double s, double d, double gain_in, double gain_out)
{
    // Subtracting the rest flux makes a displacement of 0 give 0. With x = 0.25, s = 0.5, d = 1
    // and an input gain of 2, u is 1 and the change is 1/2 - 1/1.25 = -0.3.
    const double u = x * gain_in + s;
    return (1.0 / (u * u + d * d) - 1.0 / (s * s + d * d)) * gain_out;
}

int answered(const RecordModule& pickup, int id)
{
    t_message answer;
    EXPECT_TRUE(pickup.get(id, answer)) << id;
    return answer.value.integer;
}

bool all_finite(const std::vector<float>& x)
{
    // Subnormal values fail as well as infinities and NaN; an exact 0 passes.
    for (float v : x)
        if (!std::isfinite(v) || (v != 0.0f && std::fabs(v) < std::numeric_limits<float>::min()))
            return false;
    return true;
}
} // namespace

TEST(PickUp, ModelZeroHighPassesTheFluxChangeAndSettlesToZero)
{
    RecordModule pickup(create_pick_up, "44100 1024 0.5 1 2 3 p");
    ASSERT_TRUE(pickup.made());
    EXPECT_STREQ(pickup.record()->type_name, "pick_up");
    pickup.fill(1, 0.25f);
    const std::vector<float> y = pickup.run(1, 4);
    const double k = 1.0 / (439.6 / pick_up_rate + 1.0);
    // The flux is taken with an output gain of 1 and the record's gain of 3 is applied in the
    // check: the first frame is 0.99013 * -0.3 * 3, about -0.891.
    const double f = flux_change(0.25, 0.5, 1.0, 2.0, 1.0);
    // A constant input is a step of flux: k f, then decaying by k each frame.
    double expected = k * f;
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR(y[i], expected * 3.0, 1e-5) << i;
        expected *= k;
    }
    const std::vector<float> settled = pickup.run(1, 44100);
    // 0.99013^44100 is about 10^-190, far below the smallest float, so the tail must be exactly 0.
    EXPECT_EQ(settled.back(), 0.0f);
    pickup.fill(1, 0.0f);
    pickup.run(1, 44100);
    EXPECT_EQ(pickup.run(1, 16).back(), 0.0f);
}

TEST(PickUp, ModelOneDifferentiatesAndShapesAndIsSilentForAConstant)
{
    RecordModule pickup(create_pick_up, "44100 1024 0.5 1 2 3 p");
    ASSERT_TRUE(pickup.made());
    pickup.setPosition(20, 1);
    pickup.fill(1, 0.1f);
    const std::vector<float> y = pickup.run(1, 3);
    // g is the input 0.1 times the input gain 2, and q = 0.7^2 + 1 = 1.49. The step from rest
    // gives about 4.36; after it the input no longer changes, so the next frames are exactly 0.
    const double g = 0.2;
    const double q = (g + 0.5) * (g + 0.5) + 1.0;
    const double first = 3.0 * pick_up_rate * g * (g + 0.5) / ((311.23477 * q + 2651.3916) * q - 392.7744);
    EXPECT_NEAR(y[0], first, std::fabs(first) * 1e-5);
    EXPECT_EQ(y[1], 0.0f);
    EXPECT_EQ(y[2], 0.0f);
}

TEST(PickUp, OneSampleSlotGivesTheUnfilteredFluxWhateverTheModel)
{
    RecordModule pickup(create_pick_up, "44100 1024 0.5 1 2 3 p");
    ASSERT_TRUE(pickup.made());
    pickup.setPosition(20, 1);
    pickup.fill(1, -0.3f);
    pickup.record()->tick(pickup.record());
    // Here u is -0.6 + 0.5 = -0.1, so the output is (1/1.01 - 1/1.25) * 3, about 0.570, with no
    // trace of model 1.
    EXPECT_NEAR(pickup.out(1)[0], flux_change(-0.3, 0.5, 1.0, 2.0, 3.0), 1e-5);
}

TEST(PickUp, MessagesSetTheGeometryAndGainsAndReadBack)
{
    RecordModule pickup(create_pick_up, "44100 1024 0 1 1 1 p");
    ASSERT_TRUE(pickup.made());
    struct Case
    {
        int id;
        int position;
    };
    for (const Case& c : {Case{1, 64}, Case{1, 100}, Case{2, 64}, Case{2, 127}, Case{3, 60}, Case{7, 90},
                          Case{9, 127}, Case{20, 1}, Case{20, 0}})
    {
        pickup.setPosition(c.id, c.position);
        EXPECT_EQ(answered(pickup, c.id), c.position) << c.id << " " << c.position;
    }
    // Symmetry 64 centres the pickup and distance 64 puts it at 1: a displacement 0.5 gives 1/1.25 - 1.
    pickup.setPosition(1, 64);
    pickup.setPosition(2, 64);
    pickup.setPosition(3, 160);   // 10^((30 - 30) / 20) = 1
    pickup.setPosition(7, 25.6f); // 10^0 = 1
    pickup.fill(1, 0.5f);
    // A tick skips the high-pass, so the result can be held against the bare formula, -0.2.
    pickup.record()->tick(pickup.record());
    EXPECT_NEAR(pickup.out(1)[0], 1.0 / 1.25 - 1.0, 1e-5);
    t_message answer;
    EXPECT_FALSE(pickup.get(4, answer));
}

TEST(PickUp, StateTextRoundTripsAndSrateMovesOnlyModelOnesGain)
{
    RecordModule pickup(create_pick_up, "44100 1024 0.25 1.5 2 0.5 p");
    ASSERT_TRUE(pickup.made());
    pickup.setPosition(9, 127);
    pickup.setPosition(20, 1);
    const std::string text = pickup.saved("  ");
    EXPECT_NE(text.find("   a           0.25\n"), std::string::npos) << text;
    EXPECT_NE(text.find("   model       1\n"), std::string::npos) << text;
    RecordModule copy(create_pick_up, "44100 1024 0 1 1 1 q");
    // The saved text has no closing brace, and the load is given one to end on.
    copy.load(text + "}\n");
    EXPECT_EQ(copy.saved("  "), text);

    RecordModule slow(create_pick_up, "44100 1024 0.25 1.5 2 0.5 p");
    slow.load("srate 22050\n model 1\n}\n");
    copy.fill(1, 0.1f);
    slow.fill(1, 0.1f);
    // Both records start from rest with the same geometry and gains, so the first frames differ by
    // the rate ratio alone, 22050/44100 = 0.5.
    EXPECT_NEAR(slow.run(1, 1)[0], copy.run(1, 1)[0] * 0.5f, 1e-6);
}

TEST(PickUp, DivisionsStayFiniteAtTheirZeros)
{
    // Symmetry and distance 0 make the rest flux infinite; distance 0.1 puts model 1's pole in reach.
    for (const char* line : {"44100 1024 0 0 1 1 p", "44100 1024 0 0.1 1 1 p", "44100 1024 0.1 0.1 1 1 p"})
    {
        for (int model : {0, 1})
        {
            RecordModule pickup(create_pick_up, line);
            ASSERT_TRUE(pickup.made());
            pickup.setPosition(20, model);
            std::vector<float> sweep(4096);
            // The sine reaches 0.5 either way. Model 1's divisor is 0 near q = 0.146, which a
            // distance of 0.1 and symmetry 0 meet at a displacement of about 0.37, so the sweep
            // passes through it.
            for (size_t i = 0; i < sweep.size(); ++i)
                sweep[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
            pickup.feed(1, std::vector<float>(sweep.begin(), sweep.begin() + pickup.block()));
            EXPECT_TRUE(all_finite(pickup.run(1, pickup.block()))) << line << " " << model;
            // The tick takes the unfiltered path, which has the same division by the rest flux's
            // zero.
            pickup.record()->tick(pickup.record());
            EXPECT_TRUE(std::isfinite(pickup.out(1)[0])) << line;
        }
    }
}

TEST(PickUp, SamplingRateOfZeroOrBelowKeepsTheRateBefore)
{
    // Model 1's output scales with the rate: a rate taken as 0 would silence it, a negative one flip it.
    RecordModule reference(create_pick_up, "44100 1024 0.5 1 2 3 p");
    ASSERT_TRUE(reference.made());
    reference.setPosition(20, 1);
    reference.fill(1, 0.1f);
    const float expected = reference.run(1, 1)[0];
    // If the reference were 0, a silenced output would match it and the comparison below would
    // prove nothing.
    ASSERT_NE(expected, 0.0f);
    for (int rate : {0, -44100})
    {
        RecordModule pickup(create_pick_up, "44100 1024 0.5 1 2 3 p");
        ASSERT_TRUE(pickup.made());
        pickup.setPosition(20, 1);
        pickup.record()->set_sampling_rate(pickup.record(), rate);
        pickup.fill(1, 0.1f);
        // Exact equality holds only if the refused rate leaves the earlier 44100 wholly in place.
        EXPECT_EQ(pickup.run(1, 1)[0], expected) << rate;
    }
}
