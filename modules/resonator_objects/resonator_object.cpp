/*
 * Runs one resonating object, either as a sum of two-pole modes or as a pair of delay lines,
 * depending on its code. object_build makes the mode set, object_update_amplitudes fills the
 * strike weights, and object_recompute turns both into coefficients, so it has to run after either
 * of them. For each sample the response calls only read state, while the advance calls feed the
 * input in and move the state one step.
 */
#include "modules/resonator_objects/resonator_object.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/numbers.h"

namespace
{
constexpr double highest_w = 2.9845130209103035; // 0.95 pi
constexpr double input_gain = 0.9999989867210388;
constexpr double tube_admittance = 0.00025;
constexpr int tube_mask = tube_length - 1;
// The delay is held as the vn_ tube's is.
constexpr int shortest_delay = 2;
constexpr int longest_delay = 2046;

t_object_group load(const double* from)
{
    t_object_group g;
    std::memcpy(&g, from, sizeof g);
    return g;
}

void store(double* to, t_object_group g)
{
    std::memcpy(to, &g, sizeof g);
}

double sum_of(t_object_group g)
{
    return g[0] + g[1];
}

// Rounds up to whole groups: 5 active modes in 2 lanes give 6. The extra lane is computed too, so
// object_recompute has to leave its coefficients at zero.
int groups_of(int active)
{
    return (active + object_lanes - 1) / object_lanes * object_lanes;
}

// The loop through both lines takes 2 D + Y samples, which equals 2 l inside the delay range: for
// l = 100.3, D is 99 and Y is 2.6, giving 200.6. Codes 57 and 257 make that one period of f0. The
// other tubes make it half a period and, through the sign of q, invert the wave on each trip.
void tube_set_up(t_resonator_object& o, const t_object_settings& s, float rate)
{
    t_object_tube& t = o.tube;
    const double pp = s.pitch * s.frequency_mod;
    o.last_pitch_product = pp;
    const float f0 = fast_exp2(static_cast<float>(pp + s.frequency)) * 261.62f;
    const double G = (1.0 / rate) * static_cast<double>(dsp::two_pi_f) * f0 *
                     fast_exp2(static_cast<float>((s.tone + 1.0) * 2.0));
    // The low-pass has gain 1 at zero frequency. Its cutoff is f0 times 2^(2 (tone + 1)), so tone
    // -1 gives f0 and tone 0 gives 4 f0.
    t.pole = -1.0 / (G + 1.0);
    t.g = G / (G + 1.0);
    t.h = t.g / (G + 1.0);
    const bool half_wave = o.code == 57 || o.code == 257;
    const double l = rate / ((half_wave ? 2.0 : 4.0) * f0);
    const float loss = static_cast<float>(std::pow(10.0f, static_cast<float>(-6.0 * l / s.decay_samples)));
    t.q = half_wave ? -loss : loss;
    const double whole = std::floor(static_cast<float>(l - 0.75));
    int D = 0;
    double Y = 2.5;
    // The negated test also sends a NaN to the shortest delay.
    if (!(whole >= shortest_delay))
        D = shortest_delay;
    else if (whole > longest_delay)
        D = longest_delay;
    else
    {
        D = static_cast<int>(whole);
        Y = 2.0 * (l - 0.75 - D) + 1.5;
    }
    // tube_advance shifts these taps instead of rereading the line, so they must be refilled
    // whenever D changes, or the interpolation would mix two distances.
    for (int k = 0; k < 5; ++k)
        t.t[k] = t.line1[(t.w - D - 1 - k) & tube_mask];
    t.r = (t.w - D) & tube_mask;
    // Y runs from 1.5 to 3.5. Starting the five taps one later from 2.5 up keeps y between 1.5 and
    // 2.5, around the middle tap. At y = 2, w2 is 1 and the other weights are 0.
    const bool low = Y < 2.5;
    const double y = low ? Y : Y - 1.0;
    const double z1 = y - 1.0;
    const double w0 = z1 * (y - 2) * (y - 3) * (y - 4) * 0.041666666666666664;
    const double w1 = -y * (y - 2) * (y - 3) * (y - 4) * 0.16666666666666666;
    const double w2 = y * z1 * (y - 3) * (y - 4) * 0.25;
    const double w3 = -y * z1 * (y - 2) * (y - 4) * 0.16666666666666666;
    const double w4 = y * z1 * (y - 2) * (y - 3) * 0.041666666666666664;
    const double weights[5] = {w0, w1, w2, w3, w4};
    const int first = low ? 0 : 1;
    for (int k = 0; k < 6; ++k)
        t.L[k] = 0.0;
    for (int k = 0; k < 5; ++k)
        t.L[first + k] = weights[k];
    o.u = o.is_a ? tube_admittance : tube_admittance / s.impedance_ratio;
    o.bv = tube_admittance;
}

double tube_advance(t_resonator_object& o, double e)
{
    t_object_tube& t = o.tube;
    const double back = t.line2[t.r];
    const double F = -2.0 * o.u * back;
    t.line1[t.w] = input_gain * e - back;
    const double s0 = t.line1[t.r];
    const double hv =
        t.L[0] * s0 + t.L[1] * t.t[0] + t.L[2] * t.t[1] + t.L[3] * t.t[2] + t.L[4] * t.t[3] + t.L[5] * t.t[4];
    t.t[4] = t.t[3];
    t.t[3] = t.t[2];
    t.t[2] = t.t[1];
    t.t[1] = t.t[0];
    t.t[0] = s0;
    // This needs z from before the next line: g hv + h z equals g times the new z. Swapped, the
    // two lines would count hv twice.
    t.line2[t.w] = (t.g * hv + t.h * t.z) * t.q;
    t.z = hv - t.pole * t.z;
    t.w = (t.w + 1) & tube_mask;
    t.r = (t.r + 1) & tube_mask;
    return o.u * e + F;
}
} // namespace

bool object_code_is_tube(int code)
{
    return code == 56 || code == 57 || code == 256 || code == 257;
}

// Codes from 250 up fold down by 200, so 254 reads as 54. A code without a case, tubes included,
// answers object_string, which is why object_build tests for tubes first.
t_object_kind object_kind_of(int code)
{
    switch (code >= 250 ? code - 200 : code)
    {
    case 51:
        return object_beam;
    case 52:
        return object_marimba;
    case 53:
        return object_circular_membrane;
    case 54:
        return object_membrane;
    case 55:
        return object_plate;
    case 58:
        return object_custom;
    default:
        return object_string;
    }
}

void object_build(t_resonator_object& o, const double* partials)
{
    if (object_code_is_tube(o.code))
    {
        o.set.two_dimensional = 0;
        o.tube.z = 0.0;
        return;
    }
    qel_build_modes(o.set, object_kind_of(o.code), qel_mode_count(o.quality, o.code), partials);
}

void object_clear_modes(t_resonator_object& o, int count)
{
    const int n = count < 0 ? object_mode_room : std::min(count, object_mode_room);
    for (int k = 0; k < n; ++k)
        o.modes.x1[k] = o.modes.x2[k] = 0.0;
}

// w and r stay put, because the distance between them is the delay that tube_set_up chose.
void object_clear_tube(t_resonator_object& o)
{
    std::memset(o.tube.line1, 0, sizeof o.tube.line1);
    std::memset(o.tube.line2, 0, sizeof o.tube.line2);
    for (double& t : o.tube.t)
        t = 0.0;
    o.tube.z = 0.0;
}

// Each mode gets its angle from w = v r and its loss from d. Object A keeps the strike weight in
// drive_s, while object B multiplies it into its output coefficients. In A, u sums c0 and bv sums
// the strike weight times c0, so what object_advance_a returns is the free response plus bv W
// minus u a.
void object_recompute(t_resonator_object& o, const t_object_settings& s, float rate)
{
    if (object_code_is_tube(o.code))
    {
        tube_set_up(o, s, rate);
        return;
    }
    t_object_modes& md = o.modes;
    const double pp = s.pitch * s.frequency_mod;
    // kf leaves out s.frequency, so a change there keeps both cached powers, while a change of pp
    // drops only g.
    const float kf = fast_exp2(static_cast<float>(pp));
    const float e = static_cast<float>(pp + s.frequency);
    const double v = (1.0 / rate) * static_cast<float>(fast_exp2(e) * 1643.807f);
    o.last_pitch_product = pp;
    const int n = std::min(qel_mode_count(o.quality, o.code), o.set.mode_count);
    const bool custom = o.code == 58 || o.code == 258;
    const double v_previous = o.v;
    // The powers depend on the key factor, the tone and the impedance slope, not on the frequency.
    t_mode_power_cache& pc = o.powers;
    if (!(pc.g_key_factor == kf && pc.g_key_tone == s.tone))
    {
        for (bool& valid : pc.g_valid)
            valid = false;
        pc.g_key_factor = kf;
        pc.g_key_tone = s.tone;
    }
    if (!(pc.gi_key_imp_freq == s.imp_freq))
    {
        for (bool& valid : pc.gi_valid)
            valid = false;
        pc.gi_key_imp_freq = s.imp_freq;
    }
    double u = 0.0, bv = 0.0;
    int k = 0;
    for (; k < n; ++k)
    {
        const double r = o.set.ratios[k];
        double w = v * r;
        // -0.693 w sin w is close to the slope of cos(w 2^m) at m = 0, so m and c1m add a
        // first-order pitch change in octaves.
        double factor = -0.6930000185966492 * w;
        bool last = false;
        // A built-in set ends at the first mode above the limit. A custom set keeps that mode,
        // pinned to the limit, and ends after it.
        if (w > highest_w)
        {
            if (!custom)
                break;
            w = highest_w;
            factor = -2.068267578992782;
            last = true;
        }
        const double cs = std::cos(static_cast<float>(w));
        const double sn = std::sin(static_cast<float>(w));
        if (!pc.g_valid[k] || pc.g_ratio[k] != r)
        {
            pc.g[k] = static_cast<float>(
                std::pow(static_cast<float>((s.tone <= 0 ? kf : kf * 0.05) * r), static_cast<float>(s.tone)));
            pc.g_ratio[k] = r;
            pc.g_valid[k] = true;
        }
        if (!pc.gi_valid[k] || pc.gi_ratio[k] != r)
        {
            pc.gi[k] = static_cast<float>(std::pow(static_cast<float>(s.imp_freq <= 0 ? r : 0.05 * r),
                                                   -static_cast<float>(s.imp_freq)));
            pc.gi_ratio[k] = r;
            pc.gi_valid[k] = true;
        }
        const double g = pc.g[k];
        const double gi = pc.gi[k];
        // g stretches the decay: tone -1, kf 1 and ratio 2 give g = 0.5, and the mode dies twice
        // as fast. At g = 1 the state falls to about a thousandth in decay_samples.
        const double d = 6.900000095367432 / (g * s.decay_samples);
        const double P = 1.0 / (1.0 + d);
        md.a1[k] = -2.0 * cs * P;
        md.a2[k] = (1.0 - d) * P;
        const double sk = o.amplitude[k];
        if (o.is_a)
        {
            const double mm = sn * factor;
            md.m[k] = -2.0 * mm * P;
            // 1 + a2 equals 2 P, so holding a1 just under 2 P in size keeps the modulated two-pole
            // stable for positive d.
            md.b[k] = 1.9999979734420776 * P;
            const double Y = P * P / (gi * rate);
            md.lim[k] = 0.9999989867210388 * Y;
            md.c2[k] = -Y;
            md.c1m[k] = mm * Y;
            md.c1[k] = cs * Y;
            md.c0[k] = 0.5 * (1.0 + d) * Y;
            md.drive_s[k] = sk;
            u += md.c0[k];
            bv += 0.5 * sk * (1.0 + d) * Y;
        }
        else
        {
            const double Y = P * P * sk / (s.impedance_ratio * rate * gi);
            md.m[k] = 0.0;
            md.b[k] = 0.0;
            md.lim[k] = 0.0;
            md.c1m[k] = 0.0;
            md.c2[k] = -Y;
            md.c1[k] = cs * Y;
            md.c0[k] = 0.5 * (1.0 + d) * Y;
            md.drive_s[k] = 0.0;
            u += md.c0[k];
        }
        md.drive_on[k] = 1.0;
        // Carries the ringing across a frequency change by scaling the level and keeping the step
        // between samples. If v doubles, x1 = 1.0 and x2 = 0.9 become 0.5 and 0.4.
        if (r * v_previous < dsp::half_pi && w < dsp::half_pi)
        {
            const double x1 = (v_previous / v) * md.x1[k];
            md.x2[k] = x1 - (md.x1[k] - md.x2[k]);
            md.x1[k] = x1;
        }
        else if (s.frequency_changed)
            md.x1[k] = md.x2[k] = 0.0;
        if (last)
        {
            ++k;
            break;
        }
    }
    o.active = k;
    for (int j = k; j < object_mode_room; ++j)
    {
        md.a1[j] = md.a2[j] = md.m[j] = md.b[j] = md.c1[j] = md.c1m[j] = md.lim[j] = md.c2[j] = md.c0[j] =
            0.0;
        md.drive_s[j] = md.drive_on[j] = 0.0;
        if (j < n)
            md.x1[j] = md.x2[j] = 0.0;
    }
    o.v = v;
    o.u = u;
    o.bv = bv;
}

void object_update_amplitudes(t_resonator_object& o, float x, float y)
{
    const int n = std::min(qel_mode_count(o.quality, o.code), o.set.mode_count);
    for (int k = 0; k < n; ++k)
    {
        const double value = mode_shape_at(o.set, k, x, y);
        float a = static_cast<float>(0.5 * std::fabs(value));
        if (a < 1e-5f)
            a = value == 0.0 ? -1e-5f : 1e-5f;
        // The ratio needs the old amplitude, so it comes before the overwrite. The floor above
        // keeps the stored value from being zero when it is the divisor next time.
        o.amplitude_ratio[k] = a / o.amplitude[k];
        o.amplitude[k] = a;
    }
}

double object_free_response(const t_resonator_object& o)
{
    if (object_code_is_tube(o.code))
        return -2.0 * o.u * o.tube.line2[o.tube.r];
    const t_object_modes& md = o.modes;
    t_object_group sum = {};
    for (int k = 0; k < groups_of(o.active); k += object_lanes)
        sum += load(md.c1 + k) * load(md.x1 + k) + load(md.c2 + k) * load(md.x2 + k);
    return sum_of(sum);
}

// Meant for object A: object B has lim at zero, which would clamp its c1 term away. A tube ignores
// the modulation.
double object_coupling_response(const t_resonator_object& o, double modulation)
{
    if (object_code_is_tube(o.code))
        return object_free_response(o);
    const t_object_modes& md = o.modes;
    t_object_group sum = {};
    for (int k = 0; k < groups_of(o.active); k += object_lanes)
    {
        const t_object_group lim = load(md.lim + k);
        t_object_group c = load(md.c1 + k) + load(md.c1m + k) * modulation;
        c = c > lim ? lim : c;
        c = c < -lim ? -lim : c;
        sum += c * load(md.x1 + k) + load(md.c2 + k) * load(md.x2 + k);
    }
    return sum_of(sum);
}

// The answer is summed from the states before the step and with the unmodulated c1; the modulation
// bends only the feedback a1.
double object_advance_a(t_resonator_object& o, double W, double a, double modulation)
{
    if (object_code_is_tube(o.code))
        return tube_advance(o, W - a);
    t_object_modes& md = o.modes;
    t_object_group sum = {};
    for (int k = 0; k < groups_of(o.active); k += object_lanes)
    {
        const t_object_group x1 = load(md.x1 + k);
        const t_object_group x2 = load(md.x2 + k);
        const t_object_group e = load(md.drive_s + k) * W - load(md.drive_on + k) * a;
        const t_object_group bound = load(md.b + k);
        t_object_group a1 = load(md.a1 + k) + load(md.m + k) * modulation;
        a1 = a1 > bound ? bound : a1;
        a1 = a1 < -bound ? -bound : a1;
        sum += load(md.c1 + k) * x1 + load(md.c2 + k) * x2 + load(md.c0 + k) * e;
        store(md.x1 + k, input_gain * e - a1 * x1 - load(md.a2 + k) * x2);
        store(md.x2 + k, x1);
    }
    return sum_of(sum);
}

// Answers nothing: object B's output comes from object_free_response before the step, plus u times
// w.
void object_advance_b(t_resonator_object& o, double w)
{
    if (object_code_is_tube(o.code))
    {
        tube_advance(o, w);
        return;
    }
    t_object_modes& md = o.modes;
    for (int k = 0; k < groups_of(o.active); k += object_lanes)
    {
        const t_object_group x1 = load(md.x1 + k);
        const t_object_group x2 = load(md.x2 + k);
        const t_object_group e = load(md.drive_on + k) * w;
        store(md.x1 + k, input_gain * e - load(md.a1 + k) * x1 - load(md.a2 + k) * x2);
        store(md.x2 + k, x1);
    }
}

void object_flush(t_resonator_object& o)
{
    // Far above the denormal range of a double, so decaying states reach zero before arithmetic on
    // them slows down.
    constexpr double tiny = 1e-200;
    for (int k = 0; k < object_mode_room; ++k)
    {
        if (std::fabs(o.modes.x1[k]) < tiny)
            o.modes.x1[k] = 0.0;
        if (std::fabs(o.modes.x2[k]) < tiny)
            o.modes.x2[k] = 0.0;
    }
    if (std::fabs(o.tube.z) < tiny)
        o.tube.z = 0.0;
}
