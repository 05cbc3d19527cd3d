// The objects of the modal resonators as mode sets: how many modes an object uses, the frequency of each
// mode as a ratio to the lowest, and each mode's shape sampled on a grid of points, from which a resonator
// reads how strongly a mode is struck at the strike point and heard at a listening point. Two forms: the
// vn_ resonators keep single-precision sets whose membrane and plate take the module's aspect ratio; the
// coupled resonator keeps double-precision sets with a fixed aspect ratio and has the circular membrane.
// Also the Bessel functions the circular membrane needs.
#pragma once

// Per-mode arrays of the resonators.
constexpr int object_mode_capacity = 81;
// Most modes of a vn_ set (quality 3) and of a qel set.
constexpr int vn_most_modes = 70;
constexpr int qel_most_modes = 71;
// Candidate ratios of the membrane and plate: with the aspect ratio held in 1..20 and at most 71 modes the
// enumeration never passes (sqrt(20 * 71) + 1) * (sqrt(71) + 1) < 162.
constexpr int object_ratio_capacity = 162;
// vn_ shapes: 70 modes of an 11 x 11 grid. qel shapes: 71 modes of a 15 x 15 grid (15975) with room.
constexpr int vn_shape_capacity = 13122;
constexpr int qel_shape_capacity = 19683;
// The aspect ratio of the vn_ membrane and plate is held here, whatever a patch text brought.
constexpr float object_least_aspect = 1.0f;
constexpr float object_most_aspect = 20.0f;
// The fixed aspect ratio of the qel membrane and plate.
constexpr double qel_aspect = 1.3;

enum t_object_kind : int
{
    object_string,
    object_beam,
    object_marimba,
    object_circular_membrane,
    object_membrane,
    object_plate,
    object_custom,
};

template <class T, int RatioRoom, int ShapeRoom> struct t_mode_set
{
    int mode_count = 0;
    // Samples per mode (per side for the two-dimensional objects).
    int point_count = 0;
    unsigned char two_dimensional = 0;
    T ratios[RatioRoom] = {};
    // Mode-major; a two-dimensional block holds K x K samples with the x index as row.
    T shapes[ShapeRoom] = {};
};

using t_vn_mode_set = t_mode_set<float, object_ratio_capacity, vn_shape_capacity>;
using t_qel_mode_set = t_mode_set<double, object_ratio_capacity, qel_shape_capacity>;

// Mode counts: vn_ quality 0..3 gives 4, 16, 30, 70, anything else 30. qel quality 0..3 gives 4, 17, 31, 71,
// anything else 31; for the custom codes 58 and 258 quality 1..3 gives 2..4 partials, anything else 1.
int vn_mode_count(int quality);
int qel_mode_count(int quality, int code);

// Builders; `n` is held within the set's room. The custom builders take the four partial ratios; the vn_
// form sorts them ascending and always uses four, the qel form keeps their order and uses n of them.
void vn_build_modes(t_vn_mode_set& set, t_object_kind kind, int n, float aspect, const float* partials);
void qel_build_modes(t_qel_mode_set& set, t_object_kind kind, int n, const double* partials);

// The interpolated shape of mode i (from 0) at (x, y), 0 <= x, y < 1; y is read only for two-dimensional
// sets. Points outside are held to the grid.
template <class Set> double mode_shape_at(const Set& set, int i, float x, float y);

// Single-precision Bessel functions of the first kind and the k-th positive zero (k from 1) of J_m: from a
// table of 20 orders x 20 zeros filled once when the program loads, otherwise McMahon's first term.
float bessel_j0(float x);
float bessel_j1(float x);
float bessel_j(int m, float x);
float bessel_j_derivative(int m, float x);
float bessel_zero(int m, int k);
