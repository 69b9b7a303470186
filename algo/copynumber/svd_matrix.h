// One singular value decomposition of a dense m x n matrix (through the
// shared LAPACK wrapper), with the Moore-Penrose pseudo-inverse and the
// low-rank product U_K diag(S_K) that the panel of normals is built from.
// Every array is column-major and owned until a caller releases it to the
// matrix that adopts it.
#pragma once

#include <memory>

class svdMatrix {
 public:
  svdMatrix(int rowCount, int colCount);
  virtual ~svdMatrix();

  // Decomposes the column-major m x n input. jobU and jobVT: 'N' (none) or
  // 'S' (the k thin vectors); any other letter returns false before LAPACK
  // runs. With copyInput the input stays as it was, else LAPACK overwrites it.
  [[nodiscard]] bool compute(double* input, char jobU, char jobVT, bool copyInput);
  // pseudoInverse (n x m) from every singular value (no cut-off); false
  // without both sets of vectors.
  [[nodiscard]] bool pseudoInverseCompute();
  // lowRankProduct (m x rank): U(i, j) * S[j]. wanted below 1 keeps the
  // leading singular values above 0.7 times their mean; else min(wanted, k).
  // False without left vectors.
  [[nodiscard]] bool lowRank(int wanted);

  int m;
  int n;
  int k;
  int rank = 0;
  std::unique_ptr<double[]> singularValues;  // k, non-increasing
  std::unique_ptr<double[]> leftVectors;     // m x k
  std::unique_ptr<double[]> rightVectorsT;   // k x n
  std::unique_ptr<double[]> pseudoInverse;   // n x m
  std::unique_ptr<double[]> lowRankProduct;  // m x rank
};
