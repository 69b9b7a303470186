/*
 * Checks arithmetic on log10 values in double and float: sums, normalization, logs of integers and
 * factorials, binomial terms and a rank-sum z-score. Expected values come from direct standard
 * library formulas, from the reference rows in kRankSumRefs, and from textbookZ, which derives the
 * normal approximation a second way. EXPECT_EQ is used where the result must agree exactly,
 * EXPECT_NEAR where rounding is allowed. Minus infinity is the log10 of zero, and NaN answers
 * arguments outside a function's domain.
 */
#include "base/log10_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace {
#include "base/data/numeric_refs.inc"

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kInfF = std::numeric_limits<float>::infinity();

TEST(PowerOfTen, GoesThroughTheLibraryPow) {
  EXPECT_EQ(powerOfTen(2.0), 100.0);
  // Exact equality matters here: a shortcut such as exp(x * ln 10) can differ from pow in the last
  // bit.
  EXPECT_EQ(powerOfTen(-0.3), std::pow(10.0, -0.3));
  EXPECT_EQ(powerOfTenF(-1.5f), powf(10.0f, -1.5f));
}

TEST(Log10Sum, ExactForms) {
  // The -inf entry is a zero in linear space and must drop out of the sum without turning it into
  // NaN.
  const std::vector<double> v = {-1.0, -kInf, -2.0, -1.0};
  double want = std::log10(0.1 + 0.01 + 0.1);
  EXPECT_NEAR(log10SumLog10(v.data(), v.data() + v.size()), want, 1e-15);
  // The second argument is the first index to sum, so the leading -1 is left out: 0 + 0.01 + 0.1.
  EXPECT_NEAR(log10SumLog10(v, 1), std::log10(0.01 + 0.1), 1e-15);
  // The end index is exclusive: entries 1 and 2 are -inf and -2, which leaves -2.
  EXPECT_NEAR(log10SumLog10(v, 1, 3), -2.0, 1e-15);
  // An empty range sums to zero, whose log10 is -inf.
  EXPECT_EQ(log10SumLog10(v, 2, 2), -kInf);
  const std::vector<double> none = {-kInf, -kInf};
  EXPECT_EQ(log10SumLog10(none, 0), -kInf);
  // Large magnitudes stay finite: the largest value is factored out.
  const std::vector<double> big = {400.0, 400.0};
  EXPECT_NEAR(log10SumLog10(big, 0), 400 + std::log10(2.0), 1e-12);

  const std::vector<float> f = {-1.0f, -2.0f, -1.0f};
  EXPECT_NEAR(log10SumLog10f(f, 0), std::log10(0.21), 1e-6);
  EXPECT_NEAR(log10SumLog10f(f.data(), f.data() + 1), -1.0f, 1e-7);
  EXPECT_EQ(log10SumLog10f(f, 1, 1), -kInfF);
}

TEST(Log10Sum, ApproximateEdgeCases) {
  struct Case {
    double a, b, want;
  };
  // The approximation adds to the larger value a correction looked up by the difference in steps
  // of 1e-4. A difference of 0.0000500001 is 0.500001 steps and rounds to entry 1, while
  // 0.0000499999 rounds to entry 0, the correction log10(2) for equal values.
  const Case cases[] = {
      {0, 0, std::log10(2.0)},        // index 0
      {-10, 0, 0},                    // difference of 8 or more
      {0, -8, 0},
      {-kInf, -3.5, -3.5},
      {-3.5, -kInf, -3.5},
      {-kInf, -kInf, -kInf},
      {kInf, kInf, kInf},
      {0, -0.0000500001, std::log10(1 + std::pow(10.0, -0.0001))},  // rounds to index 1
      {0, -0.0000499999, std::log10(2.0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(approxLog10SumLog10(c.a, c.b), c.want) << c.a << " " << c.b;
  }
  EXPECT_TRUE(std::isnan(approxLog10SumLog10(std::nan(""), 0.0)));
  // The shortcut for a -inf operand must not hide a NaN in the other one.
  EXPECT_TRUE(std::isnan(approxLog10SumLog10(-kInf, std::nan(""))));
  EXPECT_TRUE(std::isnan(approxLog10SumLog10f(std::nanf(""), 1.0f)));
  EXPECT_EQ(approxLog10SumLog10f(0.0f, 0.0f), static_cast<float>(std::log10(2.0)));
  EXPECT_EQ(approxLog10SumLog10f(-kInfF, -2.0f), -2.0f);
}

TEST(Log10Sum, ApproximationStaysWithinHalfAStep) {
  // The correction's slope is below 0.5, and the table is off by at most half
  // a step of 1e-4.
  for (double diff = 0; diff < 9; diff += 0.01234) {
    double a = -1.5, b = -1.5 - diff;
    double exact = std::log10(std::pow(10.0, a) + std::pow(10.0, b));
    // Half a step is 5e-5, and times the slope limit of 0.5 that gives 2.5e-5, just under the
    // tolerance. The loop also passes the cutoff at 8, where the dropped correction is only about
    // 4e-9.
    EXPECT_NEAR(approxLog10SumLog10(a, b), exact, 2.6e-5) << diff;
    EXPECT_NEAR(approxLog10SumLog10(b, a), exact, 2.6e-5) << diff;
    EXPECT_NEAR(approxLog10SumLog10f(static_cast<float>(a), static_cast<float>(b)), exact, 3e-5) << diff;
  }
  double three = approxLog10SumLog10(-1, -2, -3);
  EXPECT_NEAR(three, std::log10(0.111), 5e-5);
  // The three-value form folds from the right. Rounding to table steps makes the grouping matter,
  // so another order could change the result.
  EXPECT_EQ(three, approxLog10SumLog10(-1, approxLog10SumLog10(-2, -3)));
  EXPECT_NEAR(approxLog10SumLog10f(-1, -2, -3), std::log10(0.111), 5e-5);
}

// Computes only the first count outputs, or a single one, yet still normalizes over the whole row.
// Exact comparison with normalizeFromLog10 lets callers switch between the forms without changing
// any result.
TEST(Normalize, HeadGivesTheSameBits) {
  const std::vector<std::vector<double>> rows = {
      {-0.3, -7.1}, {-12.25, -0.5, -3}, {2, 2, -kInf}, {-1e-9, -400, -0.01, -3.3}, {5}};
  for (const std::vector<double>& row : rows) {
    std::vector<double> full = row;
    normalizeFromLog10(full, false, false);
    for (size_t count = 1; count <= row.size(); ++count) {
      std::vector<double> head(count, -1.0);
      normalizedHeadFromLog10(row.data(), row.data() + row.size(), count, head.data());
      for (size_t i = 0; i < count; ++i) EXPECT_EQ(head[i], full[i]) << row.size() << " values, at " << i;
      EXPECT_EQ(normalizedFromLog10At(row.data(), row.data() + row.size(), count - 1), full[count - 1]);
    }
    std::vector<double> inPlace = row;  // out may be first
    normalizedHeadFromLog10(inPlace.data(), inPlace.data() + inPlace.size(), inPlace.size(), inPlace.data());
    EXPECT_EQ(inPlace, full);
  }
}

// The first flag keeps the normalized result in log10 form. The second skips the division by the
// sum and only subtracts the largest value.
TEST(Normalize, FlagsAndDegenerateInput) {
  std::vector<double> v = {0, 0};
  normalizeFromLog10(v, false, false);
  EXPECT_EQ(v, (std::vector<double>{0.5, 0.5}));
  v = {0, 0};
  normalizeFromLog10(v, true, false);
  EXPECT_NEAR(v[0], std::log10(0.5), 1e-16);
  EXPECT_NEAR(v[1], std::log10(0.5), 1e-16);
  v = {-3, -1};
  normalizeFromLog10(v, false, true);
  // The maximum is -1, so -3 becomes -2 and -1 becomes 0.
  EXPECT_EQ(v, (std::vector<double>{-2, 0}));
  v = {-1, -2, -kInf};
  normalizeFromLog10(v.data(), v.data() + v.size(), false, false);
  EXPECT_NEAR(v[0], 0.1 / 0.11, 1e-15);
  EXPECT_NEAR(v[1], 0.01 / 0.11, 1e-15);
  EXPECT_EQ(v[2], 0.0);
  v = {-kInf, -kInf};
  normalizeFromLog10(v, true, false);
  // With every entry -inf the total is zero and no normalized value exists, so the result is NaN.
  EXPECT_TRUE(std::isnan(v[0]) && std::isnan(v[1]));
  v.clear();
  normalizeFromLog10(v, false, false);
  EXPECT_TRUE(v.empty());

  std::vector<float> f = {0, 0};
  normalizeFromLog10f(f, false, false);
  EXPECT_NEAR(f[0], 0.5f, 1e-7);
  EXPECT_EQ(f[0], f[1]);
  f = {-3, -1};
  normalizeFromLog10f(f.data(), f.data() + f.size(), false, true);
  EXPECT_EQ(f, (std::vector<float>{-2, 0}));
  f = {-1, -1};
  normalizeFromLog10f(f, true, false);
  EXPECT_NEAR(f[0], std::log10(0.5), 1e-7);
}

TEST(IntegerTables, LogAndFactorial) {
  // Zero is within the domain and gives -inf; negative integers give NaN.
  EXPECT_EQ(log10OfInt(0), -kInf);
  EXPECT_EQ(log10OfInt(1000), 3.0);
  EXPECT_EQ(log10OfInt(100), 2.0);
  EXPECT_TRUE(std::isnan(log10OfInt(-1)));
  EXPECT_TRUE(std::isnan(log10OfIntf(-1)));
  EXPECT_EQ(log10OfIntf(100), 2.0f);
  EXPECT_EQ(log10OfIntf(5000), static_cast<float>(std::log10(5000.0)));

  EXPECT_EQ(log10Factorial(0), 0.0);
  EXPECT_NEAR(log10Factorial(5), std::log10(120.0), 1e-14);
  // 200 from the table, 201 from lgamma: the two meet.
  EXPECT_NEAR(log10Factorial(201) - log10Factorial(200), std::log10(201.0), 1e-11);
  // lgamma(n + 1) is the natural log of n!, and dividing by ln 10 converts it to log10.
  EXPECT_NEAR(log10Factorial(200), std::lgamma(201.0) / std::log(10.0), 1e-11);
  EXPECT_NEAR(log10Factorialf(201) - log10Factorialf(200), std::log10(201.0), 2e-4);
  EXPECT_NEAR(log10Factorialf(100), std::lgamma(101.0) / std::log(10.0), 1e-4);
  EXPECT_TRUE(std::isnan(log10Factorial(-3)));
  EXPECT_TRUE(std::isnan(log10Factorialf(-3)));
}

TEST(IntegerTables, GrowOnRequestAndKeepEntries) {
  double before = log10Factorial(150);
  ensureLog10Tables(400);
  ensureLog10Tables(10);  // never shrinks
  // Exact equality: growing the table must leave the values that callers have already seen
  // unchanged.
  EXPECT_EQ(log10Factorial(150), before);
  EXPECT_EQ(log10OfInt(399), std::log10(399.0));
  EXPECT_NEAR(log10Factorial(399), std::lgamma(400.0) / std::log(10.0), 1e-10);
  ensureLog10Tablesf(300);
  EXPECT_EQ(log10OfIntf(299), static_cast<float>(std::log10(299.0)));
  // log10(299!) is about 612, where neighbouring floats lie some 6e-5 apart, hence a far wider
  // tolerance than for double.
  EXPECT_NEAR(log10Factorialf(299), std::lgamma(300.0) / std::log(10.0), 0.05);
}

// A coefficient needs 0 <= k <= n. Anything else is NaN, not the -inf that a count of zero would
// suggest.
TEST(Binomial, CoefficientAndProbability) {
  EXPECT_TRUE(std::isnan(log10BinomialCoefficient(5, 7)));
  EXPECT_TRUE(std::isnan(log10BinomialCoefficient(-1, 0)));
  EXPECT_TRUE(std::isnan(log10BinomialCoefficient(3, -1)));
  EXPECT_TRUE(std::isnan(log10BinomialCoefficientf(5, 7)));
  EXPECT_EQ(log10BinomialCoefficient(5, 0), 0.0);
  EXPECT_NEAR(log10BinomialCoefficient(10, 3), std::log10(120.0), 1e-14);
  EXPECT_NEAR(log10BinomialCoefficientf(10, 3), std::log10(120.0), 1e-6);

  struct Case {
    int n, k;
    double log10p, want;
  };
  const double nan = std::nan("");
  // The first row is the plain formula with p = 0.2 and C(10, 3) = 120. The p = 0 and p = 1 rows
  // reach 0 * -inf if the formula is applied blindly, so they need their own handling.
  const Case cases[] = {
      {10, 3, std::log10(0.2), std::log10(120 * std::pow(0.2, 3) * std::pow(0.8, 7))},
      {4, 2, 0.0, -kInf},      // p = 1, a failure is impossible
      {4, 4, 0.0, 0.0},        // p = 1, all successes: certain
      {4, 0, -kInf, 0.0},      // p = 0, no success: certain
      {4, 1, -kInf, -kInf},
      {3, 3, 1e-19, 3e-19},    // tiny positive log10p counts as p = 1
      {3, 1, 1e-17, nan},
      {2, 5, -0.5, nan},
  };
  for (const Case& c : cases) {
    double got = log10BinomialProbability(c.n, c.k, c.log10p);
    float gotf = log10BinomialProbabilityf(c.n, c.k, static_cast<float>(c.log10p));
    // With log10(1 - p) made once: the same bits, NaN included.
    const double given = log10BinomialProbability(c.n, c.k, c.log10p, log10OneMinusPowerOfTen(c.log10p));
    // Compares bytes because NaN is unequal to itself, so EXPECT_EQ would fail on the invalid
    // rows.
    EXPECT_TRUE(std::memcmp(&given, &got, sizeof got) == 0) << c.n << " " << c.k << " " << c.log10p;
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(got)) << c.n << " " << c.k << " " << c.log10p;
      EXPECT_TRUE(std::isnan(gotf)) << c.n << " " << c.k << " " << c.log10p;
    } else if (std::isinf(c.want)) {
      EXPECT_EQ(got, c.want);
      EXPECT_EQ(gotf, static_cast<float>(c.want));
    } else {
      EXPECT_NEAR(got, c.want, 1e-14) << c.n << " " << c.k << " " << c.log10p;
      EXPECT_NEAR(gotf, c.want, 1e-6) << c.n << " " << c.k << " " << c.log10p;
    }
  }
}

// The textbook normal approximation of U with tie and continuity corrections,
// written from the statistic's definition rather than from D.
double textbookZ(int n1, int n2, const RankSumGroups& groups, int sign) {
  double u = 0, tieSum = 0;
  // Groups run from the lowest value to the highest, each holding the counts of sample 1 and
  // sample 2 at that value. before2 counts the sample-2 observations in the groups already passed.
  int before2 = 0;
  for (const auto& [c1, c2] : groups) {
    u += c1 * (before2 + 0.5 * c2);  // sample-2 observations below, ties count half
    before2 += c2;
    double t = c1 + c2;
    // A value that occurs once has t = 1 and adds nothing, so only real ties reduce the variance.
    tieSum += t * t * t - t;
  }
  double n = n1 + n2;
  double sigma = std::sqrt(n1 * n2 / 12.0 * ((n + 1) - tieSum / (n * (n - 1))));
  // The mean of U is n1 * n2 / 2. A sign of 1 lowers U by a half and -1 raises it, which moves U
  // towards the mean when the sign matches the side it lies on.
  return (u - n1 * n2 / 2.0 - 0.5 * sign) / sigma;
}

TEST(RankSum, ExactPathMatchesBruteForceEnumeration) {
  for (const RankSumRef& r : kRankSumRefs) {
    // The tolerance is absolute up to |z| = 1 and relative beyond. A null direction leaves the
    // side unspecified.
    EXPECT_NEAR(rankSumZScore(nullptr, r.n1, r.n2, r.groups), r.z, 1e-14 * std::max(1.0, std::fabs(r.z)))
        << r.n1 << " " << r.n2;
  }
  const int up = 1;
  // This is the normal quantile of 0.25: one of the two possible orderings gives U = 0, and half
  // of its probability of 1/2 is counted.
  EXPECT_NEAR(rankSumZScore(&up, 1, 1, {{1, 0}, {0, 1}}), -0.6744897501960817, 1e-15);
}

TEST(RankSum, NormalApproximation) {
  RankSumGroups lowFirst;  // sample 1 takes the ten lowest values
  for (int i = 0; i < 10; ++i) lowFirst.push_back({1, 0});
  for (int i = 0; i < 10; ++i) lowFirst.push_back({0, 1});
  EXPECT_NEAR(rankSumZScore(nullptr, 10, 10, lowFirst), textbookZ(10, 10, lowFirst, -1), 1e-12);
  // Worked by hand: U = 0, its mean is 50 and the variance 100 / 12 * 21 = 175, so z = -49.5 /
  // sqrt(175), which equals -99 / sqrt(700).
  EXPECT_NEAR(rankSumZScore(nullptr, 10, 10, lowFirst), -99 / std::sqrt(700.0), 1e-12);

  const RankSumGroups tied = {{3, 1}, {0, 4}, {5, 2}, {2, 0}, {1, 6}};
  double z = rankSumZScore(nullptr, 11, 13, tied);
  // Without a direction the correction follows the side on which z itself falls.
  EXPECT_NEAR(z, textbookZ(11, 13, tied, z > 0 ? 1 : -1), 1e-12);
  // The direction chooses the continuity correction's side; 0 applies none.
  for (int dir : {-1, 0, 1}) {
    EXPECT_NEAR(rankSumZScore(&dir, 11, 13, tied), textbookZ(11, 13, tied, dir), 1e-12) << dir;
  }
  const RankSumGroups allTied = {{10, 4}};
  // One group of 14 makes the tie term 15 = n + 1, so the variance is zero. The answer must be 0,
  // not 0 / 0.
  EXPECT_EQ(rankSumZScore(nullptr, 10, 4, allTied), 0.0);
}

TEST(RankSum, BadCountsGiveNaN) {
  const RankSumGroups g = {{1, 0}, {0, 1}};
  EXPECT_TRUE(std::isnan(rankSumZScore(nullptr, 0, 1, {{0, 1}})));
  EXPECT_TRUE(std::isnan(rankSumZScore(nullptr, 1, 0, {{1, 0}})));
  EXPECT_TRUE(std::isnan(rankSumZScore(nullptr, -2, 3, g)));
  EXPECT_TRUE(std::isnan(rankSumZScore(nullptr, 3, 1, g)));   // fewer observations than claimed
  EXPECT_TRUE(std::isnan(rankSumZScore(nullptr, 1, 1, {{2, 0}, {0, 1}})));  // more
  // The totals do match n1 = 1 and n2 = 1, so only the negative count itself can reveal the bad
  // input.
  EXPECT_TRUE(std::isnan(rankSumZScore(nullptr, 1, 1, {{-1, 0}, {2, 1}})));
}

}  // namespace
