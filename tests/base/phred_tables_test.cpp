/*
 * Checks the lookup tables for Phred error probabilities at points worked out by hand. A quality q
 * stands for 10^(-q/10), and a pair of qualities for one minus the sum of their two error
 * probabilities, held at 0 once that sum reaches 1. The float tables must equal the double ones
 * narrowed to float.
 */
#include "base/phred_tables.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Needs lo <= hi, since a pair is stored once, whatever its order. The last index, pairIndex(254,
// 254), is 254 * 255 / 2 + 254 = 32639, one less than the entry count.
size_t pairIndex(int lo, int hi) { return static_cast<size_t>(hi) * (hi + 1) / 2 + lo; }

TEST(PhredTables, ErrorProbabilities) {
  EXPECT_EQ(qualToErrorProbTable<double>[0], 1.0);
  EXPECT_EQ(qualToErrorProbTable<double>[10], 0.1);
  EXPECT_EQ(qualToErrorProbTable<double>[30], 0.001);
  EXPECT_NEAR(qualToErrorProbTable<double>[127], 1.9952623149688796e-13, 1e-27);
  for (size_t q = 0; q < kQualToErrorProbEntries; ++q) {
    EXPECT_EQ(qualToErrorProbTable<float>[q], static_cast<float>(qualToErrorProbTable<double>[q]));
  }
}

TEST(PhredTables, MatchToMatch) {
  EXPECT_EQ(kMatchToMatchProbEntries, 32640u);
  // Index max * (max + 1) / 2 + min: min = max = 45 and min = 40, max = 45.
  EXPECT_NEAR(matchToMatchProbTable<double>[pairIndex(45, 45)], 1 - 2 * std::pow(10.0, -4.5), 1e-16);
  EXPECT_NEAR(matchToMatchProbTable<double>[pairIndex(40, 45)], 1 - 1e-4 - std::pow(10.0, -4.5), 1e-16);
  EXPECT_NEAR(matchToMatchProbTable<double>[pairIndex(254, 254)], 1 - 2 * std::pow(10.0, -25.4), 1e-16);
  // Error sums of 1 or more give 0: qualities 0..3 against themselves.
  EXPECT_EQ(matchToMatchProbTable<double>[pairIndex(0, 0)], 0.0);
  EXPECT_EQ(matchToMatchProbTable<double>[pairIndex(0, 254)], 0.0);
  EXPECT_EQ(matchToMatchProbTable<double>[pairIndex(3, 3)], 0.0);  // 2 x 0.501
  EXPECT_GT(matchToMatchProbTable<double>[pairIndex(3, 4)], 0.0);  // 0.501 + 0.398
  EXPECT_EQ(matchToMatchProbTable<float>[pairIndex(3, 3)], 0.0f);
  for (int hi = 0; hi <= 254; hi += 17) {
    for (int lo = 0; lo <= hi; lo += 5) {
      size_t i = pairIndex(lo, hi);
      EXPECT_EQ(matchToMatchProbTable<float>[i], static_cast<float>(matchToMatchProbTable<double>[i]));
    }
  }
}

}  // namespace
