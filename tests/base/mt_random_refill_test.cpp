// A refill that keeps the read position (the copy-number segmentation's
// reseeding): golden words from the independent model of the seeding in
// data/make_numeric_refs.py.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "base/mt_random.h"

namespace {
#include "base/data/numeric_refs.inc"

double expected(unsigned word) { return word == 0 ? 0x1.00000000fffffp-33 : word * 0x1p-32; }

TEST(MTRandom, RefillKeepingPositionContinuesFromThePosition) {
  // Not drawn yet: the refill changes nothing, the fresh sequence follows.
  MTRandom fresh(25);
  fresh.refillKeepingPosition();
  for (int i = 0; i < 700; ++i) ASSERT_EQ(fresh.nextDouble(), expected(kMtSeed25[i])) << i;
  // After d draws the next ones temper the refilled words from position
  // d mod 624, then the regenerated state gives the fresh sequence again.
  for (int drawn : {1, 100, 623, 624, 625, 1000, 1247, 1248}) {
    MTRandom g(25);
    for (int i = 0; i < drawn; ++i) g.nextDouble();
    g.refillKeepingPosition();
    const int position = drawn % 624 == 0 ? 624 : drawn % 624;
    std::vector<double> want;
    for (int p = position; p < 624; ++p) want.push_back(expected(kMtRefill25[p]));
    for (int i = 0; want.size() < 700; ++i) want.push_back(expected(kMtSeed25[i]));
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(g.nextDouble(), want[i]) << drawn << " draws, then " << i;
  }
  // seed(-1) still restarts the sequence.
  MTRandom g(25);
  for (int i = 0; i < 10; ++i) g.nextDouble();
  g.seed(-1);
  EXPECT_EQ(g.nextDouble(), expected(kMtSeed25[0]));
}

}  // namespace
