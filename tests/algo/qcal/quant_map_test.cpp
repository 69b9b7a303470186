#include "algo/qcal/quant_map.h"

#include <gtest/gtest.h>

#include <numeric>
#include <set>
#include <string>

namespace {

std::vector<int> remapped(const std::vector<int32_t>& levels, bool roundDown, int from, int to) {
  QuantMap m;
  m.setIdentity(94);
  m.applyStaticLevels(levels, roundDown);
  return std::vector<int>(m.map.begin() + from, m.map.begin() + to + 1);
}

}  // namespace

TEST(QuantMap, StaticLevels) {
  EXPECT_EQ(remapped({}, false, 0, 93), remapped({}, true, 0, 93));
  std::vector<int> identity(94);
  std::iota(identity.begin(), identity.end(), 0);
  EXPECT_EQ(remapped({}, false, 0, 93), identity);
  // One level: 0..5 stay, 6 and up become it.
  EXPECT_EQ(remapped({20}, false, 0, 7), (std::vector<int>{0, 1, 2, 3, 4, 5, 20, 20}));
  EXPECT_EQ(remapped({20}, false, 93, 93), std::vector<int>{20});
  // Levels 10 and 30, nearest: 6, 7 -> 6; 8..12 -> 10; 13 and up -> 30.
  EXPECT_EQ(remapped({30, 10}, false, 5, 14), (std::vector<int>{5, 6, 6, 10, 10, 10, 10, 10, 30, 30}));
  EXPECT_EQ(remapped({10, 30}, false, 93, 93), std::vector<int>{30});
  // Round down: 6..9 -> 6, 10..29 -> 10, 30.. -> 30.
  EXPECT_EQ(remapped({10, 30}, true, 6, 10), (std::vector<int>{6, 6, 6, 6, 10}));
  EXPECT_EQ(remapped({10, 30}, true, 29, 31), (std::vector<int>{10, 30, 30}));
  const std::vector<uint8_t> r = staticLevelRemap({10, 30}, true);
  EXPECT_EQ(r.size(), 254u);
  EXPECT_EQ(r[253], 30);
  // Levels 10/20/30 leave only 6, 10, 20 and 30 for qualities of 6 and more.
  for (int v : remapped({10, 20, 30}, false, 6, 93)) EXPECT_TRUE(v == 6 || v == 10 || v == 20 || v == 30) << v;
}

TEST(QuantMap, ParseTableRow) {
  QuantMap m;
  m.resize(50);
  EXPECT_TRUE(m.parseTableRow("7\t120\t9"));
  EXPECT_EQ(m.map[7], 9);
  EXPECT_EQ(m.counts[7], 120);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(m.parseTableRow("60\t1\t2"));
  EXPECT_FALSE(m.parseTableRow("1\t2"));
  EXPECT_FALSE(m.parseTableRow("-1\t2\t3"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: the quantization level 60 exceeds the maximum 50 in this line: 60\t1\t2\n"
            "Error: there should be 3 tokens in this line: 1\t2\n"
            "Error: wrong format for quality table in this line: -1\t2\t3\n");
}

TEST(QuantMap, HistogramQuantization) {
  // Nothing counted: every penalty is 0, so the first pair merges each time.
  QuantMap m = QuantMap::quantizeHistogram(std::vector<int64_t>(94, 0), 16, 6, 93);
  for (int q = 0; q <= 93; ++q) EXPECT_EQ(m.map[static_cast<size_t>(q)], q <= 78 ? 93 : q) << q;
  // As many levels as qualities keep each quality; fewer than one act as one.
  std::vector<int64_t> h(94, 0);
  for (int q = 10; q <= 40; ++q) h[static_cast<size_t>(q)] = 1000 + q;
  m = QuantMap::quantizeHistogram(h, 94, 6, 93);
  for (int q = 0; q <= 93; ++q) EXPECT_EQ(m.map[static_cast<size_t>(q)], q);
  EXPECT_EQ(m.counts[20], 1020);
  QuantMap one = QuantMap::quantizeHistogram(h, 0, 6, 93);
  for (int q = 1; q <= 93; ++q) EXPECT_EQ(one.map[static_cast<size_t>(q)], one.map[0]);
  EXPECT_EQ(one.map[0], QuantMap::quantizeHistogram(h, 1, 6, 93).map[0]);
  // A quality no read reached takes its interval's quality; 16 levels at most.
  m = QuantMap::quantizeHistogram(h, 16, 6, 93);
  std::set<int> distinct(m.map.begin(), m.map.end());
  EXPECT_LE(distinct.size(), 16u);
  EXPECT_EQ(m.counts[5], 0);
}
