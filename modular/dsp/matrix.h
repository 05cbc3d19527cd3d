// Dense square matrices of doubles, stored row by row (element (i, j) at i x n + j), for the builders of the
// modal models. Every operation answers a new matrix that the caller releases with free(); the inputs are
// left unchanged. Running out of memory ends the process with status -1.
#pragma once

// A zeroed n x n matrix (at least one element, so that n <= 0 still gives a valid block).
double* alloc_matrix(int n);
// The lower-triangular L with A = L x L transposed, read from A's lower triangle. No pivoting and no test
// for a matrix that is not positive definite (that gives non-numbers).
double* cholesky_factor(const double* a, int n);
// The lower triangle of P x Q transposed; 0 above the diagonal.
double* matrix_lower_product(const double* p, const double* q, int n);
double* matrix_product(const double* p, const double* q, int n);
double* matrix_transpose(const double* p, int n);
// The inverse of a symmetric positive definite matrix, read from its lower triangle.
double* matrix_inverse(const double* a, int n);
