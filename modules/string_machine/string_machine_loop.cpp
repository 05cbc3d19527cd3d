// The waveguide loop of the string machine, its note events, and the contacts that act on it each sample.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "modular/dsp/numbers.h"
#include "modular/records/port_blocks.h"
#include "modular/records/ports.h"
#include "modules/string_machine/string_machine_model.h"

namespace
{
constexpr float gravity = 9.81f;
constexpr float impedance = 1.0f;
// The contacts' fixed friction term.
constexpr float contact_friction = 80.0f;
constexpr int max_newton_steps = 101;
constexpr float newton_tolerance = 0.01f;
// Keeps the newest interpolator tap and the plectrum's relaxation out of denormal numbers.
// Output high-pass values below this are taken as silence.
constexpr float smallest_output = 1e-30f;
// Room the loop and the interpolator's five taps need on a line; longer strings are held to it.
constexpr int longest_half_length = machine_line_size - 8;
// A divisor standing for a mass, a damping or a stiffness that a loaded patch left at 0 or below.
constexpr float least_positive = 1e-12f;

// Far above anything playing within the declared ranges sends out (a hammer thrown at its top speed of
// 100 m/s sounds at about that). The scalings at their top with a noisy pitch or velocity throw a hammer at
// thousands of metres a second and ring the filters at their extremes: the output high-pass is held within
// it, so the output stays within twice it, while the string itself plays on as it would.
constexpr float loudest_high_pass = 4096.0f;

inline int wrap(int i)
{
    return i & machine_line_mask;
}

inline float held_output(float y)
{
    return y > loudest_high_pass ? loudest_high_pass : (y < -loudest_high_pass ? -loudest_high_pass : y);
}

// x when it is a number above the floor, else the floor: the divisions below stay finite whatever a loaded
// patch held.
inline float above(float x, float floor)
{
    return x > floor ? x : floor;
}

// The rate's quotients the contacts use each sample; taken wherever fs changes.
void rate_steps(t_string_machine* s)
{
    const float fs = s->fs;
    s->fall_step = gravity / fs;
    s->fall_step_2 = gravity / (fs * fs);
    s->finger_step = impedance / (s->m_f * fs) + 1.0f;
}

// A length in samples as an int; no number, or one beyond the lines, gives the nearer end.
inline int samples_within(float x, int lowest, int highest)
{
    if (!(x >= static_cast<float>(lowest)))
        return lowest;
    if (x >= static_cast<float>(highest))
        return highest;
    return static_cast<int>(x);
}

// The one-variable contact: F = K t^2 for a compression t = c F + delta above 0, by Newton steps from f0.
float solve_contact(float delta, float c, float k, float f0)
{
    if (!(delta > 0.0f))
        return 0.0f;
    float f = f0;
    for (int step = 0; step < max_newton_steps; ++step)
    {
        const float t = c * f + delta;
        float residual;
        float slope;
        if (t > 0.0f)
        {
            residual = k * t * t - f;
            slope = 2.0f * k * c * t - 1.0f;
        }
        else
        {
            residual = -f;
            slope = -1.0f;
        }
        // A flat slope (compliance of the wrong sign from a loaded patch) has no Newton step.
        if (slope == 0.0f)
            break;
        const float d = residual / slope;
        if (!std::isfinite(d))
            break;
        f -= d;
        if (std::fabs(d) <= newton_tolerance)
            break;
    }
    return std::isfinite(f) ? f : 0.0f;
}

void lagrange_weights(float d, float h[5])
{
    const float d1 = d - 1.0f;
    const float d2 = d - 2.0f;
    const float d3 = d - 3.0f;
    const float d4 = d - 4.0f;
    h[0] = d1 * d2 * d3 * d4 * 0.041666668f;
    h[1] = -d * d2 * d3 * d4 * 0.16666667f;
    h[2] = d * d1 * d3 * d4 * 0.25f;
    h[3] = -d * d1 * d2 * d4 * 0.16666667f;
    h[4] = d * d1 * d2 * d3 * 0.041666668f;
}

// Fills line[from..to], both inclusive, walking forward around the line.
void fill_line(float* line, int from, int to, float value)
{
    int i = wrap(from);
    const int last = wrap(to);
    for (int guard = 0; guard < machine_line_size; ++guard)
    {
        line[i] = value;
        if (i == last)
            return;
        i = wrap(i + 1);
    }
}

// The loss gain a decay exponent gives, kept within 0..1 so that no loaded value makes the loop grow.
float decay_gain(float exponent)
{
    const float g = static_cast<float>(std::pow(10.0, static_cast<double>(exponent)));
    if (!(g >= 0.0f))
        return 0.0f;
    return g > 1.0f ? 1.0f : g;
}

// The bridge-side read point for a string tuned to `pitch`, held so that its five taps stay on the line.
float read_offset(const t_string_machine* s, float pitch)
{
    const float length = s->sr / (machine_pow2(pitch) * 523.24f) - s->filter_delay * 0.5f;
    float x = 2.0f * (length - static_cast<float>(s->n));
    const float longest = static_cast<float>(machine_line_size - 6 - s->n);
    if (!(x <= longest))
        x = longest;
    return x;
}

void set_read_point(t_string_machine* s, float x)
{
    const float k = std::floor(x);
    s->k0 = wrap(s->r - static_cast<int>(k));
    lagrange_weights(1.5f - k + x, s->h);
}

void termination_constants(t_string_machine* s, float key, float velocity)
{
    const StringMachineParameters& p = s->p;
    const float fs = s->fs;
    s->k_f = p.finger_stiffness.value() * machine_pow2(key);
    const float mass =
        p.finger_mass.value() *
        machine_pow2(velocity * p.sign[machine_finger_mass_vel_inv] * p.finger_mass_vel.value() +
                     key * p.sign[machine_finger_mass_kbd_inv] * p.finger_mass_kbd.value());
    s->m_f = above(mass < 100.0f ? mass : 100.0f, least_positive);
    rate_steps(s);
    s->k_a = p.anvil_stiffness.value() * machine_pow2(key);
    const float zfs = impedance * fs;
    s->c11 = (-1.0f - impedance / (s->m_f * fs)) / zfs;
    s->c12 = 1.0f / zfs;
    s->c21 = 1.0f / zfs;
    s->c22 = -1.0f / zfs;
}

// The heaviest damper the declared ranges reach, key tracking held to 64 octaves: a loaded mass beyond
// it would make the product infinite, and the string lines no number.
constexpr float heaviest_damper = 0.5f * 18446744073709551616.0f;

void damper_constants(t_string_machine* s, float key)
{
    const StringMachineParameters& p = s->p;
    const float fs = s->fs;
    s->k_d = above(p.damper_stiffness.value() * machine_pow2(p.sign[machine_damper_stiffness_kbd_inv] * key *
                                                             p.damper_stiffness_kbd.value()),
                   least_positive);
    const float mass = p.damper_mass.value() *
                       machine_pow2(p.sign[machine_damper_mass_kbd_inv] * key * p.damper_mass_kbd.value());
    s->m_d = above(mass < heaviest_damper ? mass : heaviest_damper, least_positive);
    s->r_d = p.damper_damping.value();
    s->c_d = -(1.0f / (s->m_d * fs * fs) + 1.0f / above(s->r_d * fs + contact_friction, least_positive) +
               0.5f / (impedance * fs));
    s->y_d = std::sqrt(gravity * s->m_d / s->k_d);
    s->x_d = 0.0125f * gravity * s->m_d + s->y_d;
    s->u_d = 0.0f;
    s->v_d = 0.0f;
}

// Block values of the exciters, from the factors of the last note-on.
struct t_exciter_values
{
    float k_p, w_p, v_p, k_h, m_h, v_b, vc;
    float r_h, p_p;
    float v_p_step; // v_p / fs, the plectrum's travel in a sample
};

void exciter_values(const t_string_machine* s, t_exciter_values& e)
{
    const StringMachineParameters& p = s->p;
    e.k_p = p.plectrum_stiffness.value() * s->sx;
    const float protrusion = p.plectrum_protrusion.value() * s->fx;
    e.w_p = protrusion < 0.01f ? protrusion : 0.01f;
    e.v_p = p.plectrum_velocity.value() * s->vx;
    e.v_p_step = e.v_p / s->fs;
    e.k_h = p.hammer_stiffness.value() * s->sx;
    e.m_h = above(p.hammer_mass.value() * s->fx, least_positive);
    e.v_b = p.bow_velocity.value() * s->vx;
    e.vc = p.bow_vc.value() * s->sx;
    e.r_h = 1.0f / above(contact_friction + s->fs * p.hammer_damping.value(), least_positive);
    e.p_p = above(contact_friction + s->fs * p.plectrum_damping.value(), least_positive);
}

// The scale factors and exciter coefficients of a note-on sample.
void note_on_coefficients(t_string_machine* s, t_exciter_values& e, float v, float pitch)
{
    const StringMachineParameters& p = s->p;
    const float* sign = p.sign;
    s->fx = machine_pow2(pitch * sign[machine_fx_kbd_inv] * p.fx_kbd.value() +
                         v * sign[machine_fx_vel_inv] * p.fx_vel.value());
    s->sx = machine_pow2(pitch * sign[machine_sx_kbd_inv] * p.sx_kbd.value() +
                         v * sign[machine_sx_vel_inv] * p.sx_vel.value());
    s->vx = machine_pow2(pitch * sign[machine_vx_kbd_inv] * p.vx_kbd.value() +
                         v * sign[machine_vx_vel_inv] * p.vx_vel.value());
    exciter_values(s, e);
    const float fs = s->fs;
    s->c_h = -(1.0f / (fs * fs * e.m_h) + 0.5f / (impedance * fs) + e.r_h);
    s->c_p = -(0.5f / (impedance * fs) + 1.0f / e.p_p);
    s->f_b = p.bow_force.value() * s->fx;
}

void force_junction(float f, float& a, float& b)
{
    a += f / (2.0f * impedance);
    b += f / (2.0f * impedance);
}

void pluck(t_string_machine* s, const t_exciter_values& e, int phase, float& a, float& b)
{
    const float fs = s->fs;
    if (phase == phase_note_on)
    {
        s->x_p = -0.0001f;
        s->u_p = 0.0f;
        s->y_p = 0.0f;
    }
    else if (s->x_p > 1.0f)
    {
        s->x_p = 1.0f;
        s->u_p = 0.0f;
        s->y_p = 0.0f;
    }
    else
        s->y_p = s->y_p * fs * s->p.plectrum_damping.value();
    s->y_p = s->y_p / e.p_p + dsp::anti_denormal;
    s->x_p += e.v_p_step;
    s->u_p += (a + b) / fs;
    const float delta = s->x_p - s->u_p;
    float f = 0.0f;
    if (delta > 0.0f && delta < e.w_p && delta - s->y_p > 0.0f)
        f = solve_contact(delta - s->y_p, s->c_p, e.k_p, 0.0f);
    s->y_p += f / e.p_p;
    s->u_p += f / (2.0f * impedance * fs);
    force_junction(f, a, b);
}

void strike(t_string_machine* s, const t_exciter_values& e, int phase, bool pressed, float& a, float& b)
{
    const float fs = s->fs;
    const float pull = pressed && (phase == phase_note_on || phase == phase_held) ? -gravity : gravity;
    const bool may_park = !pressed || phase == phase_idle;
    float dx;
    if (phase == phase_note_on)
    {
        s->v_h = s->p.hammer_velocity.value() * s->vx;
        s->u_h = 0.0f;
        s->y_h = -0.0001f;
        s->x_h = -0.0001f;
        dx = s->v_h / fs;
    }
    else if (may_park && s->x_h < -1.0f)
    {
        s->x_h = -1.0f;
        s->y_h = -1.0f;
        s->v_h = 0.0f;
        s->u_h = 0.0f;
        dx = 0.0f;
    }
    else
        dx = s->v_h / fs;
    const float damping = s->p.hammer_damping.value();
    // pull / fs and pull / fs^2, pull being plus or minus gravity.
    const float pull_1 = std::copysign(s->fall_step, pull);
    const float pull_2 = std::copysign(s->fall_step_2, pull);
    s->y_h = dx - pull_2 + s->x_h * contact_friction * e.r_h + s->y_h * fs * damping * e.r_h;
    s->u_h += (a + b) / fs;
    const float f = solve_contact(s->y_h - s->u_h, s->c_h, e.k_h, 0.0f);
    s->y_h -= e.r_h * f;
    s->v_h = s->v_h - pull_1 - f / (e.m_h * fs);
    s->x_h = s->x_h + dx - pull_2 - f / (fs * e.m_h * fs);
    s->u_h += f / (2.0f * impedance * fs);
    force_junction(f, a, b);
}

void bow(t_string_machine* s, const t_exciter_values& e, int phase, float& a, float& b)
{
    if (phase == phase_release)
    {
        s->f_b = 0.0f;
        return;
    }
    const float force = s->f_b;
    if (force == 0.0f)
        return;
    const float sum = a + b;
    const float fz = force / (2.0f * impedance);
    const float fy = force / (1.8f * impedance);
    const float vb = e.v_b;
    const float vc = e.vc;
    float out = sum;
    if (sum < vb - vc - fy)
        out = sum;
    else if (sum < vb - vc - fz)
        out = 9.999998f * (sum + fz - 0.9f * (vb - vc));
    else if (sum < vb + vc + fz)
    {
        const float den = 2.0f * impedance * vc + force;
        // A characteristic velocity and force that cancel (a loaded patch) leave the string to itself.
        out = den != 0.0f ? (2.0f * impedance * vc * sum + force * vb) / den : sum;
    }
    else if (sum < vb + vc + fy)
        out = 9.999998f * (sum - fz - 0.9f * (vb + vc));
    const float a_new = out - b;
    const float b_new = out - a;
    a = a_new;
    b = b_new;
}

constexpr float damper_octaves = 4.0f;

void damp(t_string_machine* s, int phase, float pitch, float& a, float& b)
{
    const StringMachineParameters& p = s->p;
    const float fs = s->fs;
    // Only a note-on or a release sets the damper moving: the power of two is taken there alone. Key tracking
    // may speed it up by at most 4 octaves (16 times): at the largest legal tracking a high key would
    // otherwise throw it through the string in one sample, with outputs of 1e4 to 1e9.
    auto speed = [&]
    {
        const float tracking =
            p.sign[machine_damper_velocity_kbd_inv] * pitch * p.damper_velocity_kbd.value();
        const float held =
            tracking == tracking ? std::fmin(std::fmax(tracking, -damper_octaves), damper_octaves) : 0.0f;
        return p.damper_velocity.value() * machine_pow2(held);
    };
    float dx;
    float f0;
    float pull;
    float position;
    if (p.on[machine_damper_gated] == 0 || phase == phase_idle)
    {
        dx = s->v_d / fs;
        f0 = gravity * s->m_d;
        pull = -gravity;
        position = s->x_d + dx;
    }
    else if (phase == phase_note_on)
    {
        s->v_d = -speed();
        dx = s->v_d / fs;
        f0 = gravity * s->m_d;
        pull = gravity;
        position = s->x_d + dx;
    }
    else if (phase == phase_release)
    {
        s->v_d = speed();
        dx = s->v_d / fs;
        f0 = 0.0f;
        s->u_d = 0.0f;
        s->y_d = -0.00001f;
        s->x_d = -0.00001f;
        pull = -gravity;
        position = dx - 0.00001f;
    }
    else if (s->x_d < -1.0f)
    {
        s->x_d = -1.0f;
        s->y_d = -1.0f;
        s->v_d = 0.0f;
        s->u_d = 0.0f;
        dx = 0.0f;
        f0 = 0.0f;
        pull = gravity;
        position = -1.0f;
    }
    else
    {
        dx = s->v_d / fs;
        f0 = 0.0f;
        pull = gravity;
        position = s->x_d + dx;
    }
    const float friction = above(s->r_d * fs + contact_friction, least_positive);
    s->u_d += (a + b) / fs;
    const float pull_1 = std::copysign(s->fall_step, pull);
    const float pull_2 = std::copysign(s->fall_step_2, pull);
    s->y_d = (s->r_d * fs * s->y_d + contact_friction * s->x_d) / friction + dx - pull_2;
    const float f = solve_contact(s->y_d - s->u_d, s->c_d, s->k_d, f0);
    s->y_d -= f / friction;
    s->u_d += f / (2.0f * impedance * fs);
    force_junction(f, a, b);
    s->x_d = position - pull_2 - f / (fs * s->m_d * fs);
    s->v_d = s->v_d - pull_1 - f / (s->m_d * fs);
}

// The finger pressing the string onto the anvil at the far end; answers what enters line B there.
float terminate(t_string_machine* s, float a)
{
    const float fs = s->fs;
    const float z = impedance;
    s->v_f += s->term_gravity_step;
    s->x_a += 2.0f * a / fs;
    s->x_f += (s->v_f - 2.0f * a) / fs;
    float f1 = gravity * s->m_f;
    float f2 = 2.0f * z * a + gravity * s->m_f;
    for (int step = 0; step < max_newton_steps; ++step)
    {
        const float t1 = s->c11 * f1 + s->c12 * f2 + s->x_f;
        const float t2 = s->c21 * f1 + s->c22 * f2 + s->x_a;
        const float r1 = t1 > 0.0f ? s->k_f * t1 * t1 - f1 : -f1;
        const float r2 = t2 > 0.0f ? s->k_a * t2 * t2 - f2 : -f2;
        const float j11 = t1 > 0.0f ? 2.0f * s->k_f * t1 * s->c11 - 1.0f : -1.0f;
        const float j12 = t1 > 0.0f ? 2.0f * s->k_f * t1 * s->c12 : 0.0f;
        const float j21 = t2 > 0.0f ? 2.0f * s->k_a * t2 * s->c21 : 0.0f;
        const float j22 = t2 > 0.0f ? 2.0f * s->k_a * t2 * s->c22 - 1.0f : -1.0f;
        const float det = j11 * j22 - j12 * j21;
        // A singular step (coefficients from a loaded patch) keeps the forces reached so far.
        if (det == 0.0f || !std::isfinite(det))
            break;
        const float d1 = (j22 * r1 - j12 * r2) / det;
        const float d2 = (j11 * r2 - j21 * r1) / det;
        if (!std::isfinite(d1) || !std::isfinite(d2))
            break;
        f1 -= d1;
        f2 -= d2;
        if (std::fabs(d1) + std::fabs(d2) <= newton_tolerance)
            break;
    }
    s->x_f += (f2 - s->finger_step * f1) / (z * fs);
    s->x_a += (f1 - f2) / (z * fs);
    s->v_f -= f1 / (s->m_f * fs);
    return s->g * ((f1 - f2) / z + a);
}

// Tunes and places everything for a new note; answers false for a legato note that keeps the string.
void note_on(t_string_machine* s, float v, float pitch, float key, float& s_ap, float& lp_shift,
             float& y_shift)
{
    const StringMachineParameters& p = s->p;
    const float* sign = p.sign;
    const float sr = s->sr;
    const float w0 = machine_pow2(key) * 1643.8055f / sr;
    // The declared ranges stay below 1e26 even at a rate of 1; a loaded cutoff far above its range would
    // reach infinity and make both coefficients no number.
    const float wc_raw = p.cutoff.value() * 6.2832f *
                         machine_pow2(sign[machine_cutoff_kbd_inv] * key * p.cutoff_kbd.value()) / sr;
    const float wc = above(wc_raw < 1e30f ? wc_raw : 1e30f, 1e-6f);
    s->lp_b = wc / (wc + 2.0f);
    s->lp_a = (wc - 2.0f) / (wc + 2.0f);
    const float phi_lp = std::atan(w0 / wc);
    const float x = p.inharmonicity.value() / machine_pow2(key) + 1.0f;
    const float a = (1.0f - x) / (x + 1.0f);
    s->ap_coefficient = std::isfinite(a) ? a : 0.0f;
    const double ad = s->ap_coefficient;
    const float phi_ap = static_cast<float>(
        std::atan(ad * std::sin(static_cast<double>(w0)) / (ad * std::cos(static_cast<double>(w0)) + 1.0)));
    s->damper_active = p.on[machine_damper_on] != 0;
    s->termination_active = p.on[machine_termination_on] != 0;
    s->filter_delay = (1.0f - 2.0f * phi_ap / w0) + phi_lp / w0 + 1.5f;
    const float top = key > pitch ? key : pitch;
    float length = sr / (machine_pow2(top) * 523.24f) - s->filter_delay * 0.5f;
    if (!(length >= 4.0f))
        length = 4.0f;
    s->n = samples_within(length, 4, longest_half_length);
    const int half = s->n / 2;

    const float near_bridge = sr * 0.0019111689f - s->filter_delay * 0.5f;
    const float e_base = p.on[machine_excitation_position_abs] ? near_bridge : length;
    int ne = samples_within(
        machine_pow2(sign[machine_excitation_position_kbd_inv] * top * p.excitation_position_kbd.value() +
                     v * sign[machine_excitation_position_vel_inv] * p.excitation_position_vel.value()) *
            p.excitation_position.value() * e_base,
        -machine_line_size, machine_line_size);
    if (ne < half)
        ne = ne > 1 ? ne : 1;
    else
        ne = s->n < 4 ? 1 : half - 1;
    s->ne = ne;

    const float d_base = p.on[machine_damper_position_abs] ? near_bridge : length;
    int nd =
        samples_within(machine_pow2((p.damper_position_kbd.value() * sign[machine_damper_position_kbd_inv] +
                                     p.damper_position_vel.value() * sign[machine_damper_position_vel_inv]) *
                                    top) *
                           p.damper_position.value() * d_base,
                       -machine_line_size, machine_line_size);
    nd = nd < half ? nd : half;
    nd = nd > 1 ? nd : 1;

    int np = samples_within(p.pickup_position.value() * length, -machine_line_size, machine_line_size);
    if (np == nd)
        np = half == nd + 1 ? nd - 1 : nd + 1;
    np = np < half ? np : half;
    np = np > 1 ? np : 1;

    const int old_da = s->da;
    const int old_db = s->db;
    const int w = s->w;
    s->r = wrap(w - s->n);
    s->ea = wrap(w - ne);
    s->eb = wrap(s->r + ne);
    s->da = wrap(s->r + nd);
    s->db = wrap(w - nd);
    s->pa = wrap(s->r + np);
    s->pb = wrap(w - np);

    float frac = read_offset(s, pitch);
    set_read_point(s, frac > 0.0f ? frac : 0.0f);
    s->read_pitch = std::nanf("");

    const float g_target =
        decay_gain(-0.015f / (machine_pow2((p.decay_kbd.value() * sign[machine_decay_kbd_inv] + 1.0f) * key) *
                              p.decay_up.value()));
    s->g_target = g_target;

    if (s->da == old_da && s->db == old_db && !s->reinit)
    {
        s->g_steps = static_cast<int>(sr * 0.001f);
        if (s->g_steps <= 0)
        {
            s->g_steps = 0;
            s->g = g_target;
        }
        else
            s->g_step = (g_target - s->g) / static_cast<float>(s->g_steps);
        s_ap = s->xi_prev - s->ap_coefficient * s->ap_prev;
        lp_shift = s->lp_a * s->lp_prev;
        y_shift = s->hp_m * s->y_prev;
        if (s->termination_active)
            termination_constants(s, key, v);
        return;
    }

    s->g = g_target;
    s->g_steps = 0;
    float y1 = 0.0f;
    float y2 = 0.0f;
    if (s->damper_active)
    {
        damper_constants(s, key);
        float rho = -s->g;
        float span;
        if (rho <= -1.0f)
        {
            rho = -0.99999f;
            span = rho + 1.0f;
        }
        else if (rho < 1.0f)
            span = rho + 1.0f;
        else
        {
            rho = 0.99999f;
            span = 1.99999f;
        }
        const float weight = gravity * s->m_d / (2.0f * impedance);
        const float q = 1.0f / (1.0f - rho * rho);
        y1 = q * span * weight;
        y2 = rho * weight * span * q;
    }
    fill_line(s->line_a, s->r, s->da, y1);
    fill_line(s->line_a, s->da + 1, w, y2);
    fill_line(s->line_b, s->k0 - 4, s->db, y1);
    fill_line(s->line_b, s->db + 1, w, y2);
    s_ap = y1 - s->ap_coefficient * y1;
    lp_shift = s->lp_a * y1;
    s->ap_prev = y1;
    s->x_prev = p.on[machine_pickup_on] ? y1 + y2 : y1;
    y_shift = 0.0f;
    s->reinit = false;
    if (s->termination_active)
    {
        termination_constants(s, key, v);
        s->v_f = 0.0f;
        s->x_f = std::sqrt(gravity * s->m_f / above(s->k_f, least_positive));
        const float load = 2.0f * impedance * y1 + gravity * s->m_f;
        s->x_a = std::sqrt((load > 0.0f ? load : 0.0f) / above(s->k_a, least_positive));
    }
}

void release(t_string_machine* s, float pitch)
{
    const StringMachineParameters& p = s->p;
    const float target = decay_gain(
        (-0.015f / (p.decay_up.value() *
                    machine_pow2((p.decay_kbd.value() * p.sign[machine_decay_kbd_inv] + 1.0f) * pitch))) *
        p.decay_factor.value());
    s->g_target = target;
    s->g_steps = static_cast<int>(s->sr * 0.008f);
    if (s->g_steps <= 0)
    {
        s->g_steps = 0;
        s->g = target;
    }
    else
        s->g_step = (target - s->g) / static_cast<float>(s->g_steps);
}

// Anything the pitch inlets bring in that is no number is read as middle C.
inline float finite_or_zero(float x)
{
    return std::isfinite(x) ? x : 0.0f;
}
} // namespace

float machine_pow2(float x)
{
    if (!(x == x))
        x = 0.0f;
    x = x > 64.0f ? 64.0f : (x < -64.0f ? -64.0f : x);
    // modf() and ldexp() without the library calls: within the clamp the whole part is an exact int and
    // 2^i a normal double built from its exponent bits.
    int i = static_cast<int>(x);
    double f = static_cast<double>(x) - static_cast<double>(i);
    if (f < 0.0)
    {
        f += 1.0;
        i -= 1;
    }
    const double y = f * 0.6931471805599453;
    const uint64_t bits = static_cast<uint64_t>(i + 1023) << 52;
    double scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return static_cast<float>((1.0 + y + y * y * (0.5 + 0.200064 * y)) * scale);
}

void string_machine_update_dispersion(t_string_machine* self)
{
    const float x = self->p.inharmonicity.value() + 1.0f;
    const float a = (1.0f - x) / (1.0f + x);
    self->ap_coefficient = std::isfinite(a) ? a : 0.0f;
}

void string_machine_reset(t_module* record)
{
    t_string_machine* s = machine_of(record);
    s->fs = s->sr;
    rate_steps(s);
    s->h[0] = 1.0f;
    s->h[1] = s->h[2] = s->h[3] = s->h[4] = 0.0f;
    s->k0 = s->r;
    s->read_pitch = std::nanf("");
    string_machine_update_dispersion(s);
    s->xi_prev = 0.0f;
    s->ap_prev = 0.0f;
    s->reinit = true;
    s->damper_active = false;
    s->termination_active = false;
    fill_line(s->line_a, s->r - 4, s->w, 0.0f);
    fill_line(s->line_b, s->r - 4, s->w, 0.0f);
    s->lp_prev = 0.0f;
    s->x_prev = 0.0f;
    s->y_prev = 0.0f;
    s->x_p = 1.0f;
    s->u_p = 0.0f;
    s->y_p = 0.0f;
    s->x_h = -0.001f;
    s->y_h = -0.001f;
    s->v_h = 0.0f;
    s->u_h = 0.0f;
    s->f_b = 0.0f;
}

void string_machine_initial_state(t_string_machine* s)
{
    const StringMachineParameters& p = s->p;
    const float fs = s->sr;
    s->fs = fs;
    s->n = 178;
    s->ne = 26;
    s->w = 178;
    s->r = 0;
    s->k0 = 0;
    s->ea = 152;
    s->eb = 26;
    s->da = s->db = s->pa = s->pb = 0;
    s->g = s->g_target = s->g_step = 0.0f;
    s->g_steps = 0;
    s->h[0] = 1.0f;
    s->h[1] = s->h[2] = s->h[3] = s->h[4] = 0.0f;
    s->read_pitch = std::nanf("");
    s->reinit = true;
    s->fx = s->sx = s->vx = 1.0f;
    s->x_p = 0.0f;
    s->x_h = -0.001f;
    s->y_h = -0.001f;
    const float wc = 6.2832f * 5000.0f / fs;
    s->lp_b = wc / (wc + 2.0f);
    s->lp_a = (wc - 2.0f) / (wc + 2.0f);
    string_machine_update_dispersion(s);
    const float w_hp = 125.6f / fs * 0.5f;
    s->hp_c = 1.0f / (1.0f + w_hp);
    s->hp_m = w_hp - 1.0f;
    const float hammer_term = 1.0f / (fs * p.hammer_damping.value() + p.hammer_friction.value());
    s->c_h = -(1.0f / (fs * fs * p.hammer_mass.value()) + 0.5f / (impedance * fs) + hammer_term);
    s->c_p = -(hammer_term + 0.5f / (impedance * fs));
    s->k_d = p.damper_stiffness.value();
    s->m_d = p.damper_mass.value();
    s->r_d = p.damper_damping.value();
    s->c_d = -(1.0f / (fs * fs * s->m_d) + 0.5f / (impedance * fs) +
               1.0f / (fs * s->r_d + p.damper_friction.value()));
    s->k_f = p.finger_stiffness.value();
    s->m_f = p.finger_mass.value() < 100.0f ? p.finger_mass.value() : 100.0f;
    s->k_a = p.anvil_stiffness.value();
    s->c11 = (-1.0f - 1.0f / (s->m_f * fs)) / fs;
    s->c12 = s->c21 = 1.0f / fs;
    s->c22 = -1.0f / fs;
    s->term_gravity_step = gravity / fs;
    rate_steps(s);
}

void string_machine_process(t_module* record, int frames)
{
    t_string_machine* s = machine_of(record);
    const auto [gate_in, velocity_in, pitch_in, key_in] =
        module_input_blocks<machine_in_gate, machine_in_velocity, machine_in_pitch, machine_in_key>(record);
    float* out = module_get_output_buffer(record, machine_out_signal);
    if (!blocks_present(gate_in, velocity_in, pitch_in, key_in, out))
        return;
    const StringMachineParameters& p = s->p;
    const bool exciter_on = p.on[machine_exciter_on] != 0;
    const int exciter = p.exciter;
    const bool pickup = p.on[machine_pickup_on] != 0;
    t_exciter_values e;
    exciter_values(s, e);
    float* A = s->line_a;
    float* B = s->line_b;
    for (int i = 0; i < frames; ++i)
    {
        const bool gate = gate_in[i] > 0.1f;
        const float v = finite_or_zero(velocity_in[i]);
        const float pitch = finite_or_zero(pitch_in[i]);
        const float key = finite_or_zero(key_in[i]);
        float s_ap = 0.0f;
        float lp_shift = 0.0f;
        float y_shift = 0.0f;
        int phase;
        if (gate && !s->note)
        {
            phase = phase_note_on;
            s->note = true;
            note_on(s, v, pitch, key, s_ap, lp_shift, y_shift);
        }
        else
        {
            s_ap = s->xi_prev - s->ap_coefficient * s->ap_prev;
            lp_shift = s->lp_a * s->lp_prev;
            y_shift = s->hp_m * s->y_prev;
            if (gate)
            {
                phase = phase_held;
                // k0 and r advance together, so a steady pitch keeps the read point: only a new pitch
                // needs the power of two and the weights again.
                if (!(pitch == s->read_pitch))
                {
                    float x = read_offset(s, pitch);
                    const float shortest = -static_cast<float>(s->ne);
                    set_read_point(s, x > shortest ? x : shortest);
                    s->read_pitch = pitch;
                }
            }
            else if (s->note)
            {
                phase = phase_release;
                s->note = false;
                release(s, pitch);
            }
            else
                phase = phase_idle;
        }

        if (s->g_steps > 0)
        {
            --s->g_steps;
            s->g += s->g_step;
        }
        s->k0 = wrap(s->k0 + 1);
        s->w = wrap(s->w + 1);
        s->pa = wrap(s->pa + 1);
        s->r = wrap(s->r + 1);
        s->ea = wrap(s->ea + 1);
        s->eb = wrap(s->eb + 1);
        s->da = wrap(s->da + 1);
        s->db = wrap(s->db + 1);
        s->pb = wrap(s->pb + 1);
        const int k0 = s->k0;
        const float xi = s->h[0] * (B[k0] + dsp::anti_denormal) + s->h[1] * B[wrap(k0 - 1)] +
                         s->h[2] * B[wrap(k0 - 2)] + s->h[3] * B[wrap(k0 - 3)] + s->h[4] * B[wrap(k0 - 4)];
        const float ap = s_ap + s->ap_coefficient * xi;
        const float lp = (ap + s->ap_prev) * s->lp_b - lp_shift;
        A[s->w] = -s->g * lp;
        const float sa = A[s->pa];
        const float sb = B[s->pb];
        if (phase == phase_note_on)
            note_on_coefficients(s, e, v, pitch);

        if (exciter_on)
        {
            float& a = A[s->ea];
            float& b = B[s->eb];
            switch (exciter)
            {
            case exciter_plectrum:
                pluck(s, e, phase, a, b);
                break;
            case exciter_hammer:
                strike(s, e, phase, false, a, b);
                break;
            case exciter_pressed_hammer:
                strike(s, e, phase, true, a, b);
                break;
            case exciter_bow:
                bow(s, e, phase, a, b);
                break;
            default:
                force_junction(v, a, b);
                break;
            }
        }
        if (s->damper_active)
            damp(s, phase, pitch, A[s->da], B[s->db]);
        if (s->termination_active)
            B[s->w] = terminate(s, A[s->r]);
        else
            B[s->w] = -s->g * A[s->r];

        const float x = pickup ? sa + sb : lp;
        // Once the string has settled the high-pass only decays; flush it before it turns denormal.
        float y = held_output(s->hp_c * ((x - s->x_prev) - y_shift));
        if (std::fabs(y) < smallest_output)
            y = 0.0f;
        out[i] = 2.0f * y;
        s->x_prev = x;
        s->y_prev = y;
        s->ap_prev = ap;
        s->xi_prev = xi;
        s->lp_prev = lp;
    }
}
