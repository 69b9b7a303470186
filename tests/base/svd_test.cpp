#include "base/svd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "splitmix64.h"

namespace {
#include "base/data/svd_refs.inc"

// Same matrices as matrix() in make_svd_refs.py, column-major.
std::vector<double> refMatrix(SplitMix64& g, const SvdRef& ref) {
  const int m = ref.m, n = ref.n, r = ref.rank;
  auto entry = [&g] { return static_cast<int64_t>(g.next() % 2049) - 1024; };
  std::vector<double> a(static_cast<size_t>(m) * n, 0.0);
  const std::string kind = ref.kind;
  if (kind == "symmetric") {
    for (int j = 0; j < n; ++j) {
      for (int i = j; i < m; ++i) a[j * m + i] = a[i * m + j] = entry() / 1024.0;
    }
  } else if (kind == "deficient") {
    std::vector<int64_t> b(static_cast<size_t>(m) * r), c(static_cast<size_t>(r) * n);
    for (int k = 0; k < r; ++k) {
      for (int i = 0; i < m; ++i) b[i * r + k] = entry();
    }
    for (int j = 0; j < n; ++j) {
      for (int k = 0; k < r; ++k) c[k * n + j] = static_cast<int64_t>(g.next() % 7) - 3;
    }
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < m; ++i) {
        int64_t sum = 0;
        for (int k = 0; k < r; ++k) sum += b[i * r + k] * c[k * n + j];
        a[j * m + i] = sum / 1024.0;
      }
    }
  } else {
    for (double& v : a) v = entry() / 1024.0;
  }
  return a;
}

TEST(Svd, MatchesNumpyAndRebuildsTheMatrix) {
  SplitMix64 g{20261126};
  int number = 0;
  for (const SvdRef& ref : kSvdRefs) {
    SCOPED_TRACE(std::string(ref.kind) + " " + std::to_string(ref.m) + "x" + std::to_string(ref.n) + " #" +
                 std::to_string(number++));
    const std::vector<double> a = refMatrix(g, ref);
    std::vector<double> input = a;
    svd full(ref.m, ref.n);
    ASSERT_TRUE(full.decompose('S', 'S', input.data(), true));
    EXPECT_EQ(input, a);  // preserved
    const int m = ref.m, n = ref.n, k = full.k();
    ASSERT_EQ(k, std::min(m, n));
    ASSERT_EQ(full.s().size(), ref.s.size());
    ASSERT_EQ(full.u().size(), static_cast<size_t>(m) * k);
    ASSERT_EQ(full.vt().size(), static_cast<size_t>(k) * n);
    // Relative to the largest value: the zero values of a rank-deficient
    // matrix are rounding noise in both.
    const double tolerance = 1e-10 * ref.s[0];
    for (int c = 0; c < k; ++c) EXPECT_NEAR(full.s()[c], ref.s[c], tolerance) << "value " << c;
    EXPECT_TRUE(std::is_sorted(full.s().rbegin(), full.s().rend()));
    double worst = 0;
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < m; ++i) {
        double sum = 0;
        for (int c = 0; c < k; ++c) sum += full.u()[c * m + i] * full.s()[c] * full.vt()[j * k + c];
        worst = std::max(worst, std::fabs(sum - a[j * m + i]));
      }
    }
    EXPECT_LE(worst, 1e-10);

    // Values only: no vectors, and the input is overwritten in place.
    svd values(ref.m, ref.n);
    ASSERT_TRUE(values.decompose('N', 'N', input.data(), false));
    EXPECT_TRUE(values.u().empty());
    EXPECT_TRUE(values.vt().empty());
    for (int c = 0; c < k; ++c) EXPECT_NEAR(values.s()[c], ref.s[c], tolerance) << "value " << c;
    if (ref.s[0] > 0 && m > 1) {
      EXPECT_NE(input, a);
    }
  }
}

TEST(Svd, JobLettersAndMixedJobs) {
  const std::vector<double> a = {1, 2, 3, 4, 5, 6};  // 3 x 2, column-major
  // Any letter but 'N' or 'S' fails before LAPACK sees the matrix.
  for (auto [jobu, jobvt] : {std::pair{'A', 'S'}, std::pair{'S', 'O'}, std::pair{'s', 'S'}, std::pair{'N', 'n'}}) {
    std::vector<double> input = a;
    svd d(3, 2);
    EXPECT_FALSE(d.decompose(jobu, jobvt, input.data(), false)) << jobu << jobvt;
    EXPECT_EQ(input, a);
    EXPECT_TRUE(d.s().empty());
  }
  std::vector<double> input = a;
  svd leftOnly(3, 2);
  ASSERT_TRUE(leftOnly.decompose('S', 'N', input.data(), true));
  EXPECT_EQ(leftOnly.u().size(), 6u);
  EXPECT_TRUE(leftOnly.vt().empty());
  svd rightOnly(3, 2);
  ASSERT_TRUE(rightOnly.decompose('N', 'S', input.data(), true));
  EXPECT_TRUE(rightOnly.u().empty());
  EXPECT_EQ(rightOnly.vt().size(), 4u);
  EXPECT_EQ(leftOnly.s(), rightOnly.s());
}

}  // namespace
