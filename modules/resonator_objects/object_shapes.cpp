/*
 * Builds the modes of a vibrating object and reads them back. `vn_build_modes` or
 * `qel_build_modes` fills a set with frequency ratios and with each mode's shape, sampled on a
 * line or a square grid; `mode_shape_at` then interpolates a shape at a position from 0 to 1, so a
 * set must be built before it is read. Both builders choose by kind and share the string, bar and
 * rectangle code. The circular membrane takes its ratios from a table of Bessel zeros that is
 * computed once, and its shapes from the Bessel functions further down.
 */
#include "modules/resonator_objects/object_shapes.h"
#include "modular/dsp/numbers.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int zero_orders = 20;
constexpr int zero_count = 20;

// One candidate of the two-dimensional and circular enumerations.
struct t_candidate
{
    double ratio;
    int first;
    int second;
};

// Ascending, and equal ratios keep their enumeration order.
void sort_candidates(t_candidate* c, int count)
{
    for (int limit = count - 1; limit >= 1; --limit)
        for (int j = 0; j < limit; ++j)
            if (c[j].ratio > c[j + 1].ratio)
                std::swap(c[j], c[j + 1]);
}

int held_count(int n, int most)
{
    return std::min(std::max(n, 1), most);
}

// The sine shapes of a string of n modes with `points` samples, also used by the bars.
template <class Set> void sine_shapes(Set& set, int n, int points)
{
    // Mode i spans the line with i half waves, both ends at 0. Callers pass n + 2 points; with n +
    // 1 the step would be pi / n and mode n would be sampled only at its zeros. For n = 4 the step
    // is pi / 5.
    set.point_count = points;
    const double step = dsp::pi / (points - 1);
    for (int i = 1; i <= n; ++i)
        for (int k = 0; k < points; ++k)
            set.shapes[(i - 1) * points + k] = std::sin(static_cast<float>(step * (i * k)));
}

template <class Set> void string_modes(Set& set, int n)
{
    for (int i = 1; i <= n; ++i)
        set.ratios[i - 1] = static_cast<float>(i);
    sine_shapes(set, n, n + 2);
}

// Bars: lambda_i^2 / lambda_1^2, lambda_1 = 4.73 so that 22.3729 makes the first ratio exactly 1.
template <class Set> void bar_modes(Set& set, int n, const float* first, int first_count, float spread)
{
    // Beam mode 2 gives 7.853^2 / 22.3729, about 2.756. Modes past the table use (i + 0.5) * pi
    // times `spread`: beam mode 4 has lambda 14.137 and ratio 8.93.
    for (int i = 1; i <= n; ++i)
    {
        float lambda = 0.0f;
        if (i <= first_count)
            lambda = first[i - 1];
        else
            lambda = static_cast<float>(static_cast<float>((i + 0.5f) * spread) * dsp::pi);
        set.ratios[i - 1] =
            i == 1 ? 1.0f : static_cast<float>(static_cast<double>(lambda) * lambda / 22.3729);
    }
    sine_shapes(set, n, n + 2);
}

// Both lists have to begin with 4.73, as the divisor in `bar_modes` is its square.
const float beam_lambdas[] = {4.73f, 7.853f, 10.996f};
const float marimba_lambdas[] = {4.73f, 9.413f, 15.45f, 20.71f, 24.58f};

template <class Set> void custom_shapes(Set& set)
{
    set.point_count = 6;
    for (int i = 1; i <= 4; ++i)
        for (int k = 0; k < 6; ++k)
            set.shapes[(i - 1) * 6 + k] = std::sin(static_cast<float>(k * i * 0.6283185307179586));
}

template <class Set> void rectangle_modes(Set& set, int n, double c, bool plate, int grid_extra)
{
    // P exceeds sqrt(c * n) and Q exceeds sqrt(n / c), so P * Q is above n and there are enough
    // candidates unless the capacity cuts the list. For n = 4 and c = 1 both are 3, giving 9.
    const int P = static_cast<int>(std::floor(std::sqrt(static_cast<float>(c * n)))) + 1;
    const int Q = static_cast<int>(std::floor(std::sqrt(static_cast<float>(n / c)))) + 1;
    t_candidate candidates[object_ratio_capacity];
    int count = 0;
    const double norm = 1.0 + c * c;
    for (int p = 1; p <= P; ++p)
        for (int q = 1; q <= Q && count < object_ratio_capacity; ++q)
        {
            // Dividing by the value of mode (1, 1) makes its ratio 1. With c = 1, mode (1, 2) has
            // s = 5 and norm 2: 2.5 for a plate, 1.58 for a membrane.
            const double s = p * p + (q * c) * (q * c);
            candidates[count++] = {plate ? s / norm : std::sqrt(s) / std::sqrt(norm), p, q};
        }
    sort_candidates(candidates, count);
    // Ratios of all candidates are written, not just the first n, so `ratios` needs room for
    // `object_ratio_capacity` values.
    for (int j = 0; j < count; ++j)
        set.ratios[j] = static_cast<decltype(set.ratios[0] + 0)>(candidates[j].ratio);
    // K by K points for each mode: 30 modes give K = 8 with an extra of 3 and 12 with 7. The first
    // grid index runs along x, the second along y, the order `mode_shape_at` reads.
    const int K = static_cast<int>(std::floor(std::sqrt(static_cast<double>(n)))) + grid_extra;
    set.point_count = K;
    for (int m = 0; m < n && m < count; ++m)
    {
        const int p = candidates[m].first;
        const int q = candidates[m].second;
        for (int k = 0; k < K; ++k)
        {
            const double sx = std::sin(dsp::pi * p * (static_cast<double>(k) / (K - 1)));
            for (int l = 0; l < K; ++l)
                set.shapes[(m * K + k) * K + l] =
                    sx * std::sin(dsp::pi * q * (static_cast<double>(l) / (K - 1)));
        }
    }
}

void circular_modes(t_qel_mode_set& set, int n)
{
    const int N = static_cast<int>(std::floor(std::sqrt(static_cast<double>(n)))) + 3;
    t_candidate candidates[object_ratio_capacity];
    int count = 0;
    for (int m = 0; m < N; ++m)
        for (int k = 1; k <= N && count < object_ratio_capacity; ++k)
            candidates[count++] = {bessel_zero(m, k), m, k};
    // Taken before sorting, from m = 0 and k = 1: about 2.405, the lowest zero, so the first ratio
    // is 1 and the next, 3.832 / 2.405, about 1.593.
    const double z0 = candidates[0].ratio;
    sort_candidates(candidates, count);
    // Points run along a diameter, from -1 at j = 0 to 1 at j = K - 1. Scaled by the mode's zero,
    // both ends fall on the rim, where the Bessel function is 0.
    const int K = n + 21;
    set.point_count = K;
    for (int i = 0; i < n && i < count; ++i)
    {
        set.ratios[i] = candidates[i].ratio / z0;
        for (int j = 0; j < K; ++j)
        {
            const double r = candidates[i].ratio * (2.0 * j / (K - 1) - 1.0);
            set.shapes[i * K + j] = bessel_j(candidates[i].first, static_cast<float>(r));
        }
    }
}

// The zeros of J_0 .. J_19 in double precision: in single precision J_m(x) J_m(x + 1) of the higher orders
// underflows to 0 near x = 1 and the scan would stop on the first step.
double table_j(int m, double x)
{
    return std::cyl_bessel_j(static_cast<double>(m), x);
}

double table_j_derivative(int m, double x)
{
    if (m == 0)
        return -table_j(1, x);
    return 0.5 * (table_j(m - 1, x) - table_j(m + 1, x));
}

struct t_zero_table
{
    float zeros[zero_orders][zero_count];

    t_zero_table()
    {
        for (int m = 0; m < zero_orders; ++m)
        {
            double x = 1.0;
            for (int k = 0; k < zero_count; ++k)
            {
                // Steps of 1 cannot jump over two zeros, as neighbours lie about 3.1 or more
                // apart. For J_0 the scan stops at 2, bisection narrows 2..3 to 2.375..2.4375, and
                // Newton steps from the upper end settle near 2.4048.
                while (table_j(m, x) * table_j(m, x + 1.0) > 0.0)
                    x += 1.0;
                double low = x;
                double high = x + 1.0;
                // Bisection comes first because Newton steps from a wide bracket could run off to
                // another zero.
                while (high - low > 0.1)
                {
                    const double mid = 0.5 * (low + high);
                    if (table_j(m, mid) * table_j(m, low) <= 0.0)
                        high = mid;
                    else
                        low = mid;
                }
                double z = high;
                if (high - low >= 1e-4)
                    for (int step = 0; step < 50; ++step)
                    {
                        const double next = z - table_j(m, z) / table_j_derivative(m, z);
                        const bool settled = std::fabs(next - z) < 1e-4;
                        z = next;
                        if (settled)
                            break;
                    }
                zeros[m][k] = static_cast<float>(z);
                // Moves past the zero just found, or the next scan would meet the same sign change
                // again.
                x = z + 0.1;
            }
        }
    }
};

// Filled once, complete before any read: a function-local static, touched when the library loads.
const t_zero_table& zero_table()
{
    static const t_zero_table table;
    return table;
}
[[maybe_unused]] const t_zero_table& zero_table_at_load = zero_table();
} // namespace

int vn_mode_count(int quality)
{
    // The unsigned cast sends negative qualities to the default, which is also the answer for 2.
    switch (static_cast<unsigned>(quality))
    {
    case 0:
        return 4;
    case 1:
        return 16;
    case 3:
        return 70;
    default:
        return 30;
    }
}

int qel_mode_count(int quality, int code)
{
    const unsigned q = static_cast<unsigned>(quality);
    // These two codes get very few modes: qualities 1, 2 and 3 give 2, 3 and 4, others 1.
    if (code == 58 || code == 258)
        return q >= 1 && q <= 3 ? static_cast<int>(q) + 1 : 1;
    switch (q)
    {
    case 0:
        return 4;
    case 1:
        return 17;
    case 3:
        return 71;
    default:
        return 31;
    }
}

namespace
{
// The kinds both forms build alike: the bars, the rectangular membrane and plate, and the string for any
// other kind.
template <class Set>
void build_common_modes(Set& set, t_object_kind kind, int n, double aspect, int grid_extra)
{
    // `two_dimensional` is raised only here, so callers clear it first; a set reused from a plate
    // would otherwise have its string shapes read as a grid.
    switch (kind)
    {
    case object_beam:
        bar_modes(set, n, beam_lambdas, 3, 1.0f);
        break;
    case object_marimba:
        bar_modes(set, n, marimba_lambdas, 5, 1.4142f);
        break;
    case object_membrane:
    case object_plate:
        rectangle_modes(set, n, aspect, kind == object_plate, grid_extra);
        set.two_dimensional = 1;
        break;
    default:
        string_modes(set, n);
        break;
    }
}
} // namespace

void vn_build_modes(t_vn_mode_set& set, t_object_kind kind, int n, float aspect, const float* partials)
{
    n = held_count(n, vn_most_modes);
    set.two_dimensional = 0;
    if (kind == object_custom)
    {
        // Sorting a copy leaves the caller's four partials untouched: 3, 1, 2, 4 becomes 1, 2, 3,
        // 4. The mode count ends as 4 whatever was asked.
        float f[4] = {partials[0], partials[1], partials[2], partials[3]};
        for (int limit = 3; limit >= 1; --limit)
            for (int j = 0; j < limit; ++j)
                if (f[j] > f[j + 1])
                    std::swap(f[j], f[j + 1]);
        for (int i = 0; i < 4; ++i)
            set.ratios[i] = f[i];
        custom_shapes(set);
        n = 4;
    }
    else
    {
        // A ratio outside the parameter's range (a patch text's) would outgrow the candidate list.
        const float c = std::isfinite(aspect)
                            ? std::min(std::max(aspect, object_least_aspect), object_most_aspect)
                            : object_least_aspect;
        build_common_modes(set, kind, n, c, 3);
    }
    set.mode_count = n;
}

void qel_build_modes(t_qel_mode_set& set, t_object_kind kind, int n, const double* partials)
{
    n = held_count(n, qel_most_modes);
    set.two_dimensional = 0;
    if (kind == object_circular_membrane)
        circular_modes(set, n);
    else if (kind == object_custom)
    {
        // Partials keep the caller's order here, and a requested count below 4 holds, though four
        // ratios are written.
        for (int i = 0; i < 4; ++i)
            set.ratios[i] = partials[i];
        custom_shapes(set);
        n = std::min(n, 4);
    }
    else
        build_common_modes(set, kind, n, qel_aspect, 7);
    set.mode_count = n;
}

template <class Set> double mode_shape_at(const Set& set, int i, float x, float y)
{
    const int K = set.point_count;
    if (K < 2 || i < 0 || i >= set.mode_count)
        return 0.0;
    auto split = [K](float position, int& index, float& fraction)
    {
        // Capping the index at K - 2 keeps the point after it inside the row: with K = 6, position
        // 1 gives u = 5, index 4 and fraction 1, which is exactly the last point.
        const float u = std::min(std::max(position, 0.0f), 1.0f) * static_cast<float>(K - 1);
        index = std::min(static_cast<int>(u), K - 2);
        fraction = u - static_cast<float>(index);
    };
    int i0 = 0;
    float t = 0.0f;
    split(x, i0, t);
    if (!set.two_dimensional)
    {
        const auto* s = set.shapes + i * K;
        return s[i0] * (1.0f - t) + s[i0 + 1] * t;
    }
    int j0 = 0;
    float s = 0.0f;
    split(y, j0, s);
    const auto* b = set.shapes + i * K * K;
    auto at = [b, K](int a, int c) { return b[a * K + c]; };
    return (1.0f - s) * ((1.0f - t) * at(i0, j0) + t * at(i0 + 1, j0)) +
           s * ((1.0f - t) * at(i0, j0 + 1) + t * at(i0 + 1, j0 + 1));
}

// The template's body is in this source file, so these lines provide the two versions that other
// sources link to.
template double mode_shape_at<t_vn_mode_set>(const t_vn_mode_set&, int, float, float);
template double mode_shape_at<t_qel_mode_set>(const t_qel_mode_set&, int, float, float);

// A ratio of polynomials in x squared serves below 8, a decaying cosine with correction terms from
// 8 on. Neither depends on the sign of x, so J_0(-x) equals J_0(x).
float bessel_j0(float xf)
{
    const double x = xf;
    const double ax = std::fabs(x);
    if (ax < 8.0)
    {
        const double y = x * x;
        const double a =
            57568490574.0 +
            y * (-13362590354.0 +
                 y * (651619640.7 + y * (-11214424.18 + y * (77392.33017 + y * (-184.9052456)))));
        const double b =
            57568490411.0 +
            y * (1029532985.0 + y * (9494680.718 + y * (59272.64853 + y * (267.8532712 + y * 1.0))));
        return static_cast<float>(a / b);
    }
    const double z = 8.0 / ax;
    const double y = z * z;
    const double xx = ax - 0.785398164;
    const double a =
        1.0 + y * (-0.1098628627e-2 + y * (0.2734510407e-4 + y * (-0.2073370639e-5 + y * 0.2093887211e-6)));
    const double b =
        -0.1562499995e-1 +
        y * (0.1430488765e-3 + y * (-0.6911147651e-5 + y * (0.7621095161e-6 - y * 0.934935152e-7)));
    return static_cast<float>(std::sqrt(0.636619772 / ax) * (std::cos(xx) * a - z * std::sin(xx) * b));
}

float bessel_j1(float xf)
{
    const double x = xf;
    const double ax = std::fabs(x);
    if (ax < 8.0)
    {
        const double y = x * x;
        const double a =
            x * (72362614232.0 +
                 y * (-7895059235.0 +
                      y * (242396853.1 + y * (-2972611.439 + y * (15704.48260 + y * (-30.16036606))))));
        const double b =
            144725228442.0 +
            y * (2300535178.0 + y * (18583304.74 + y * (99447.43394 + y * (376.9991397 + y * 1.0))));
        return static_cast<float>(a / b);
    }
    const double z = 8.0 / ax;
    const double y = z * z;
    const double xx = ax - 2.356194491;
    const double a =
        1.0 + y * (0.183105e-2 + y * (-0.3516396496e-4 + y * (0.2457520174e-5 + y * (-0.240337019e-6))));
    const double b = 0.04687499995 + y * (-0.2002690873e-3 +
                                          y * (0.8449199096e-5 + y * (-0.88228987e-6 + y * 0.105787412e-6)));
    const double r = std::sqrt(0.636619772 / ax) * (std::cos(xx) * a - z * std::sin(xx) * b);
    // J_1 is odd: below 8 the factor x carries the sign, while here it has to be restored because
    // `ax` dropped it.
    return static_cast<float>(x < 0.0 ? -r : r);
}

float bessel_j(int m, float x)
{
    if (m <= 0)
        return bessel_j0(x);
    if (m == 1)
        return bessel_j1(x);
    const double ax = std::fabs(static_cast<double>(x));
    // Leaves before the division by `ax`; orders from 2 up are 0 at the origin.
    if (ax == 0.0)
        return 0.0f;
    const double tox = 2.0 / ax;
    double result = 0.0;
    // Climbing from J_0 and J_1 is accurate only while the order stays below x; for smaller x
    // rounding errors would grow with each step, so the other branch goes downwards.
    if (ax > m)
    {
        double below = bessel_j0(static_cast<float>(ax));
        double here = bessel_j1(static_cast<float>(ax));
        for (int j = 1; j < m; ++j)
        {
            const double above = j * tox * here - below;
            below = here;
            here = above;
        }
        result = here;
    }
    else
    {
        // An even order above m, 10 for m = 2, where the true value is small enough that starting
        // from an arbitrary 1 does little harm.
        const int start = 2 * ((m + static_cast<int>(std::sqrt(40.0 * m))) / 2);
        bool even = false;
        double above = 0.0;
        double here = 1.0;
        double sum = 0.0;
        for (int j = start; j > 0; --j)
        {
            const double below = j * tox * here - above;
            above = here;
            here = below;
            if (std::fabs(here) > 1e10)
            {
                // All four running values shrink together, so their proportions survive and
                // overflow is avoided.
                here *= 1e-10;
                above *= 1e-10;
                result *= 1e-10;
                sum *= 1e-10;
            }
            if (even)
                sum += here;
            even = !even;
            if (j == m)
                result = above;
        }
        // J_0 plus twice the higher even orders equals 1, so this sum is the unknown common
        // factor. `here` ends as J_0 and was counted in `sum`, hence it is taken off once.
        sum = 2.0 * sum - here;
        result /= sum;
    }
    return static_cast<float>(x < 0.0f && (m & 1) ? -result : result);
}

float bessel_j_derivative(int m, float x)
{
    if (m <= 0)
        return -bessel_j1(x);
    return 0.5f * (bessel_j(m - 1, x) - bessel_j(m + 1, x));
}

float bessel_zero(int m, int k)
{
    if (m >= 0 && m < zero_orders && k >= 1 && k <= zero_count)
        return zero_table().zeros[m][k - 1];
    // Beyond the table the zero is estimated as (k + m / 2 - 1/4) * pi: the 21st of J_0 comes out
    // near 65.19.
    return (static_cast<float>(k) + static_cast<float>(m) / 2.0f - 0.25f) * 3.14159f;
}
