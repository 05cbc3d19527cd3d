/*
 * Checks the biquad recipes and the stage that runs them. A recipe turns an angle from
 * biquad_angle() and a few parameters into six coefficients whose a0 is not scaled to 1; the tests
 * compare these with formulas in double precision and with the gain from response(). The stage
 * takes such a design at once through setNow() or over 30 samples through glideTo(), and a glide
 * moves on as the step functions filter samples. The flag given with a design tells whether it is
 * first order.
 */
#include "modular/dsp/smooth_biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <vector>

namespace
{
const double smooth_biquad_pi = 3.14159265358979323846;

struct Expected
{
    double b0, b1, b2, a0, a1, a2;
};

void expect_design(const t_biquad_design& got, const Expected& want, const char* what)
{
    SCOPED_TRACE(what);
    // Absolute below 1 and relative above it, since a float loses absolute precision as it grows:
    // a wanted -2 allows an error of 4e-6.
    const double tolerance = 2e-6;
    EXPECT_NEAR(got.b0, want.b0, tolerance * std::max(1.0, std::fabs(want.b0)));
    EXPECT_NEAR(got.b1, want.b1, tolerance * std::max(1.0, std::fabs(want.b1)));
    EXPECT_NEAR(got.b2, want.b2, tolerance * std::max(1.0, std::fabs(want.b2)));
    EXPECT_NEAR(got.a0, want.a0, tolerance * std::max(1.0, std::fabs(want.a0)));
    EXPECT_NEAR(got.a1, want.a1, tolerance * std::max(1.0, std::fabs(want.a1)));
    EXPECT_NEAR(got.a2, want.a2, tolerance * std::max(1.0, std::fabs(want.a2)));
}

std::complex<double> response(const t_biquad_design& d, double omega)
{
    // This is the one-sample delay on the unit circle: 1 at angle 0 and -1 at pi, the gains at
    // zero frequency and at half the rate. The designs are not normalised, so a0 stays in the
    // denominator.
    const std::complex<double> z1 = std::polar(1.0, -omega);
    const std::complex<double> z2 = z1 * z1;
    return (double(d.b0) + double(d.b1) * z1 + double(d.b2) * z2) /
           (double(d.a0) + double(d.a1) * z1 + double(d.a2) * z2);
}

TEST(SmoothBiquadRecipes, HighPassMatchesTheWorkedExample)
{
    // The angle is 2 pi * 125 / 44100, about 0.01781. Its sine times 1.0956935 is about 0.01951,
    // which gives a0 = 1.01951 and a2 = 0.98049.
    const t_biquad_design d = design_high_pass(biquad_angle(125.0f, 44100.0f), 1.0956935f);
    expect_design(d, {0.99992073, -1.99984145, 0.99992073, 1.01951265, -1.99968278, 0.98048729}, "125 Hz");
}

// Every recipe against its formula, evaluated here in double precision.
TEST(SmoothBiquadRecipes, EachRecipeFollowsItsFormula)
{
    const double rate = 48000.0;
    const double f = 1500.0, g = 2.5, k = 0.35;
    const float omega = biquad_angle(float(f), float(rate));
    // Here k multiplies the sine directly. The peak multiplies alpha by a in the numerator and
    // divides it by a in the denominator, which makes the gain at the corner a * a = g.
    const double w = 2 * smooth_biquad_pi * f / rate, c = std::cos(w), s = std::sin(w), alpha = k * s, a = std::sqrt(g);
    const double t = std::tan(w / 2), beta = 2 * std::sqrt(a) * alpha;
    expect_design(design_high_pass(omega, float(k)),
                  {(1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha}, "high-pass");
    expect_design(design_peak(omega, float(g), float(k)),
                  {1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a}, "peak");
    expect_design(design_first_order_high_pass(omega), {1, -1, 0, 1 + w / 2, w / 2 - 1, 0},
                  "first-order high-pass");
    expect_design(design_first_order_low_shelf(omega, float(g)),
                  {a * t + 1, a * t - 1, 0, t / a + 1, t / a - 1, 0}, "first-order low shelf");
    expect_design(design_first_order_high_shelf(omega, float(g)),
                  {a * t + g, a * t - g, 0, a * t + 1, a * t - 1, 0}, "first-order high shelf");
    expect_design(design_low_pass(omega, float(k)),
                  {(1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha}, "low-pass");
    expect_design(design_band_pass(omega, float(k)), {s / 2, 0, -s / 2, 1 + alpha, -2 * c, 1 - alpha},
                  "band-pass");
    expect_design(design_one_pole_low_pass(omega), {w, 0, 0, 1, w - 1, 0}, "one-pole");
    expect_design(design_low_shelf(omega, float(g), float(k)),
                  {a * ((a + 1) - (a - 1) * c + beta), 2 * a * ((a - 1) - (a + 1) * c),
                   a * ((a + 1) - (a - 1) * c - beta), (a + 1) + (a - 1) * c + beta,
                   -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - beta},
                  "low shelf");
    // The last argument, 0.7, takes the place of beta, so k does not appear in the expected
    // values.
    expect_design(design_high_shelf(omega, float(g), float(k), 0.7f),
                  {a * ((a + 1) + (a - 1) * c + 0.7), -2 * a * ((a - 1) + (a + 1) * c),
                   a * ((a + 1) + (a - 1) * c - 0.7), (a + 1) - (a - 1) * c + 0.7,
                   2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - 0.7},
                  "high shelf with its own beta");
}

TEST(SmoothBiquadRecipes, LimitedRecipesHoldTheirAngle)
{
    // Cosine and sine of 0.9 pi, about 2.827, where the angle 3.0 is held.
    const double c = -0.9510565, s = 0.30901703, k = 0.5;
    expect_design(design_low_pass(3.0f, float(k)),
                  {(1 - c) / 2, 1 - c, (1 - c) / 2, 1 + k * s, -2 * c, 1 - k * s}, "above 0.9 pi");
    const double w = 0.0018849557;
    expect_design(design_high_pass(1e-6f, float(k)),
                  {(1 + std::cos(w)) / 2, -(1 + std::cos(w)), (1 + std::cos(w)) / 2, 1 + k * std::sin(w),
                   -2 * std::cos(w), 1 - k * std::sin(w)},
                  "below 0.0006 pi");
}

TEST(SmoothBiquadRecipes, ShelvesHaveTheirGainsAtBothEnds)
{
    const float omega = biquad_angle(1000.0f, 44100.0f);
    // At angle 0 the low shelf gives 4 and the high shelf 1; at pi they swap. The second-order
    // shelves are checked only at the end they lift.
    EXPECT_NEAR(std::abs(response(design_first_order_low_shelf(omega, 4.0f), 0.0)), 4.0, 1e-5);
    EXPECT_NEAR(std::abs(response(design_first_order_low_shelf(omega, 4.0f), smooth_biquad_pi)), 1.0, 1e-5);
    EXPECT_NEAR(std::abs(response(design_first_order_high_shelf(omega, 4.0f), 0.0)), 1.0, 1e-5);
    EXPECT_NEAR(std::abs(response(design_first_order_high_shelf(omega, 4.0f), smooth_biquad_pi)), 4.0, 1e-5);
    EXPECT_NEAR(std::abs(response(design_low_shelf(omega, 4.0f, 0.7f), 0.0)), 4.0, 1e-4);
    EXPECT_NEAR(std::abs(response(design_high_shelf(omega, 4.0f, 0.7f), smooth_biquad_pi)), 4.0, 1e-4);
    EXPECT_NEAR(std::abs(response(design_peak(omega, 4.0f, 0.7f), double(omega))), 4.0, 1e-4);
}

// A corner at or past half the rate keeps every pole inside the unit circle.
TEST(SmoothBiquadRecipes, CornersAtOrPastNyquistStayStable)
{
    // The corner is 0.8 of the rate, an angle of 1.6 pi. Taken as it stands, its half-angle
    // tangent is about -0.727, and the low shelf's a1 / a0 would be about 2.5.
    const float omega = biquad_angle(6400.0f, 8000.0f);
    const std::vector<t_biquad_design> designs = {
        design_first_order_low_shelf(omega, 0.1f), design_first_order_high_shelf(omega, 10.0f),
        design_first_order_high_pass(omega), design_one_pole_low_pass(omega)};
    for (const t_biquad_design& d : designs)
    {
        EXPECT_TRUE(std::isfinite(d.a0) && std::isfinite(d.b0));
        EXPECT_LT(std::fabs(d.a1 / d.a0), 1.0f);
    }
    const t_biquad_design peak = design_peak(omega, 10.0f, 0.7f);
    // The ratio is the product of the two poles. It equals (1 - q) / (1 + q) for q = alpha / a,
    // which lies between -1 and 1 only while q is positive, so the angle used must have a sine
    // above zero.
    EXPECT_LT(peak.a2 / peak.a0, 1.0f);
    EXPECT_GT(peak.a2 / peak.a0, -1.0f);
}

TEST(SmoothBiquadStage, NewStageIsNeutral)
{
    SmoothBiquad stage;
    EXPECT_EQ(stage.coefficients.a0.current, 0.1f);
    EXPECT_EQ(stage.coefficients.b0.current, 0.0f);
    EXPECT_EQ(stage.stepSecondOrder(1.0f), 0.0f);
}

TEST(SmoothBiquadStage, GlidesOverThirtySamplesAndLandsExactly)
{
    SmoothBiquad stage;
    const t_biquad_design first = design_peak(0.3f, 2.0f, 0.7f);
    stage.setNow(first, false);
    EXPECT_EQ(stage.coefficients.b0.current, first.b0);
    EXPECT_EQ(stage.coefficients.b0.stepsLeft, 0);

    // The same design again starts nothing.
    stage.glideTo(first, false);
    EXPECT_EQ(stage.coefficients.a1.stepsLeft, 0);

    const t_biquad_design second = design_peak(0.5f, 0.5f, 0.7f);
    stage.glideTo(second, false);
    for (int i = 0; i < 10; ++i)
        stage.stepSecondOrder(0.0f);
    // Ten of 30 steps have run, so b0 is a third of the way from first to second.
    const float midway = stage.coefficients.b0.current;
    // A design arriving during a glide restarts it from where it is, over a full 30 samples.
    const t_biquad_design third = design_peak(0.2f, 3.0f, 0.7f);
    stage.glideTo(third, false);
    EXPECT_EQ(stage.coefficients.b0.stepsLeft, 30);
    EXPECT_FLOAT_EQ(stage.coefficients.b0.step, (third.b0 - midway) / 30.0f);
    for (int i = 0; i < 29; ++i)
        stage.stepSecondOrder(0.0f);
    EXPECT_NE(stage.coefficients.b0.current, third.b0);
    stage.stepSecondOrder(0.0f);
    // Exact equality matters: thirty float additions could miss the target by rounding, so the
    // last step has to land on it.
    for (const t_smooth_var* c : {&stage.coefficients.b0, &stage.coefficients.b1, &stage.coefficients.b2,
                                  &stage.coefficients.a0, &stage.coefficients.a1, &stage.coefficients.a2})
        EXPECT_EQ(c->current, c->target);
    EXPECT_EQ(stage.coefficients.b2.current, third.b2);
}

TEST(SmoothBiquadStage, FirstOrderDesignZeroesTheSecondOrderTermsAtOnce)
{
    SmoothBiquad stage;
    stage.setNow(design_peak(0.3f, 2.0f, 0.7f), false);
    // The peak left b2 and a2 nonzero; they drop to 0 without a glide, while b0 still takes 30
    // steps.
    stage.glideTo(design_first_order_high_pass(0.01f), true);
    EXPECT_EQ(stage.coefficients.b2.current, 0.0f);
    EXPECT_EQ(stage.coefficients.a2.current, 0.0f);
    EXPECT_EQ(stage.coefficients.b0.stepsLeft, 30);
}

// Flat shelves pass the signal unchanged in both forms.
TEST(SmoothBiquadStage, FlatShelvesPassTheSignal)
{
    const float omega = biquad_angle(300.0f, 44100.0f);
    SmoothBiquad first, second;
    // A gain of 1 makes the numerator and denominator coefficients equal, so they cancel and only
    // rounding separates output from input.
    first.setNow(design_first_order_low_shelf(omega, 1.0f), true);
    second.setNow(design_high_shelf(omega, 1.0f, 0.7f), false);
    for (int i = 0; i < 200; ++i)
    {
        const float x = std::sin(0.05f * float(i));
        EXPECT_NEAR(first.stepFirstOrder(x), x, 2e-6f);
        EXPECT_NEAR(second.stepSecondOrder(x), x, 1e-5f);
    }
}

TEST(SmoothBiquadStage, ClearEmptiesTheHistories)
{
    SmoothBiquad stage;
    stage.setNow(design_low_pass(0.2f, 0.7f), false);
    // Two steps leave values in the histories, so the zeros below come from clear().
    stage.stepSecondOrder(1.0f);
    stage.stepSecondOrder(1.0f);
    stage.clear();
    EXPECT_EQ(stage.x1, 0.0f);
    EXPECT_EQ(stage.y2, 0.0f);
}
} // namespace
