/*
 * Checks rankSumTest against tabulated z values within 1e-9, then on degenerate input.
 */
#include "algo/onco/core/rank_sum_score.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {
#include "algo/onco/data/rank_sum_refs.inc"

TEST(RankSumTest, MatchesExactAndNormalReferences) {
  int direction = -1;
  int index = 0;
  for (const RankSumRef& ref : kRankSumRefs) {
    EXPECT_NEAR(rankSumTest(direction, ref.first, ref.second), ref.z, 1e-9) << "case " << index;
    ++index;
  }
  // The same variable goes into every call and must come back unchanged.
  EXPECT_EQ(direction, -1);
}

TEST(RankSumTest, EmptySidesAndEqualValues) {
  int direction = -1;
  // An empty side on either hand gives NaN, whereas samples that are entirely tied give exactly 0.
  EXPECT_TRUE(std::isnan(rankSumTest(direction, {}, {1.0, 2.0})));
  EXPECT_TRUE(std::isnan(rankSumTest(direction, {1.0}, {})));
  EXPECT_EQ(rankSumTest(direction, {3.0, 3.0}, {3.0}), 0.0);
  EXPECT_EQ(rankSumTest(direction, std::vector<double>(20, 3.0), std::vector<double>(30, 3.0)), 0.0);
  // The somatic annotators' process-wide direction.
  EXPECT_EQ(somavixRankSumDirection, -1);
}

}  // namespace
