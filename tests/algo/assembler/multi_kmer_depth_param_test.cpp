#include "algo/assembler/multi_kmer_depth_param.h"

#include <gtest/gtest.h>

#include <cmath>

#include "algo/assembler/multi_kmer_assembler.h"

namespace {

// P(X < pf) for X binomial(n, p), in long double.
long double binomialBelow(int n, int pf, long double p) {
  long double sum = 0;
  for (int i = 0; i < pf; ++i) {
    long double c = 1;
    for (int j = 0; j < i; ++j) c = c * (n - j) / (j + 1);
    sum += c * std::pow(p, static_cast<long double>(i)) * std::pow(1 - p, static_cast<long double>(n - i));
  }
  return sum;
}

TEST(MultiKmerDepthParam, Defaults) {
  MultiKmerDepthParam p;
  EXPECT_EQ(p.af, 0.2);
  EXPECT_EQ(p.missRate, 1e-9);
  EXPECT_EQ(p.log10MissRate, -9.0);
  EXPECT_EQ(p.zThreshold, 3.0);
  EXPECT_EQ(p.minDepth, 200);
}

TEST(MultiKmerDepthParam, ComputeAgainstTheExactBinomial) {
  struct Case {
    int k, pf;
    double af, missRate;
  };
  for (const Case c : {Case{10, 2, 0.2, 1e-9}, Case{25, 2, 0.2, 1e-9}, Case{10, 5, 0.1, 1e-6}, Case{40, 3, 0.3, 1e-4}}) {
    MultiKmerDepthParam p;
    MultiKmerDepthParam::compute(c.k, c.pf, p, c.af, c.missRate, 80.0);
    const long double q = static_cast<long double>(c.af) * (80 - c.k) / 80;
    int n = 10;
    while (!(binomialBelow(n, c.pf, q) < c.missRate)) n += 5;
    EXPECT_EQ(p.minDepth, n) << c.k << " " << c.pf;
    EXPECT_EQ(p.af, c.af);
    EXPECT_DOUBLE_EQ(p.log10MissRate, std::log10(c.missRate));
    double z = 3.0;
    while (!(0.5L * std::erfc(-static_cast<long double>(z) / std::sqrt(2.0L)) > 1 - static_cast<long double>(c.missRate)))
      z += 0.2;
    EXPECT_DOUBLE_EQ(p.zThreshold, z) << c.missRate;
  }
  MultiKmerDepthParam d;
  MultiKmerDepthParam::compute(10, 2, d, 0.2, 1e-9, 80.0);
  EXPECT_NEAR(d.zThreshold, 6.0, 1e-9);
}

TEST(MultiKmerDepthParam, HopelessInputsEnd) {
  struct Case {
    int k;
    double af, missRate;
  };
  // k at or past the read length, allele fraction 0, miss rates of 0 and
  // below the double resolution: each ends with finite values.
  for (const Case c : {Case{80, 0.2, 1e-9}, Case{95, 0.2, 1e-9}, Case{10, 0.0, 1e-9}, Case{10, 0.2, 0.0},
                       Case{10, 0.2, 1e-20}, Case{10, 1e-12, 1e-9}}) {
    MultiKmerDepthParam p;
    MultiKmerDepthParam::compute(c.k, 2, p, c.af, c.missRate, 80.0);
    EXPECT_GE(p.minDepth, 10);
    EXPECT_LE(p.minDepth, 100000);
    EXPECT_TRUE(std::isfinite(p.zThreshold));
    EXPECT_LT(p.zThreshold, 9.0);
  }
}

class AdjustForDepth : public testing::Test {
 protected:
  MultiKmerAssembler a;
  void SetUp() override {
    a.minKmerSize = 10;
    a.pruneFactor = 2;
    MultiKmerDepthParam p;
    MultiKmerDepthParam::compute(10, 2, p, 0.2, 1e-9, 80.0);
    a.setParam(p, 0);
  }
};

TEST_F(AdjustForDepth, ShallowRegionsAreLeftAlone) {
  a.minDp = a.depthParam.minDepth - 1;
  a.adjustForDepth(150);
  EXPECT_EQ(a.minKmerSize, 10);
  EXPECT_EQ(a.pruneFactor, 2);
}

TEST_F(AdjustForDepth, DeepRegionsRaiseKAndThePruneFactor) {
  a.minDp = 500;
  a.adjustForDepth(150);
  // k climbs in steps of 5 to 0.6 x 150; then lambda = 500 x 0.08 = 40 and
  // the prune factor is the Poisson quantile of the miss rate.
  EXPECT_EQ(a.minKmerSize, 90);
  const long double lambda = 500 * 0.08L;
  long double term = std::exp(-lambda), cdf = term;
  int n = 0;
  while (cdf < 1e-9L) {
    term *= lambda / (n + 1);
    cdf += term;
    ++n;
  }
  EXPECT_EQ(a.pruneFactor, std::max(2, std::min(15, n)));
  EXPECT_GT(a.pruneFactor, 2);

  // Very deep: the normal approximation, capped at maxPruneFactor.
  MultiKmerAssembler b;
  b.minKmerSize = 10;
  b.setParam(a.depthParam, 5000);
  b.adjustForDepth(150);
  EXPECT_EQ(b.pruneFactor, 15);
}

TEST_F(AdjustForDepth, StopsWhereTheVariantWouldBeMissed) {
  a.minDp = a.depthParam.minDepth;
  a.adjustForDepth(100);
  const double L = 100;
  // The k reached is the first at which fewer than 2 carriers become likely.
  const long double q = (L - 5 - a.minKmerSize) * 0.2L / L;
  EXPECT_GE(binomialBelow(a.minDp, 2, q), 1e-9L * 0.99L);
  EXPECT_LT(a.minKmerSize, 60);
}

}  // namespace
