// Declarations of the Fortran LAPACK routines the models call (the layers
// that include this header link LAPACK themselves).
#pragma once

#include <cstddef>

// Fortran calling convention: every argument by pointer, 32-bit integers, and
// one hidden length per character argument appended at the end.
extern "C" {
// Cholesky factorisation of a symmetric positive definite matrix.
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, size_t uploLen);
// Inverse from a Cholesky factorisation.
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info, size_t uploLen);
// LU factorisation with partial pivoting.
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
// Singular value decomposition A = U diag(S) VT; lwork = -1 asks for the
// optimal workspace length in work[0].
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda,
             double* s, double* u, const int* ldu, double* vt, const int* ldvt, double* work,
             const int* lwork, int* info, size_t jobuLen, size_t jobvtLen);
}
