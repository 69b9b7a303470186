/*
 * Compares numeric helpers for somatic calling with stored reference numbers, closed forms and
 * sums recomputed in the tests. The likelihood tests draw read-by-allele matrices in log10 form,
 * and powers() makes the linear form; the evidence takes both, the posterior the linear one and
 * the odds the log10 one. Stored numbers for the fit and the power tables are read through a
 * pointer that moves forward, so seed, draw order and loop order must keep step with the included
 * data. The other tests pin down edge inputs and agreement between tabulated and directly computed
 * values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "algo/onco/core/diploid_models.h"
#include "algo/onco/core/median_mad.h"
#include "algo/onco/core/power_tables.h"
#include "algo/onco/core/somatic_likelihood_model.h"
#include "splitmix64.h"

namespace {
#include "algo/onco/data/somatic_model_refs.inc"

// Same draws as random_matrix() in make_somatic_refs.py.
std::vector<double> randomMatrix(SplitMix64& g, uint64_t& nRead, uint64_t& nAllele) {
  // Reads range from 0 to 300 and alleles from 1 to 4, so a matrix may be empty or have a single
  // column.
  nRead = g.next() % 301;
  nAllele = 1 + g.next() % 4;
  std::vector<double> m(nRead * nAllele);
  for (uint64_t r = 0; r < nRead; ++r) {
    // fav and keep are drawn for every read, even when keep is 0 and fav goes unused. A read thus
    // takes nAllele + 2 draws whatever the values, which keeps the stream aligned with the
    // reference generator.
    const uint64_t fav = g.next() % nAllele;
    const uint64_t keep = g.next() % 2;
    // Cells are stored read by read and run from -19.99 to 0 in steps of 0.01.
    for (uint64_t a = 0; a < nAllele; ++a) m[r * nAllele + a] = -static_cast<double>(g.next() % 2000) / 100.0;
    if (keep) m[r * nAllele + fav] = 0.0;
  }
  return m;
}

std::vector<double> powers(const std::vector<double>& log10m) {
  std::vector<double> out(log10m.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = std::pow(10.0, log10m[i]);
  return out;
}

void expectNear(double got, double want, double tol, const std::string& what) {
  // The tolerance is absolute up to a magnitude of 1 and relative above it: with tol 1e-9, a
  // wanted 250 allows 2.5e-7 and a wanted 0.01 allows 1e-9. A NaN result fails, since no
  // comparison with NaN holds.
  EXPECT_LE(std::fabs(got - want), tol * std::max(1.0, std::fabs(want))) << what << ": " << got << " vs " << want;
}

TEST(SomaticLikelihoodModel, DigammaMatchesScipyAndItsCases) {
  // At x = 1e-5 itself the small-argument form -1/x - gamma is off by zeta(2) x,
  // 1.6e-10 relative; every point above it uses the recurrence.
  for (const auto& ref : kDigammaRefs) {
    const double tol = ref[0] <= 1e-5 ? 2e-10 : 1e-10;
    expectNear(digamma(ref[0]), ref[1], tol, "x=" + std::to_string(ref[0]));
  }
  // 1/x rounds to exactly 1000000 here, so the small-argument form can be compared without a
  // margin.
  EXPECT_EQ(digamma(1e-6), -1000000.0 - 0.5772156649015329);
  EXPECT_NEAR(digamma(1.0), -0.5772156649015329, 1e-10);
  EXPECT_DEATH(digamma(0.0), "x > 0");
  EXPECT_DEATH(digamma(-1.0), "x > 0");
}

TEST(SomaticLikelihoodModel, FitEvidenceAndOddsMatchNumpy) {
  SplitMix64 g{20261213};
  // A matrix takes 2 * nAllele + 2 numbers: the two sizes, nAllele posteriors, one evidence and
  // nAllele - 1 odds. Three alleles take 8.
  const double* ref = kFitRefs;
  for (int m = 0; m < 300; ++m) {
    uint64_t nRead = 0, nAllele = 0;
    std::vector<double> log10m = randomMatrix(g, nRead, nAllele);
    // The sizes are asserted first, because a random stream out of step would also put ref on the
    // wrong numbers for all later matrices.
    ASSERT_EQ(static_cast<uint64_t>(ref[0]), nRead);
    ASSERT_EQ(static_cast<uint64_t>(ref[1]), nAllele);
    ref += 2;
    const std::string tag = "matrix " + std::to_string(m);
    const std::vector<double> lin = powers(log10m), prior(nAllele, 1.0);
    std::vector<double> post, odds;
    getAlleleFractionsPosterior(nRead, nAllele, lin, prior, post);
    for (uint64_t a = 0; a < nAllele; ++a) expectNear(post[a], *ref++, 1e-9, tag + " posterior");
    expectNear(log10Evidence(nRead, nAllele, log10m, lin, prior), *ref++, 1e-9, tag + " evidence");
    alleleLog10Odds(nRead, nAllele, log10m, odds);
    ASSERT_EQ(odds.size(), nAllele - 1);
    for (uint64_t a = 0; a + 1 < nAllele; ++a) expectNear(odds[a], *ref++, 1e-9, tag + " odds");
  }
  // Ending exactly at the end of the array shows that no stored number was left over or read
  // twice.
  EXPECT_EQ(ref, kFitRefs + sizeof kFitRefs / sizeof kFitRefs[0]);
}

TEST(SomaticLikelihoodModel, NoReadsAndSingleAllele) {
  std::vector<double> post, odds;
  // Without reads the posterior is the prior itself, and the evidence is log10 of 1, so both are
  // compared exactly.
  getAlleleFractionsPosterior(0, 3, {}, {1.0, 2.0, 0.5}, post);
  EXPECT_EQ(post, (std::vector<double>{1.0, 2.0, 0.5}));
  EXPECT_EQ(log10Evidence(0, 3, {}, {}, {1.0, 1.0, 1.0}), 0.0);
  alleleLog10Odds(0, 3, {}, odds);
  EXPECT_EQ(odds, (std::vector<double>{0.0, 0.0}));
  // odds still holds two values from the call before; an empty result shows that the output is
  // resized and not just overwritten.
  alleleLog10Odds(2, 1, {-1.0, -2.0}, odds);
  EXPECT_TRUE(odds.empty());
  EXPECT_DEATH(alleleLog10Odds(0, 0, {}, odds), "nAllele > 0");
}

// Reads far below the smallest double, without any finite value, or NaN
// change nothing: the fit ends and the results equal those without them.
TEST(SomaticLikelihoodModel, UnderflowingAndUnusableRowsAreHarmless) {
  SplitMix64 g{7};
  for (int m = 0; m < 40; ++m) {
    uint64_t nRead = 0, nAllele = 0;
    std::vector<double> log10m = randomMatrix(g, nRead, nAllele);
    // One allele gives no odds to compare. The matrix has already been drawn, so skipping it does
    // not shift the later ones.
    if (nAllele < 2) continue;
    std::vector<double> shifted = log10m, base, got;
    // Each row moves down as a whole, by 400, 437, 474, 511 or 548. A factor common to all alleles
    // of a read cancels out of the odds, while 10^-400 as a double would be 0 and lose the read.
    for (uint64_t r = 0; r < nRead; ++r)
      for (uint64_t a = 0; a < nAllele; ++a) shifted[r * nAllele + a] -= 400.0 + 37.0 * (r % 5);
    alleleLog10Odds(nRead, nAllele, log10m, base);
    alleleLog10Odds(nRead, nAllele, shifted, got);
    for (uint64_t a = 0; a + 1 < nAllele; ++a) expectNear(got[a], base[a], 1e-9, "shifted odds");

    // Unusable rows appended at the end.
    std::vector<double> extended = log10m;
    for (uint64_t a = 0; a < nAllele; ++a) extended.push_back(-INFINITY);
    // One NaN makes the row unusable even though its other cells are finite.
    for (uint64_t a = 0; a < nAllele; ++a) extended.push_back(a == 0 ? NAN : -1.0);
    alleleLog10Odds(nRead + 2, nAllele, extended, got);
    for (uint64_t a = 0; a + 1 < nAllele; ++a) expectNear(got[a], base[a], 1e-9, "extended odds");

    // The same rows in linear form: zero and NaN normalisers are skipped.
    std::vector<double> lin = powers(extended), post, postBase;
    getAlleleFractionsPosterior(nRead + 2, nAllele, lin, std::vector<double>(nAllele, 1.0), post);
    getAlleleFractionsPosterior(nRead, nAllele, powers(log10m), std::vector<double>(nAllele, 1.0), postBase);
    // Compared exactly, because a skipped row must add nothing at all to the counts.
    EXPECT_EQ(post, postBase);
  }
  // A -inf cell in a usable row gives finite odds.
  std::vector<double> odds;
  // Each read rules out one allele completely. A responsibility of 0 times -inf would be NaN and
  // would spoil the whole sum if it were added.
  alleleLog10Odds(2, 2, {0.0, -INFINITY, -INFINITY, 0.0}, odds);
  ASSERT_EQ(odds.size(), 1u);
  EXPECT_TRUE(std::isfinite(odds[0]));
}

// Responsibilities below 1e-8 weight the likelihood part but add no entropy;
// rows with responsibilities just below and just above the floor tell apart.
TEST(SomaticLikelihoodModel, EntropyFloor) {
  for (double tiny : {-8.3, -7.7}) {
    // Three reads by two alleles. The last cell is about 5.0e-9 or 2.0e-8 in linear form, and the
    // allele weights leave its responsibility on the same side of 1e-8.
    const std::vector<double> log10m = {0.0, -3.0, -2.0, 0.0, 0.0, tiny};
    const std::vector<double> lin = powers(log10m), prior{1.0, 1.0};
    std::vector<double> post, w;
    getAlleleFractionsPosterior(3, 2, lin, prior, post);
    expectedAlleleWeights(post, w);
    // The evidence is rebuilt by hand: the difference of the Dirichlet constants, plus
    // responsibility times log10 likelihood, minus the entropy term. The two sums differ only in
    // whether the floor applies to that last term.
    double withFloor = dirichletLog10Constant(prior) - dirichletLog10Constant(post), without = withFloor;
    int below = 0;
    for (int r = 0; r < 3; ++r) {
      const double t[2] = {w[0] * lin[2 * r], w[1] * lin[2 * r + 1]};
      for (int a = 0; a < 2; ++a) {
        const double rho = t[a] / (t[0] + t[1]);
        const double like = rho * log10m[2 * r + a];
        withFloor += like - (rho >= 1e-8 ? rho * std::log10(rho) : 0.0);
        without += like - rho * std::log10(rho);
        below += rho < 1e-8;
      }
    }
    EXPECT_EQ(below, tiny < -8 ? 1 : 0);
    EXPECT_NEAR(log10Evidence(3, 2, log10m, lin, prior), withFloor, 1e-13) << tiny;
    if (below) {
      // The two sums lie more than 1e-8 apart, far beyond the 1e-13 margin above, so that check
      // does tell whether the floor is applied.
      EXPECT_GT(std::fabs(withFloor - without), 1e-8);
    }
  }
}

TEST(SomaticLikelihoodModel, SimulatedReadsRecoverTheFraction) {
  const double e = 1e-3;  // Q30
  // An error is spread evenly over the three other bases, so a mismatch costs log10(0.001 / 3),
  // about -3.48.
  const double match = std::log10(1 - e), mismatch = std::log10(e / 3);
  double previousOdds = -INFINITY;
  for (double f : {0.05, 0.1, 0.3, 0.5}) {
    const int alt = static_cast<int>(std::lround(200 * f));
    std::vector<double> log10m;
    for (int r = 0; r < 200; ++r) {
      const bool isAlt = r < alt;
      log10m.push_back(isAlt ? mismatch : match);
      log10m.push_back(isAlt ? match : mismatch);
    }
    std::vector<double> post, odds;
    getAlleleFractionsPosterior(200, 2, powers(log10m), {1.0, 1.0}, post);
    // With a flat prior the mean is near (alt + 1) / 202: for f = 0.05, 10 alt reads give about 11
    // / 202 = 0.054.
    EXPECT_NEAR(post[1] / (post[0] + post[1]), f, 0.03) << f;
    alleleLog10Odds(200, 2, log10m, odds);
    // The odds must rise strictly with the alt count; starting from -inf lets any finite first
    // value pass.
    EXPECT_GT(odds[0], previousOdds) << f;
    previousOdds = odds[0];
  }
}

TEST(PowerTables, MatchScipyBinomial) {
  const double e = 1e-3;
  const int nDepths = sizeof kPowerDepths / sizeof kPowerDepths[0];
  const auto* ref = kPowerRefs;
  for (int t = 2; t <= 10; ++t) {
    NormalPowerTable normal;
    TumorPowerTable tumor, shortTumor;
    StrandArtifactPowerTable strand0, strand1, shortStrand;
    // A size of 501 covers depths 0 to 500. The direct reads of minAltReads and edgeFraction below
    // need every tested depth to lie in that range, whereas power() also accepts depths past the
    // end.
    normal.init(501, e, t);
    tumor.init(501, e, 0.01, t, 0.2, 1.0);
    shortTumor.init(30, e, 0.01, t, 0.2, 1.0);
    strand0.init(501, e, 0.0, t, 0.0);
    strand1.init(501, e, 0.0, t, 1.0);
    shortStrand.init(30, e, 0.0, t, 0.0);
    // ref moves once per depth, so the stored rows are ordered by threshold first and by depth
    // within it.
    for (int i = 0; i < nDepths; ++i, ++ref) {
      const int d = kPowerDepths[i];
      const std::string tag = "T=" + std::to_string(t) + " d=" + std::to_string(d);
      EXPECT_NEAR(normal.power(d), (*ref)[0], 1e-12) << tag;
      EXPECT_NEAR(calcNormalPower(d, e, t), (*ref)[0], 1e-12) << tag;
      EXPECT_NEAR(tumor.power(d), (*ref)[1], 1e-12) << tag;
      EXPECT_EQ(strand0.minAltReads[d], static_cast<int>((*ref)[2])) << tag;
      EXPECT_NEAR(strand0.edgeFraction[d], (*ref)[3], 1e-12) << tag;
      EXPECT_NEAR(strand0.power(d, 0.25), (*ref)[4], 1e-12) << tag;
      EXPECT_NEAR(strand1.power(d, 0.25), (*ref)[5], 1e-12) << tag;
      // Past the end of a table: the number the table would hold.
      EXPECT_EQ(shortTumor.power(d), tumor.power(d)) << tag;
      EXPECT_EQ(shortStrand.power(d, 0.25), strand0.power(d, 0.25)) << tag;
    }
  }
}

TEST(PowerTables, EdgeCases) {
  // With no reads the only possible score is 0, which misses a threshold of 0.5 but meets one of 0
  // or less.
  EXPECT_EQ(calcNormalPower(0, 1e-3, 0.5), 0.0);
  EXPECT_EQ(calcNormalPower(0, 1e-3, 0.0), 1.0);
  EXPECT_EQ(calcNormalPower(0, 1e-3, -2.0), 1.0);
  TumorPowerTable tumor;
  tumor.init(11, 1e-3, 0.0, 1000.0, 0.3, 0.0);  // threshold out of reach
  StrandArtifactPowerTable strand;
  strand.init(11, 1e-3, 0.0, 1000.0, 0.0);
  for (int d = 0; d <= 10; ++d) {
    EXPECT_EQ(tumor.power(d), 0.0);
    // -1 marks a depth at which no alt count reaches the threshold, and the power is then 0.
    EXPECT_EQ(strand.minAltReads[d], -1);
    EXPECT_EQ(strand.power(d, 0.5), 0.0);
  }
  tumor.init(11, 1e-3, 0.0, 0.0, 0.3, 0.0);  // k* = 0 from depth 1 on
  strand.init(11, 1e-3, 0.0, -1.0, 0.0);
  // Depth 0 counts as no power in the tables even when the threshold is 0 or negative, unlike
  // calcNormalPower, which gives 1 there.
  EXPECT_EQ(tumor.power(0), 0.0);
  EXPECT_EQ(strand.minAltReads[0], -1);
  for (int d = 1; d <= 10; ++d) {
    EXPECT_NEAR(tumor.power(d), 1.0, 1e-12);
    EXPECT_EQ(strand.minAltReads[d], 0);
    EXPECT_NEAR(strand.power(d, 0.2), 1.0, 1e-12);
  }
  // Deep sites computed on the spot stay probabilities.
  tumor.init(10, 1e-3, 0.01, 6.3, 0.1, 1.0);
  const double deep = tumor.power(100000);
  EXPECT_NEAR(deep, 1.0, 1e-9);
  const double normalDeep = calcNormalPower(100000, 1e-3, 2.3);
  EXPECT_NEAR(normalDeep, 1.0, 1e-9);
}

TEST(DiploidModels, MatchBruteForceAndTheCache) {
  // A row holds the allele fraction, theta, the two base indices, the quality and then ten
  // expected values from index 5 on.
  for (const auto& row : kDiploidRefs) {
    VarAlleleDiploidModel model(row[1]);
    model.setAlleleFraction(row[0]);
    double out[10] = {};
    model.computeLikelihoods(static_cast<int>(row[2]), static_cast<int>(row[3]), static_cast<uint8_t>(row[4]), out);
    for (int i = 0; i < 10; ++i) {
      const std::string tag = "x=" + std::to_string(row[0]) + " theta=" + std::to_string(row[1]) +
                              " r=" + std::to_string(row[2]) + " o=" + std::to_string(row[3]) +
                              " q=" + std::to_string(row[4]) + " g=" + std::to_string(i);
      // Infinities need plain equality: inf minus inf is NaN, which would fail a check by
      // distance.
      if (std::isinf(row[5 + i])) {
        EXPECT_EQ(out[i], row[5 + i]) << tag;
      } else {
        EXPECT_NEAR(out[i], row[5 + i], 1e-12) << tag;
      }
    }
  }
  for (double x : {0.2, 0.5, 0.0, 1.0}) {
    for (double theta : {0.0, 0.01}) {
      auto cache = std::make_unique<VarAlleleDiploidModelWithCache>();
      cache->fillCache(x, theta);
      VarAlleleDiploidModel model(theta);
      model.setAlleleFraction(x);
      for (int r = 0; r < 4; ++r)
        for (int o = 0; o < 4; ++o)
          for (int q = 0; q < 256; ++q) {
            double a[10] = {}, b[10] = {};
            model.computeLikelihoods(r, o, static_cast<uint8_t>(q), a);
            cache->computeLikelihoods(r, o, static_cast<uint8_t>(q), b);
            for (int i = 0; i < 10; ++i) {
              // Bytes are compared so that the cache has to match even in the sign of a zero,
              // which == would let pass.
              ASSERT_EQ(std::memcmp(&a[i], &b[i], sizeof(double)), 0) << r << o << q << i;
              // At quality 0 all ten values are 0, that is log10 of 1, so such a base favours none
              // of them.
              if (q == 0) {
                EXPECT_NEAR(a[i], 0.0, 1e-15);
              }
              EXPECT_FALSE(std::isnan(a[i]));
            }
          }
    }
  }
  VarAlleleDiploidModel plain;
  plain.setAlleleFraction(0.5);
  for (int r = 0; r < 4; ++r)
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(plain.firstAlleleWeight[r][i], -0.3010299956639812);
      EXPECT_EQ(plain.secondAlleleWeight[r][i], -0.3010299956639812);
    }
}

TEST(MedianAndMad, Cases) {
  struct Case {
    std::vector<uint64_t> values;
    double median, mad;
  };
  // For 1, 2, 3, 10 the median is 2.5 and the deviations are 1.5, 0.5, 0.5 and 7.5, whose middle
  // pair averages 1.0. Empty input gives -1 for both results.
  const Case cases[] = {
      {{5}, 5, 0},
      {{1, 2, 3, 10}, 2.5, 1.0},
      {{}, -1, -1},
      {{10, 1, 7}, 7, 3},
      // Middle sum 33554435 is rounded to single precision before halving.
      {{16777217, 16777218}, 16777218, 0.5},
  };
  for (const Case& c : cases) {
    std::vector<uint64_t> v = c.values;
    double median = 0, mad = 0;
    calcMedianAndMad(v, median, mad);
    EXPECT_EQ(median, c.median);
    EXPECT_EQ(mad, c.mad);
    // The call sorts its input in place, so a caller that needs the old order has to pass a copy.
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
  }
  std::vector<uint64_t> big(1000000);
  // 7919 shares no factor with 1000, so each value from 0 to 999 occurs 1000 times. The middle
  // pair is 499 and 500, and the middle deviations are 249.5 and 250.5, hence 250.
  for (size_t i = 0; i < big.size(); ++i) big[i] = (i * 7919) % 1000;
  double median = 0, mad = 0;
  calcMedianAndMad(big, median, mad);
  EXPECT_EQ(median, 499.5);
  EXPECT_EQ(mad, 250.0);
}

}  // namespace
