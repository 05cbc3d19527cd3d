/*
 * Computes the coefficients, tap positions and contact forces a waveguide string needs, and shifts
 * parameters along their MIDI positions. Results go back by value or into storage the caller owns,
 * and nothing is kept here between calls. Junction placement hands its fractional part to the
 * Lagrange weights, the corner-based one-pole design goes through the angle version, and the
 * plectrum force chooses between a closed-form and an iterative solver.
 */
#include "modules/strings/string_helpers.h"

#include <algorithm>
#include <cmath>

#include "modular/dsp/numbers.h"
#include "params/parameter.h"

// Each product vanishes at the other four whole positions, so a whole e picks a single sample: e =
// 2 gives 0, 0, 1, 0, 0.
void lagrange5_weights(float e, float w[5])
{
    const float sixth = 0.16666667f;
    const float twenty_fourth = 0.041666668f;
    w[0] = (e - 1.0f) * (e - 2.0f) * (e - 3.0f) * (e - 4.0f) * twenty_fourth;
    w[1] = e * (2.0f - e) * (e - 3.0f) * (e - 4.0f) * sixth;
    w[2] = e * (e - 1.0f) * (e - 3.0f) * (e - 4.0f) * 0.25f;
    w[3] = e * (1.0f - e) * (e - 2.0f) * (e - 4.0f) * sixth;
    w[4] = e * (e - 1.0f) * (e - 2.0f) * (e - 3.0f) * twenty_fourth;
}

// A length of 10.5 gives n = 10 and f = 0.5, so ja is write - 11, jb is read + 10, both taps lie
// two samples further on and e is 2. The 2000 limit keeps these offsets inside one turn of the
// rail.
void place_junction(float half_length, int bridge_write, int bridge_read, t_junction_taps& taps, float w[5])
{
    // A finger closer than a sample to the bridge would sit behind it.
    const float length = std::isfinite(half_length) ? std::min(std::max(half_length, 1.0f), 2000.0f) : 1.0f;
    const int n = static_cast<int>(std::floor(length));
    const float f = length - static_cast<float>(n);
    taps.ja = (bridge_write - n - 1) & string_rail_mask;
    taps.jb = (bridge_read + n) & string_rail_mask;
    float e;
    // The three cases hold e between 1.5 and 2.5, the middle of the five points. When ta moves by
    // one sample tb moves the other way, so their offsets still add up to 4.
    if (f > 0.75f)
    {
        e = 2.0f * f;
        taps.ta = (taps.ja + 1) & string_rail_mask;
        taps.tb = (taps.jb + 3) & string_rail_mask;
    }
    else if (f > 0.25f)
    {
        e = 2.0f * f + 1.0f;
        taps.ta = (taps.ja + 2) & string_rail_mask;
        taps.tb = (taps.jb + 2) & string_rail_mask;
    }
    else
    {
        e = 2.0f * f + 2.0f;
        taps.ta = (taps.ja + 3) & string_rail_mask;
        taps.tb = (taps.jb + 1) & string_rail_mask;
    }
    lagrange5_weights(e, w);
}

// Equal b0 and b1 put a zero at Nyquist, and (b0 + b1) / (1 + a1) = 1 keeps the gain at DC at one.
t_one_pole one_pole_from_angle(float x)
{
    const float k = std::sin(x) / std::cos(x);
    return {k / (k + 1.0f), k / (k + 1.0f), (k - 1.0f) / (k + 1.0f)};
}

t_one_pole design_one_pole(float corner, float rate)
{
    // The limit keeps the angle near 0.4 pi at most, short of pi / 2 where the tangent diverges.
    const float held = std::min(corner, 0.4f * rate);
    return one_pole_from_angle(3.14159f * held / rate);
}

// q is the filter's phase at f0 divided by w, in samples, so f0 must not be zero. For q = -1.2 the
// offset is -2, e is 0.8 and the weights are 0.12, 0.96 and -0.08, which sum to 1.
t_palm_delay palm_mute_delay(const t_one_pole& f, float f0, float rate)
{
    const float w = 6.283186f * f0 / rate;
    const float q = (std::atan2(-f.b1 * std::sin(w), f.b1 * std::cos(w) + f.b0) -
                     std::atan2(-f.a1 * std::sin(w), f.a1 * std::cos(w) + 1.0f)) /
                    w;
    t_palm_delay d{};
    d.offset = static_cast<int>(std::floor(q - 0.5f));
    const float e = q - static_cast<float>(d.offset);
    d.c[0] = (e - 2.0f) * (e - 1.0f) * 0.5f;
    d.c[1] = (2.0f - e) * e;
    d.c[2] = e * (e - 1.0f) * 0.5f;
    return d;
}

// With quality 0.5 the two poles coincide, so the pulse dies away without ringing. The cleared
// state yields silence until the caller puts a value into it.
void design_hammer(t_hammer_filter& f, float corner, float rate)
{
    const double fc = std::min(corner, 0.4f * rate);
    const double w = dsp::two_pi * fc / rate;
    const double s = std::sin(w);
    const double c = std::cos(w);
    f.b0 = static_cast<float>((1.0 - c) / (2.0 * (1.0 + s)));
    f.b1 = static_cast<float>((1.0 - c) / (1.0 + s));
    f.b2 = f.b0;
    f.a1 = static_cast<float>(-2.0 * c / (1.0 + s));
    f.a2 = static_cast<float>((1.0 - s) / (1.0 + s));
    f.s0 = f.s1 = f.s2 = 0.0f;
}

t_ramp_coefficients ramp_coefficients(float seconds, float rate)
{
    // At very low rates a step above 1 would overshoot and could turn an impedance negative.
    const double k = std::min(21.991148575128552 / (static_cast<double>(seconds) * rate), 1.0);
    return {static_cast<float>(k), static_cast<float>(k - 1.0)};
}

namespace
{
// The force itself shifts displacement by c1 and velocity by c2 per unit, so the equation is
// solved for f in closed form.
float linear_contact(const t_plectrum_contact& c, float x, float vs)
{
    return (c.k1 * x + c.k2 * (c.v - vs)) / (1.0f - c.k1 * c.c1 - c.k2 * c.c2);
}

// Newton iteration on g(f) = law(f) - f, starting from no force. Outside the width the law is
// zero, so the step there takes f straight back to 0.
float nonlinear_contact(const t_plectrum_contact& c, float x, float vs, int max_updates, float tolerance)
{
    const float w = c.w;
    float f = 0.0f;
    for (int pass = 1;; ++pass)
    {
        const float xp = c.c1 * f + x;
        float g;
        float slope;
        if (xp >= w || xp <= 0.0f)
        {
            g = -f;
            slope = -1.0f;
        }
        else
        {
            const float r = xp / w;
            const float q = 4.0f * r * r - 4.0f * r + 1.0f;
            g = 4.0f * (c.k2 * (c.c2 * f + c.v - vs) * q + c.k1 * xp * (2.0f * r * r - 3.0f * r + 1.0f)) - f;
            slope = 4.0f * (c.c1 * (c.k1 * (6.0f * r * r - 6.0f * r + 1.0f) +
                                    c.k2 * (8.0f * xp / (w * w) - 4.0f / w)) +
                            c.k2 * c.c2 * q) -
                    1.0f;
        }
        if (pass > max_updates)
            return 0.0f;
        // A flat step cannot move toward the root: no contact rather than an infinite force.
        if (slope == 0.0f)
            return 0.0f;
        const float step = g / slope;
        if (!std::isfinite(step))
            return 0.0f;
        f -= step;
        if (!(std::fabs(step) > tolerance))
            return f;
    }
}
} // namespace

// Type 1 keeps its force if the displaced point stays within the width; type 2 pulls toward 0 in
// the first half and toward w in the second.
float plectrum_force(const t_plectrum_contact& c, int type, float x, float vs, int max_updates,
                     float tolerance)
{
    float f = 0.0f;
    switch (type)
    {
    case 1:
    {
        f = linear_contact(c, x, vs);
        const float xp = x + c.c1 * f;
        if (!(xp >= 0.0f && xp <= c.w))
            f = 0.0f;
        break;
    }
    case 2:
        if (c.y <= 0.0f || c.y >= c.w)
            f = 0.0f;
        else if (c.y <= 0.5f * c.w)
            f = linear_contact(c, x, vs);
        else
            f = linear_contact(c, x - c.w, vs);
        break;
    case 3:
        if (c.y > 0.0f && c.y < c.w)
            f = nonlinear_contact(c, x, vs, max_updates, tolerance);
        break;
    default:
        break;
    }
    return std::isfinite(f) ? f : 0.0f;
}

// Borrows the parameter's own mapping by moving it and putting it back, so nothing else may read p
// meanwhile. Position 120 with offset 20 is read at 127.
float effective_value(Parameter& p, float offset)
{
    const float position = p.getMidiValueFloat();
    const float shifted = std::min(std::max(position + offset, 0.0f), 127.0f);
    p.setMidiValueFloat(shifted);
    const float value = p.getValue();
    p.setMidiValueFloat(position);
    return value;
}

void fold_offset(Parameter* const* targets, int count, Parameter& offset)
{
    // Every target is shifted by the same offset, so all are read before any is written.
    float values[8];
    // The local array has eight slots, so callers should pass at most eight targets.
    count = std::min(count, 8);
    for (int i = 0; i < count; ++i)
        values[i] = effective_value(*targets[i], offset.getValue());
    for (int i = 0; i < count; ++i)
        targets[i]->setValue(values[i]);
    offset.setValue(0.0f);
}
