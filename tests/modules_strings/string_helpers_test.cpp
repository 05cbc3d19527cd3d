/*
 * Checks the numeric helpers of the string models one by one against formulas written out here. It
 * goes from the five-point interpolation weights and the junction placement that uses them to the
 * loop filters, ramps, plectrum forces and parameter offsets. The expected values are worked out
 * independently, in double precision where rounding matters, so a change to a helper's arithmetic
 * shows as a difference. Several tests also feed lengths or constants that could yield NaN or an
 * index off the rails, and require finite, bounded results.
 */
#include "modules/strings/string_helpers.h"

#include "params/parameter_template.h"
#include "params/smooth_var.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// The five weights written out from their definition.
double lagrange(double e, int k)
{
    // Each weight is 1 at its own position and 0 at the other four. Cases 1 and 3 fold the minus
    // sign of their divisor into (2 - e) and (1 - e): at e = 1, case 1 gives 1 * 1 * -2 * -3 / 6 =
    // 1.
    switch (k)
    {
    case 0:
        return (e - 1) * (e - 2) * (e - 3) * (e - 4) / 24;
    case 1:
        return e * (2 - e) * (e - 3) * (e - 4) / 6;
    case 2:
        return e * (e - 1) * (e - 3) * (e - 4) / 4;
    case 3:
        return e * (1 - e) * (e - 2) * (e - 4) / 6;
    default:
        return e * (e - 1) * (e - 2) * (e - 3) / 24;
    }
}

float interpolate(const float w[5], const float h[5])
{
    return w[0] * h[0] + w[1] * h[1] + w[2] * h[2] + w[3] * h[3] + w[4] * h[4];
}
} // namespace

TEST(StringLagrangeWeights, PickTheSampleAtWholePositions)
{
    for (int e = 0; e < 5; ++e)
    {
        float w[5];
        lagrange5_weights(static_cast<float>(e), w);
        for (int k = 0; k < 5; ++k)
            EXPECT_NEAR(w[k], k == e ? 1.0f : 0.0f, 1e-6f) << e << " " << k;
        // Gives 0.1, 1.0, 1.9, 2.8 and 3.7, so the weights are tried along the whole span and not
        // just near its middle.
        const float between = static_cast<float>(e) * 0.9f + 0.1f;
        lagrange5_weights(between, w);
        for (int k = 0; k < 5; ++k)
            EXPECT_NEAR(w[k], lagrange(between, k), 1e-6) << between << " " << k;
    }
}

TEST(StringLagrangeWeights, ReproduceAQuarticBetweenSamples)
{
    // Five points fix a fourth-degree polynomial: the weights rebuild it exactly anywhere in between.
    auto poly = [](float t)
    { return 0.5f - 0.3f * t + 0.2f * t * t - 0.05f * t * t * t + 0.01f * t * t * t * t; };
    float h[5];
    for (int k = 0; k < 5; ++k)
        h[k] = poly(static_cast<float>(k));
    for (float e : {1.52f, 1.7f, 2.0f, 2.31f, 2.48f})
    {
        float w[5];
        lagrange5_weights(e, w);
        EXPECT_NEAR(interpolate(w, h), poly(e), 2e-5f) << e;
        // Weights that add up to 1 let a constant signal through unchanged.
        EXPECT_NEAR(w[0] + w[1] + w[2] + w[3] + w[4], 1.0f, 1e-6f) << e;
    }
    // The fixed sets the electric bend uses at the ends of its range.
    float low[5];
    lagrange5_weights(1.52f, low);
    const float expected_low[5] = {-0.038172163f, 0.44632065f, 0.72527105f, -0.15681535f, 0.02339584f};
    for (int k = 0; k < 5; ++k)
        EXPECT_NEAR(low[k], expected_low[k], 1e-6f) << k;
}

TEST(StringJunction, PlacementFollowsTheFractionOfTheHalfLength)
{
    struct Case
    {
        float length;
        int ja;
        int jb;
        int ta;
        int tb;
        float e;
    };
    // Bridge write index 102 on rail a, read index 0 on rail b.
    const Case cases[] = {
        {84.0f, 17, 84, 20, 85, 2.0f},        // f = 0: E = 2f + 2
        {84.2f, 17, 84, 20, 85, 2.4f},        // f <= 0.25
        {84.5f, 17, 84, 19, 86, 2.0f},        // 0.25 < f <= 0.75: E = 2f + 1
        {84.9f, 17, 84, 18, 87, 1.8f},        // f > 0.75: E = 2f
        {101.0f, 0, 101, 3, 102, 2.0f},       // the junction reaches index 0
        {110.0f, 2039, 110, 2042, 111, 2.0f}, // and wraps below it
    };
    // For 84.2 samples, ja = 102 - 1 - 84 = 17 and jb = 84, while f = 0.2 gives E = 2.4. When f
    // passes 0.25 or 0.75, ta steps down, tb steps up and E drops by 1, which keeps E between 1.5
    // and 2.5, around the middle of the five points. In the last row 101 - 110 = -9 wraps to 2039
    // on a rail of 2048.
    for (const Case& c : cases)
    {
        t_junction_taps taps{};
        float w[5];
        place_junction(c.length, 102, 0, taps, w);
        EXPECT_EQ(taps.ja, c.ja) << c.length;
        EXPECT_EQ(taps.jb, c.jb) << c.length;
        EXPECT_EQ(taps.ta, c.ta) << c.length;
        EXPECT_EQ(taps.tb, c.tb) << c.length;
        for (int k = 0; k < 5; ++k)
            EXPECT_NEAR(w[k], lagrange(c.e, k), 2e-5) << c.length << " " << k;
    }
}

TEST(StringJunction, LengthsThatNoRailHoldsStayOnTheRails)
{
    // Turning NaN, infinity or 1e9 straight into an index would be undefined or far off the rail,
    // so the length has to be bounded before the conversion.
    for (float length : {-50.0f, 0.0f, 1e9f, std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity()})
    {
        t_junction_taps taps{};
        float w[5];
        place_junction(length, 102, 0, taps, w);
        for (int index : {taps.ja, taps.jb, taps.ta, taps.tb})
        {
            EXPECT_GE(index, 0) << length;
            EXPECT_LT(index, string_rail_size) << length;
        }
        for (float x : w)
            EXPECT_TRUE(std::isfinite(x)) << length;
    }
}

TEST(StringFilters, OnePoleFromTheTangentOfTheCorner)
{
    struct Case
    {
        float corner;
        float rate;
        float held;
    };
    // The last corner lies above half the rate, where the tangent turns negative; it is held at
    // 0.4 * 44100 = 17640.
    const Case cases[] = {
        {1000.0f, 44100.0f, 1000.0f}, {261.625f, 44100.0f, 261.625f}, {30000.0f, 44100.0f, 17640.0f}};
    for (const Case& c : cases)
    {
        const t_one_pole f = design_one_pole(c.corner, c.rate);
        const double k = std::tan(3.14159 * c.held / c.rate);
        EXPECT_NEAR(f.b0, k / (k + 1.0), 1e-5) << c.corner;
        EXPECT_NEAR(f.b1, k / (k + 1.0), 1e-5) << c.corner;
        EXPECT_NEAR(f.a1, (k - 1.0) / (k + 1.0), 1e-5) << c.corner;
        // Unity gain at 0 Hz: a constant passes unchanged once settled.
        float state = 0.0f;
        float y = 0.0f;
        for (int i = 0; i < 20000; ++i)
            y = one_pole_run(f, state, 1.0f);
        EXPECT_NEAR(y, 1.0f, 1e-4f) << c.corner;
    }
}

TEST(StringFilters, PalmMuteDelayCancelsTheLowPassPhase)
{
    const float rate = 44100.0f;
    const float f0 = 261.625f;
    const t_one_pole f = design_one_pole(16.0f * f0, rate);
    const t_palm_delay d = palm_mute_delay(f, f0, rate);
    const double w = 2.0 * 3.141592653589793 * f0 / rate;
    // Phase of the filter at the fundamental divided by the angular frequency: the shift in
    // samples, negative because a low-pass lags. Here it is about -1.62.
    const double q = (std::atan2(-f.b1 * std::sin(w), f.b1 * std::cos(w) + f.b0) -
                      std::atan2(-f.a1 * std::sin(w), f.a1 * std::cos(w) + 1.0)) /
                     w;
    // Subtracting a half before rounding down keeps e between 0.5 and 1.5, around the middle of
    // the three taps: -2.12 goes to -3, so e is about 1.38.
    EXPECT_EQ(d.offset, static_cast<int>(std::floor(q - 0.5)));
    EXPECT_LT(d.offset, 0);
    const double e = q - d.offset;
    EXPECT_NEAR(d.c[0], (e - 2.0) * (e - 1.0) / 2.0, 1e-4);
    EXPECT_NEAR(d.c[1], (2.0 - e) * e, 1e-4);
    EXPECT_NEAR(d.c[2], e * (e - 1.0) / 2.0, 1e-4);
}

TEST(StringFilters, HammerPulseDecaysFromItsStart)
{
    t_hammer_filter f{};
    design_hammer(f, 200.0f, 44100.0f);
    const double w = 2.0 * 3.141592653589793 * 200.0 / 44100.0;
    EXPECT_NEAR(f.b1, (1.0 - std::cos(w)) / (1.0 + std::sin(w)), 1e-7);
    EXPECT_NEAR(f.a2, (1.0 - std::sin(w)) / (1.0 + std::sin(w)), 1e-6);
    // Sets the pulse off through the filter's state; hammer_step takes no input.
    f.s0 = 2.5f;
    float last = 0.0f;
    int samples = 0;
    while (samples < 100000)
    {
        last = hammer_step(f);
        ++samples;
        if (std::fabs(last) < 1e-6f)
            break;
    }
    EXPECT_LT(samples, 100000) << "the pulse dies away";
    // A filter that gave nothing would leave the loop after one sample, so the lower bound proves
    // that there was a pulse.
    EXPECT_GT(samples, 50);
}

TEST(StringRamps, CoefficientsAndGainsReachTheirTargets)
{
    const t_ramp_coefficients r = ramp_coefficients(0.01f, 44100.0f);
    EXPECT_FLOAT_EQ(r.k, static_cast<float>(21.991148575128552 / 441.0));
    EXPECT_FLOAT_EQ(r.k1, r.k - 1.0f);
    // A step above 1 would overshoot; it is held at a jump.
    EXPECT_FLOAT_EQ(ramp_coefficients(0.005f, 4000.0f).k, 1.0f);

    t_smooth_var g{1.4142135f, 1.4142135f, 0.0f, 0, 500};
    g.glideTo(1.0f);
    EXPECT_EQ(g.stepsLeft, 500);
    for (int i = 0; i < 499; ++i)
        g.tick();
    // One tick short the glide is still under way; the last tick must land on the target exactly,
    // with no rounding left over from the steps.
    EXPECT_NE(g.current, 1.0f);
    g.tick();
    EXPECT_EQ(g.current, 1.0f);
    EXPECT_EQ(g.stepsLeft, 0);
    g.glideTo(1.0f);
    EXPECT_EQ(g.stepsLeft, 0);
}

TEST(StringPlectrum, LinearContactsFollowTheirLaws)
{
    t_plectrum_contact c{};
    c.rate = 44100.0f;
    c.c1 = -0.5f / (0.2f * 44100.0f);
    c.c2 = -0.5f / 0.2f;
    c.k1 = 1.0f;
    c.k2 = 0.1f;
    c.v = 0.4f;
    c.w = 0.001f;
    const float vs = 0.01f;
    // The force also moves the contact, f = k1 * (x + c1 * f) + k2 * (v - vs + c2 * f); solved for
    // f, this gives the divisor. Here it is 0.0394 / 1.25, about 0.0315.
    const float law = [&](float x)
    { return (c.k1 * x + c.k2 * (c.v - vs)) / (1.0f - c.k1 * c.c1 - c.k2 * c.c2); }(0.0004f);
    c.y = 0.0003f;
    EXPECT_FLOAT_EQ(plectrum_force(c, 1, 0.0004f, vs, 100, 1e-5f), law);
    // Type 1 lets go once the displacement leaves 0..W.
    EXPECT_EQ(plectrum_force(c, 1, 0.002f, vs, 100, 1e-5f), 0.0f);
    // Type 2 decides on the former displacement: first half pushes, second half springs back from W.
    const float back = (c.k1 * (0.0004f - c.w) + c.k2 * (c.v - vs)) / (1.0f - c.k1 * c.c1 - c.k2 * c.c2);
    EXPECT_FLOAT_EQ(plectrum_force(c, 2, 0.0004f, vs, 100, 1e-5f), law);
    // Past half of W = 0.001, so the spring term turns to k1 * (0.0004 - 0.001) and pulls back
    // although the new displacement is unchanged.
    c.y = 0.0007f;
    EXPECT_FLOAT_EQ(plectrum_force(c, 2, 0.0004f, vs, 100, 1e-5f), back);
    c.y = 0.0f;
    EXPECT_EQ(plectrum_force(c, 2, 0.0004f, vs, 100, 1e-5f), 0.0f);
}

TEST(StringPlectrum, NonlinearContactSolvesItsLawOrLetsGo)
{
    t_plectrum_contact c{};
    c.rate = 44100.0f;
    c.c1 = -0.5f / (0.2f * 44100.0f);
    c.c2 = -0.5f / 0.2f;
    c.k1 = 10.0f;
    c.k2 = 0.6f;
    c.v = 0.4f;
    c.w = 0.001f;
    c.y = 0.0004f;
    const float x = 0.0004f;
    const float vs = 0.0f;
    const float f = plectrum_force(c, 3, x, vs, 100, 1e-5f);
    ASSERT_TRUE(std::isfinite(f));
    // The answer satisfies g(f) = 0 of the contact law.
    const float xp = c.c1 * f + x;
    const float r = xp / c.w;
    // q is (2r - 1)^2 and the spring factor below is (2r - 1)(r - 1). Both vanish at r = 1/2, and
    // the spring changes sign there, pushing before the middle and pulling back after it.
    const float q = 4.0f * r * r - 4.0f * r + 1.0f;
    const float g =
        4.0f * (c.k2 * (c.c2 * f + c.v - vs) * q + c.k1 * xp * (2.0f * r * r - 3.0f * r + 1.0f)) - f;
    EXPECT_NEAR(g, 0.0f, 1e-4f);
    // Outside the plectrum there is no force.
    c.y = c.w;
    EXPECT_EQ(plectrum_force(c, 3, x, vs, 100, 1e-5f), 0.0f);
    // Too few updates to settle: no force rather than a half-found one.
    c.y = 0.0004f;
    EXPECT_EQ(plectrum_force(c, 3, x, vs, 0, 1e-5f), 0.0f);
}

TEST(StringPlectrum, FlatOrBrokenStepsGiveNoForce)
{
    // At x' = W/2 with c1 k1 = -1/2 the contact law's slope is exactly 0 (and so is g): a Newton step would
    // divide 0 by 0 and leave NaN in the rails.
    t_plectrum_contact c{};
    c.rate = 44100.0f;
    // Powers of two keep c1 * k1 = -1/2 and x = W/2 free of rounding, so the slope really comes
    // out as 0 and not merely close to it.
    c.c1 = -1.0f / 2048.0f;
    c.c2 = -2.5f;
    c.k1 = 1024.0f;
    c.k2 = 0.5f;
    c.v = 0.0f;
    c.w = 1.0f / 1024.0f;
    c.y = 0.0005f;
    EXPECT_EQ(plectrum_force(c, 3, 1.0f / 2048.0f, 0.0f, 100, 1e-5f), 0.0f);
    // Infinite constants give no force either, whatever the law.
    c.k1 = std::numeric_limits<float>::infinity();
    EXPECT_EQ(plectrum_force(c, 1, 0.0004f, 0.0f, 100, 1e-5f), 0.0f);
    EXPECT_EQ(plectrum_force(c, 2, 0.0004f, 0.0f, 100, 1e-5f), 0.0f);
    EXPECT_EQ(plectrum_force(c, 3, 0.0004f, 0.0f, 100, 1e-5f), 0.0f);
}

TEST(StringOffsets, EffectiveValueShiftsThePositionOnly)
{
    Parameter_T<ExponentialDriver, ParameterFloatValue> stiffness;
    stiffness.init(41, 0.5f, 500.0f, 1.0f, "", 1);
    const float position = stiffness.getMidiValueFloat();
    // The range spans a factor of 1000 over 127 positions, so ten positions multiply the value by
    // 1000^(10/127), about 1.72.
    const float expected = 0.5f * std::pow(1000.0f, (position + 10.0f) / 127.0f);
    EXPECT_NEAR(effective_value(stiffness, 10.0f), expected, expected * 1e-5f);
    EXPECT_EQ(stiffness.getMidiValueFloat(), position);
    // Stepping back to its own (whole) position snaps the value onto the grid.
    const float own = 0.5f * std::pow(1000.0f, position / 127.0f);
    EXPECT_NEAR(stiffness.value(), own, own * 1e-5f);
    EXPECT_FLOAT_EQ(effective_value(stiffness, 0.0f), stiffness.value());
    // Held within 0..127.
    EXPECT_NEAR(effective_value(stiffness, 500.0f), 500.0f, 0.01f);
    EXPECT_NEAR(effective_value(stiffness, -500.0f), 0.5f, 1e-5f);

    Parameter_T<LinearDriver, ParameterFloatValue> offset;
    offset.init(34, -32.0f, 32.0f, 0.0f, "plectrum_stiffness_offset", 1);
    offset.setValue(10.0f);
    Parameter* targets[1] = {&stiffness};
    // Moves the offset into the target and sets it back to 0, so the stiffness alone now has the
    // value that the two gave together.
    fold_offset(targets, 1, offset);
    EXPECT_NEAR(stiffness.value(), expected, expected * 1e-5f);
    EXPECT_EQ(offset.value(), 0.0f);
}
