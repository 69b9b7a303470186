#include "algo/onco/contamination/kernel_segmentation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/java_random.h"

namespace {

// The contamination model's kernel on allele fractions, with the protected
// steps opened up and the kernel calls counted and recorded.
class FractionSegmentation : public KernelSegmentation<double> {
 public:
  using KernelSegmentation::buildSegments;
  using KernelSegmentation::computeFeatures;
  using KernelSegmentation::findCandidates;
  using KernelSegmentation::makeWindowCost;
  using KernelSegmentation::selectChangePoints;
  using KernelSegmentation::slideWindowCost;
  using KernelSegmentation::twoWindowStatistic;

  FractionSegmentation() { maxSubsample = 100; }

  double kernel(const double& a, const double& b) const override {
    ++calls;
    if (calls == poisonCall) return poison;
    if (calls <= recordCalls) recorded.emplace_back(a, b);
    auto fold = [](double f) { return f > 0.5 ? 1 - f : f; };
    const double d = fold(a) - fold(b);
    return std::exp(-d * d / (2 * 0.025));
  }

  // The candidate change points of items, before the merging.
  std::vector<int> candidatesOf(const std::vector<double>& items) {
    data = items;
    numPoints = static_cast<int>(items.size());
    numSubsample = std::min(numPoints, maxSubsample);
    random.setSeed(seed);
    computeFeatures();
    findCandidates();
    return changePoints;
  }

  // One-dimensional features given directly, with initial change points.
  void setFeatures(const std::vector<double>& values, const std::vector<int>& points) {
    numPoints = static_cast<int>(values.size());
    features.clear();
    featureNorms.clear();
    for (double v : values) {
      features.push_back({v});
      featureNorms.push_back(v * v);
    }
    changePoints = points;
    buildSegments(true);
  }

  mutable long calls = 0;
  mutable long recordCalls = 0;
  mutable std::vector<std::pair<double, double>> recorded;
  long poisonCall = -1;
  double poison = 0;
};

// Allele fractions in steps of the given means, Gaussian noise of sd 0.03.
std::vector<double> steps(const std::vector<double>& means, int length, int64_t seed) {
  JavaUtil::Random noise(seed);
  std::vector<double> values;
  for (double mean : means) {
    for (int i = 0; i < length; ++i) values.push_back(mean + 0.03 * noise.nextGaussian());
  }
  return values;
}

std::vector<std::pair<int, int>> bounds(const FractionSegmentation& s) {
  std::vector<std::pair<int, int>> out;
  for (const auto& seg : s.segments) out.emplace_back(seg.start, seg.end);
  return out;
}

TEST(KernelSegmentation, ThreeStepsGiveTwoChangePoints) {
  const std::vector<double> items = steps({0.5, 0.2, 0.35}, 300, 20261126);
  FractionSegmentation s;
  s.segment(items);
  ASSERT_EQ(s.changePoints.size(), 2u);
  EXPECT_LE(std::abs(s.changePoints[0] - 299), 5);
  EXPECT_LE(std::abs(s.changePoints[1] - 599), 5);
  const auto first = bounds(s);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0], std::make_pair(0, s.changePoints[0] + 1));
  EXPECT_EQ(first[1], std::make_pair(s.changePoints[0] + 1, s.changePoints[1] + 1));
  EXPECT_EQ(first[2], std::make_pair(s.changePoints[1] + 1, 900));
  // m^2 + n m kernel values, not n^2.
  EXPECT_EQ(s.calls, 100 * 100 + 900 * 100);
  // Only the segments outlive the call: the per-item rows are released.
  EXPECT_TRUE(s.data.empty() && s.features.empty() && s.featureNorms.empty());
  EXPECT_EQ(s.features.capacity(), 0u);
  // Reseeded on every call: the same input twice, and on a fresh object.
  s.segment(steps({0.3, 0.1}, 200, 5));
  s.segment(items);
  EXPECT_EQ(bounds(s), first);
  FractionSegmentation fresh;
  fresh.segment(items);
  EXPECT_EQ(bounds(fresh), first);
}

TEST(KernelSegmentation, OneSegmentCases) {
  const uint64_t seeded = JavaUtil::Random(1216).state();
  // Too short: no kernel value, no draw.
  for (int n : {0, 1, 99}) {
    FractionSegmentation s;
    s.segment(std::vector<double>(n, 0.3));
    EXPECT_EQ(bounds(s), (std::vector<std::pair<int, int>>{{0, n}})) << n;
    EXPECT_EQ(s.calls, 0) << n;
    EXPECT_EQ(s.random.state(), seeded) << n;
    EXPECT_TRUE(s.features.empty());
  }
  // A constant series makes W singular (rank one) and has nothing to cut.
  for (int n : {100, 400}) {
    FractionSegmentation s;
    s.segment(std::vector<double>(n, 0.3));
    EXPECT_EQ(bounds(s), (std::vector<std::pair<int, int>>{{0, n}})) << n;
  }
}

TEST(KernelSegmentation, LandmarkDraws) {
  // n <= maxSubsample: every item is a landmark and nothing is drawn.
  std::vector<double> items;
  for (int i = 0; i < 100; ++i) items.push_back(0.1 + i * 0.004);
  FractionSegmentation all;
  all.recordCalls = 100;
  all.segment(items);
  EXPECT_EQ(all.random.state(), JavaUtil::Random(1216).state());
  EXPECT_EQ(all.calls, 100 * 100 + 100 * 100);
  for (int l = 0; l < 100; ++l) EXPECT_EQ(all.recorded[l].second, items[l]);

  // n > maxSubsample: landmarks drawn with nextInt(n), with replacement, in
  // draw order (the first row of W shows them).
  for (int i = 100; i < 150; ++i) items.push_back(0.1 + i * 0.004);
  FractionSegmentation some;
  some.recordCalls = 100;
  some.segment(items);
  JavaUtil::Random replay(1216);
  bool repeated = false;
  std::vector<bool> seen(items.size());
  for (int l = 0; l < 100; ++l) {
    const int index = replay.nextInt(150);
    EXPECT_EQ(some.recorded[l].second, items[index]) << "landmark " << l;
    repeated |= seen[index];
    seen[index] = true;
  }
  EXPECT_TRUE(repeated);  // a singular W, tolerated
  EXPECT_EQ(some.random.state(), replay.state());
  for (double norm : some.featureNorms) EXPECT_TRUE(std::isfinite(norm));
}

TEST(KernelSegmentation, CandidatesSkipTheEnds) {
  // Two levels: the circular windows see a second change between the last
  // item and the first; here the statistic's global minimum is at the last
  // item and a persistent minimum at the first, neither a candidate.
  FractionSegmentation s;
  const std::vector<int> candidates = s.candidatesOf(steps({0.45, 0.15}, 150, 3));
  ASSERT_FALSE(candidates.empty());
  EXPECT_LE(static_cast<int>(candidates.size()), s.maxCandidates);
  for (int c : candidates) {
    EXPECT_GT(c, 0);
    EXPECT_LT(c, 299);
  }
  s.segment(steps({0.45, 0.15}, 150, 3));
  ASSERT_EQ(s.changePoints.size(), 1u);
  EXPECT_LE(std::abs(s.changePoints[0] - 149), 5);
  // Noise alone has minima to spare: the limit holds.
  EXPECT_EQ(static_cast<int>(s.candidatesOf(steps({0.3}, 600, 11)).size()), s.maxCandidates);
}

TEST(KernelSegmentation, WindowCosts) {
  FractionSegmentation s;
  JavaUtil::Random r(99);
  std::vector<double> values(30);
  for (double& v : values) v = r.nextGaussian();
  s.setFeatures(values, {});
  // Sliding matches recomputing, across the wrap at the end.
  auto window = s.makeWindowCost(25, 3);
  for (int step = 1; step <= 40; ++step) {
    s.slideWindowCost(window, 8);
    const auto fresh = s.makeWindowCost((25 + step) % 30, (3 + step) % 30);
    EXPECT_EQ(window.first, fresh.first);
    EXPECT_EQ(window.end, fresh.end);
    EXPECT_NEAR(window.cost, fresh.cost, 1e-9 * std::max(1.0, fresh.cost)) << step;
    EXPECT_NEAR(window.normOfSum, fresh.normOfSum, 1e-9 * std::max(1.0, fresh.normOfSum)) << step;
  }
  // first == end is the whole circle.
  double mean = 0, scatter = 0;
  for (double v : values) mean += v / 30;
  for (double v : values) scatter += (v - mean) * (v - mean);
  EXPECT_NEAR(s.makeWindowCost(7, 7).cost, scatter, 1e-9);
  EXPECT_NEAR(s.makeWindowCost(0, 30).cost, scatter, 1e-9);
}

TEST(KernelSegmentation, StatisticIsSinglePrecision) {
  // 1e8 + 1 has no float: in double the statistic would be 1.
  const std::vector<double> costA = {0, 1e8 + 1, 2, 3}, costB = {1e8, 10, 20, 30};
  const std::vector<float> s = FractionSegmentation::twoWindowStatistic(costA, costB, 1);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0], 0.0f);
  EXPECT_EQ(s[1], 2.0f + 1e8f - 10.0f);
  EXPECT_EQ(s[3], 0.0f + 3.0f - 30.0f);  // t = n-1 wraps: j = 0, i = 3
  // w = 3: i = t + 1 - 3 wraps to the end.
  EXPECT_EQ(FractionSegmentation::twoWindowStatistic(costA, costB, 3)[0], 1e8f + 2.0f - 20.0f);
}

TEST(KernelSegmentation, MergeAndPenaltyTies) {
  // Features 0 0 | 2 2 | 4 4: both merges cost 4; the leftmost goes first,
  // leaving change point 3; the last merge costs 12.
  struct Case {
    double linearPenalty;
    std::vector<int> changePoints;
  } cases[] = {
      {6, {3}},  // penalised 16, 10, 12
      {12, {}},  // penalised 16, 16, 24: the tie keeps the fewer
      {1, {1, 3}},
  };
  for (const Case& c : cases) {
    FractionSegmentation s;
    s.linearPenalty = c.linearPenalty;
    s.logPenalty = 0;
    s.setFeatures({0, 0, 2, 2, 4, 4}, {1, 3});
    s.selectChangePoints();
    EXPECT_EQ(s.changePoints, c.changePoints) << c.linearPenalty;
    EXPECT_EQ(s.segments.back().end, 6);
  }
}

TEST(KernelSegmentation, NonFiniteKernelValuesThrow) {
  const std::vector<double> items = steps({0.5, 0.2}, 100, 1);
  for (double poison : {NAN, INFINITY, -INFINITY}) {
    for (long call : {1L, 10000L + 5000L}) {  // in W, then in the cross matrix
      FractionSegmentation s;
      s.poison = poison;
      s.poisonCall = call;
      try {
        s.segment(items);
        ADD_FAILURE() << "no error for " << poison << " at call " << call;
      } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "kernel segmentation: non-finite kernel value");
      }
    }
  }
}

}  // namespace
