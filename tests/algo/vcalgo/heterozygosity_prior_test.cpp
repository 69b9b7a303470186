/*
 * Checks the prior vectors over ALT counts, their caching per chromosome count, the refusal of a
 * heterozygosity that leaves REF no probability, and the derived pseudo counts.
 */
#include "algo/vcalgo/heterozygosity_prior.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/exception.h"

TEST(HeterozygosityPrior, PriorVectors) {
  HeterozygosityPrior prior;
  const std::vector<double>& none = prior.getPriors(0, true);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0], 0.0);

  // Count k has the heterozygosity divided by k, and count 0 the rest: 0.001 and 0.0005 leave
  // 0.9985.
  const std::vector<double>& two = prior.getPriors(2, true);
  ASSERT_EQ(two.size(), 3u);
  EXPECT_NEAR(two[0], std::log10(0.9985), 1e-12);
  EXPECT_NEAR(two[1], std::log10(0.001), 1e-12);
  EXPECT_NEAR(two[2], std::log10(0.0005), 1e-12);
  // Cached: the same vector comes back.
  EXPECT_EQ(&prior.getPriors(2, true), &two);

  const std::vector<double>& indel = prior.getPriors(2, false);
  EXPECT_NEAR(indel[1], std::log10(0.000125), 1e-12);
  EXPECT_NEAR(indel[0], std::log10(1 - 0.000125 * 1.5), 1e-12);

  // A copy grows its own caches.
  HeterozygosityPrior copy = prior;
  // One entry each for 0 and 2 chromosomes; the indel vector asked for above is not counted here.
  EXPECT_EQ(copy.snpCache.size(), 2u);
  copy.getPriors(4, true);
  EXPECT_EQ(prior.snpCache.size(), 2u);
}

TEST(HeterozygosityPrior, TooHighHeterozygosity) {
  HeterozygosityPrior prior(0.6, 0.000125, 0.01);
  const std::vector<double>& ok = prior.getPriors(2, true);  // sum 0.9
  EXPECT_NEAR(ok[0], std::log10(0.1), 1e-12);
  testing::internal::CaptureStderr();
  try {
    // 0.6 * (1 + 1/2 + 1/3) = 1.1 would leave REF a negative probability. The limit in the message
    // is 1 / 1.8333 = 0.545455.
    prior.getPriors(3, true);  // sum 1.1
    FAIL() << "no exception";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Invalid sum of priors");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "The heterozygosity value is set too high, please reduce it to below 0.545455\n");
  // The failed entry is not left behind half-built.
  testing::internal::CaptureStderr();
  EXPECT_THROW(prior.getPriors(3, true), RuntimeError);
  testing::internal::GetCapturedStderr();
}

TEST(HeterozygosityPrior, PseudoCounts) {
  HeterozygosityPrior prior;
  prior.setPseudoCounts();
  // The ALT pseudo counts are this one times the heterozygosities: 10 * 0.001 = 0.01 and 10 *
  // 0.000125 = 0.00125.
  EXPECT_NEAR(prior.refPseudoCount, 10, 1e-9);
  EXPECT_NEAR(prior.snpPseudoCount, 0.01, 1e-12);
  EXPECT_NEAR(prior.indelPseudoCount, 0.00125, 1e-12);
}
