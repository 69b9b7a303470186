#include "base/mt_random.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {
#include "base/data/numeric_refs.inc"

double expected(unsigned word) { return word == 0 ? 0x1.00000000fffffp-33 : word * 0x1p-32; }

TEST(MTRandom, MatchesIndependentModelOfTheSeeding) {
  MTRandom gen(25);
  for (size_t i = 0; i < std::size(kMtSeed25); ++i) {
    double d = gen.nextDouble();
    ASSERT_EQ(d, expected(kMtSeed25[i])) << "draw " << i;
    ASSERT_TRUE(d > 0 && d < 1);
  }
  MTRandom negative(-7);  // the seed is taken as unsigned
  for (unsigned w : kMtSeedMinus7) EXPECT_EQ(negative.nextDouble(), expected(w));
}

TEST(MTRandom, ReseedingRepeatsTheSequence) {
  MTRandom a(25), b(25);
  std::vector<double> first;
  for (int i = 0; i < 700; ++i) {  // past one regeneration of the state
    first.push_back(a.nextDouble());
    EXPECT_EQ(first.back(), b.nextDouble());
  }
  a.seed(-1);  // the stored seed, read position back at the start
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.nextDouble(), first[i]);
  a.seed(-7);
  EXPECT_EQ(a.nextDouble(), expected(kMtSeedMinus7[0]));
  a.seed(-1);  // now the stored seed is -7
  EXPECT_EQ(a.nextDouble(), expected(kMtSeedMinus7[0]));
}

}  // namespace
