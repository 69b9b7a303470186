#include "algo/vcalgo/active_region_finder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The callers' finder.
ActiveRegionFinder callersFinder() { return ActiveRegionFinder(50, 17, 0.00001); }

// Adds values over [start, start + values.size()) with span 0.
void addValues(ActiveRegionFinder& f, uint32_t start, const std::vector<double>& values) {
  const std::vector<int32_t> spans(values.size(), 0);
  f.addActivity(start, start + static_cast<uint32_t>(values.size()), values.data(), spans.data());
}

TEST(ActiveRegionFinderTest, KernelTable) {
  const ActiveRegionFinder callers = callersFinder();
  const std::vector<double>& k = callers.kernel();
  ASSERT_EQ(k.size(), 51u);  // nothing is cut at 1e-5
  EXPECT_NEAR(k[0], 0.0235, 0.0001);
  double sum = k[0];
  for (size_t i = 1; i < k.size(); ++i) sum += 2 * k[i];
  EXPECT_NEAR(sum, 1.0, 1e-12);
  EXPECT_EQ(callers.extent(), 100);

  // Width 3, sigma 1, threshold 0.1: the normalised weights are 0.399,
  // 0.242, 0.054, 0.004, so the kernel is cut after offset 1 and the two
  // weights left are normalised again over -1..1.
  const ActiveRegionFinder cut(3, 1, 0.1);
  ASSERT_EQ(cut.kernel().size(), 2u);
  EXPECT_NEAR(cut.kernel()[0], 0.45186, 1e-5);
  EXPECT_NEAR(cut.kernel()[1], 0.27407, 1e-5);
  EXPECT_EQ(cut.extent(), 51);

  // No weight reaches the threshold: nothing is cut.
  EXPECT_EQ(ActiveRegionFinder(3, 1, 0.9).kernel().size(), 4u);
  const ActiveRegionFinder none(0, 17, 0.00001);
  EXPECT_TRUE(none.kernel().empty());
  EXPECT_EQ(none.extent(), 50);
}

TEST(ActiveRegionFinderTest, SingleValueIsSmoothedOverTheKernel) {
  ActiveRegionFinder f = callersFinder();
  f.reset(0);
  addValues(f, 1000, {0.2});
  EXPECT_EQ(f.finalisedPos(), 901u);
  EXPECT_GT(f.activityAt(978), ActiveRegionFinder::kActiveThreshold);
  EXPECT_LE(f.activityAt(977), ActiveRegionFinder::kActiveThreshold);
  EXPECT_GT(f.activityAt(1022), ActiveRegionFinder::kActiveThreshold);
  EXPECT_LE(f.activityAt(1023), ActiveRegionFinder::kActiveThreshold);

  uint32_t s = 1, e = 1;
  EXPECT_FALSE(f.nextRegion(s, e, 50, 300));  // nothing active before 901
  EXPECT_EQ(s, 901u);
  EXPECT_EQ(e, 901u);
  addValues(f, 1001, std::vector<double>(499, 0.0));
  ASSERT_TRUE(f.nextRegion(s, e, 50, 300));
  EXPECT_EQ(s, 978u);
  EXPECT_EQ(e, 1023u);
  EXPECT_FALSE(f.nextRegion(s, e, 50, 300));
}

TEST(ActiveRegionFinderTest, LowerBoundStopsTheSpread) {
  ActiveRegionFinder f = callersFinder();
  f.reset(1000);
  addValues(f, 1005, {1.0});
  EXPECT_EQ(f.activityAt(999), 0.0);
  EXPECT_GT(f.activityAt(1000), 0.0);
  EXPECT_GT(f.activityAt(1055), 0.0);
  EXPECT_EQ(f.activityAt(1056), 0.0);
}

TEST(ActiveRegionFinderTest, ThresholdIsExclusive) {
  ActiveRegionFinder f(0, 17, 0.00001);
  f.reset(0);
  std::vector<double> v(500, 0.0);
  v[0] = 0.002;   // position 100: not active
  v[100] = 0.0021;  // position 200: active
  addValues(f, 100, v);
  uint32_t s = 0, e = 0;
  ASSERT_TRUE(f.nextRegion(s, e, 1, 300));
  EXPECT_EQ(s, 200u);
  EXPECT_EQ(e, 201u);
}

TEST(ActiveRegionFinderTest, SpansWeighOrSpreadTheValue) {
  ActiveRegionFinder smooth(0, 17, 0.00001);
  smooth.reset(0);
  const double v[] = {0.5};
  const int32_t span[] = {3};
  smooth.addActivity(100, 101, v, span);
  EXPECT_DOUBLE_EQ(smooth.activityAt(100), 0.5 * 7);  // weighed by the span's 7 positions
  EXPECT_EQ(smooth.activityAt(101), 0.0);

  ActiveRegionFinder spread(0, 17, 0.00001);
  spread.setSmoothing(false);
  spread.reset(0);
  spread.addActivity(1, 2, v, span);  // 1 - min(1, 3) .. 1 + 3
  for (uint32_t p = 0; p <= 4; ++p) EXPECT_DOUBLE_EQ(spread.activityAt(p), 0.5) << p;
  EXPECT_EQ(spread.activityAt(5), 0.0);
}

TEST(ActiveRegionFinderTest, PendingRegionWaitsForMaxSize) {
  ActiveRegionFinder f(0, 17, 0.00001);
  f.reset(0);
  std::vector<double> v(100, 0.0);
  for (int i = 0; i < 50; ++i) v[i] = 1.0;  // 100..149 active
  addValues(f, 100, v);                    // final before 150
  uint32_t s = 0, e = 0;
  EXPECT_FALSE(f.nextRegion(s, e, 10, 100));  // the region could still grow
  EXPECT_EQ(s, 100u);
  EXPECT_EQ(e, 100u);
  addValues(f, 200, std::vector<double>(60, 0.0));  // final before 210 >= 100 + 100
  ASSERT_TRUE(f.nextRegion(s, e, 10, 100));
  EXPECT_EQ(s, 100u);
  EXPECT_EQ(e, 150u);

  // Nothing is returned while the final position is at most maxSize.
  f.reset(0);
  addValues(f, 0, std::vector<double>(120, 1.0));
  EXPECT_FALSE(f.nextRegion(s, e, 10, 100));
  EXPECT_EQ(e, 0u);
}

struct CutCase {
  const char* what;
  std::vector<std::pair<int, double>> dips;  // offset from 100, activity
  uint32_t expectedEnd;
};

TEST(ActiveRegionFinderTest, LongRegionIsCutAtTheDeepestMinimum) {
  const CutCase cases[] = {
      {"flat: cut at maxSize", {}, 200},
      {"deepest minimum beyond minSize", {{10, 0.1}, {30, 0.5}, {60, 0.3}}, 161},
      {"ties: the later minimum", {{40, 0.3}, {60, 0.3}}, 161},
      {"a minimum before minSize does not count", {{10, 0.1}}, 200},
      {"the last position itself is a minimum", {{60, 0.3}, {99, 0.2}}, 200},
  };
  for (const CutCase& c : cases) {
    ActiveRegionFinder f(0, 17, 0.00001);
    f.reset(0);
    std::vector<double> v(400, 0.0);
    for (int i = 0; i < 150; ++i) v[i] = 1.0;  // 100..249 active
    for (auto [offset, value] : c.dips) v[offset] = value;
    addValues(f, 100, v);
    uint32_t s = 0, e = 0;
    ASSERT_TRUE(f.nextRegion(s, e, 20, 100)) << c.what;
    EXPECT_EQ(s, 100u) << c.what;
    EXPECT_EQ(e, c.expectedEnd) << c.what;
    ASSERT_TRUE(f.nextRegion(s, e, 20, 100)) << c.what;  // the rest follows on
    EXPECT_EQ(s, c.expectedEnd) << c.what;
  }
}

// At a shard end the callers discard the activity from the end on; a region
// that was still pending must come out rather than be lost.
TEST(ActiveRegionFinderTest, DiscardBeforeReleasesThePendingRegion) {
  ActiveRegionFinder f = callersFinder();
  f.reset(0);
  std::vector<double> v(1000, 0.0);
  for (int p = 900; p < 950; ++p) v[p] = 1.0;
  for (uint32_t step = 0; step < 1000; step += 100) {
    const std::vector<double> part(v.begin() + step, v.begin() + step + 100);
    addValues(f, step, part);
  }
  uint32_t s = 0, e = 0;
  EXPECT_FALSE(f.nextRegion(s, e, 50, 300));  // final before 900: pending
  const uint32_t pendingStart = s;
  EXPECT_LT(pendingStart, 900u);

  f.discardBefore(1200);  // beyond the last end: taken as 1000
  EXPECT_EQ(f.lastPos(), 1000u);
  EXPECT_EQ(f.finalisedPos(), ActiveRegionFinder::kUnset);
  EXPECT_EQ(f.activityAt(1000), 0.0);
  EXPECT_GT(f.activityAt(999), 0.0);
  ASSERT_TRUE(f.nextRegion(s, e, 50, 300));
  EXPECT_EQ(s, pendingStart);
  EXPECT_GT(e, 950u);
  EXPECT_LE(e, 1000u);
  EXPECT_FALSE(f.nextRegion(s, e, 50, 300));

  // Activity reaching past the discard point is dropped there.
  f.reset(0);
  addValues(f, 0, std::vector<double>(500, 1.0));
  f.discardBefore(250);
  ASSERT_TRUE(f.nextRegion(s, e, 50, 300));
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(e, 250u);
}

}  // namespace
