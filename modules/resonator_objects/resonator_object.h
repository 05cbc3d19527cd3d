// One object of the coupled resonator: a bank of two-pole modes built from a qel mode set, or, for the tube
// codes, two 2048-sample delay lines with a fractional read, a one-pole low-pass and a reflection. Object A
// takes a per-sample frequency modulation and carries the strike amplitudes in its drive; object B carries
// them in its output and is divided by the impedance ratio. The modes run in groups of the compiler's
// vector type; padding lanes have zero drive and coefficients so they stay silent.
#pragma once

#include "modules/resonator_objects/object_shapes.h"

// Two doubles: the widest group every x86-64 machine holds in one register.
constexpr int object_lanes = 2;
constexpr int object_mode_room = (object_mode_capacity + object_lanes - 1) / object_lanes * object_lanes;
constexpr int tube_length = 2048;

typedef double t_object_group __attribute__((vector_size(object_lanes * sizeof(double))));

struct t_object_modes
{
    // Feedback, modulation and bound (A), output coefficients and drive weights.
    double a1[object_mode_room];
    double a2[object_mode_room];
    double m[object_mode_room];
    double b[object_mode_room];
    double c1[object_mode_room];
    double c1m[object_mode_room];
    double lim[object_mode_room];
    double c2[object_mode_room];
    double c0[object_mode_room];
    // Object A: s_k for active modes; both objects: 1 for active modes. 0 in padding lanes.
    double drive_s[object_mode_room];
    double drive_on[object_mode_room];
    double x1[object_mode_room];
    double x2[object_mode_room];
};

struct t_object_tube
{
    double line1[tube_length];
    double line2[tube_length];
    int w;
    int r;
    double t[5];
    double L[6];
    double g, h, pole;
    double z;
    float q;
};

// Per-mode decay and impedance shaping powers with the inputs they were taken from: while only the
// pitch glides they stay valid, so a recompute skips both powers.
struct t_mode_power_cache
{
    double g[object_mode_capacity];
    double g_ratio[object_mode_capacity];
    double gi[object_mode_capacity];
    double gi_ratio[object_mode_capacity];
    bool g_valid[object_mode_capacity];
    bool gi_valid[object_mode_capacity];
    float g_key_factor;
    double g_key_tone;
    double gi_key_imp_freq;
};

struct t_resonator_object
{
    bool is_a;
    int code;
    int quality;
    t_qel_mode_set set;
    double amplitude[object_mode_capacity];
    double amplitude_ratio[object_mode_capacity];
    // Radians per sample of ratio 1, and its value before the last recompute.
    double v;
    int active;
    // u and bv of object A; O of object B is `u`.
    double u;
    double bv;
    double last_pitch_product;
    t_object_modes modes;
    t_mode_power_cache powers;
    t_object_tube tube;
};

bool object_code_is_tube(int code);
t_object_kind object_kind_of(int code);

// Builds the object's mode set for its code and quality (no set for a tube).
void object_build(t_resonator_object& o, const double* partials);
// Clears the states of the first `count` modes (all when negative), and for tubes the lines and taps.
void object_clear_modes(t_resonator_object& o, int count);
void object_clear_tube(t_resonator_object& o);

struct t_object_settings
{
    double decay_samples; // T
    double pitch;         // the object's pitch input value
    double frequency;
    double frequency_mod;
    double tone;
    double imp_freq;
    double impedance_ratio; // M, object B only
    bool frequency_changed;
};

void object_recompute(t_resonator_object& o, const t_object_settings& s, float rate);
// Strike amplitudes at (x, y): 0.5 |shape|, at least 1e-5 (an exact zero -1e-5), with new/old kept.
void object_update_amplitudes(t_resonator_object& o, float x, float y);

// Free response F.
double object_free_response(const t_resonator_object& o);
// Coupling free response F' of object A with the modulation sample.
double object_coupling_response(const t_resonator_object& o, double modulation);
// Advances object A by (W, a) and answers sum c1 x1 + c2 x2 + c0 e (tube: u e + F).
double object_advance_a(t_resonator_object& o, double W, double a, double modulation);
// Advances object B by w.
void object_advance_b(t_resonator_object& o, double w);
// States that decayed below any audible size become exact zeros.
void object_flush(t_resonator_object& o);
