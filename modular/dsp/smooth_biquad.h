// The gliding filter stage shared by the equalisers, the amplifier parts and the waveshaping distortion: a
// biquad whose six coefficients move to a new design over 30 samples, so a redesign never clicks. It runs
// as a second-order section or, with b2 = a2 = 0, as a first-order one. The recipes below turn a corner
// frequency, a gain and a bandwidth constant into a design; the stage is plain data and allocates nothing.
#pragma once

#include <cmath>

#include "modular/dsp/numbers.h"
#include "params/smooth_var.h"

// Six coefficient values: b0, b1, b2 feed forward, a0 (the divisor), a1, a2 feed back.
struct t_biquad_design
{
    float b0 = 0.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a0 = 0.1f;
    float a1 = 0.0f;
    float a2 = 0.0f;
};

// The six coefficient glides of one stage; also used bare by modules that keep their own histories.
struct t_biquad_glides
{
    static constexpr int ramp_length = 30;

    t_smooth_var b0, b1, b2, a0, a1, a2;

    // The neutral set: all 0 but a0 = 0.1, no glide.
    t_biquad_glides();

    // Each coefficient heads for its new value over 30 samples, or stays put when it already holds it. A
    // first-order design (b2 = a2 = 0) sets those two at once.
    void glideTo(const t_biquad_design& design, bool firstOrder);
    // The same, then every coefficient stands at its target.
    void setNow(const t_biquad_design& design, bool firstOrder);
    void snap();

    void tickFirstOrder()
    {
        b0.tick();
        b1.tick();
        a0.tick();
        a1.tick();
    }
    bool glidingFirstOrder() const
    {
        return b0.stepsLeft > 0 || b1.stepsLeft > 0 || a0.stepsLeft > 0 || a1.stepsLeft > 0;
    }
    bool glidingSecondOrder() const { return glidingFirstOrder() || b2.stepsLeft > 0 || a2.stepsLeft > 0; }

    void tickSecondOrder()
    {
        tickFirstOrder();
        b2.tick();
        a2.tick();
    }
};

// An output this small is taken as 0. The constant added to the input keeps most recursions clear of
// denormal numbers, but a high-pass fed a steady signal loses it to rounding and would decay through them.
inline float biquad_flush_tiny(float y)
{
    return std::fabs(y) < 1e-30f ? 0.0f : y;
}

struct SmoothBiquad
{
    t_biquad_glides coefficients;
    float sampleRate = 44100.0f;
    float x1 = 0.0f, x2 = 0.0f;
    float y1 = 0.0f, y2 = 0.0f;

    // The small constant keeps the recursion out of denormal numbers when the input falls silent.
    float stepSecondOrder(float x)
    {
        t_biquad_glides& c = coefficients;
        const float y = biquad_flush_tiny((c.b0.current * (x + dsp::anti_denormal) + c.b1.current * x1 +
                                           c.b2.current * x2 - c.a1.current * y1 - c.a2.current * y2) /
                                          c.a0.current);
        c.tickSecondOrder();
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    float stepFirstOrder(float x)
    {
        t_biquad_glides& c = coefficients;
        const float y = biquad_flush_tiny(
            (c.b0.current * (x + dsp::anti_denormal) + c.b1.current * x1 - c.a1.current * y1) / c.a0.current);
        c.tickFirstOrder();
        x1 = x;
        y1 = y;
        return y;
    }

    // A whole block in place, with the same results as stepping sample by sample; while no coefficient
    // glides the history stays in registers and the glides are not visited.
    void runSecondOrder(float* x, int frames);
    void runFirstOrder(float* x, int frames);

    void glideTo(const t_biquad_design& design, bool firstOrder) { coefficients.glideTo(design, firstOrder); }
    void setNow(const t_biquad_design& design, bool firstOrder) { coefficients.setNow(design, firstOrder); }
    void snap() { coefficients.snap(); }
    void clear() { x1 = x2 = y1 = y2 = 0.0f; }
};

// The angle of a frequency at a rate, 2*pi*f/rate in single precision.
float biquad_angle(float frequency, float sampleRate);

// The recipes. `omega` comes from biquad_angle; `k` is the bandwidth constant 1/(2Q); gains are linear.
// The second-order high-pass, low-pass and band-pass hold the angle within 0.0006*pi..0.9*pi. The others
// take it as it comes up to 0.9*pi; above that a corner at or past half the rate would turn tangents
// unbounded or negative and the pole outside the unit circle, so it is held there too.
t_biquad_design design_high_pass(float omega, float k);
t_biquad_design design_peak(float omega, float gain, float k);
t_biquad_design design_first_order_high_pass(float omega);
t_biquad_design design_first_order_low_shelf(float omega, float gain);
t_biquad_design design_first_order_high_shelf(float omega, float gain);
t_biquad_design design_low_pass(float omega, float k);
t_biquad_design design_band_pass(float omega, float k);
// y = y1 + omega*(x - y1); the angle is held at 1 at most, where the stage already passes its input.
t_biquad_design design_one_pole_low_pass(float omega);
// A negative `beta` means the usual 2*sqrt(A)*alpha.
t_biquad_design design_low_shelf(float omega, float gain, float k, float beta = -1.0f);
t_biquad_design design_high_shelf(float omega, float gain, float k, float beta = -1.0f);
