/*
 * Builds and combines dense matrices with plain nested loops and no shared state; each result
 * starts as a zeroed block from alloc_matrix. The inverse is the one composite operation: it
 * factors its input with cholesky_factor, inverts that triangle and multiplies the result by its
 * own transpose. As it reads just the lower triangle, a product from matrix_lower_product can go
 * straight into it.
 */
#include "modular/dsp/matrix.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>

namespace
{
size_t at(int i, int j, int n)
{
    // Both factors are widened before multiplying, so a large n does not overflow int.
    return static_cast<size_t>(i) * static_cast<size_t>(n) + static_cast<size_t>(j);
}
} // namespace

double* alloc_matrix(int n)
{
    const size_t side = n > 0 ? static_cast<size_t>(n) : 0;
    const size_t count = side * side > 0 ? side * side : 1;
    void* block = std::calloc(count, sizeof(double));
    if (!block)
        std::exit(-1);
    return static_cast<double*>(block);
}

double* cholesky_factor(const double* a, int n)
{
    double* l = alloc_matrix(n);
    // Column j uses the finished columns to its left, so j must ascend. A = (4 2; 2 5) gives
    // l(0,0) = 2, l(1,0) = 2 x 0.5 = 1 and l(1,1) = sqrt(5 - 1) = 2.
    for (int j = 0; j < n; ++j)
    {
        double diagonal = a[at(j, j, n)];
        for (int k = 0; k < j; ++k)
            diagonal -= l[at(j, k, n)] * l[at(j, k, n)];
        l[at(j, j, n)] = std::sqrt(diagonal);
        const double reciprocal = 1.0 / l[at(j, j, n)];
        for (int i = j + 1; i < n; ++i)
        {
            double sum = a[at(i, j, n)];
            for (int k = 0; k < j; ++k)
                sum -= l[at(i, k, n)] * l[at(j, k, n)];
            l[at(i, j, n)] = sum * reciprocal;
        }
    }
    return l;
}

double* matrix_lower_product(const double* p, const double* q, int n)
{
    double* r = alloc_matrix(n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j)
        {
            double sum = 0.0;
            for (int k = 0; k < n; ++k)
                sum += p[at(i, k, n)] * q[at(j, k, n)];
            r[at(i, j, n)] = sum;
        }
    return r;
}

double* matrix_product(const double* p, const double* q, int n)
{
    double* r = alloc_matrix(n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
        {
            double sum = 0.0;
            for (int k = 0; k < n; ++k)
                sum += p[at(i, k, n)] * q[at(k, j, n)];
            r[at(i, j, n)] = sum;
        }
    return r;
}

double* matrix_transpose(const double* p, int n)
{
    double* r = alloc_matrix(n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            r[at(i, j, n)] = p[at(j, i, n)];
    return r;
}

double* matrix_inverse(const double* a, int n)
{
    double* l = cholesky_factor(a, n);
    if (n <= 0)
        return l;
    // M = L^-1 by forward substitution, column by column.
    double* m = alloc_matrix(n);
    for (int j = 0; j < n; ++j)
    {
        m[at(j, j, n)] = 1.0 / l[at(j, j, n)];
        for (int i = j + 1; i < n; ++i)
        {
            double sum = 0.0;
            // Starts at j because M is 0 above its diagonal. With the factor (2 0; 1 2), m(1,0) =
            // -(1 x 0.5) / 2 = -0.25.
            for (int k = j; k < i; ++k)
                sum += l[at(i, k, n)] * m[at(k, j, n)];
            m[at(i, j, n)] = -sum / l[at(i, i, n)];
        }
    }
    // A^-1 = M transposed x M, symmetric; written over the factor's storage.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j)
        {
            double sum = 0.0;
            // Column i of M is 0 above row i, and j <= i, so earlier terms add nothing.
            for (int k = i; k < n; ++k)
                sum += m[at(k, i, n)] * m[at(k, j, n)];
            l[at(i, j, n)] = sum;
            l[at(j, i, n)] = sum;
        }
    std::free(m);
    return l;
}
