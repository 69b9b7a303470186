/*
 * Checks a sampled sensitivity estimate against results that can be worked out exactly. The inputs
 * are weights indexed by quality and by depth, plus a sample count and a threshold. The random
 * generator and the weighted draw are tested alone, as the estimate's repeatability depends on a
 * fixed random sequence. With a single possible quality the sampling has no spread, which allows
 * comparison with a plain binomial sum.
 */
#include "algo/metrics/het_snp_sensitivity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Binomial C(n, m) / 2^n.
double binom(int n, int m) {
  double c = 1;
  // Multiplying before dividing keeps each intermediate value whole: for n = 5, m = 2 it goes 1,
  // 4, 10.
  for (int k = 1; k <= m; ++k) c = c * (n - m + k) / k;
  return c * std::pow(0.5, n);
}

TEST(HetSnpSensitivity, GeneratorIsJavas) {
  JavaUtil::Random a(42);
  EXPECT_EQ(a.nextDouble(), 0.7275636800328681);
  // A new generator with the same seed, because the draw above has already advanced the first one.
  JavaUtil::Random b(42);
  EXPECT_EQ(b.next(32), -1170105035);
  JavaUtil::Random c(0);
  EXPECT_EQ(c.nextDouble(), 0.730967787376657);
}

TEST(HetSnpSensitivity, Degenerate) {
  std::vector<double> quality(41, 0.0);
  quality[30] = 1;
  std::vector<double> depth = {0, 0, 1};
  EXPECT_EQ(hetSnpSensitivity(quality, depth, 0, 3), 0);          // no sample
  EXPECT_EQ(hetSnpSensitivity(quality, {1.0}, 100, 3), 0);        // all depth at 0: nothing drawn reaches 30
  EXPECT_EQ(hetSnpSensitivity(quality, {}, 100, 3), 0);
}

TEST(HetSnpSensitivity, SingleQuality) {
  // Every draw is Q, so m alternate reads pass at depth n exactly when
  // m * Q >= (3 + n log10 2) * 10.
  for (int q : {10, 20, 35}) {
    std::vector<double> quality(q + 1, 0.0);
    quality[q] = 1;
    for (int n : {1, 5, 12, 40}) {
      std::vector<double> depth(n + 1, 0.0);
      depth[n] = 1;
      double want = 0, total = 0;
      for (int m = 0; m <= n; ++m) {
        total += binom(n, m);
        // For q = 20 and n = 5 the limit is about 45.05, so m = 3 (60) passes and m = 2 (40) does
        // not; want becomes 16 / 32 = 0.5.
        if (m * q >= (3 + n * 0.3010299956639812) * 10) want += binom(n, m);
      }
      EXPECT_NEAR(total, 1, 1e-12);
      EXPECT_NEAR(hetSnpSensitivity(quality, depth, 200, 3), want, 1e-12) << q << " " << n;
    }
  }
}

TEST(HetSnpSensitivity, Repeatable) {
  std::vector<double> quality(41);
  for (int i = 0; i < 41; ++i) quality[static_cast<size_t>(i)] = i > 2 ? i * i : 0;
  double sum = 0;
  for (double v : quality) sum += v;
  for (double& v : quality) v /= sum;
  std::vector<double> depth(60);
  for (int i = 0; i < 60; ++i) depth[static_cast<size_t>(i)] = std::exp(-(i - 30) * (i - 30) / 50.0);
  sum = 0;
  for (double v : depth) sum += v;
  for (double& v : depth) v /= sum;
  const double first = hetSnpSensitivity(quality, depth, 500, 3);
  // Exact equality holds only if each call starts from the same generator state.
  EXPECT_EQ(hetSnpSensitivity(quality, depth, 500, 3), first);
  EXPECT_GT(first, 0.5);
  EXPECT_LT(first, 1.0);
}

TEST(HetSnpSensitivity, WeightedDraws) {
  JavaUtil::Random random(7);
  std::vector<double> weights = {0, 0, 1, 0};
  for (int i = 0; i < 20; ++i) EXPECT_EQ(drawWeightedIndex(weights, random), 2);
  std::vector<double> none = {0, 0};
  EXPECT_EQ(drawWeightedIndex(none, random), 0);  // 600 failed attempts
}

}  // namespace
