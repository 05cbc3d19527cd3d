/*
 * Builds modal models of strings, bars, plates and membranes and checks them against textbook
 * formulas. A model holds its modes as the columns of shape_matrix, one row per point, with their
 * angular frequencies in mode_omega under the same index. The mass, damping and stiffness matrices
 * must become diagonal in those shapes, which ties the parts of a model together. The helpers at
 * the top do the indexing and the products X^T A X, and each built model sits in an owning Model.
 * The last test covers the lookup from a position to a point.
 */
#include "modular/dsp/modal_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double modal_model_pi = 3.141592653589793;

struct ModelFree
{
    // unique_ptr calls this only for a non-null model, so a builder's refusal needs no extra check
    // here.
    void operator()(t_modal_model* model) const { free_modal_model(model); }
};
using Model = std::unique_ptr<t_modal_model, ModelFree>;

double at(const double* m, int n, int i, int j)
{
    // Row-major; the row is widened before the multiplication so the index is not computed in int.
    return m[static_cast<size_t>(i) * n + j];
}

double shape(const t_modal_model& model, int point, int mode)
{
    // Points are rows and modes are columns; swapping the two would read the transposed matrix.
    return at(model.shape_matrix, model.point_count, point, mode);
}

// Element (i, j) of X^T A X.
double modal_element(const t_modal_model& model, const double* a, int i, int j)
{
    const int n = model.point_count;
    double sum = 0.0;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            sum += shape(model, r, i) * at(a, n, r, c) * shape(model, c, j);
    return sum;
}

// The free bar's roots beta_i * length.
double bar_root(int i)
{
    static const double roots[] = {4.73, 7.853, 10.996};
    // Three rounded roots, then the asymptotic form: index 3 gives 4.5 pi, about 14.137.
    return i < 3 ? roots[i] : (i + 1.5) * modal_model_pi;
}
} // namespace

TEST(ModalModel, StringModesAreHarmonicSinesWithoutInharmonicity)
{
    const float length = 0.5f;
    Model model(make_string_modal_model(3, length, 100.0f, 0.01f, 10.0f, 0.0f));
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->point_count, 3);
    for (int i = 0; i < 3; ++i)
    {
        // The first mode is 100 pi / 0.5, about 628.3, and the others are whole multiples of it.
        // The points split the string into four parts and leave out the fixed ends, so point 1 is
        // the middle, where mode 0 reaches 1.
        EXPECT_NEAR(model->mode_omega[i], 100.0 * modal_model_pi / length * (i + 1), 1e-3);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(shape(*model, k, i), std::sin((k + 1) * (i + 1) * modal_model_pi / 4.0), 1e-7);
    }
}

TEST(ModalModel, StringInharmonicityStretchesTheOvertones)
{
    const float length = 1.0f;
    const float g = 0.05f;
    Model model(make_string_modal_model(5, length, 100.0f, 0.01f, 10.0f, g));
    ASSERT_NE(model, nullptr);
    const double base = 100.0 * modal_model_pi / length;
    // With g = 0.05 this is 0.0025: mode 1 is stretched by 1.0025 and mode 2 by 1.01, as the
    // stretch grows with the square of the index and leaves mode 0 alone.
    const double g2 = static_cast<double>(g) * g;
    EXPECT_NEAR(model->mode_omega[0], base, 1e-3);
    EXPECT_NEAR(model->mode_omega[1], 2.0 * base * (1.0 + g2), 1e-3);
    EXPECT_NEAR(model->mode_omega[2], 3.0 * base * (1.0 + 4.0 * g2), 1e-3);
}

TEST(ModalModel, FreeBarModesFollowTheRootsOfTheFreeBar)
{
    const float length = 1.2f;
    Model model(make_beam_modal_model(12, length, 100.0f, 0.01f, 10.0f));
    ASSERT_NE(model, nullptr);
    for (int i = 0; i < 12; ++i)
    {
        const double beta = bar_root(i) / length;
        // Compared as a ratio, since the frequencies grow with the square of the root and one
        // absolute tolerance would not suit both ends. Twelve modes reach past the listed roots
        // into the formula.
        EXPECT_NEAR(model->mode_omega[i] / (beta * beta * 100.0), 1.0, 1e-6) << "mode " << i;
    }
    // The classic free-bar ratios 2.756 and 5.404.
    EXPECT_NEAR(model->mode_omega[1] / model->mode_omega[0], 2.756, 2e-3);
    EXPECT_NEAR(model->mode_omega[2] / model->mode_omega[0], 5.404, 2e-3);
}

TEST(ModalModel, SinglePointBarIsItsFundamental)
{
    Model model(make_beam_modal_model(1, 2.0f, 100.0f, 0.01f, 10.0f));
    ASSERT_NE(model, nullptr);
    // With a single point the shape is just 1, and the frequency is 2.365 squared times 100, about
    // 559.3.
    EXPECT_EQ(model->shape_matrix[0], 1.0);
    EXPECT_NEAR(model->mode_omega[0], (4.73 / 2.0) * (4.73 / 2.0) * 100.0, 1e-4);
}

TEST(ModalModel, BarShapesMirrorAboutTheMiddle)
{
    // One odd and one even count, as only the odd one has a point in the middle.
    for (int n : {7, 8})
    {
        SCOPED_TRACE(n);
        Model model(make_beam_modal_model(n, 1.0f, 100.0f, 0.01f, 10.0f));
        ASSERT_NE(model, nullptr);
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < n; ++k)
            {
                // The middle point mirrors onto itself, so for odd modes the check would ask for 0
                // within 1e-12, which the rounded roots cannot give. It gets its own looser check
                // below.
                if (2 * k + 1 == n)
                    continue;
                // Even modes are symmetric about the middle, odd ones change sign.
                EXPECT_NEAR(shape(*model, n - 1 - k, i), (i % 2 == 0 ? 1 : -1) * shape(*model, k, i), 1e-12);
            }
        // The middle point is evaluated itself: odd modes vanish there as far as the roots' four digits go.
        if (n % 2 != 0)
        {
            for (int i = 1; i < n; i += 2)
                EXPECT_NEAR(shape(*model, n / 2, i), 0.0, 2e-4) << "odd mode " << i << " at the middle";
        }
    }
}

// The bar's shapes evaluated at the points, against the closed form in long double.
TEST(ModalModel, BarShapesMatchTheFreeBarFunctions)
{
    const int n = 20;
    const float length = 1.0f;
    Model model(make_beam_modal_model(n, length, 100.0f, 0.01f, 10.0f));
    ASSERT_NE(model, nullptr);
    // Twenty points make 19 gaps, so the first and last points lie on the free ends of the bar.
    const float spacing = (1.0f / (n - 1)) * length;
    for (int i = 0; i < n; ++i)
    {
        // The listed roots are rounded to float first and the formula roots stay in double; a
        // slightly different root would shift the whole shape.
        const long double b = static_cast<long double>(i < 3 ? static_cast<float>(bar_root(i)) : bar_root(i));
        const long double sigma = (std::cosh(b) - std::cos(b)) / (std::sinh(b) - std::sin(b));
        // Only the first half is compared. Toward the far end cosh and sinh of the highest mode
        // reach about 5e27, and their small difference would drown in rounding even in long
        // double. The mirror test ties the other half to this one.
        for (int k = 0; k <= n / 2 - 1; ++k)
        {
            const long double x = b * static_cast<float>(k * spacing) / length;
            // The factor one half scales the free end to 1: at x = 0 the cosines add up to 2 and
            // the sines vanish.
            const long double expected =
                0.5L * (std::cosh(x) + std::cos(x) - sigma * (std::sinh(x) + std::sin(x)));
            EXPECT_NEAR(shape(*model, k, i), static_cast<double>(expected), 1e-6) << i << ", " << k;
        }
    }
}

TEST(ModalModel, TunedBarSharesTheShapesAndTunesTheOvertones)
{
    Model beam(make_beam_modal_model(9, 1.0f, 100.0f, 0.01f, 10.0f));
    Model marimba(make_marimba_modal_model(9, 1.0f, 100.0f, 0.01f, 10.0f));
    ASSERT_NE(beam, nullptr);
    ASSERT_NE(marimba, nullptr);
    // 9 x 9 entries, compared exactly: tuning changes the frequencies and not the shapes.
    for (int k = 0; k < 81; ++k)
        EXPECT_EQ(beam->shape_matrix[k], marimba->shape_matrix[k]);
    EXPECT_NEAR(marimba->mode_omega[0], beam->mode_omega[0], 1e-9);
    const double ratios[] = {1.0, 9.413 / 4.73, 15.45 / 4.73, 20.71 / 4.73, 24.58 / 4.73};
    // Squared because frequency goes with the square of the root: 9.413 / 4.73 is about 1.99,
    // which gives the 3.96 below.
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(marimba->mode_omega[i] / marimba->mode_omega[0], ratios[i] * ratios[i], 1e-4);
    EXPECT_NEAR(marimba->mode_omega[1] / marimba->mode_omega[0], 3.96, 5e-3);
    // The sixth mode has no listed root and follows (i + 1.5) * 1.4142 * pi with i = 5, a ratio of
    // about 37.28 once squared.
    const double sixth = 6.5 * 1.4142 * modal_model_pi / 4.73;
    EXPECT_NEAR(marimba->mode_omega[5] / marimba->mode_omega[0], sixth * sixth, 1e-4);
}

TEST(ModalModel, SurfacesRoundTheCountToASquareGrid)
{
    struct Case
    {
        int count;
        int points;
    };
    // The side is the rounded square root, so the model may hold more or fewer points than asked
    // for: 30 gives 5.48, side 5 and 25 points; 31 gives 5.57, side 6 and 36 points.
    for (const Case& c : {Case{30, 25}, Case{31, 36}, Case{1, 1}, Case{2, 1}, Case{3, 4}})
    {
        Model plate(make_plate_modal_model(c.count, 1.0f, 0.8f, 100.0f, 1.0f, 10.0f));
        Model membrane(make_membrane_modal_model(c.count, 1.0f, 0.8f, 100.0f, 1.0f, 10.0f));
        ASSERT_NE(plate, nullptr);
        ASSERT_NE(membrane, nullptr);
        EXPECT_EQ(plate->point_count, c.points) << c.count;
        EXPECT_EQ(membrane->point_count, c.points) << c.count;
    }
}

// Sorted frequencies, each column still the sampled product of sines of its own mode (a, b).
TEST(ModalModel, SurfaceModesAreSortedAndKeepTheirShapes)
{
    const int side = 4;
    const float size_y = 1.0f;
    for (bool membrane : {false, true})
    {
        SCOPED_TRACE(membrane ? "membrane" : "plate");
        Model model(membrane ? make_membrane_modal_model(16, 1.0f, size_y, 100.0f, 0.25f, 10.0f)
                             : make_plate_modal_model(16, 1.0f, size_y, 100.0f, 0.25f, 10.0f));
        ASSERT_NE(model, nullptr);
        for (int i = 1; i < 16; ++i)
            EXPECT_LE(model->mode_omega[i - 1], model->mode_omega[i]);
        for (int i = 0; i < 16; ++i)
        {
            bool found = false;
            for (int a = 1; a <= side && !found; ++a)
                for (int b = 1; b <= side && !found; ++b)
                {
                    const double wave = (modal_model_pi * a) * (modal_model_pi * a) +
                                        (modal_model_pi * b / size_y) * (modal_model_pi * b / size_y);
                    // Tension or stiffness over density is 100 / 0.25 = 400. The membrane takes
                    // the root of 400 times the wave term, the plate multiplies the wave term
                    // itself by the root, 20.
                    const double omega = membrane ? std::sqrt(400.0 * wave) : wave * 20.0;
                    if (std::fabs(omega - model->mode_omega[i]) > 1e-6 * omega)
                        continue;
                    bool same = true;
                    // Four inner points per side cut it into five parts, hence the division by 5;
                    // p = 2, q = 3 is row 6.
                    for (int p = 1; p <= side; ++p)
                        for (int q = 1; q <= side; ++q)
                            same = same && std::fabs(shape(*model, (p - 1) * side + (q - 1), i) -
                                                     std::sin(modal_model_pi * a * p / 5) *
                                                         std::sin(modal_model_pi * b * q / 5)) < 1e-12;
                    // On a square surface (a, b) and (b, a) share a frequency, so a match in
                    // frequency alone proves nothing. When the shape differs, found stays false
                    // and the search goes on to the other pair.
                    found = same;
                }
            EXPECT_TRUE(found) << "mode " << i;
        }
    }
}

// The rectangular membrane's frequencies: c pi sqrt((a/x)^2 + (b/y)^2), not harmonic.
TEST(ModalModel, MembraneFrequenciesFollowTheWaveEquation)
{
    const float size_x = 1.0f;
    const float size_y = 0.5f;
    Model model(make_membrane_modal_model(4, size_x, size_y, 100.0f, 0.01f, 10.0f));
    ASSERT_NE(model, nullptr);
    // The wave speed is the root of 100 / 0.01. The lowest mode is then 100 pi times the root of 1
    // + 4, about 702.5.
    const double c = 100.0;
    std::vector<double> expected;
    for (int a = 1; a <= 2; ++a)
        for (int b = 1; b <= 2; ++b)
            expected.push_back(c * modal_model_pi *
                               std::sqrt((a / size_x) * (a / size_x) + (b / size_y) * (b / size_y)));
    // The pairs come out in loop order, but the model keeps its modes by rising frequency.
    std::sort(expected.begin(), expected.end());
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(model->mode_omega[i], expected[i], 1e-6 * expected[i]);
}

TEST(ModalModel, SurfaceModesAboveTheBoundStayBehind)
{
    // Tiny density: every mode of the 3 x 3 plate but the lowest lies above 2 pi 100 kHz.
    Model model(make_plate_modal_model(9, 1.0f, 1.0f, 100.0f, 1.0e-7f, 10.0f));
    ASSERT_NE(model, nullptr);
    const double bound = 628318.5307179586;
    int below = 0;
    // Counts the modes in front of the first one at or over the bound. Here only mode (1, 1) fits,
    // at about 624200; the next is near 1.56 million.
    while (below < 9 && model->mode_omega[below] < bound)
        ++below;
    // Both groups must exist, or the loops below would pass without checking anything.
    ASSERT_GT(below, 0);
    ASSERT_LT(below, 9);
    // The modes from here on must stay over the bound, but their order among themselves is not
    // checked.
    for (int i = below; i < 9; ++i)
        EXPECT_GE(model->mode_omega[i], bound);
    for (int i = 1; i < below; ++i)
        EXPECT_LE(model->mode_omega[i - 1], model->mode_omega[i]);
}

// X^T M X, X^T C X and X^T K X are diagonal: the modal mass m0 (m0 (N+1)/2 for the string), twice the decay
// times it, and omega^2 times it; X^-1 is the inverse of X.
TEST(ModalModel, EveryBuilderDiagonalisesItsMatrices)
{
    struct Case
    {
        const char* name;
        // The builders take different arguments, so each case wraps its own call; the lambdas hold
        // decay by reference and run while it is still in scope.
        std::function<t_modal_model*()> build;
        // For the string of six points this is 0.01 * 7 / 2 = 0.035.
        double modal_mass;
    };
    const float decay = 3.0f;
    const std::vector<Case> cases = {
        {"beam", [&] { return make_beam_modal_model(7, 1.0f, 100.0f, 0.01f, decay); }, 0.01},
        {"marimba", [&] { return make_marimba_modal_model(6, 1.0f, 100.0f, 0.01f, decay); }, 0.01},
        {"string", [&] { return make_string_modal_model(6, 1.0f, 100.0f, 0.01f, decay, 0.01f); }, 0.01 * 3.5},
        {"plate", [&] { return make_plate_modal_model(9, 1.0f, 0.7f, 100.0f, 0.02f, decay); }, 0.02},
        {"membrane", [&] { return make_membrane_modal_model(9, 1.0f, 0.7f, 100.0f, 0.02f, decay); }, 0.02},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Model model(c.build());
        ASSERT_NE(model, nullptr);
        const int n = model->point_count;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
            {
                const double mass = modal_element(*model, model->mass_matrix, i, j);
                const double damping = modal_element(*model, model->damping_matrix, i, j);
                const double stiffness = modal_element(*model, model->stiffness_matrix, i, j);
                const double omega2 = model->mode_omega[i] * model->mode_omega[i];
                const double m = i == j ? c.modal_mass : 0.0;
                EXPECT_NEAR(mass, m, 1e-9);
                EXPECT_NEAR(damping, 2.0 * decay * m, 1e-8);
                // The tolerance grows with the size of the entries. It uses the case's mass and
                // not m, which is 0 off the diagonal and would leave no tolerance there.
                EXPECT_NEAR(stiffness, omega2 * m, 1e-6 * omega2 * c.modal_mass);
                double identity = 0.0;
                for (int k = 0; k < n; ++k)
                    identity += at(model->shape_inverse, n, i, k) * shape(*model, k, j);
                EXPECT_NEAR(identity, i == j ? 1.0 : 0.0, 1e-9);
            }
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < i; ++j)
                EXPECT_NEAR(at(model->mass_matrix, n, i, j), at(model->mass_matrix, n, j, i), 1e-12);
    }
}

TEST(ModalModel, BuildersRefuseCountsTheyCannotHold)
{
    EXPECT_EQ(make_beam_modal_model(0, 1.0f, 100.0f, 0.01f, 1.0f), nullptr);
    EXPECT_EQ(make_string_modal_model(-3, 1.0f, 100.0f, 0.01f, 1.0f, 0.0f), nullptr);
    // One past the largest count, the first that must be refused.
    EXPECT_EQ(make_marimba_modal_model(modal_model_max_points + 1, 1.0f, 100.0f, 0.01f, 1.0f), nullptr);
    EXPECT_EQ(make_plate_modal_model(0, 1.0f, 1.0f, 100.0f, 0.01f, 1.0f), nullptr);
    // The surface builders apply a limit too: 1600 points would need a 40 x 40 grid.
    EXPECT_EQ(make_membrane_modal_model(40 * 40, 1.0f, 1.0f, 100.0f, 0.01f, 1.0f), nullptr);
}

TEST(ModalModel, PointsOfPositionsStayOnTheObject)
{
    Model model(make_string_modal_model(10, 2.0f, 100.0f, 0.01f, 1.0f, 0.0f));
    ASSERT_NE(model, nullptr);
    struct Case
    {
        double position;
        int point;
    };
    // The position is scaled to the ten points and cut to a whole index: 0.25 of length 2 gives
    // 1.25 and so point 1. The end 2.0 would give 10 and is held at 9; negative positions and NaN
    // go to 0.
    for (const Case& c : {Case{0.0, 0}, Case{0.25, 1}, Case{1.0, 5}, Case{1.99, 9}, Case{2.0, 9},
                          Case{50.0, 9}, Case{-1.0, 0}, Case{std::nan(""), 0}})
        EXPECT_EQ(modal_point_at(model.get(), c.position), c.point) << c.position;
    // Writing changes the table that the lookup reads, so the same position now answers 7 instead
    // of 5.
    modal_set_point_at(model.get(), 1.0, 7);
    EXPECT_EQ(modal_point_at(model.get(), 1.0), 7);
    // A position far past the end is held to the last entry, so the write stays inside the table.
    modal_set_point_at(model.get(), 1e9, 3);
    EXPECT_EQ(model->point_index[9], 3);
}
