#include "algo/vcalgo/position_window.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(PositionWindowTest, ResetPlacesBaseHalfAWidthBack) {
  PositionWindow w;
  w.reset(10, 100);
  EXPECT_EQ(w.base(), 0);
  w.reset(1000, 100);
  EXPECT_EQ(w.base(), 950);
  EXPECT_EQ(w.width(), 100);
  EXPECT_EQ(w.size(), 0u);
}

TEST(PositionWindowTest, AssignGrowsWithZerosAndCutsBack) {
  PositionWindow w;
  w.reset(100, 0);
  std::vector<int32_t> src(100, 7);
  w.assign(150, 200, src.data());
  ASSERT_EQ(w.size(), 100u);
  EXPECT_EQ(w.at(149), 0);
  EXPECT_EQ(w.at(150), 7);
  w.assign(100, 120, src.data());
  EXPECT_EQ(w.size(), 20u);  // cut back to end at 120
  EXPECT_EQ(w.at(119), 7);
  // Positions already dropped are skipped, not written before the base.
  w.discardBefore(110);
  w.assign(105, 112, src.data());
  EXPECT_EQ(w.base(), 110);
  EXPECT_EQ(w.size(), 2u);
}

struct MeanCase {
  std::vector<int32_t> values;
  int32_t width;
  int32_t from, to;
  int32_t expected;
};

TEST(PositionWindowTest, MinWindowMeanTable) {
  const MeanCase cases[] = {
      {{5, 1, 1, 1, 5}, 3, 0, 10, 1},        // windows centred at 1..3; best sum 3
      {{2, 1, 1, 5, 5, 5}, 3, 0, 10, 2},     // best sum 4 rounds up to 2
      {{5, 1, 1, 1, 5}, 5, 0, 10, 0},        // no more values than the width
      {{5, 1, 1, 1, 5}, 3, 3, 3, 0},         // an empty range
      {{9, 9, 0, 0, 0, 9, 9}, 3, 0, 2, 3},   // centres 1..2 only: sums 18, 9
      {{9, 9, 0, 0, 0, 9, 9}, 3, 2, 10, 0},  // the zero run is reached
  };
  for (const MeanCase& c : cases) {
    PositionWindow w;
    w.reset(0, c.width);
    w.assign(0, static_cast<int32_t>(c.values.size()), c.values.data());
    EXPECT_EQ(w.minWindowMean(c.from, c.to), c.expected) << "width " << c.width << " range " << c.from << "-" << c.to;
  }
}

TEST(PositionWindowTest, DiscardBeforeKeepsHalfAWidth) {
  PositionWindow w;
  w.reset(0, 10);
  std::vector<int32_t> src{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  w.assign(0, 12, src.data());
  w.discardBefore(3);  // 3 - 5 < 0: nothing to drop
  EXPECT_EQ(w.base(), 0);
  w.discardBefore(8);
  EXPECT_EQ(w.base(), 3);
  EXPECT_EQ(w.at(3), 3);
  EXPECT_EQ(w.size(), 9u);
  w.discardBefore(100);
  EXPECT_EQ(w.base(), 95);
  EXPECT_EQ(w.size(), 0u);
}

TEST(ActivityWindowTest, DiscardAssignAndCopy) {
  ActivityWindow w;
  w.reset(100);
  const std::vector<double> src{0.5, 0.25, 0.125};
  w.assign(102, 105, src.data());
  ASSERT_EQ(w.size(), 5u);

  std::vector<double> out{42};
  w.copyRange(98, 106, out);  // starts before the base and runs past the end
  EXPECT_EQ(out, (std::vector<double>{0, 0, 0, 0, 0.5, 0.25, 0.125, 0}));
  w.copyRange(5, 5, out);  // empty range: untouched
  EXPECT_EQ(out.size(), 8u);

  w.discardBefore(90);  // below the base: nothing
  EXPECT_EQ(w.base(), 100);
  w.discardBefore(103);
  EXPECT_EQ(w.base(), 103);
  w.copyRange(103, 105, out);
  EXPECT_EQ(out, (std::vector<double>{0.25, 0.125}));

  w.discardBefore(200);  // past the last value: empty at the new base
  EXPECT_EQ(w.base(), 200);
  EXPECT_EQ(w.size(), 0u);
  w.assign(203, 204, src.data());
  w.copyRange(200, 204, out);
  EXPECT_EQ(out, (std::vector<double>{0, 0, 0, 0.5}));
}

}  // namespace
