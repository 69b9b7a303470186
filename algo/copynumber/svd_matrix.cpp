/*
 * Keeps the factors of one decomposition and derives two products from them. compute has to
 * succeed first, with 'S' for the vectors a product needs: both sets for pseudoInverseCompute, the
 * left ones for lowRank. The two products do not depend on each other. The sizes m, n and k set at
 * construction govern the indexing throughout.
 */
#include "algo/copynumber/svd_matrix.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "base/svd.h"

namespace {

size_t sz(int v) { return static_cast<size_t>(v); }

std::unique_ptr<double[]> copyOf(const std::vector<double>& v) {
  auto out = std::make_unique_for_overwrite<double[]>(std::max<size_t>(v.size(), 1));
  if (!v.empty()) std::memcpy(out.get(), v.data(), v.size() * sizeof(double));
  return out;
}

}  // namespace

svdMatrix::svdMatrix(int rowCount, int colCount) : m(rowCount), n(colCount), k(std::min(rowCount, colCount)) {}

svdMatrix::~svdMatrix() = default;

bool svdMatrix::compute(double* input, char jobU, char jobVT, bool copyInput) {
  svd d(m, n);
  // A failure returns before any member is assigned, so the results of an earlier call stay in
  // place. After a success, vectors that were not asked for become null, which the later methods
  // test.
  if (!d.decompose(jobU, jobVT, input, copyInput)) return false;
  singularValues = copyOf(d.s());
  leftVectors = jobU == 'S' ? copyOf(d.u()) : nullptr;
  rightVectorsT = jobVT == 'S' ? copyOf(d.vt()) : nullptr;
  return true;
}

bool svdMatrix::pseudoInverseCompute() {
  if (!pseudoInverse) pseudoInverse = std::make_unique<double[]>(std::max<size_t>(sz(n) * sz(m), 1));
  if (!leftVectors || !rightVectorsT) return false;
  // V diag(1/S) row by row and one row of U at a time, so that the inner
  // sum runs over contiguous memory; the terms keep their order.
  std::vector<double> scaled(sz(n) * sz(k)), row(sz(k));
  for (int j = 0; j < n; ++j)
    for (int l = 0; l < k; ++l)
      scaled[sz(j) * sz(k) + sz(l)] = rightVectorsT[sz(l) + sz(j) * sz(k)] / singularValues[sz(l)];
  for (int i = 0; i < m; ++i) {
    for (int l = 0; l < k; ++l) row[sz(l)] = leftVectors[sz(i) + sz(l) * sz(m)];
    for (int j = 0; j < n; ++j) {
      const double* v = scaled.data() + sz(j) * sz(k);
      double sum = 0.0;
      for (int l = 0; l < k; ++l) sum += v[l] * row[sz(l)];
      // Column-major with n rows: entry (j, i) lies at j + i * n. scaled above is row-major
      // instead, with k values for each j.
      pseudoInverse[sz(j) + sz(i) * sz(n)] = sum;
    }
  }
  return true;
}

bool svdMatrix::lowRank(int wanted) {
  // rank is settled before the check for vectors, so it changes even when the call returns false.
  if (wanted < 1) {
    rank = 0;
    if (k >= 1 && singularValues) {
      double sum = 0.0;
      for (int l = 0; l < k; ++l) sum += singularValues[sz(l)];
      // With singular values 10, 6 and 2 the mean is 6 and the threshold 4.2, so rank becomes 2.
      // Stopping at the first value that fails is enough because they do not increase.
      const double threshold = 0.7 * (sum / k);
      while (rank < k && singularValues[sz(rank)] > threshold) ++rank;
    }
  } else {
    rank = std::min(wanted, k);
  }
  if (!leftVectors || !singularValues) return false;
  lowRankProduct = std::make_unique_for_overwrite<double[]>(std::max<size_t>(sz(m) * sz(rank), 1));
  for (int j = 0; j < rank; ++j)
    for (int i = 0; i < m; ++i) lowRankProduct[sz(i) + sz(j) * sz(m)] = leftVectors[sz(i) + sz(j) * sz(m)] * singularValues[sz(j)];
  return true;
}
