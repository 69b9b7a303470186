#include "algo/onco/tnfilter/beta_binomial_walk.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/splitmix64.h"

namespace {

struct Case {
  std::vector<WalkCounts> counts;
  std::vector<double> responsibilities[2];
};

// Counts like a call set's (depths to a few hundred, some k = 0 or n) and
// responsibilities with zeros and tiny values, which the walks skip.
Case makeCase(uint64_t seed, size_t size) {
  SplitMix64 rng{seed};
  Case c;
  for (size_t i = 0; i < size; ++i) {
    const int n = static_cast<int>(rng.next() % 300);
    const int kind = static_cast<int>(rng.next() % 8);
    const int k = kind == 0 ? 0 : kind == 1 ? n : static_cast<int>(rng.next() % (n + 1));
    c.counts.push_back({k, n});
    for (std::vector<double>& r : c.responsibilities) {
      const double u = static_cast<double>(rng.next() >> 11) * 0x1p-53;
      const int pick = static_cast<int>(rng.next() % 10);
      r.push_back(pick == 0 ? 0.0 : pick == 1 ? u * 1e-14 : u);
    }
  }
  return c;
}

uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }

}  // namespace

// The walks built for 8-lane vectors end on the plain build's shapes to the
// bit, one walk or two at once, from shapes at the floor and far from it.
TEST(BetaBinomialWalk, WideWalksAreTheSameToTheBit) {
  if (!avx512Walks()) GTEST_SKIP() << "no 8-lane vectors here";
  const double starts[][4] = {{1, 1, 10, 1}, {2.1, 6.3, 9.99, 1.04}, {1, 0.5, 300, 2}, {1e6, 3e5, 1.5, 7.25}};
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    const Case c = makeCase(seed, 3000);
    for (const auto& s : starts) {
      const std::string tag = "seed " + std::to_string(seed) + " alpha " + std::to_string(s[0]);
      for (size_t count : {1, 2}) {
        BetaBinomialWalk plain[2], wide[2];
        for (size_t w = 0; w < 2; ++w)
          plain[w] = wide[w] = {s[2 * w], s[2 * w + 1], 0.01 * (1 + static_cast<double>(seed)),
                                c.responsibilities[w].data(), 3};
        if (count == 2)
          walkBetaBinomials<false, 2>(plain, c.counts.data(), c.counts.size(), 3);
        else
          walkBetaBinomials<false, 1>(plain, c.counts.data(), c.counts.size(), 3);
        walkBetaBinomialsAvx512(wide, count, c.counts.data(), c.counts.size(), 3);
        for (size_t w = 0; w < count; ++w) {
          EXPECT_EQ(bits(plain[w].alpha), bits(wide[w].alpha)) << tag << " walk " << w << " of " << count;
          EXPECT_EQ(bits(plain[w].beta), bits(wide[w].beta)) << tag << " walk " << w << " of " << count;
          EXPECT_TRUE(plain[w].alpha != s[2 * w] || plain[w].beta != s[2 * w + 1]) << tag;  // it moved
        }
      }
    }
  }
}
