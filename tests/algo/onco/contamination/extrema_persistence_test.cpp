/*
 * Runs the extrema pairing on series small enough to check by hand, then on pseudo-random ones
 * whose answers come from the included reference table. Both tests reuse one ExtremaPersistence
 * object across runs, so results left over from an earlier series would show up as a mismatch. The
 * random test regenerates its input instead of storing it, which ties each table row to its
 * position in a single generator stream.
 */
#include "algo/onco/contamination/extrema_persistence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "splitmix64.h"

namespace {
#include "algo/onco/data/persistence_refs.inc"

struct Expected {
  int minIndex;
  int maxIndex;
  float persistence;
};

void expectPairs(const ExtremaPersistence& p, const std::vector<Expected>& want) {
  // A size mismatch returns from this helper before the loop can index past the shorter list; the
  // calling test still continues.
  ASSERT_EQ(p.Pairs.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(p.Pairs[k].minIndex, want[k].minIndex) << "pair " << k;
    EXPECT_EQ(p.Pairs[k].maxIndex, want[k].maxIndex) << "pair " << k;
    EXPECT_EQ(p.Pairs[k].persistence, want[k].persistence) << "pair " << k;
  }
}

TEST(ExtremaPersistence, SmallCases) {
  struct Case {
    const char* name;
    std::vector<float> values;
    int globalMin;
    std::vector<Expected> pairs;
  } cases[] = {
      {"one value", {5}, 0, {}},
      {"increasing", {1, 2, 3, 4}, 0, {}},
      // The shallower valley's bottom pairs with the highest point between.
      {"two valleys", {3, 0, 2, 5, 1, 4}, 1, {{4, 3, 4}}},
      {"minima at the ends", {1, 3, 2, 4, 0}, 4, {{2, 1, 1}, {0, 3, 3}}},
      // Equal values sweep by index; equal persistence orders by minimum index.
      {"tie order", {0, 1, 0, 1, 0}, 0, {{2, 1, 1}, {4, 3, 1}}},
      {"plateau", {2, 2, 2}, 0, {}},
      {"NaN sorts last", {1, NAN, 0}, 2, {{0, 1, NAN}}},
  };
  ExtremaPersistence p;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(p.Run(c.values));
    EXPECT_EQ(p.GetGlobalMinimumIndex(), c.globalMin);
    // Each pair accounts for one component merged away, and the global minimum's component is left
    // over without a pair.
    ASSERT_EQ(p.Components.size(), c.pairs.size() + 1);
    EXPECT_TRUE(p.Components.front().Alive);
    // NaN never equals itself, so expectPairs would fail here even on the right answer; isnan
    // checks the persistence instead.
    if (std::string(c.name) == "NaN sorts last") {
      ASSERT_EQ(p.Pairs.size(), 1u);
      EXPECT_EQ(p.Pairs[0].minIndex, 0);
      EXPECT_TRUE(std::isnan(p.Pairs[0].persistence));
      continue;
    }
    expectPairs(p, c.pairs);
  }
  // The increasing series is one component grown to the right.
  ASSERT_TRUE(p.Run(std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(p.Components[0].leftEdge, 0);
  EXPECT_EQ(p.Components[0].rightEdge, 3);
  // An empty run computes nothing and clears the last results.
  EXPECT_FALSE(p.Run(std::vector<float>{}));
  EXPECT_TRUE(p.Pairs.empty());
  EXPECT_TRUE(p.Components.empty());
  EXPECT_EQ(p.GetGlobalMinimumIndex(), -1);
}

// Same draws as series() in make_persistence_refs.py.
std::vector<float> randomSeries(SplitMix64& g, int number) {
  // The length is drawn before the values and lies in 1 to 64, so Run never gets an empty series.
  std::vector<float> values(1 + g.next() % 64);
  for (float& v : values) {
    if (number % 2 == 0) {
      // Even-numbered series take one of nine levels from -1 to 1 in steps of 0.25, so ties are
      // common.
      v = static_cast<float>(static_cast<double>(g.next() % 9) / 4.0 - 1.0);
    } else {
      // The top 24 bits scaled into [0, 1) fit a float exactly, so no rounding disturbs the
      // comparison.
      v = static_cast<float>(static_cast<double>(g.next() >> 40) / static_cast<double>(1 << 24));
    }
  }
  return values;
}

TEST(ExtremaPersistence, MatchesUnionFindFromTheDefinition) {
  SplitMix64 g{20261127};
  ExtremaPersistence p;
  int number = 0;
  for (const PersistenceRef& ref : kPersistenceRefs) {
    SCOPED_TRACE("series " + std::to_string(number));
    ASSERT_TRUE(p.Run(randomSeries(g, number)));
    EXPECT_EQ(p.GetGlobalMinimumIndex(), ref.globalMin);
    ASSERT_EQ(static_cast<int>(p.Pairs.size()), ref.numPairs);
    // The hash depends on pair order and on the exact bits of each persistence, so a reordering or
    // a last-bit difference changes it.
    uint64_t h = 0xcbf29ce484222325ULL;
    for (const auto& pair : p.Pairs) {
      uint32_t bits;
      std::memcpy(&bits, &pair.persistence, sizeof bits);
      for (uint64_t v : {static_cast<uint64_t>(pair.minIndex), static_cast<uint64_t>(pair.maxIndex),
                         static_cast<uint64_t>(bits)}) {
        h = (h ^ v) * 0x100000001B3ULL;
      }
    }
    EXPECT_EQ(h, ref.hash);
    // The first few series also have their pairs listed, which shows the differing pair where a
    // hash cannot.
    if (number < static_cast<int>(std::size(kListedPairs))) {
      std::vector<Expected> want;
      for (const ListedPair& l : kListedPairs[number]) want.push_back({l.minIndex, l.maxIndex, l.persistence});
      expectPairs(p, want);
    }
    int alive = 0;
    for (const auto& c : p.Components) alive += c.Alive;
    EXPECT_EQ(alive, 1);
    ++number;
  }
}

}  // namespace
