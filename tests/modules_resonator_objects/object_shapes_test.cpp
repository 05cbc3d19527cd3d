/*
 * Compares the mode tables of resonating objects with closed forms: frequency ratios relative to
 * the lowest mode, mode counts, grid sizes, shapes sampled on that grid, and the Bessel functions
 * behind the circular membrane. Two builders are covered, a vn form that takes an aspect ratio and
 * a qel form that takes none. Each fills a caller-owned set, which mode_shape_at can then read at
 * a position. The expected values are computed here independently of the builders or written as
 * literals.
 */
#include "modules/resonator_objects/object_shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double object_shapes_pi = 3.141592653589793;

// One expected mode table. The ratios vector also fixes the expected mode count, points is the
// number of grid points along one axis, and tolerance is absolute. The qel cases leave aspect at 0
// because their builder has no such argument.
struct RatioCase
{
    t_object_kind kind;
    int n;
    float aspect;
    std::vector<double> ratios;
    int points;
    double tolerance;
};

// Free-beam eigenvalues of a bar with free ends: 4.73, 7.853, 10.996, then (i + 1/2) pi.
double beam_lambda(int i)
{
    // Modes count from 1, so i must not be 0. For i = 4 the formula gives 4.5 pi = 14.137, and
    // (14.137 / 4.73)^2 = 8.933 is the fourth beam ratio in the tables below.
    const double first[] = {4.73, 7.853, 10.996};
    return i <= 3 ? first[i - 1] : (i + 0.5) * object_shapes_pi;
}

double marimba_lambda(int i)
{
    // Beyond the fifth mode the beam formula is stretched by 1.4142: i = 6 gives 28.88, hence a
    // ratio of 37.28.
    const double first[] = {4.73, 9.413, 15.45, 20.71, 24.58};
    return i <= 5 ? first[i - 1] : (i + 0.5) * 1.4142 * object_shapes_pi;
}

std::vector<double> bar_ratios(double (*lambda)(int), int n)
{
    // A bar's frequency goes with the square of its eigenvalue, so dividing by 4.73 squared makes
    // the first ratio exactly 1.
    std::vector<double> r;
    for (int i = 1; i <= n; ++i)
        r.push_back(lambda(i) * lambda(i) / (4.73 * 4.73));
    return r;
}

// Rectangle of sides 1 and 1/c: the (p, q) mode goes as sqrt(p^2 + (q c)^2) (membrane), squared (plate).
double rectangle(int p, int q, double c, bool plate)
{
    // Dividing by the (1, 1) term makes the lowest mode 1. With c = 1.5 the plate's (2, 1) mode is
    // (4 + 2.25) / 3.25 = 1.9231.
    const double s = (p * p + q * q * c * c) / (1.0 + c * c);
    return plate ? s : std::sqrt(s);
}
} // namespace

TEST(ObjectShapes, VnRatiosFollowTheClosedForms)
{
    std::vector<double> strings;
    for (int i = 1; i <= 30; ++i)
        strings.push_back(i);
    // One-dimensional objects get two grid points more than they have modes. The rectangular ones
    // with four modes get five points per axis.
    const RatioCase cases[] = {
        {object_string, 4, 1.5f, {1, 2, 3, 4}, 6, 0},
        {object_string, 30, 1.5f, strings, 32, 0},
        {object_beam, 6, 1.5f, {1, 2.7564, 5.4044, 8.9331, 13.3445, 18.6382}, 8, 1e-4},
        {object_beam, 30, 1.5f, bar_ratios(beam_lambda, 30), 32, 1e-4},
        {object_marimba, 7, 1.5f, {1, 3.9604, 10.6693, 19.1707, 27.0048, 37.2757, 49.6274}, 9, 1e-4},
        {object_marimba, 16, 1.5f, bar_ratios(marimba_lambda, 16), 18, 1e-4},
        {object_membrane,
         4,
         1.5f,
         {1, rectangle(2, 1, 1.5, false), rectangle(1, 2, 1.5, false), rectangle(3, 1, 1.5, false)},
         5,
         1e-5},
        {object_plate, 4, 1.5f, {1, 1.9231, 3.0769, 3.4615}, 5, 1e-4},
        // Equal ratios keep their enumeration order: (1, 2) before (2, 1).
        {object_plate, 4, 1.0f, {1, 2.5, 2.5, 4}, 5, 1e-6},
    };
    for (const RatioCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.kind << " n " << c.n);
        auto set = std::make_unique<t_vn_mode_set>();
        vn_build_modes(*set, c.kind, c.n, c.aspect, nullptr);
        // Stops the test on a wrong count, since the loop below indexes the set by the expected
        // size.
        ASSERT_EQ(set->mode_count, static_cast<int>(c.ratios.size()));
        EXPECT_EQ(set->point_count, c.points);
        // The tolerance grows with the ratio: string mode 30, listed with tolerance 0, may still
        // be off by 3e-5.
        for (size_t i = 0; i < c.ratios.size(); ++i)
            EXPECT_NEAR(set->ratios[i], c.ratios[i], c.tolerance + 1e-6 * c.ratios[i]) << i;
    }
}

TEST(ObjectShapes, QelRatiosFollowTheClosedForms)
{
    // Zeros of J_0, J_1, J_2 and the second of J_0.
    const double j01 = 2.404825557695773, j11 = 3.831705970207512, j21 = 5.135622301840683,
                 j02 = 5.520078110286311;
    // The rectangular cases correspond to a fixed side ratio of 1.3: the plate's (2, 1) mode is (4
    // + 1.69) / 2.69 = 2.1152, and the membrane's is its square root, 1.4544.
    const RatioCase cases[] = {
        {object_string, 4, 0, {1, 2, 3, 4}, 6, 0},
        {object_membrane, 4, 0, {1, 1.4544, 1.6985, 1.9935}, 9, 1e-4},
        {object_plate, 4, 0, {1, 2.1152, 2.8848, 3.974}, 9, 1e-4},
        {object_plate,
         4,
         0,
         {1, rectangle(2, 1, 1.3, true), rectangle(1, 2, 1.3, true), rectangle(3, 1, 1.3, true)},
         9,
         1e-6},
        {object_circular_membrane, 4, 0, {1, j11 / j01, j21 / j01, j02 / j01}, 25, 1e-5},
        {object_beam, 6, 0, {1, 2.7564, 5.4044, 8.9331, 13.3445, 18.6382}, 8, 1e-4},
    };
    for (const RatioCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.kind);
        auto set = std::make_unique<t_qel_mode_set>();
        qel_build_modes(*set, c.kind, c.n, nullptr);
        ASSERT_EQ(set->mode_count, static_cast<int>(c.ratios.size()));
        EXPECT_EQ(set->point_count, c.points);
        // The circular membrane does not count as two-dimensional here, because its shapes are
        // stored as a profile along one diameter.
        EXPECT_EQ(set->two_dimensional, c.kind == object_membrane || c.kind == object_plate);
        for (size_t i = 0; i < c.ratios.size(); ++i)
            EXPECT_NEAR(set->ratios[i], c.ratios[i], c.tolerance) << i;
    }
}

TEST(ObjectShapes, TheLargestSetsStayAscendingAndFitTheirRoom)
{
    for (t_object_kind kind : {object_membrane, object_plate, object_circular_membrane, object_string})
    {
        auto set = std::make_unique<t_qel_mode_set>();
        qel_build_modes(*set, kind, qel_mode_count(3, 50), nullptr);
        EXPECT_EQ(set->mode_count, 71);
        // Equal neighbours are allowed, since different modes can share one frequency.
        for (int i = 1; i < 71; ++i)
            EXPECT_LE(set->ratios[i - 1], set->ratios[i]) << kind << " " << i;
    }
    // Aspect ratios a patch text may bring outside 1 .. 20 are held there.
    for (float aspect : {0.0001f, 0.5f, 1.0f, 7.3f, 20.0f, 500.0f, 1e30f})
    {
        auto set = std::make_unique<t_vn_mode_set>();
        vn_build_modes(*set, object_membrane, 70, aspect, nullptr);
        EXPECT_EQ(set->mode_count, 70);
        EXPECT_EQ(set->point_count, 11);
        // The same hold as in the builder: 0.0001 becomes 1 and 1e30 becomes 20, so the lattice
        // below uses the held value.
        const double c = std::min(std::max(static_cast<double>(aspect), 1.0), 20.0);
        EXPECT_NEAR(set->ratios[0], 1.0, 1e-6);
        for (int i = 1; i < 70; ++i)
            EXPECT_LE(set->ratios[i - 1], set->ratios[i]);
        // The modes are the 70 lowest of the lattice p <= P, q <= Q.
        const int P = static_cast<int>(std::sqrt(c * 70)) + 1, Q = static_cast<int>(std::sqrt(70 / c)) + 1;
        std::vector<double> lattice;
        for (int p = 1; p <= P; ++p)
            for (int q = 1; q <= Q; ++q)
                lattice.push_back(rectangle(p, q, c, false));
        std::sort(lattice.begin(), lattice.end());
        // Comparing the highest kept mode is enough to notice a skipped lower one, which would
        // push a higher frequency into this last place.
        EXPECT_NEAR(set->ratios[69], lattice[69], 1e-4) << aspect;
    }
}

TEST(ObjectShapes, ShapesAreSinesOfTheModeNumbers)
{
    auto set = std::make_unique<t_vn_mode_set>();
    vn_build_modes(*set, object_string, 4, 1.5f, nullptr);
    // Shapes lie mode after mode in one flat array with point_count values each, so the second
    // mode of this six-point set starts at index 6. Six points span five intervals, hence the
    // division by 5.
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(set->shapes[6 + k], std::sin(2 * object_shapes_pi * k / 5), 1e-6);
    // Read-out at grid points and between them.
    for (float x : {0.0f, 0.2f, 0.3f, 0.5f, 0.77f})
    {
        // The read-out is linear between grid points and not the true sine. At x = 0.3, u is 1.5,
        // and the mean of 0.951 and 0.588 gives 0.769, where the sine itself would be 0.951.
        const float u = x * 5;
        const int i0 = static_cast<int>(u);
        const double t = u - i0;
        const double expected = std::sin(2 * object_shapes_pi * i0 / 5) * (1 - t) + std::sin(2 * object_shapes_pi * (i0 + 1) / 5) * t;
        EXPECT_NEAR(mode_shape_at(*set, 1, x, 0.0f), expected, 1e-6) << x;
    }
    // The plate's (p, q) block at grid points: sin(pi p x) sin(pi q y), the first number going with x.
    auto plate = std::make_unique<t_qel_mode_set>();
    // Sorted by ratio, index 1 is the (2, 1) mode at 2.1152 and index 2 the (1, 2) mode at 2.8848.
    // Swapped axes would therefore fail both checks below.
    qel_build_modes(*plate, object_plate, 4, nullptr);
    const int K = plate->point_count;
    for (int k = 0; k < K; ++k)
        for (int l = 0; l < K; ++l)
        {
            const double x = static_cast<double>(k) / (K - 1), y = static_cast<double>(l) / (K - 1);
            EXPECT_NEAR(mode_shape_at(*plate, 1, static_cast<float>(x), static_cast<float>(y)),
                        std::sin(2 * object_shapes_pi * x) * std::sin(object_shapes_pi * y), 1e-6);
            EXPECT_NEAR(mode_shape_at(*plate, 2, static_cast<float>(x), static_cast<float>(y)),
                        std::sin(object_shapes_pi * x) * std::sin(2 * object_shapes_pi * y), 1e-6);
        }
    // The circular membrane's profile along a diameter: J_m(z (2 j/(K-1) - 1)).
    auto drum = std::make_unique<t_qel_mode_set>();
    qel_build_modes(*drum, object_circular_membrane, 4, nullptr);
    const double zeros[] = {2.404825557695773, 3.831705970207512, 5.135622301840683, 5.520078110286311};
    const int orders[] = {0, 1, 2, 0};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 25; ++j)
        {
            // Runs from -z at j = 0 through 0 at j = 12 to +z at j = 24, so both rims fall on a
            // zero of the function.
            const double r = zeros[i] * (2.0 * j / 24 - 1);
            // std::cyl_bessel_j is defined only for arguments of at least 0, so the left half uses
            // the symmetry that odd orders change sign and even orders do not.
            const double sign = r < 0 && orders[i] % 2 ? -1 : 1;
            EXPECT_NEAR(drum->shapes[i * 25 + j], sign * std::cyl_bessel_j(orders[i], std::fabs(r)), 2e-6)
                << i << " " << j;
        }
}

TEST(ObjectShapes, CustomPartialsAreSortedInOneFormAndKeptInTheOther)
{
    const float vn_partials[] = {3, 1, 2, 1};
    auto vn = std::make_unique<t_vn_mode_set>();
    // Thirty modes are asked for but the set ends with the four given partials, sorted and with
    // the duplicate kept.
    vn_build_modes(*vn, object_custom, 30, 1.5f, vn_partials);
    ASSERT_EQ(vn->mode_count, 4);
    EXPECT_EQ(std::vector<float>(vn->ratios, vn->ratios + 4), (std::vector<float>{1, 1, 2, 3}));
    const double qel_partials[] = {3, 1, 2, 1};
    auto qel = std::make_unique<t_qel_mode_set>();
    // Quality 2 allows three custom partials, so the fourth value is dropped and the rest stay in
    // the order given.
    qel_build_modes(*qel, object_custom, qel_mode_count(2, 58), qel_partials);
    ASSERT_EQ(qel->mode_count, 3);
    EXPECT_EQ(std::vector<double>(qel->ratios, qel->ratios + 3), (std::vector<double>{3, 1, 2}));
    EXPECT_EQ(qel->point_count, 6);
}

TEST(ObjectShapes, ModeCountsByQuality)
{
    // Qualities outside 0 to 3 fall back to the counts of quality 2 for ordinary shapes, but to a
    // single partial for the custom codes 58 and 258.
    const struct
    {
        int quality;
        int vn;
        int qel;
        int custom;
    } cases[] = {{0, 4, 4, 1},   {1, 16, 17, 2}, {2, 30, 31, 3},
                 {3, 70, 71, 4}, {7, 30, 31, 1}, {-1, 30, 31, 1}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(vn_mode_count(c.quality), c.vn) << c.quality;
        EXPECT_EQ(qel_mode_count(c.quality, 50), c.qel);
        EXPECT_EQ(qel_mode_count(c.quality, 253), c.qel);
        EXPECT_EQ(qel_mode_count(c.quality, 58), c.custom);
        EXPECT_EQ(qel_mode_count(c.quality, 258), c.custom);
    }
}

TEST(ObjectShapes, BesselFunctionsAndZeros)
{
    for (int m : {0, 1, 2, 3, 7, 19})
        for (float x : {-9.5f, -3.0f, 0.0f, 0.5f, 2.0f, 5.0f, 8.0f, 12.25f, 30.0f})
            EXPECT_NEAR(bessel_j(m, x), (x < 0 && (m & 1) ? -1 : 1) * std::cyl_bessel_j(m, std::fabs(x)),
                        2e-6)
                << m << " " << x;
    EXPECT_NEAR(bessel_zero(0, 1), 2.404825557695773, 1e-5);
    EXPECT_NEAR(bessel_zero(1, 1), 3.831705970207512, 1e-5);
    EXPECT_NEAR(bessel_zero(0, 2), 5.520078110286311, 1e-5);
    // Outside the table the zero comes from (k + m/2 - 1/4) * 3.14159. Order 25 gives 13.25 *
    // 3.14159 = 41.63, and the 21st zero of order 3 gives 22.25 * 3.14159 = 69.90.
    EXPECT_NEAR(bessel_zero(25, 1), (1 + 12.5 - 0.25) * 3.14159, 1e-4);
    EXPECT_NEAR(bessel_zero(3, 21), (21 + 1.5 - 0.25) * 3.14159, 1e-4);
    // Every tabled zero, the highest orders included, is a root of J_m, and they ascend.
    for (int m = 0; m < 20; ++m)
        for (int k = 1; k <= 20; ++k)
        {
            const double z = bessel_zero(m, k);
            EXPECT_LT(std::fabs(std::cyl_bessel_j(m, z)), 1e-5) << m << " " << k;
            if (k > 1)
            {
                // Neighbouring zeros lie about pi apart, so a gap above 2 rules out the same root
                // entered twice.
                EXPECT_GT(z, bessel_zero(m, k - 1) + 2.0) << m << " " << k;
            }
        }
    // Near 0 a high-order function is so small that the root check above would accept almost any
    // value there. The first real zero lies above the order itself.
    EXPECT_GT(bessel_zero(19, 1), 19.0);
}
