#include "base/java_random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {
#include "base/data/java_random_refs.inc"

using JavaUtil::Random;

uint64_t drawBits(Random& r, const std::string& op) {
  auto raw = [](double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
  };
  if (op == "next32") return static_cast<uint64_t>(static_cast<int64_t>(r.next(32)));
  if (op.rfind("nextInt", 0) == 0) {
    int32_t n = std::stoi(op.substr(7));
    return static_cast<uint64_t>(static_cast<int64_t>(r.nextInt(n)));
  }
  if (op == "nextLong") return static_cast<uint64_t>(r.nextLong());
  if (op == "nextBoolean") return r.nextBoolean() ? 1 : 0;
  if (op == "nextDouble") return raw(r.nextDouble());
  if (op == "nextGaussian") return raw(r.nextGaussian());
  ADD_FAILURE() << "unknown op " << op;
  return 0;
}

TEST(JavaRandom, MatchesJavaUtilRandomOverTenThousandDraws) {
  for (const auto& ref : kJavaRandomRefs) {
    SCOPED_TRACE(std::to_string(ref.seed) + " " + ref.op);
    Random r(ref.seed);
    uint64_t h = 0xcbf29ce484222325ULL;
    for (int i = 0; i < 10000; ++i) {
      uint64_t v = drawBits(r, ref.op);
      if (i < 8) {
        ASSERT_EQ(v, ref.first[i]) << "draw " << i;
      }
      h = (h ^ v) * 0x100000001B3ULL;
    }
    EXPECT_EQ(h, ref.hash);
  }
}

TEST(JavaRandom, PublishedGoldenValues) {
  Random r(42);
  EXPECT_EQ(r.next(32), -1170105035);
  EXPECT_EQ(Random(42).nextDouble(), 0.7275636800328681);
  Random g(42);
  uint64_t before = g.state();
  EXPECT_NEAR(g.nextGaussian(), 1.141905315473, 5e-13);
  uint64_t after = g.state();
  EXPECT_NE(before, after);
  EXPECT_NEAR(g.nextGaussian(), 0.919407948983, 5e-13);
  EXPECT_EQ(g.state(), after);  // from the cache, no step
  Random ints(42);
  for (int want : {0, 3, 8, 4, 0}) EXPECT_EQ(ints.nextInt(10), want);
  Random bools(42);
  for (bool want : {true, false, true, false}) EXPECT_EQ(bools.nextBoolean(), want);
  EXPECT_EQ(Random(0).state(), 0x5DEECE66DULL);
  EXPECT_EQ(Random(0).nextDouble(), 0.730967787376657);
}

// Steps each draw consumes, counted against a generator stepped by next(1).
int stepsOf(int64_t seed, void (*draw)(Random&)) {
  Random r(seed);
  draw(r);
  Random probe(seed);
  for (int steps = 0; steps < 64; ++steps) {
    if (probe.state() == r.state()) return steps;
    probe.next(1);
  }
  return -1;
}

TEST(JavaRandom, StepCountsPerDraw) {
  struct Case {
    const char* name;
    void (*draw)(Random&);
    int steps;
  } cases[] = {
      {"next(32)", [](Random& r) { r.next(32); }, 1},
      {"next(1)", [](Random& r) { r.next(1); }, 1},
      {"nextBoolean", [](Random& r) { r.nextBoolean(); }, 1},
      {"nextDouble", [](Random& r) { r.nextDouble(); }, 2},
      {"nextLong", [](Random& r) { r.nextLong(); }, 2},
      {"nextInt(0)", [](Random& r) { EXPECT_EQ(r.nextInt(0), 0); }, 1},
      {"nextInt(1)", [](Random& r) { EXPECT_EQ(r.nextInt(1), 0); }, 1},
      {"nextInt(2^20)", [](Random& r) { r.nextInt(1 << 20); }, 1},
      {"nextInt(10)", [](Random& r) { r.nextInt(10); }, 1},
  };
  for (const auto& c : cases) {
    for (int64_t seed : {0LL, 42LL, -1LL}) EXPECT_EQ(stepsOf(seed, c.draw), c.steps) << c.name << " seed " << seed;
  }
  // The polar method takes 4 steps per attempt.
  for (int64_t seed = 0; seed < 50; ++seed) {
    int steps = stepsOf(seed, [](Random& r) { r.nextGaussian(); });
    EXPECT_TRUE(steps > 0 && steps % 4 == 0) << seed;
  }
}

TEST(JavaRandom, RejectionAndSeedingEdges) {
  // nextInt(2^30+1) rejects draws in the incomplete top range (about half of
  // them): find a seed whose first draw is rejected; a second step was taken.
  bool sawRejection = false;
  for (int64_t seed = 0; seed < 100 && !sawRejection; ++seed) {
    Random r(seed);
    EXPECT_LT(r.nextInt((1 << 30) + 1), (1 << 30) + 1);
    Random probe(seed);
    probe.next(31);
    sawRejection = probe.state() != r.state();
  }
  EXPECT_TRUE(sawRejection);
  // setSeed drops the cached deviate.
  Random r(7);
  r.nextGaussian();
  r.setSeed(7);
  EXPECT_EQ(r.nextGaussian(), Random(7).nextGaussian());
  // A 32-bit seed is sign-extended.
  int32_t negative = -5;
  EXPECT_EQ(Random(negative).next(32), Random(-5LL).next(32));
  EXPECT_LT(Random(-1).state(), 1ULL << 48);
  // A negative bound is a caller's fault.
  EXPECT_DEATH(Random(1).nextInt(-1), "n >= 0");
}

}  // namespace
