// The modellers' random source and posterior summaries: the exponential
// variate and the slice sampler against an independent transcription driven
// by the same generator (data/make_mcmc_oracle.py), chains against their
// targets by a Kolmogorov-Smirnov test, the kernel density and deciles
// against numpy, and the summary edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/math/distributions/beta.hpp>
#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "algo/copynumber/posterior_summary.h"
#include "algo/copynumber/slice_sampler.h"
#include "base/exception.h"
#include "base/java_random.h"

namespace {

#include "algo/copynumber/data/mcmc_oracle.inc"

// Checks the random source and the slice sampler at two levels, then the posterior summaries built
// on such samples. The bits of each draw are folded into a running hash and compared with stored
// values, so a single differing bit shows; the chains are then also tested against the
// distribution they should follow. The summary cases mostly use samples whose interval or combined
// width can be worked out by hand. The generators are seeded with 42 and used in a fixed order, so
// the results repeat from run to run.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Exposes the representation of a double, so that even the last bit counts and 0 differs from -0.
uint64_t bitsOf(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Mixes in a whole 64-bit word per step. The product wraps modulo 2^64, and the result depends on
// the order of the values too.
uint64_t fnv(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001B3ULL; }
constexpr uint64_t kFnvStart = 0xcbf29ce484222325ULL;

// Asymptotic Kolmogorov p-value of the one-sample statistic (Stephens' form).
template <typename Cdf>
double ksPValue(std::vector<double> x, Cdf cdf) {
  // x is taken by value, so sorting does not disturb the caller's chain.
  std::sort(x.begin(), x.end());
  const double n = static_cast<double>(x.size());
  double d = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double f = cdf(x[i]);
    // The empirical distribution jumps from i/n to (i + 1)/n at x[i], so the largest gap can lie
    // on either side of the jump.
    d = std::max({d, (static_cast<double>(i) + 1) / n - f, f - static_cast<double>(i) / n});
  }
  const double lambda = (std::sqrt(n) + 0.12 + 0.11 / std::sqrt(n)) * d;
  double p = 0;
  for (int k = 1; k <= 100; ++k) p += 2 * ((k % 2) ? 1 : -1) * std::exp(-2.0 * k * k * lambda * lambda);
  return std::min(1.0, std::max(0.0, p));
}

TEST(SliceSampler, ExponentialTableAndVariatesMatchTranscription) {
  const std::vector<double>& q = exponentialQTable();
  ASSERT_EQ(q.size(), 16u);
  for (size_t k = 0; k < q.size(); ++k) EXPECT_EQ(bitsOf(q[k]), kQTable[k]) << k;
  // The entries are partial sums of ln(2)^i / i!: the first is ln 2, the fourth adds about 0.2402,
  // 0.0555 and 0.0096 to it, and the sixteenth reaches 1 in double precision.
  EXPECT_EQ(q[0], 0.6931471805599453);
  EXPECT_EQ(q[3], 0.998495925291496);
  EXPECT_EQ(q.back(), 1.0);

  JavaUtil::Random r(42);
  // The seed is XORed with the multiplier 0x5DEECE66D before the first draw; for 42 that gives
  // 0x5DEECE647.
  EXPECT_EQ(r.state(), 0x5DEECE647ULL);
  uint64_t h = kFnvStart;
  for (int i = 0; i < 10000; ++i) {
    const double v = ExponentialVariate(1.0, r);
    // The first eight values are compared singly to show an early difference directly; the hash
    // covers all 10000.
    if (i < 8) {
      EXPECT_EQ(bitsOf(v), kExpFirst[i]) << i;
    }
    h = fnv(h, bitsOf(v));
  }
  EXPECT_EQ(h, kExpHash);
  // An equal end state shows that the generator was also advanced by the same number of steps.
  EXPECT_EQ(r.state(), kExpState);
}

// One sampler run: a log density known up to a constant, the bounds a and b, the start x0 and the
// width w, followed by the stored results of that run.
struct ChainCase {
  const char* name;
  double (*logDensity)(double);
  double a, b, x0, w;
  const unsigned long long* first;
  unsigned long long hash10k, hash20k, state;
};

double normalLog(double x) { return -0.5 * x * x; }
// The factors 4 and 94 are the exponents of a Beta(5, 95) density; its constant is left out, since
// it only shifts the logarithm.
double betaLog(double x) { return 4.0 * std::log(x) + 94.0 * std::log(1.0 - x); }

TEST(SliceSampler, ChainsMatchTranscriptionAndTarget) {
  const ChainCase cases[] = {
      {"normal", normalLog, -10, 10, 0, 1, kNormalFirst, kNormalHash10k, kNormalHash20k, kNormalState},
      {"beta", betaLog, 0, 1, 0.05, 0.02, kBetaFirst, kBetaHash10k, kBetaHash20k, kBetaState},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    JavaUtil::Random r(42);
    uint64_t h = kFnvStart;
    std::vector<double> thinned;
    double x = c.x0;
    for (int i = 0; i < 20000; ++i) {
      x = sliceSample(r, c.logDensity, c.a, c.b, x, c.w);
      if (i < 8) {
        EXPECT_EQ(bitsOf(x), c.first[i]) << i;
      }
      h = fnv(h, bitsOf(x));
      // The halfway hash tells whether a difference arose in the first or the second 10000 draws.
      if (i == 9999) {
        EXPECT_EQ(h, c.hash10k);
      }
      // Neighbouring draws of a chain are correlated, while the Kolmogorov-Smirnov p-value assumes
      // independent ones. Keeping every tenth leaves 2000.
      if (i % 10 == 9) thinned.push_back(x);
    }
    EXPECT_EQ(h, c.hash20k);
    EXPECT_EQ(r.state(), c.state);
    const double p = c.logDensity == normalLog
                         ? ksPValue(thinned, [](double v) { return boost::math::cdf(boost::math::normal(), v); })
                         : ksPValue(thinned, [](double v) { return boost::math::cdf(boost::math::beta_distribution<>(5, 95), v); });
    EXPECT_GT(p, 0.01);
  }
}

TEST(SliceSampler, WidthZeroBoundsAndMinusInfinity) {
  JavaUtil::Random r(42);
  // Width 0: the interval never grows and x itself is accepted.
  EXPECT_EQ(sliceSample(r, normalLog, -10, 10, 0.75, 0), 0.75);
  // The start 5 is first moved to 1e-10 below the bound 1, and width 0 then keeps it there.
  EXPECT_EQ(sliceSample(r, normalLog, -1, 1, 5, 0), 1 - 1e-10);
  EXPECT_EQ(sliceSample(r, normalLog, -1, 1, -1, 0), -1 + 1e-10);
  // Starts at or outside a bound are moved in; results never reach a or b.
  for (double start : {0.0, 1.0, -3.0, 7.0}) {
    const double v = sliceSample(r, [](double) { return 0.0; }, 0, 1, start, 5);
    EXPECT_GE(v, 1e-10);
    EXPECT_LE(v, 1 - 1e-10);
  }
  // Minus infinity everywhere: no doubling, 100 rejected trial points, and
  // the point drawn after them returned unevaluated.
  std::vector<double> evaluated;
  const double v = sliceSample(
      r,
      [&](double p) {
        evaluated.push_back(p);
        return -kInf;
      },
      0, 1, 0.3, 0.2);
  // Three evaluations come on top of the 100 trial points. The interval is 0.2 wide and contains
  // 0.3, so it lies within 0.1 to 0.5, and so does the result.
  EXPECT_EQ(evaluated.size(), 103u);
  EXPECT_GE(v, 0.1);
  EXPECT_LE(v, 0.5);
  EXPECT_TRUE(std::isnan(sliceSample(r, normalLog, -1, 1, kNaN, 0.5)));
  // A default-constructed LogDensity is an empty function object; calling it throws.
  EXPECT_THROW(sliceSample(r, LogDensity(), -1, 1, 0, 0.5), std::bad_function_call);
}

TEST(PosteriorSummary, KernelDensityAndDecilesMatchNumpy) {
  const std::vector<double> samples(std::begin(kKdeSamples), std::end(kKdeSamples));
  for (size_t i = 0; i < std::size(kKdeX); ++i)
    EXPECT_NEAR(kernelDensity(kKdeX[i], samples, kKdeBandwidth), kKdeDensity[i], 1e-12) << kKdeX[i];
  // Without samples the density is 0 rather than the NaN of a division by zero.
  EXPECT_EQ(kernelDensity(0, {}, 1), 0);
  for (const DecileCase& c : kDecileCases) {
    const std::vector<double> s(c.samples, c.samples + c.n);
    const std::array<double, 9> d = decileSummary(s);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(d[k], c.deciles[k], 1e-12) << c.n << " decile " << k;
  }
  EXPECT_THROW(decileSummary({}), InvalidArgument);
}

TEST(PosteriorSummary, ModeIntervalAndErrors) {
  // All equal: no search, a point interval.
  PosteriorSummary s = posteriorSummary(std::vector<double>(10, 0.4), 0.05);
  EXPECT_DOUBLE_EQ(s.center, 0.4);  // the mean
  EXPECT_EQ(s.lower, 0.4);
  EXPECT_EQ(s.upper, 0.4);
  s = posteriorSummary({2.5}, 0.05);
  EXPECT_EQ(s.center, 2.5);
  EXPECT_EQ(s.lower, 2.5);
  EXPECT_EQ(s.upper, 2.5);
  s = posteriorSummary(std::vector<double>(5, kNaN), 0.05);
  EXPECT_TRUE(std::isnan(s.center) && std::isnan(s.lower) && std::isnan(s.upper));
  for (double d : s.deciles) EXPECT_TRUE(std::isnan(d));
  // n = 100: windows [x_i, x_{i+95}] for i = 0..4 of widths 95, 95.5, 95,
  // 96, 196; of the two narrowest the first wins.
  std::vector<double> x(100);
  for (int i = 0; i < 100; ++i) x[i] = i;
  x[96] = 96.5, x[98] = 99, x[99] = 200;
  // The samples arrive in descending order, so the windows come out right only if the summary
  // sorts them.
  std::vector<double> shuffled(x.rbegin(), x.rend());
  s = posteriorSummary(shuffled, 0.05);
  EXPECT_EQ(s.lower, 0);
  EXPECT_EQ(s.upper, 95);
  // n = 50: t = 47, windows i = 0..2; the last is narrowest.
  std::vector<double> y(50);
  for (int i = 0; i < 50; ++i) y[i] = i;
  // The window widths are 47 + 10 = 57, 48 + 5 = 53 and 49 - 2 = 47.
  y[0] = -10, y[1] = -5;
  s = posteriorSummary(y, 0.05);
  EXPECT_EQ(s.lower, 2);
  EXPECT_EQ(s.upper, 49);
  // The mode of a skewed sample lies near its peak, not its mean.
  std::vector<double> skew;
  // Cubing crowds the values towards 0, while their mean is about 2.5.
  for (int i = 0; i < 200; ++i) skew.push_back(std::pow(i / 200.0, 3) * 10);
  s = posteriorSummary(skew, 0.05);
  EXPECT_LT(s.center, 1.0);
  try {
    posteriorSummary({}, 0.05);
    ADD_FAILURE();
  } catch (const InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "Cannot get posterior for zero-length dataset.");
  }
  // Both ends of the range are excluded.
  for (double alpha : {0.0, 1.0}) {
    try {
      posteriorSummary({1, 2}, alpha);
      ADD_FAILURE();
    } catch (const InvalidArgument& e) {
      EXPECT_STREQ(e.what(), "Alpha should be within 0 and 1.");
    }
  }
}

TEST(PosteriorSummary, SimilarAndCombined) {
  auto summary = [](double c, double lo, double hi) {
    PosteriorSummary s;
    s.center = c, s.lower = lo, s.upper = hi;
    return s;
  };
  const PosteriorSummary a = summary(0, -0.1, 0.1);  // width 0.2
  // Centres are similar when their distance is within the factor times the width of either
  // interval. The limit here is 2 * 0.2 = 0.4, so 0.39 passes and 0.41 does not.
  EXPECT_TRUE(similarSummaries(a, summary(0.39, 0.38, 0.40), 2));
  EXPECT_FALSE(similarSummaries(a, summary(0.41, 0.40, 0.42), 2));
  EXPECT_TRUE(similarSummaries(a, summary(0.5, 0.2, 0.8), 2));  // the second's width counts too
  // An undefined centre agrees with a defined one even at factor 0, whereas a defined one 1e-9
  // away does not.
  EXPECT_TRUE(similarSummaries(a, summary(kNaN, kNaN, kNaN), 0));
  EXPECT_FALSE(similarSummaries(a, summary(1e-9, 0, 0), 0));
  const PosteriorSummary c = combineSummaries(a, summary(1, 0.9, 1.1));
  // Equal widths weigh equally: the centre is the midpoint, and the half-width shrinks from 0.1 to
  // about 0.071.
  EXPECT_DOUBLE_EQ(c.center, 0.5);
  EXPECT_DOUBLE_EQ(c.upper - c.center, 0.1 / std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(c.center - c.lower, 0.1 / std::sqrt(2.0));
  const PosteriorSummary nan = summary(kNaN, 1, 2);
  // A summary with a NaN centre gives way to the other; when both are NaN the first one's bounds
  // are kept, as the lower bound 1 shows.
  EXPECT_EQ(combineSummaries(nan, a).center, 0);
  EXPECT_EQ(combineSummaries(a, nan).center, 0);
  EXPECT_EQ(combineSummaries(nan, summary(kNaN, 3, 4)).lower, 1);
}

}  // namespace
