/*
 * Simulates a string as two polarisations, each with a pair of ring-buffer rails that carry the
 * waves from bridge to nut (side 0) and back (side 1). For each sample, input events are settled
 * first; then the taps move one cell, and the bridge filters, plectrum and hammer, finger junction
 * and nut work on the rails in that order. A pitch change runs two junction banks at once, the old
 * one opening while the new one closes, and swaps them when the shared countdown ends. That
 * countdown also times the wait before a pluck, so pitch moves, presses and plucks have to take
 * turns.
 */
#include <algorithm>
#include <cmath>

#include "modular/records/ports.h"
#include "modular/records/record_creation.h"
#include "modules/strings/guitar_string_model.h"

// Per-sample work of both guitar strings. Every design it calls runs only at an event (a pluck edge with
// changed parameters, a junction move, a palm-mute start); the rest is arithmetic on the record.

namespace
{
// The two impedances are reciprocals of each other, so in a pitch change the falling ramp of the
// old junction and the rising ramp of the new one can mirror each other.
constexpr float pressed_impedance = 1000.0f;
constexpr float open_impedance = 0.001f;
// Takes the place of the hammer's pulse while no hammer sounds, so the rails go on receiving a
// small nonzero value.
constexpr float floor_injection = 1e-6f;
constexpr float level = 0.1f;

// What a junction passes on (tau) and what it throws back (rho). Both depend on the impedance
// alone, so they are recomputed only when it moves.
struct t_scatter
{
    float tau;
    float rho;
};

t_scatter scatter_of(float z)
{
    return {junction_transmission(z), junction_reflection(z)};
}

// Rails are stored polarisation by polarisation: polarisation 1, side 0 is rails[2]. Side 0 is
// written at the bridge and read at the nut, side 1 the other way round.
float* rail(t_guitar_string* self, int polarisation, int side)
{
    return self->rails[2 * polarisation + side];
}

// Works as a ring only while the mask is a power of two less one. Then -1 lands on the last cell,
// so callers may subtract from an index without a test.
inline int wrap(int index)
{
    return index & string_rail_mask;
}

// The filters below sum the terms of their older states apart, so that a sample's input reaches the output
// through one difference, one product and one sum: the chain that runs through bridge, body and loop filters
// in every sample stays short.
inline t_polarisation_pair run_loop(const t_loop_filter& f, t_polarisation_pair* state, t_polarisation_pair x)
{
    // The state holds the intermediate value w, not past inputs or outputs, so three cells serve
    // both halves of the third-order filter. The leading denominator coefficient is taken as 1.
    const t_polarisation_pair w = x - (f.a[1] * state[0] + (f.a[2] * state[1] + f.a[3] * state[2]));
    const t_polarisation_pair y = f.b[0] * w + (f.b[1] * state[0] + (f.b[2] * state[1] + f.b[3] * state[2]));
    state[2] = state[1];
    state[1] = state[0];
    state[0] = w;
    return y;
}

inline t_polarisation_pair run_allpass(t_dispersion& d, t_polarisation_pair x)
{
    // The shift must come before s[0] is computed, because both sums read s[1] to s[4] as the
    // values of earlier samples. Each call moves the state on, so a dispersion filter may run only
    // once per sample.
    for (int k = 4; k > 0; --k)
        d.s[k] = d.s[k - 1];
    d.s[0] = x - ((d.den[1] * d.s[1] + d.den[2] * d.s[2]) + (d.den[3] * d.s[3] + d.den[4] * d.s[4]));
    return d.num[0] * d.s[0] +
           ((d.num[1] * d.s[1] + d.num[2] * d.s[2]) + (d.num[3] * d.s[3] + d.num[4] * d.s[4]));
}

// A second-order section with the same layout as run_loop, but in double precision and for one
// polarisation only.
inline double run_body(t_body_filter& f, double x)
{
    const double w = x - (f.a1 * f.w1 + f.a2 * f.w2);
    const double y = f.b0 * w + (f.b1 * f.w1 + f.b2 * f.w2);
    f.w2 = f.w1;
    f.w1 = w;
    return y;
}

// Newest value first. `count` is the number of cells in use, and the value in the last of them is
// dropped.
inline void push(float* history, int count, float x)
{
    for (int k = count - 1; k > 0; --k)
        history[k] = history[k - 1];
    history[0] = x;
}

// The bend delay that input 6 asks for, kept inside the vibrating part of the string (upward) and inside
// the rails' history (downward).
float bend_target(const t_guitar_string* self, float octaves)
{
    const float h2 = 2.0f * self->half_period;
    // Samples to add to the loop's delay; negative values raise the pitch. The two kinds follow
    // different curves: with a half period of 100, an octave down asks for 200 samples on the
    // electric string and 100 on the acoustic, an octave up for -100 and -200, before the limits
    // below.
    float d = self->kind == electric_string ? h2 * (string_pow2(-octaves) - 1.0f)
                                            : h2 * (1.0f - string_pow2(octaves));
    const float lowest = std::min(6.0f - self->half_period, 0.0f);
    const float highest = std::min(h2, static_cast<float>(string_rail_size - self->open_half - 34));
    // An infinite request goes to the limit on its own side and a NaN to the lowest, because it
    // fails the comparison. The callers turn the result into an integer, which a non-finite value
    // would make undefined.
    return std::isfinite(d) ? std::min(std::max(d, lowest), highest) : (d > 0.0f ? highest : lowest);
}

void start_bend(t_guitar_string* self, float target)
{
    // Splits the delay into whole samples and a fraction in 1.5..2.5, around the middle of the
    // five interpolation points. A target of -58.6 gives m = -61 and a fraction of 2.4.
    const int m = static_cast<int>(std::floor(target - 1.5f));
    for (int p = 0; p < 2; ++p)
    {
        const float* b = rail(self, p, 1);
        self->bend_read[p] = wrap(self->taps[p].bridge_read - m);
        // Four values are enough, since bridge_input pushes the fifth before it interpolates.
        for (int k = 0; k < 4; ++k)
            self->bend_hist[p][k] = b[wrap(self->bend_read[p] - k)];
    }
    lagrange5_weights(target - static_cast<float>(m), self->bend_w);
    self->bend_countdown = 10;
    self->bend_delay = target;
    self->bend_active = true;
}

// Moves the bend delay toward its target by at most one sample, keeping the fraction in 1.5..2.5.
void follow_bend(t_guitar_string* self, float target)
{
    // Recovers the whole part that the current read position stands for; bend_delay must therefore
    // stay consistent with bend_read.
    const int m = static_cast<int>(std::floor(self->bend_delay - 1.5f));
    const int next = static_cast<int>(std::floor(target - 1.5f));
    float e;
    int base;
    if (next == m)
    {
        e = target - static_cast<float>(m);
        base = m;
    }
    else if (next < m)
    {
        base = m - 1;
        const float u = target - static_cast<float>(base) - 1.5f;
        // When the target lies further off than one step, the fraction stops 0.02 inside its range
        // (2.48 on the other branch), so that the floor taken at the next call finds this same
        // base despite rounding.
        e = u < 0.0f ? 1.52f : u + 1.5f;
        for (int p = 0; p < 2; ++p)
        {
            // A shorter delay moves the reader one cell ahead, so the histories take in one newer
            // value. Cell 4 is left alone, as bridge_input's next push refills it.
            self->bend_read[p] = wrap(self->bend_read[p] + 1);
            push(self->bend_hist[p], 4, rail(self, p, 1)[self->bend_read[p]]);
        }
    }
    else
    {
        base = m + 1;
        const float u = target - static_cast<float>(base) - 1.5f;
        e = u < 1.0f ? u + 1.5f : 2.48f;
        for (int p = 0; p < 2; ++p)
        {
            self->bend_read[p] = wrap(self->bend_read[p] - 1);
            float* h = self->bend_hist[p];
            // A longer delay moves the reader one cell back, so the newest value is dropped. h[4]
            // is stale until bridge_input's push of five overwrites it, which happens before the
            // weights are applied.
            h[0] = h[1];
            h[1] = h[2];
            h[2] = h[3];
            h[3] = h[4];
        }
    }
    lagrange5_weights(e, self->bend_w);
    self->bend_delay = e + static_cast<float>(base);
    self->bend_countdown = 10;
}

// Exactly zero switches the bend off and returns the bridge to its plain tap. The first nonzero
// value takes its full delay at once; later changes are followed one step every ten samples.
inline void bend(t_guitar_string* self, float x6)
{
    if (x6 == 0.0f)
    {
        self->bend_active = false;
        return;
    }
    if (!self->bend_active)
    {
        start_bend(self, bend_target(self, x6));
        return;
    }
    if (--self->bend_countdown < 1)
        follow_bend(self, bend_target(self, x6));
}

// Lines the palm mute up with the rails: its write position lies palm_delay.offset from the
// bridge's, and its history starts with the two latest reflections. It must run before
// advance_taps, while bridge_write still points at the last cell written.
void take_palm_histories(t_guitar_string* self)
{
    for (int p = 0; p < 2; ++p)
    {
        const float* a = rail(self, p, 0);
        const int bw = self->taps[p].bridge_write;
        self->palm_write[p] = wrap(bw + self->palm_delay.offset);
        self->palm_hist[p][0] = a[bw];
        self->palm_hist[p][1] = a[wrap(bw - 1)];
    }
}

// The mute is on while x1 is below the level. A NaN fails both comparisons and leaves the mute as
// it was.
void acoustic_palm_mute(t_guitar_string* self, float x1)
{
    if (x1 >= level)
        self->palm_mute_active = false;
    else if (x1 < level && !self->palm_mute_active)
    {
        self->palm_state[0] = self->palm_state[1] = 0.0f;
        // For 16 samples the mute's filter runs without writing to the rail, so its cleared state
        // can fill before the result is heard.
        self->palm_countdown = 16;
        self->palm_gain = self->p.pm_amplitude.value();
        take_palm_histories(self);
        self->palm_mute_active = true;
    }
}

// Works like the acoustic version, but a change of x8 during a mute also redesigns it and restarts
// the 16-sample wait. The filter state and gain are kept in that case.
void electric_palm_mute(t_guitar_string* self, float x1, float x8)
{
    bool changed = false;
    if (self->palm_mute_active)
    {
        changed = x8 != self->last_input8;
        self->last_input8 = x8;
    }
    if (x1 >= level)
        self->palm_mute_active = false;
    else if (x1 < level && (!self->palm_mute_active || changed))
    {
        self->palm_countdown = 16;
        if (!self->palm_mute_active)
        {
            self->palm_state[0] = self->palm_state[1] = 0.0f;
            self->palm_gain = self->p.pm_amplitude.value();
            self->palm_mute_active = true;
            // Remembered at the start so that the next sample does not take the same x8 for a
            // change.
            self->last_input8 = x8;
        }
        guitar_string_design_palm_mute(self);
        // Comes after the design call because it uses the palm delay's offset as it then stands.
        take_palm_histories(self);
    }
}

// An event that arrives during a pluck's wait or a pitch change is not lost: press_pending stays
// set, and pitch_changed is tested anew in each sample against last_pitch, which moves only when a
// change is accepted here. A press or mute in progress (state 2) may be interrupted.
void left_hand_events(t_guitar_string* self, float x2, float x5)
{
    if (self->pluck_pending || (self->junction_state != 0 && self->junction_state != 2))
        return;
    const t_string_parameters& p = self->p;
    if (self->pitch_changed)
    {
        self->last_pitch = x5;
        // The time multiplied by the rate gives the ramp's length in samples: 0.01 at a rate of
        // 48000 is 480.
        self->countdown = static_cast<int>(std::floor(p.switching_time.value() * self->rate));
        self->ramp = self->switching_ramp;
        if (self->press_pending)
        {
            // A press or release that comes with a new pitch is folded into the same move; it
            // decides whether the new position ends up pressed or muted.
            self->muted = x2 < level;
            self->press_pending = false;
        }
        self->z_incoming_target = self->muted ? p.z_mute.value() : pressed_impedance;
        self->z_target = open_impedance;
        // The new junction starts open, so it hardly disturbs the string at first, and then rises
        // to its own target while the old one falls to open.
        self->z_incoming = open_impedance;
        self->junction_state = 1;
        self->pitch_changed = false;
        guitar_string_place_incoming(self, x5);
    }
    else if (self->press_pending)
    {
        if (x2 >= level)
        {
            self->countdown = static_cast<int>(std::floor(p.switching_time.value() * self->rate));
            self->ramp = self->switching_ramp;
            self->z_target = pressed_impedance;
            self->muted = false;
        }
        else
        {
            self->countdown = static_cast<int>(std::floor(p.muting_time.value() * self->rate));
            self->ramp = self->muting_ramp;
            self->z_target = p.z_mute.value();
            self->muted = true;
        }
        self->press_pending = false;
        self->junction_state = 2;
    }
}

// A velocity of 0.5 is neutral, since 2 to the power 0 is 1, and a non-finite one is treated as
// neutral too. With a stiffness_mod of 2, a velocity of 1 doubles the stiffness and 0 halves it.
// Clearing `released` is what starts the contact in plectrum().
void start_plectrum(t_guitar_string* self, float x7, int type)
{
    const t_string_parameters& p = self->p;
    // A velocity far outside 0..1 still scales further, but never into an overflow.
    const float e7 = std::isfinite(x7) ? std::min(std::max(x7, -4.0f), 4.0f) - 0.5f : 0.0f;
    const float stiffness_scale = string_pow2(e7 * self->eff.stiffness_mod);
    const bool hard = self->kind == acoustic_string && type == 3;
    t_plectrum_contact& c = self->contact;
    c.k1 = self->eff.stiffness * stiffness_scale * (hard ? 10.0f : 1.0f);
    c.w = p.protrusion.value() * string_pow2(e7 * self->eff.damping_mod);
    c.v = p.speed.value();
    c.k2 = p.damping.value() * stiffness_scale * (hard ? 6.0f : 1.0f);
    c.rate = self->rate;
    c.y = -0.0001f;
    self->released = false;
}

// A pluck waits 5 ms before the plectrum touches the string, for example 220 samples at 44100.
// right_hand_level stays set until x3 falls below the level, so a held input plucks once.
inline void pluck_timing(t_guitar_string* self, float x3, float x7, int type, bool edge)
{
    if (edge)
    {
        // A junction move in progress is cut to the same 5 ms and given the faster-ending pluck
        // ramp, so it is over when the plectrum starts.
        if (self->junction_state != 0)
            self->ramp = self->pluck_ramp;
        self->right_hand_level = true;
        self->countdown = static_cast<int>(self->rate * 0.005f);
        self->pluck_pending = true;
    }
    else if (self->right_hand_level)
        self->right_hand_level = x3 >= level;
    if (!self->pluck_pending)
        return;
    // While a junction moves, update_junction counts the shared countdown down. Counting here as
    // well would halve the wait.
    if (self->junction_state == 0)
        --self->countdown;
    if (self->countdown < 1)
    {
        self->pluck_pending = false;
        start_plectrum(self, x7, type);
    }
}

// Takes one step of the junction's ramp and refreshes the scattering values that changed. State 1
// is a move to a new position with both banks at work, state 2 a press or mute at the present one.
void update_junction(t_guitar_string* self, t_scatter& active, t_scatter& incoming)
{
    const float k = self->ramp.k;
    const float k1 = self->ramp.k1;
    if (self->junction_state == 1)
    {
        if (--self->countdown < 1)
        {
            // The new junction becomes the active one where its ramp left it, without a jump to
            // the target. Its taps are handed over unadvanced, because advance_taps moves them in
            // this same sample.
            self->active_bank = 1 - self->active_bank;
            for (int p = 0; p < 2; ++p)
                self->taps[p].junction = self->incoming_taps[p];
            self->z = self->z_incoming;
            self->z_target = self->z_incoming_target;
            self->junction_state = 0;
            active = scatter_of(self->z);
            return;
        }
        // The old impedance falls by a linear recursion; the new one rises by the same recursion
        // on its reciprocal. With a pressed target, 1/z_incoming runs from 1000 down to 0.001, the
        // path z itself takes from a pressed start.
        self->z = k * open_impedance - k1 * self->z;
        self->z_incoming = 1.0f / (k / self->z_incoming_target - k1 / self->z_incoming);
        for (int p = 0; p < 2; ++p)
        {
            t_junction_taps& t = self->incoming_taps[p];
            t = {wrap(t.ja + 1), wrap(t.jb + 1), wrap(t.ta + 1), wrap(t.tb + 1)};
        }
        active = scatter_of(self->z);
        incoming = scatter_of(self->z_incoming);
    }
    else if (self->junction_state == 2)
    {
        if (--self->countdown < 1)
        {
            self->junction_state = 0;
            active = scatter_of(self->z);
            return;
        }
        if (!self->muted)
            self->z = 1.0f / (k / self->z_target - k1 / self->z);
        else
            self->z = k * self->z_target - k1 * self->z;
        active = scatter_of(self->z);
    }
}

// The distances between taps are the string's delays, so they must all move together, once per
// sample and before the rails are read. The incoming junction's taps are moved by update_junction
// instead.
void advance_taps(t_guitar_string* self)
{
    for (t_string_taps& t : self->taps)
    {
        t.bridge_write = wrap(t.bridge_write + 1);
        t.bridge_read = wrap(t.bridge_read + 1);
        t.pluck_a = wrap(t.pluck_a + 1);
        t.pluck_b = wrap(t.pluck_b + 1);
        t.nut_read = wrap(t.nut_read + 1);
        t.nut_write = wrap(t.nut_write + 1);
        t.junction = {wrap(t.junction.ja + 1), wrap(t.junction.jb + 1), wrap(t.junction.ta + 1),
                      wrap(t.junction.tb + 1)};
    }
}

// Reads the wave arriving at the bridge. With a bend active it also moves the bend's reader and
// history, so it must be called once per polarisation in each sample.
inline float bridge_input(t_guitar_string* self, int p)
{
    const float* b = rail(self, p, 1);
    if (!self->bend_active)
        return b[self->taps[p].bridge_read];
    self->bend_read[p] = wrap(self->bend_read[p] + 1);
    float* h = self->bend_hist[p];
    push(h, 5, b[self->bend_read[p]]);
    const float* w = self->bend_w;
    return w[0] * h[0] + w[1] * h[1] + w[2] * h[2] + w[3] * h[3] + w[4] * h[4];
}

void palm_mute_reflection(t_guitar_string* self, float u, float v)
{
    const t_palm_delay& d = self->palm_delay;
    for (int p = 0; p < 2; ++p)
    {
        float* h = self->palm_hist[p];
        // The same signs as the values written at the bridge, so the muted reflection matches the
        // one it overwrites further along the rail.
        push(h, 3, p == 0 ? -u : v);
        self->palm_write[p] = wrap(self->palm_write[p] + 1);
        const float q = one_pole_run(self->palm_filter, self->palm_state[p],
                                     d.c[0] * h[0] + d.c[1] * h[1] + d.c[2] * h[2]) *
                        self->palm_gain;
        if (self->palm_countdown < 1)
            rail(self, p, 0)[self->palm_write[p]] = q;
    }
    // Counted once after both polarisations, so that they begin writing in the same sample.
    if (self->palm_countdown >= 1)
        --self->palm_countdown;
}

// `to_waves` turns the plectrum's force into the two travelling waves: 1/(2 z0).
template <bool electric>
void plectrum(t_guitar_string* self, int type, float pulse, bool hammering, float to_waves)
{
    float* a = rail(self, 0, 0);
    float* b = rail(self, 0, 1);
    float* c = rail(self, 1, 0);
    float* d = rail(self, 1, 1);
    const int pa = self->taps[0].pluck_a;
    const int pb = self->taps[0].pluck_b;
    const int pc = self->taps[1].pluck_a;
    const int pd = self->taps[1].pluck_b;
    t_plectrum_contact& contact = self->contact;
    // After release only the rest of the force filter drains into the string, along with the
    // hammer's pulse. On the acoustic string the second polarisation receives just the small
    // constant, and nothing while a hammer sounds.
    if (self->released)
    {
        const float tail = one_pole_run(self->plectrum_filter, self->plectrum_state, 0.0f) * to_waves;
        a[pa] += tail + pulse;
        b[pb] += tail + pulse;
        if (electric)
        {
            c[pc] += tail + floor_injection;
            d[pd] += tail + floor_injection;
        }
        else if (!hammering)
        {
            c[pc] += pulse;
            d[pd] += pulse;
        }
        return;
    }
    const float av = a[pa];
    const float bv = b[pb];
    // The string's velocity at the plectrum is the sum of the two waves passing there. The
    // difference from the plectrum's own speed, divided by the rate, is how much the contact's
    // displacement grows in this sample.
    const float vs = av + bv;
    const float x = contact.y + (contact.v - vs) / contact.rate;
    float force;
    // Type 0 has no contact phase: it is a force of 1 for a single sample.
    if (type == 0)
    {
        force = 1.0f;
        self->released = true;
    }
    else
    {
        const float f = electric ? plectrum_force(contact, type, x, vs, 20, 0.01f)
                                 : plectrum_force(contact, type, x, vs, 100, 0.00001f);
        force = one_pole_run(self->plectrum_filter, self->plectrum_state, f);
        contact.y = x + contact.c1 * force;
        // The string slips off once the displacement passes 0.1. A value that is no longer finite
        // also ends the contact, so it is not carried into the next sample.
        if (contact.y > 0.1f || !std::isfinite(contact.y))
            self->released = true;
    }
    const float injected = force * to_waves;
    a[pa] = av + pulse + injected;
    b[pb] = bv + pulse + injected;
    if (electric)
    {
        c[pc] += injected + floor_injection;
        d[pd] += injected + floor_injection;
    }
}

// Both polarisations through one bank's junction at once: each lane does what the junction does on its
// own pair of rails, so the order of the arithmetic is that of one polarisation alone.
template <bool electric>
inline void scatter(t_guitar_string* self, t_junction_bank& bank, const t_junction_taps& t0,
                    const t_junction_taps& t1, t_scatter s)
{
    float* a0 = rail(self, 0, 0);
    float* b0 = rail(self, 0, 1);
    float* a1 = rail(self, 1, 0);
    float* b1 = rail(self, 1, 1);
    const t_polarisation_pair* w = bank.w;
    t_polarisation_pair* ha = bank.hist_a;
    for (int k = 4; k > 0; --k)
        ha[k] = ha[k - 1];
    // The wave from the nut takes the weights in reverse order, the wave from the bridge in plain
    // order. Reversing five weights turns a delay of d into 4 - d, say 1.6 into 2.4, so the two
    // fractions add up to whole samples.
    ha[0] = t_polarisation_pair{b0[t0.tb], b1[t1.tb]};
    const t_polarisation_pair from_nut =
        w[4] * ha[0] + ((w[3] * ha[1] + w[2] * ha[2]) + (w[1] * ha[3] + w[0] * ha[4]));
    const t_polarisation_pair to_nut = s.rho * from_nut + s.tau * t_polarisation_pair{a0[t0.ja], a1[t1.ja]};
    a0[t0.ja] = to_nut[0];
    a1[t1.ja] = to_nut[1];
    t_polarisation_pair* hb = bank.hist_b;
    for (int k = 4; k > 0; --k)
        hb[k] = hb[k - 1];
    hb[0] = t_polarisation_pair{a0[t0.ta], a1[t1.ta]};
    t_polarisation_pair from_bridge =
        w[0] * hb[0] + ((w[1] * hb[1] + w[2] * hb[2]) + (w[3] * hb[3] + w[4] * hb[4]));
    // The electric string disperses at the junction, with a separate filter state in each bank;
    // the acoustic one does it once at the bridge.
    if (electric)
        from_bridge = run_allpass(bank.dispersion, from_bridge);
    const t_polarisation_pair to_bridge =
        s.rho * from_bridge + s.tau * t_polarisation_pair{b0[t0.jb], b1[t1.jb]};
    b0[t0.jb] = to_bridge[0];
    b1[t1.jb] = to_bridge[1];
}

// The block for one kind of string, so that the per-sample loop carries no test of the kind.
template <bool electric> void process_kind(t_guitar_string* self, int frames)
{
    t_module* record = &self->header;
    const float* in[8] = {};
    const int inputs = electric ? 8 : 7;
    // The input ids must follow one another in this order. A missing buffer ends the call before
    // the string's state or the outputs are touched.
    for (int i = 0; i < inputs; ++i)
        if ((in[i] = module_get_input_buffer(record, guitar_string_in_palm_mute + i)) == nullptr)
            return;
    float* out1 = module_get_output_buffer(record, guitar_string_out_signal);
    float* out2 = module_get_output_buffer(record, guitar_string_out_second);
    if (out1 == nullptr || out2 == nullptr)
        return;
    const float nut_gain = -self->p.nut_amplitude.value();
    const float to_waves = 1.0f / (2.0f * self->z0);
    // Only a parameter starts these ramps, never the block itself; the electric string's outlet gains stand.
    const bool gains_moving =
        self->balance_gain[0].stepsLeft > 0 || self->balance_gain[1].stepsLeft > 0 ||
        (!electric && (self->outlet_gain[0].stepsLeft > 0 || self->outlet_gain[1].stepsLeft > 0));
    const int type = std::min(std::max(static_cast<int>(self->p.plectrum_type.value()), 0), 3);
    const float pitch_step = electric ? 0.041666668f : 0.07692308f;
    // Takes up gain and offset changes made between blocks. Within a block both write positions
    // move in step, so this changes nothing if the offset is the same.
    if (self->palm_mute_active)
    {
        self->palm_gain = self->p.pm_amplitude.value();
        for (int p = 0; p < 2; ++p)
            self->palm_write[p] = wrap(self->taps[p].bridge_write + self->palm_delay.offset);
    }
    t_scatter active = scatter_of(self->z);
    t_scatter incoming = scatter_of(self->z_incoming);
    for (int i = 0; i < frames; ++i)
    {
        const float x1 = in[0][i];
        const float x2 = in[1][i];
        const float x3 = in[2][i];
        const float x4 = in[3][i];
        const float x5 = in[4][i];
        const float x6 = in[5][i];
        const float x7 = in[6][i];

        // Measured from the last accepted pitch, not from the previous sample, so a slow glide
        // still triggers once it has moved far enough.
        self->pitch_changed = std::fabs(x5 - self->last_pitch) > pitch_step;
        if ((x2 > level && self->muted) || (x2 < level && !self->muted))
            self->press_pending = true;
        // The amplitude is loaded only while no pulse is running, so a hammer in progress is not
        // restarted.
        if (x4 > level && !self->hammer_active)
        {
            const float e7 = std::isfinite(x7) ? std::min(std::max(x7, -4.0f), 4.0f) - 0.5f : 0.0f;
            self->hammer.s0 = self->eff.ham_amplitude * string_pow2(e7 * self->eff.ham_amplitude_mod);
            self->hammer_active = true;
        }
        bend(self, x6);
        if (electric)
            electric_palm_mute(self, x1, in[7][i]);
        else
            acoustic_palm_mute(self, x1);

        // The acoustic string tests its pluck edge in double precision.
        const bool edge = !self->right_hand_level && (electric ? x3 > level : static_cast<double>(x3) > 0.1);
        // An input of exactly 0.1f counts as an edge on the acoustic string, since as a double it
        // is slightly above 0.1, but not on the electric one.
        if (edge)
            guitar_string_redesign_at_pluck(self);
        // Must come before pluck_timing: a pitch change arriving with a pluck then starts its move
        // first and is shortened to the pluck's 5 ms. In the other order the pending pluck would
        // hold it back.
        if (self->pitch_changed || self->press_pending)
            left_hand_events(self, x2, x5);
        pluck_timing(self, x3, x7, type, edge);
        if (self->junction_state != 0)
            update_junction(self, active, incoming);
        advance_taps(self);

        const float x1b = bridge_input(self, 0);
        const float x2b = bridge_input(self, 1);
        float body_out = 0.0f;
        float dispersed2 = 0.0f;
        t_polarisation_pair into_loop = {x1b, x2b};
        if (!electric)
        {
            const t_polarisation_pair dispersed = run_allpass(self->bridge_dispersion, into_loop);
            // The body's two sections run in series on the first polarisation only; the second
            // passes on with dispersion alone.
            const float first = static_cast<float>(run_body(self->body[0], dispersed[0]));
            body_out = static_cast<float>(run_body(self->body[1], first));
            dispersed2 = dispersed[1];
            into_loop = t_polarisation_pair{body_out, dispersed2};
        }
        const t_polarisation_pair y = run_loop(self->loop[self->loop_set], self->loop_state, into_loop);
        const float y1 = y[0];
        const float y2 = y[1];
        // Mixes the polarisations at the bridge. With sin 0 and cos 1, u is y1 and v is -y2, so
        // the rails receive -y1 and -y2: both waves come back inverted and uncoupled.
        const float u = self->coupling_sin * y2 + self->coupling_cos * y1;
        const float v = self->coupling_sin * y1 - self->coupling_cos * y2;
        rail(self, 0, 0)[self->taps[0].bridge_write] = -u;
        rail(self, 1, 0)[self->taps[1].bridge_write] = v;
        if (self->palm_mute_active)
            palm_mute_reflection(self, u, v);

        const float g1 = self->balance_gain[0].current;
        const float g2 = self->balance_gain[1].current;
        float o = 0.0f;
        if (!electric)
        {
            // The arriving wave minus the one sent back (-u and v on the rails), scaled by z0. The
            // gains after it depend on the plectrum: type 0 is filtered and raised by 70, types 1
            // and 2 by 4, and type 3 stays as it is.
            o = self->z0 * (g1 * (u + body_out) + g2 * (dispersed2 - v));
            if (type == 0)
                o = one_pole_run(self->output_lowpass, self->output_state, o) * 70.0f;
            else if (type != 3)
                o *= 4.0f;
        }

        // Kept from before the step, so that the sample in which the pulse dies out is still
        // injected as a hammer sample.
        const bool hammering = self->hammer_active;
        float pulse = floor_injection;
        if (hammering)
        {
            pulse = hammer_step(self->hammer);
            if (std::fabs(static_cast<double>(pulse)) < 1e-6)
                self->hammer_active = false;
        }
        plectrum<electric>(self, type, pulse, hammering, to_waves);

        t_junction_bank& bank = self->banks[self->active_bank];
        t_junction_bank& other = self->banks[1 - self->active_bank];
        scatter<electric>(self, bank, self->taps[0].junction, self->taps[1].junction, active);
        if (self->junction_state == 1)
            scatter<electric>(self, other, self->incoming_taps[0], self->incoming_taps[1], incoming);
        // The nut's low-pass, both polarisations side by side.
        const t_one_pole& nut = self->nut_filter;
        // Reads the bridge-to-nut rails and writes the other pair. nut_gain is negative, so the
        // nut returns the wave inverted.
        const t_polarisation_pair at_nut = {rail(self, 0, 0)[self->taps[0].nut_read],
                                            rail(self, 1, 0)[self->taps[1].nut_read]};
        const t_polarisation_pair nut_w = at_nut - nut.a1 * self->nut_state;
        const t_polarisation_pair from_nut = (nut.b0 * nut_w + nut.b1 * self->nut_state) * nut_gain;
        self->nut_state = nut_w;
        rail(self, 0, 1)[self->taps[0].nut_write] = from_nut[0];
        rail(self, 1, 1)[self->taps[1].nut_write] = from_nut[1];

        if (electric)
        {
            // The first output carries the waves leaving the bridge, the second those arriving
            // there before the loop filter.
            out1[i] = g1 * -u + g2 * v;
            out2[i] = g1 * x1b + g2 * x2b;
        }
        else
        {
            out1[i] = o * self->outlet_gain[0].current;
            out2[i] = o * self->outlet_gain[1].current;
        }
        if (gains_moving)
        {
            if (!electric)
            {
                self->outlet_gain[0].tick();
                self->outlet_gain[1].tick();
            }
            self->balance_gain[0].tick();
            self->balance_gain[1].tick();
        }
    }
}
} // namespace

void guitar_string_process(t_module* record, int frames)
{
    t_guitar_string* self = record_state<t_guitar_string>(record);
    if (self->kind == electric_string)
        process_kind<true>(self, frames);
    else
        process_kind<false>(self, frames);
}
