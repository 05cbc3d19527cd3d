/*
 * Checks the square matrix helpers on cases small enough to work by hand. Matrices are flat arrays
 * of doubles, row by row, with the size passed beside them. Each helper returns a new block that
 * the caller must free, so results go straight into an owning Matrix.
 */
#include "modular/dsp/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
struct FreeMatrix
{
    // The blocks must go back through free; the default delete[] of unique_ptr would not match
    // their allocation.
    void operator()(double* m) const { std::free(m); }
};
using Matrix = std::unique_ptr<double[], FreeMatrix>;

Matrix owned(double* m)
{
    return Matrix(m);
}

// A symmetric positive definite 3 x 3 matrix.
const std::vector<double> spd = {4.0, 2.0, 0.6, 2.0, 5.0, 1.0, 0.6, 1.0, 3.0};
} // namespace

TEST(Matrix, AllocatesZeroedEvenForEmptySizes)
{
    Matrix m = owned(alloc_matrix(3));
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(m[i], 0.0);
    // Sizes of 0 and below still give a block, so null is no sign of an empty matrix.
    EXPECT_NE(owned(alloc_matrix(0)), nullptr);
    EXPECT_NE(owned(alloc_matrix(-2)), nullptr);
}

TEST(Matrix, CholeskyFactorIsLowerTriangular)
{
    // The rows are (4, 2) and (2, 3); the factor's rows (2, 0) and (1, sqrt 2) give them back: 2*2
    // = 4, 1*2 = 2, 1 + 2 = 3.
    const double a[] = {4.0, 2.0, 2.0, 3.0};
    Matrix l = owned(cholesky_factor(a, 2));
    EXPECT_DOUBLE_EQ(l[0], 2.0);
    EXPECT_EQ(l[1], 0.0);
    EXPECT_DOUBLE_EQ(l[2], 1.0);
    EXPECT_DOUBLE_EQ(l[3], std::sqrt(2.0));
}

TEST(Matrix, ProductsAndTransposeOnSmallCases)
{
    const double p[] = {1, 2, 3, 4};
    const double q[] = {5, 6, 7, 8};
    Matrix product = owned(matrix_product(p, q, 2));
    EXPECT_EQ(std::vector<double>(product.get(), product.get() + 4), (std::vector<double>{19, 22, 43, 50}));
    Matrix transposed = owned(matrix_transpose(p, 2));
    EXPECT_EQ(std::vector<double>(transposed.get(), transposed.get() + 4), (std::vector<double>{1, 3, 2, 4}));
    // P x Q transposed is {17, 23, 39, 53}: only its lower triangle is kept.
    Matrix lower = owned(matrix_lower_product(p, q, 2));
    EXPECT_EQ(std::vector<double>(lower.get(), lower.get() + 4), (std::vector<double>{17, 0, 39, 53}));
    const double identity[] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Matrix square = owned(matrix_lower_product(identity, identity, 3));
    EXPECT_EQ(std::vector<double>(square.get(), square.get() + 9),
              std::vector<double>(identity, identity + 9));
}

TEST(Matrix, InverseOfSmallKnownMatrices)
{
    const double four[] = {4.0};
    // The temporary owner lives to the end of the statement, so the element is read before the
    // block is freed.
    EXPECT_DOUBLE_EQ(owned(matrix_inverse(four, 1))[0], 0.25);
    const double diagonal[] = {2, 0, 0, 0, 4, 0, 0, 0, 0.5};
    Matrix inverse = owned(matrix_inverse(diagonal, 3));
    const double expected[] = {0.5, 0, 0, 0, 0.25, 0, 0, 0, 2};
    for (int i = 0; i < 9; ++i)
        EXPECT_DOUBLE_EQ(inverse[i], expected[i]) << i;
}

TEST(Matrix, InverseTimesMatrixIsTheIdentityAndSymmetric)
{
    Matrix inverse = owned(matrix_inverse(spd.data(), 3));
    Matrix product = owned(matrix_product(spd.data(), inverse.get(), 3));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            EXPECT_NEAR(product[i * 3 + j], i == j ? 1.0 : 0.0, 1e-12) << i << "," << j;
            // Compared exactly: even a last-digit difference between the two triangles fails.
            EXPECT_EQ(inverse[i * 3 + j], inverse[j * 3 + i]);
        }
    // The input must come through the inversion unchanged.
    EXPECT_EQ(spd, (std::vector<double>{4.0, 2.0, 0.6, 2.0, 5.0, 1.0, 0.6, 1.0, 3.0}));
}

TEST(Matrix, InverseOfAnEmptyMatrixIsAnEmptyBlock)
{
    const double none[] = {0.0};
    EXPECT_NE(owned(matrix_inverse(none, 0)), nullptr);
}
