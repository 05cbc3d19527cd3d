// The second-order section of the noise sources and of the resonator effect's filter: six coefficients that
// glide over 30 samples to each new design, so that a moving cutoff does not click, and the Butterworth-style
// designs those modules aim it at.
#pragma once

#include <cmath>

#include "modular/dsp/numbers.h"
#include "params/smooth_var.h"

struct t_ramped_biquad
{
    static constexpr int ramp_samples = 30;

    t_smooth_var b0, b1, b2, a0, a1, a2;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    float sampleRate = 44100.0f;

    // All coefficients 0 except a0 at 0.1, at rest; memories cleared.
    void init(float rate)
    {
        sampleRate = rate;
        for (t_smooth_var* c : {&b0, &b1, &b2, &a0, &a1, &a2})
            c->setNow(0.0f, ramp_samples);
        a0.setNow(0.1f);
        x1 = x2 = y1 = y2 = 0.0f;
    }

    void aim(float nb0, float nb1, float nb2, float na0, float na1, float na2)
    {
        b0.rampTo(nb0);
        b1.rampTo(nb1);
        b2.rampTo(nb2);
        a0.rampTo(na0);
        a1.rampTo(na1);
        a2.rampTo(na2);
    }

    // Coefficients on their targets and the memories at rest.
    void settle()
    {
        for (t_smooth_var* c : {&b0, &b1, &b2, &a0, &a1, &a2})
            c->snapToTarget();
        x1 = x2 = y1 = y2 = 0.0f;
    }

    float filter(float x)
    {
        float y = (b0.current * (x + dsp::anti_denormal) + b1.current * x1 + b2.current * x2 -
                   a1.current * y1 - a2.current * y2) /
                  a0.current;
        // A filter driven past its limits would carry the overflow forever.
        if (!std::isfinite(y))
            y = 0.0f;
        b0.tick();
        b1.tick();
        b2.tick();
        a0.tick();
        a1.tick();
        a2.tick();
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// sin and cos of the angle of f at the rate, kept off 0 below and held at 0.9 pi above.
struct t_biquad_angle
{
    float s;
    float c;
    bool high; // above 0.9 pi: the fixed values stand in for the formulas
};

inline t_biquad_angle ramped_biquad_angle(float frequency, float sampleRate)
{
    constexpr double limit = 2.8274333133294083; // 0.9 pi
    constexpr double lowest = 0.0018849556816844624;
    double w = dsp::two_pi_f * frequency / sampleRate;
    if (w > limit)
        return {0.30901703f, -0.9510565f, true};
    if (w < lowest)
        w = lowest;
    return {static_cast<float>(std::sin(w)), static_cast<float>(std::cos(w)), false};
}

// The low-pass and high-pass sections with alpha = s x k; above 0.9 pi the fixed coefficients with the given
// a0 and a2.
inline void aim_low_pass(t_ramped_biquad& stage, const t_biquad_angle& a, float alpha, float highA0,
                         float highA2)
{
    if (a.high)
        stage.aim(0.97552824f, 1.9510565f, 0.97552824f, highA0, 1.902113f, highA2);
    else
        stage.aim((1.0f - a.c) / 2.0f, 1.0f - a.c, (1.0f - a.c) / 2.0f, 1.0f + alpha, -2.0f * a.c,
                  1.0f - alpha);
}

inline void aim_high_pass(t_ramped_biquad& stage, const t_biquad_angle& a, float alpha, float highA0,
                          float highA2)
{
    if (a.high)
        stage.aim(0.02447176f, -0.04894352f, 0.02447176f, highA0, 1.902113f, highA2);
    else
        stage.aim((1.0f + a.c) / 2.0f, -1.0f - a.c, (1.0f + a.c) / 2.0f, 1.0f + alpha, -2.0f * a.c,
                  1.0f - alpha);
}
