/*
 * Designs filters and runs them over blocks in place. A design function turns a corner angle in
 * radians per sample into six coefficients that are not normalised, so the filter loops divide by
 * a0. t_biquad_glides takes such a design either as ramp targets or at once, and SmoothBiquad
 * filters with the values its ramps currently hold. While coefficients glide, a block is run
 * sample by sample through the step functions; otherwise a loop with constant coefficients does
 * the work.
 */
#include "modular/dsp/smooth_biquad.h"
#include "modular/dsp/numbers.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float nine_tenths_pi = 0.9f * dsp::pi_f;
constexpr float lowest_limited_angle = 0.0018849557f;

void glide(t_smooth_var& coefficient, float value)
{
    coefficient.rampTo(value);
}

struct t_angle
{
    float c;
    float s;
};

// The second-order passes keep their angle between 0.0006*pi and 0.9*pi.
t_angle limited_angle(float omega)
{
    // These are the cosine and sine of 0.9*pi, the upper limit itself.
    if (omega > nine_tenths_pi)
        return {-0.9510565f, 0.30901703f};
    // At angle 0 the sine would vanish and the denominator become 1, -2, 1, with both poles on the
    // unit circle.
    omega = std::max(omega, lowest_limited_angle);
    return {static_cast<float>(std::cos(static_cast<double>(omega))),
            static_cast<float>(std::sin(static_cast<double>(omega)))};
}

// Every other recipe keeps its corner below half the rate.
float below_nyquist(float omega)
{
    return std::min(omega, nine_tenths_pi);
}

float tan_half(float omega)
{
    // The tangent grows without bound as the angle nears pi; the limit caps it at about 6.31.
    return static_cast<float>(std::tan(static_cast<double>(below_nyquist(omega)) * 0.5));
}

float root(float x)
{
    return static_cast<float>(std::sqrt(static_cast<double>(x)));
}
} // namespace

t_biquad_glides::t_biquad_glides()
{
    for (t_smooth_var* c : {&b0, &b1, &b2, &a0, &a1, &a2})
        c->setNow(0.0f, ramp_length);
    // The filter loops divide by a0, so it must not be zero before the first design arrives. With
    // the other coefficients at zero the filter is silent until then.
    a0.setNow(0.1f);
}

void t_biquad_glides::glideTo(const t_biquad_design& design, bool firstOrder)
{
    glide(b0, design.b0);
    glide(b1, design.b1);
    glide(a0, design.a0);
    glide(a1, design.a1);
    if (firstOrder)
    {
        // The first-order loop reads neither b2 nor a2, so they need no ramp.
        b2.setNow(0.0f);
        a2.setNow(0.0f);
        return;
    }
    glide(b2, design.b2);
    glide(a2, design.a2);
}

void t_biquad_glides::setNow(const t_biquad_design& design, bool firstOrder)
{
    glideTo(design, firstOrder);
    snap();
}

void t_biquad_glides::snap()
{
    for (t_smooth_var* c : {&b0, &b1, &b2, &a0, &a1, &a2})
        c->snapToTarget();
}

void SmoothBiquad::runSecondOrder(float* x, int frames)
{
    // Decided once per block: if a ramp is running at its start, the whole block takes the slower
    // path, even when the ramp ends partway.
    if (coefficients.glidingSecondOrder())
    {
        for (int i = 0; i < frames; ++i)
            x[i] = stepSecondOrder(x[i]);
        return;
    }
    const float b0 = coefficients.b0.current, b1 = coefficients.b1.current, b2 = coefficients.b2.current;
    const float a0 = coefficients.a0.current, a1 = coefficients.a1.current, a2 = coefficients.a2.current;
    float in1 = x1, in2 = x2, out1 = y1, out2 = y2;
    for (int i = 0; i < frames; ++i)
    {
        const float in = x[i];
        // The tiny offset goes into the newest input only and is not stored in the history.
        const float y = biquad_flush_tiny(
            (b0 * (in + dsp::anti_denormal) + b1 * in1 + b2 * in2 - a1 * out1 - a2 * out2) / a0);
        in2 = in1;
        in1 = in;
        out2 = out1;
        out1 = y;
        x[i] = y;
    }
    // The history was kept in locals during the loop; writing it back lets the next block continue
    // without a jump.
    x1 = in1;
    x2 = in2;
    y1 = out1;
    y2 = out2;
}

void SmoothBiquad::runFirstOrder(float* x, int frames)
{
    // The same scheme as the second-order run, but with x1 and y1 as the only history used.
    if (coefficients.glidingFirstOrder())
    {
        for (int i = 0; i < frames; ++i)
            x[i] = stepFirstOrder(x[i]);
        return;
    }
    const float b0 = coefficients.b0.current, b1 = coefficients.b1.current;
    const float a0 = coefficients.a0.current, a1 = coefficients.a1.current;
    float in1 = x1, out1 = y1;
    for (int i = 0; i < frames; ++i)
    {
        const float in = x[i];
        const float y = biquad_flush_tiny((b0 * (in + dsp::anti_denormal) + b1 * in1 - a1 * out1) / a0);
        in1 = in;
        out1 = y;
        x[i] = y;
    }
    x1 = in1;
    y1 = out1;
}

float biquad_angle(float frequency, float sampleRate)
{
    // 1000 Hz at 48 kHz gives about 0.131. The rate must not be zero.
    return dsp::two_pi_f * frequency / sampleRate;
}

t_biquad_design design_high_pass(float omega, float k)
{
    const t_angle angle = limited_angle(omega);
    // k sets the damping and corresponds to 1/(2Q), so a Q of 0.7071 is a k of 0.7071. The
    // numerator sums to zero, which blocks DC, while the gain at half the rate is 1.
    const float alpha = k * angle.s;
    const float half = (1.0f + angle.c) / 2.0f;
    return {half, -(1.0f + angle.c), half, 1.0f + alpha, -2.0f * angle.c, 1.0f - alpha};
}

t_biquad_design design_peak(float omega, float gain, float k)
{
    omega = below_nyquist(omega);
    // Boost and cut are split between numerator and denominator: a gain of 4 gives a = 2, and at
    // the centre the ratio is 2 alpha to alpha / 2, which is 4. Gain must be above zero because of
    // the division; a gain of 1 makes both sides equal and passes the signal unchanged.
    const float a = root(gain);
    const float c = static_cast<float>(std::cos(static_cast<double>(omega)));
    const float alpha = k * static_cast<float>(std::sin(static_cast<double>(omega)));
    return {1.0f + alpha * a, -2.0f * c, 1.0f - alpha * a, 1.0f + alpha / a, -2.0f * c, 1.0f - alpha / a};
}

t_biquad_design design_first_order_high_pass(float omega)
{
    // Half the angle stands in for its tangent, which is close for low corners. DC is blocked and
    // the gain at half the rate is 1.
    const float w = below_nyquist(omega) / 2.0f;
    return {1.0f, -1.0f, 0.0f, 1.0f + w, w - 1.0f, 0.0f};
}

t_biquad_design design_first_order_low_shelf(float omega, float gain)
{
    const float t = tan_half(omega);
    // At DC the ratio is g * t to t / g, which is the gain; at half the rate it is 1. Gain must be
    // above zero.
    const float g = root(gain);
    return {g * t + 1.0f, g * t - 1.0f, 0.0f, t / g + 1.0f, t / g - 1.0f, 0.0f};
}

t_biquad_design design_first_order_high_shelf(float omega, float gain)
{
    // The reverse of the low shelf: 1 at DC and the full gain at half the rate.
    const float v = root(gain) * tan_half(omega);
    return {v + gain, v - gain, 0.0f, v + 1.0f, v - 1.0f, 0.0f};
}

t_biquad_design design_low_pass(float omega, float k)
{
    const t_angle angle = limited_angle(omega);
    const float alpha = k * angle.s;
    // The numerator matches the denominator's sum at DC, giving a gain of 1, and cancels at half
    // the rate.
    const float half = (1.0f - angle.c) / 2.0f;
    return {half, 1.0f - angle.c, half, 1.0f + alpha, -2.0f * angle.c, 1.0f - alpha};
}

t_biquad_design design_band_pass(float omega, float k)
{
    const t_angle angle = limited_angle(omega);
    const float alpha = k * angle.s;
    // The peak gain is 1 / (2k), so it is 1 for k = 0.5 and 5 for k = 0.1; narrower bands are
    // louder.
    return {angle.s / 2.0f, 0.0f, -angle.s / 2.0f, 1.0f + alpha, -2.0f * angle.c, 1.0f - alpha};
}

t_biquad_design design_one_pole_low_pass(float omega)
{
    // Each output moves by the fraction omega toward the input. At the cap of 1 the output equals
    // the input.
    omega = std::min(omega, 1.0f);
    return {omega, 0.0f, 0.0f, 1.0f, omega - 1.0f, 0.0f};
}

namespace
{
struct t_shelf_terms
{
    float a;
    float c;
    float beta;
};

t_shelf_terms shelf_terms(float omega, float gain, float k, float beta)
{
    omega = below_nyquist(omega);
    const float a = root(gain);
    const float c = static_cast<float>(std::cos(static_cast<double>(omega)));
    const float alpha = k * static_cast<float>(std::sin(static_cast<double>(omega)));
    // A negative beta asks for the value derived from k; otherwise beta is used as given and k has
    // no effect.
    return {a, c, beta < 0.0f ? 2.0f * root(a) * alpha : beta};
}
} // namespace

t_biquad_design design_low_shelf(float omega, float gain, float k, float beta)
{
    // The gain is a squared at DC and 1 at half the rate. Beta cancels at both ends, so it shapes
    // only the transition.
    const t_shelf_terms t = shelf_terms(omega, gain, k, beta);
    const float a = t.a;
    return {a * ((a + 1.0f) - (a - 1.0f) * t.c + t.beta), 2.0f * a * ((a - 1.0f) - (a + 1.0f) * t.c),
            a * ((a + 1.0f) - (a - 1.0f) * t.c - t.beta), (a + 1.0f) + (a - 1.0f) * t.c + t.beta,
            -2.0f * ((a - 1.0f) + (a + 1.0f) * t.c),      (a + 1.0f) + (a - 1.0f) * t.c - t.beta};
}

t_biquad_design design_high_shelf(float omega, float gain, float k, float beta)
{
    // Mirrors the low shelf by reversing the sign of the cosine and of the middle coefficients,
    // which moves the gain to the top of the range.
    const t_shelf_terms t = shelf_terms(omega, gain, k, beta);
    const float a = t.a;
    return {a * ((a + 1.0f) + (a - 1.0f) * t.c + t.beta), -2.0f * a * ((a - 1.0f) + (a + 1.0f) * t.c),
            a * ((a + 1.0f) + (a - 1.0f) * t.c - t.beta), (a + 1.0f) - (a - 1.0f) * t.c + t.beta,
            2.0f * ((a - 1.0f) - (a + 1.0f) * t.c),       (a + 1.0f) - (a - 1.0f) * t.c - t.beta};
}
