/*
 * Builds modal models of strings, bars and surfaces: a matrix whose columns are mode shapes
 * sampled at the points, a frequency for each mode, and the mass, damping and stiffness matrices
 * that follow from them. Each maker first gets a record from new_model, then fills shapes and
 * frequencies, and then hands both to complete_model, which derives the rest; surfaces sort their
 * modes in between. The finished model owns its arrays and is released with free_modal_model. A
 * separate table of point numbers, looked up by position along the object, can be read and
 * rewritten afterwards.
 */
#include "modular/dsp/modal_model.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <utility>

#include "modular/dsp/matrix.h"
#include "modular/dsp/numbers.h"

namespace
{
// Plate and membrane modes at or above 2 pi 100 kHz keep their places behind the sorted ones.
constexpr double highest_sorted_omega = 628318.5307179586;

size_t at(int i, int j, int n)
{
    return static_cast<size_t>(i) * static_cast<size_t>(n) + static_cast<size_t>(j);
}

void* zeroed_or_exit(size_t count, size_t size)
{
    // A count of 0 still asks for one element, since calloc may answer null for an empty request
    // and that would be taken for a failure.
    void* block = std::calloc(count > 0 ? count : 1, size);
    if (block == nullptr)
        std::exit(-1);
    return block;
}

// The record, its geometry and its point numbers; none when one of them cannot be had.
t_modal_model* new_model(int n, int geometry_count)
{
    // The zeroed record matters: the matrices that complete_model adds later are null until then.
    t_modal_model* model = static_cast<t_modal_model*>(std::calloc(1, sizeof(t_modal_model)));
    float* geometry = static_cast<float*>(std::calloc(static_cast<size_t>(geometry_count), sizeof(float)));
    int32_t* index = static_cast<int32_t*>(std::calloc(static_cast<size_t>(n), sizeof(int32_t)));
    if (model == nullptr || geometry == nullptr || index == nullptr)
    {
        // Freeing null does nothing, so this releases whichever of the three were obtained.
        std::free(model);
        std::free(geometry);
        std::free(index);
        return nullptr;
    }
    model->point_count = n;
    model->geometry = geometry;
    model->point_index = index;
    // Each slot starts out holding its own number; modal_set_point_at can replace it later.
    for (int k = 0; k < n; ++k)
        index[k] = k;
    // Unlike the three requests above, these two end the process when memory runs out, so their
    // results need no test.
    model->shape_matrix = alloc_matrix(n);
    model->mode_omega = alloc_vector(n);
    return model;
}

// X^-T A X^-1, with X^-1 given.
double* to_points(const double* modal, const double* inverse, int n)
{
    double* inverse_t = matrix_transpose(inverse, n);
    // The transform turns a matrix acting on mode amplitudes into one acting on point
    // displacements: with u = X q, q is X^-1 u. The caller owns the result, and the two
    // intermediates are released here.
    double* right = matrix_product(modal, inverse, n);
    double* result = matrix_product(inverse_t, right, n);
    std::free(inverse_t);
    std::free(right);
    return result;
}

// The shape inverse, the mass, damping and stiffness matrices from the shapes and frequencies. The string
// gives its point mass directly; the others get theirs through the shapes.
void complete_model(t_modal_model* model, float point_mass, float decay, bool mass_on_points,
                    bool round_omega_squared)
{
    const int n = model->point_count;
    const double* x = model->shape_matrix;
    // X itself is not symmetric, so it cannot go to the Cholesky-based inverse directly. G = X X^T
    // is symmetric, and G^-1 X equals X^-T, which transposed in place is X^-1. This needs linearly
    // independent shape columns; otherwise G is not positive definite. Just the lower triangle of
    // G is filled, which is the part matrix_inverse reads.
    double* g = matrix_lower_product(x, x, n);
    double* h = matrix_inverse(g, n);
    double* inverse = matrix_product(h, x, n);
    matrix_transpose_in_place(inverse, n);
    model->shape_inverse = inverse;
    std::free(g);
    std::free(h);

    double* mass = alloc_matrix(n);
    if (mass_on_points)
    {
        // The off-diagonal elements stay at the 0 they were allocated with, so each point carries
        // its mass alone.
        for (int k = 0; k < n; ++k)
            mass[at(k, k, n)] = point_mass;
    }
    else
    {
        // Forms X^-T (m X^-1), which makes X^T M X equal to m times the identity: each mode then
        // has the modal mass m, whatever the scale of its shape.
        for (size_t k = 0; k < static_cast<size_t>(n) * static_cast<size_t>(n); ++k)
            mass[k] = point_mass * inverse[k];
        double* inverse_t = matrix_transpose(inverse, n);
        double* product = matrix_product(inverse_t, mass, n);
        std::free(inverse_t);
        std::free(mass);
        mass = product;
    }
    model->mass_matrix = mass;

    double* x_t = matrix_transpose(x, n);
    double* mass_x = matrix_product(mass, x, n);
    // The diagonal of d holds the modal masses. For the string this is the point mass times (n +
    // 1) / 2, the squared length of a sine column.
    double* d = matrix_product(x_t, mass_x, n);
    std::free(x_t);
    std::free(mass_x);

    double* modal_damping = alloc_matrix(n);
    // Damping is proportional to modal mass, so each mode gets the same damping-to-mass ratio, 2 x
    // decay. This step must come before the loop below, which turns the masses in d into
    // stiffnesses.
    for (int k = 0; k < n; ++k)
        modal_damping[at(k, k, n)] = 2.0 * static_cast<double>(decay) * d[at(k, k, n)];
    model->damping_matrix = to_points(modal_damping, inverse, n);
    std::free(modal_damping);

    for (int k = 0; k < n; ++k)
    {
        // For a mode, stiffness is mass times omega squared, so scaling the diagonal in place is
        // enough. An omega of 3 on a modal mass of 2 leaves 18 there.
        double omega_squared = model->mode_omega[k] * model->mode_omega[k];
        if (round_omega_squared)
            omega_squared = static_cast<float>(omega_squared);
        d[at(k, k, n)] *= omega_squared;
    }
    model->stiffness_matrix = to_points(d, inverse, n);
    std::free(d);
}

double wave_speed(float stiffness, float density)
{
    // The division is done in float and the root in double. The quotient 100 / 0.01 gives a result
    // of about 100. Bars multiply this by beta squared, the string by beta itself.
    const float ratio = stiffness / density;
    return std::sqrt(static_cast<double>(ratio));
}

// Free-free bar: the first three roots of cos(B) cosh(B) = 1, then their asymptote.
double bar_beta(int i, float length)
{
    const float inverse = 1.0f / length;
    switch (i)
    {
    case 0:
        return 4.73f * inverse;
    case 1:
        return 7.853f * inverse;
    case 2:
        return 10.996f * inverse;
    default:
        // Mode 3 gives 4.5 pi, about 14.137, divided by the length. The asymptote is poorest for
        // the lowest modes, which is why they have their own constants: for mode 0 it would give
        // 4.712 instead of 4.73.
        return (i + 1.5) * dsp::pi / static_cast<double>(length);
    }
}

// The tuned bar's series: its overtones lie near 4, 10 and 20 times the fundamental.
double tuned_beta(int i, float length)
{
    // Frequency goes with the square of beta, so the table holds roots of the wanted ratios:
    // (9.413 / 4.73)^2 is about 3.96 and (15.45 / 4.73)^2 about 10.7.
    static const float roots[] = {4.73f, 9.413f, 15.45f, 20.71f, 24.58f};
    if (i < 5)
        return roots[i] * (1.0f / length);
    return (i + 1.5) * 1.4142 * dsp::pi / static_cast<double>(length);
}

// 0.5 (cosh bx + cos bx - sigma (sinh bx + sin bx)) with sigma = (cosh B - cos B)/(sinh B - sin B). The
// hyperbolic terms are grouped as e^(bx)(1 - sigma) + e^(-bx)(1 + sigma), 1 - sigma taken from its own
// closed form, so that the shapes of high modes do not drown in the cancellation of two huge terms.
double bar_shape(double beta, double length, double x)
{
    // The product b does not depend on the bar's length, as beta was divided by it; the length
    // just scales x. At x = 0 the hyperbolic part is 1 and the cosine is 1, so each shape starts
    // at 1 on the free end.
    const double b = beta * length;
    const double eb = std::exp(b);
    const double emb = std::exp(-b);
    const double sinh_b = 0.5 * (eb - emb);
    const double cosh_b = 0.5 * (eb + emb);
    const double denominator = sinh_b - std::sin(b);
    const double sigma = (cosh_b - std::cos(b)) / denominator;
    const double one_minus_sigma = (std::cos(b) - std::sin(b) - emb) / denominator;
    const double bx = beta * x;
    const double hyperbolic = 0.5 * (std::exp(bx) * one_minus_sigma + std::exp(-bx) * (1.0 + sigma));
    return 0.5 * (hyperbolic + std::cos(bx) - sigma * std::sin(bx));
}

void fill_bar(t_modal_model* model, float length, float stiffness, float density, bool tuned)
{
    const int n = model->point_count;
    double* x = model->shape_matrix;
    const double speed = wave_speed(stiffness, density);
    // A single point has no spacing: the general path would divide by n - 1 = 0.
    if (n == 1)
    {
        x[0] = 1.0;
        const double beta = tuned ? tuned_beta(0, length) : bar_beta(0, length);
        model->mode_omega[0] = beta * beta * speed;
        return;
    }
    const float spacing = (1.0f / static_cast<float>(n - 1)) * length;
    // Half the bar is computed, including the middle point when n is odd: 5 points evaluate 0, 1
    // and 2, and 4 points evaluate 0 and 1.
    const int evaluated = n % 2 != 0 ? n / 2 + 1 : n / 2;
    for (int i = 0; i < n; ++i)
    {
        // The shapes come from the plain bar even when the bar is tuned; tuning changes the
        // frequencies alone.
        const double beta = bar_beta(i, length);
        for (int k = 0; k < evaluated; ++k)
        {
            const float position = static_cast<float>(k) * spacing;
            x[at(k, i, n)] = bar_shape(beta, length, position);
        }
        // Even modes are symmetric about the middle and odd ones antisymmetric. The mirrored
        // points read rows filled by the loop above, so with 5 points row 3 copies row 1 and row 4
        // copies row 0, negated for odd modes.
        const double mirror = i % 2 == 0 ? 1.0 : -1.0;
        for (int k = evaluated; k < n; ++k)
            x[at(k, i, n)] = mirror * x[at(n - 1 - k, i, n)];
        const double frequency_beta = tuned ? tuned_beta(i, length) : beta;
        model->mode_omega[i] = frequency_beta * frequency_beta * speed;
    }
}

// A one-dimensional object's model of `count` points, its geometry filled in; none for a count out of range.
t_modal_model* new_line_model(int count, float length, float stiffness, float density)
{
    if (count < 1 || count > modal_model_max_points)
        return nullptr;
    t_modal_model* model = new_model(count, 3);
    if (model == nullptr)
        return nullptr;
    // Slot 0 must hold the length, because point_slot divides positions by it.
    model->geometry[0] = length;
    model->geometry[1] = stiffness;
    model->geometry[2] = density;
    return model;
}

t_modal_model* make_bar(int count, float length, float stiffness, float density, float decay, bool tuned)
{
    t_modal_model* model = new_line_model(count, length, stiffness, density);
    if (model == nullptr)
        return nullptr;
    fill_bar(model, length, stiffness, density, tuned);
    complete_model(model, density, decay, false, false);
    return model;
}

// Ascending omega below the bound, each exchange carrying its column of shapes along.
void sort_modes(t_modal_model* model)
{
    const int n = model->point_count;
    double* omega = model->mode_omega;
    double* x = model->shape_matrix;
    for (int position = 0; position < n; ++position)
    {
        // A selection sort: -1 means that no remaining mode lies below the bound. The strict
        // comparison lets the earlier of two equal frequencies go first, as happens with modes (1,
        // 2) and (2, 1) of a square surface.
        int smallest = -1;
        for (int k = position; k < n; ++k)
            if (omega[k] < highest_sorted_omega && (smallest < 0 || omega[k] < omega[smallest]))
                smallest = k;
        // Covers both a mode already in place and the -1 of no candidate, which must not reach the
        // swaps as an index.
        if (smallest <= position)
            continue;
        std::swap(omega[position], omega[smallest]);
        for (int row = 0; row < n; ++row)
            std::swap(x[at(row, position, n)], x[at(row, smallest, n)]);
    }
}

t_modal_model* make_surface(int count, float size_x, float size_y, float stiffness, float density,
                            float decay, bool membrane)
{
    if (count < 1)
        return nullptr;
    // The grid is square, so the count is rounded to the nearest square and the model may have
    // fewer or more points than asked: 10 gives side 3 and 9 points, 13 gives side 4 and 16
    // points. The upper limit is therefore tested on the rounded size.
    const int side = static_cast<int>(std::sqrt(static_cast<double>(count)) + 0.5);
    if (side < 1 || side * side > modal_model_max_points)
        return nullptr;
    const int n = side * side;
    t_modal_model* model = new_model(n, 4);
    if (model == nullptr)
        return nullptr;
    model->geometry[0] = size_x;
    model->geometry[1] = size_y;
    model->geometry[2] = stiffness;
    model->geometry[3] = density;
    const float ratio = stiffness / density;
    const double speed = std::sqrt(static_cast<double>(ratio));
    double* x = model->shape_matrix;
    for (int a = 1; a <= side; ++a)
        for (int b = 1; b <= side; ++b)
        {
            // With side 2, the pair a = 2, b = 1 is mode 2. Points use the same row-by-row
            // numbering, p for the row and q within it.
            const int mode = (a - 1) * side + (b - 1);
            const double kx = dsp::pi * a / static_cast<double>(size_x);
            const double ky = dsp::pi * b / static_cast<double>(size_y);
            const double wave_number = kx * kx + ky * ky;
            // The variable wave_number already holds a sum of squares. A membrane's frequency
            // grows with its root and a plate's with the value itself, so doubling both kx and ky
            // doubles the first and quadruples the second.
            model->mode_omega[mode] =
                membrane ? std::sqrt(static_cast<double>(ratio) * wave_number) : wave_number * speed;
            // Dividing by side + 1 keeps the points inside the edges. On an edge each shape is 0,
            // and such a row of zeros would make the shape matrix singular.
            for (int p = 1; p <= side; ++p)
                for (int q = 1; q <= side; ++q)
                    x[at((p - 1) * side + (q - 1), mode, n)] =
                        std::sin(dsp::pi * a * p / (side + 1)) * std::sin(dsp::pi * b * q / (side + 1));
        }
    // Must precede complete_model, which pairs column k with omega k when it builds the stiffness.
    sort_modes(model);
    complete_model(model, density, decay, false, false);
    return model;
}

size_t point_slot(const t_modal_model* model, double position)
{
    // Maps a position to one of point_count equal stretches: length 2 with 8 points puts position
    // 0.5 at 0.5 / 2 x 8 = slot 2.
    const double share = position / static_cast<double>(model->geometry[0]) * model->point_count;
    // Written as a negation so that a NaN, as well as a negative share, goes to slot 0 before the
    // cast, which is undefined for either.
    if (!(share >= 0.0))
        return 0;
    // A position at the far end gives a share equal to point_count, one past the last slot, so it
    // is held at the last one.
    if (share >= model->point_count - 1)
        return static_cast<size_t>(model->point_count - 1);
    return static_cast<size_t>(share);
}
} // namespace

double* alloc_vector(int n)
{
    return static_cast<double*>(zeroed_or_exit(n > 0 ? static_cast<size_t>(n) : 0, sizeof(double)));
}

float* alloc_float_vector(int n)
{
    return static_cast<float*>(zeroed_or_exit(n > 0 ? static_cast<size_t>(n) : 0, sizeof(float)));
}

void matrix_transpose_in_place(double* a, int n)
{
    // Visits just the pairs below the diagonal; covering the whole square would swap each pair
    // twice and undo the transpose.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j)
            std::swap(a[at(i, j, n)], a[at(j, i, n)]);
}

t_modal_model* make_beam_modal_model(int count, float length, float stiffness, float density, float decay)
{
    return make_bar(count, length, stiffness, density, decay, false);
}

t_modal_model* make_marimba_modal_model(int count, float length, float stiffness, float density, float decay)
{
    return make_bar(count, length, stiffness, density, decay, true);
}

t_modal_model* make_string_modal_model(int count, float length, float stiffness, float density, float decay,
                                       float inharmonicity)
{
    t_modal_model* model = new_line_model(count, length, stiffness, density);
    if (model == nullptr)
        return nullptr;
    const int n = count;
    const float speed = static_cast<float>(wave_speed(stiffness, density));
    const float g_squared = inharmonicity * inharmonicity;
    for (int i = 0; i < n; ++i)
    {
        // The points lie strictly between the fixed ends: three points sit at 1/4, 1/2 and 3/4 of
        // the length. Sampled this way the columns are orthogonal, so equal point masses keep the
        // modes uncoupled.
        for (int k = 0; k < n; ++k)
            model->shape_matrix[at(k, i, n)] =
                static_cast<float>(std::sin((k + 1) * (i + 1) * dsp::pi / (n + 1)));
        // The stretch factor uses i, not i + 1, so the fundamental stays unshifted. With an
        // inharmonicity of 0.1 the third mode is raised by 1 + 2 x 2 x 0.01 = 1.04.
        model->mode_omega[i] = (i + 1) * (dsp::pi / static_cast<double>(length)) *
                               static_cast<double>(speed) *
                               (1.0 + static_cast<double>(i) * i * static_cast<double>(g_squared));
    }
    // The string alone puts its mass directly on the points and rounds the squared frequencies to
    // float.
    complete_model(model, density, decay, true, true);
    return model;
}

t_modal_model* make_plate_modal_model(int count, float size_x, float size_y, float stiffness, float density,
                                      float decay)
{
    return make_surface(count, size_x, size_y, stiffness, density, decay, false);
}

t_modal_model* make_membrane_modal_model(int count, float size_x, float size_y, float stiffness,
                                         float density, float decay)
{
    return make_surface(count, size_x, size_y, stiffness, density, decay, true);
}

void free_modal_model(t_modal_model* model)
{
    if (model == nullptr)
        return;
    // The members go first, since their pointers are read from the record itself.
    std::free(model->mass_matrix);
    std::free(model->damping_matrix);
    std::free(model->stiffness_matrix);
    std::free(model->shape_matrix);
    std::free(model->shape_inverse);
    std::free(model->mode_omega);
    std::free(model->point_index);
    std::free(model->geometry);
    std::free(model);
}

int32_t modal_point_at(const t_modal_model* model, double position)
{
    return model->point_index[point_slot(model, position)];
}

int modal_set_point_at(t_modal_model* model, double position, int32_t value)
{
    // Uses the same slot rule as modal_point_at, so a value stored here is answered for each
    // position in that stretch. The value is stored unchecked, and the result is 0 in each case.
    model->point_index[point_slot(model, position)] = value;
    return 0;
}

bool one_mode_string(float length, float& omega, float& damping)
{
    // With one point the shape is sin(pi / 2) = 1, so the matrices are single numbers. If no model
    // can be had, omega and damping keep their old values.
    t_modal_model* model = make_string_modal_model(1, length, 100.0f, 0.01f, 10.0f, 0.0f);
    if (model == nullptr)
        return false;
    // The modal mass, stiffness and damping are taken out before the model that holds them is
    // released.
    const double x = model->shape_matrix[0];
    const double m = x * model->mass_matrix[0] * x;
    const double k = x * model->stiffness_matrix[0] * x;
    const double c = x * model->damping_matrix[0] * x;
    free_modal_model(model);
    // For length 1 this gives about 100 pi = 314.16. Damping does not depend on length: m is 0.01
    // and c is 2 x 10 x 0.01 = 0.2, so it comes to 2 x 0.2 / 0.01 = 40.
    omega = static_cast<float>(std::sqrt(k / m));
    damping = static_cast<float>(2.0 * c / m);
    return true;
}
