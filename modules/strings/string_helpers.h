// The pieces every waveguide string of this family is built from: fractional taps (five-point Lagrange
// weights and the scattering junction's placement on a pair of rails), the one-pole and second-order
// low-passes of nut, plectrum, palm mute and hammer, the exponential junction ramps, the output gain
// ramps, the plectrum's contact force, and the offsets that shift a parameter along its MIDI positions.
#pragma once

#include "modular/dsp/fast_exp2.h"

class Parameter;

// Rails hold 2048 samples; every index is taken modulo their size.
constexpr int string_rail_size = 2048;
constexpr int string_rail_mask = string_rail_size - 1;

// Weights of the five samples around position e (0..4) of a history, sample k weighted by w[k].
void lagrange5_weights(float e, float w[5]);

// Where a stopping finger sits on one polarisation's pair of rails: the junction index on the
// bridge-to-nut rail (a) and on the nut-to-bridge rail (b), and the taps that feed each side's history.
struct t_junction_taps
{
    int ja;
    int jb;
    int ta;
    int tb;
};

// Places the junction half_length samples from the bridge (write index on rail a, read index on rail b) and
// gives the interpolation weights of its fractional part.
void place_junction(float half_length, int bridge_write, int bridge_read, t_junction_taps& taps, float w[5]);

// One-pole low-pass, run as w[n] = x[n] - a1 w[n-1], y[n] = b0 w[n] + b1 w[n-1].
struct t_one_pole
{
    float b0;
    float b1;
    float a1;
};

// From x = pi * corner / rate (single precision), the tangent taken as sin/cos.
t_one_pole one_pole_from_angle(float x);
// From a corner in Hz, held below 0.4 of the rate.
t_one_pole design_one_pole(float corner, float rate);

inline float one_pole_run(const t_one_pole& f, float& state, float x)
{
    const float w = x - f.a1 * state;
    const float y = f.b0 * w + f.b1 * state;
    state = w;
    return y;
}

// The palm mute's fractional delay that cancels its low-pass's phase at the string's pitch: the whole
// offset (usually negative) and three-point weights.
struct t_palm_delay
{
    int offset;
    float c[3];
};
t_palm_delay palm_mute_delay(const t_one_pole& f, float f0, float rate);

// Second-order low-pass of quality 0.5 whose decaying state is the hammer pulse.
struct t_hammer_filter
{
    float b0;
    float b1;
    float b2;
    float a1;
    float a2;
    float s0;
    float s1;
    float s2;
};
// Designs at `corner` Hz (held below 0.4 of the rate) and clears the state.
void design_hammer(t_hammer_filter& f, float corner, float rate);
// The pulse's next sample; the state decays on.
inline float hammer_step(t_hammer_filter& f)
{
    const float p = f.b0 * f.s0 + f.b1 * f.s1 + f.b2 * f.s2;
    const float s0 = -f.a1 * f.s0 - f.a2 * f.s1;
    f.s2 = f.s1;
    f.s1 = f.s0;
    f.s0 = s0;
    return p;
}

// The exponential approach of a junction impedance over a time T: k = 7 pi/(T rate) and k - 1.
struct t_ramp_coefficients
{
    float k;
    float k1;
};
t_ramp_coefficients ramp_coefficients(float seconds, float rate);

// Transmission and reflection of a junction of impedance z between two string halves.
inline float junction_transmission(float z)
{
    return 2.0f / (z + 2.0f);
}
inline float junction_reflection(float z)
{
    return -z / (z + 2.0f);
}

// The plectrum in contact with the string, from its start to its release.
struct t_plectrum_contact
{
    float y;
    float rate;
    float c1;
    float c2;
    float k1;
    float v;
    float k2;
    float w;
};

// Contact models 1 to 3 (type 0 is a plain impulse and has no force law): the force for free displacement
// x and string velocity vs. Model 3 solves its law by Newton steps; one that does not settle within
// `max_updates` steps of `tolerance` gives no force, and so does a flat or non-finite step.
float plectrum_force(const t_plectrum_contact& c, int type, float x, float vs, int max_updates,
                     float tolerance);

// What parameter p is worth `offset` MIDI positions further along (held within 0..127); p keeps its
// position.
float effective_value(Parameter& p, float offset);
// Folds one offset into the parameters it shifts: each takes its effective value, then the offset becomes 0.
void fold_offset(Parameter* const* targets, int count, Parameter& offset);

// 2^x for pitch ratios and velocity depths, exact at whole octaves.
inline float string_pow2(float x)
{
    return fast_exp2(x);
}
