// CoverageMetrics' pieces that the end-to-end cases reach only through whole
// files: depth bins, partition values, group names and order, quantile labels
// and the adding of statistics.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/metrics/coverage_metrics.h"
#include "base/exception.h"
#include "readdata/sam_header.h"

namespace {

// Sets the request and lets buildDepthBins complete it. That call may also rewrite low and
// binCount, so tests read the limits from the returned object and not from the arguments.
DepthBinning binning(int32_t low, int32_t high, int32_t count, bool log) {
  DepthBinning b;
  b.low = low;
  b.high = high;
  b.binCount = count;
  b.logScale = log;
  buildDepthBins(b);
  return b;
}

// Both ends are included, so range(0, 100, 10) gives 11 values: the lower edges of ten bins plus
// the top boundary.
std::vector<int32_t> range(int32_t from, int32_t to, int32_t step = 1) {
  std::vector<int32_t> v;
  for (int32_t i = from; i <= to; i += step) v.push_back(i);
  return v;
}

TEST(CoverageBinsTest, BoundariesOfEachScale) {
  struct Case {
    int32_t low, high, count;
    bool log;
    std::vector<int32_t> boundaries;
    // What buildDepthBins leaves in low and binCount. The count covers only the bins between low
    // and high, so a 0 put in front of low 1 is not in it: 0..500 has 501 boundaries for 499 bins,
    // while 0, 10, ..., 100 has 11 for 10.
    int32_t lowAfter, countAfter;
  };
  const Case cases[] = {
      {1, 500, 499, true, range(0, 500), 1, 499},   // the defaults: one depth per bin
      {0, 500, 499, true, range(0, 500), 1, 499},   // log scale: low 0 becomes 1
      {1, 500, 499, false, range(0, 500), 1, 499},  // linear: 0 in front of 1..500
      {0, 100, 10, false, range(0, 100, 10), 0, 10},
      {0, 5, 10, false, range(0, 5), 0, 5},         // step below 1: one depth per bin
      {1, 10, 100, true, range(0, 10), 1, 9},       // more log bins than depths: bounded
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.low << ".." << c.high << " x" << c.count << (c.log ? " log" : " linear"));
    const DepthBinning b = binning(c.low, c.high, c.count, c.log);
    EXPECT_EQ(b.boundaries, c.boundaries);
    EXPECT_EQ(b.low, c.lowAfter);
    EXPECT_EQ(b.binCount, c.countAfter);
  }
}

TEST(CoverageBinsTest, EveryDepthHasItsBin) {
  for (const DepthBinning& b : {binning(1, 500, 499, true), binning(1, 1000, 20, true), binning(3, 97, 7, false)}) {
    const std::vector<int32_t>& k = b.boundaries;
    ASSERT_EQ(k.front(), 0);
    // Strictly rising boundaries mean that no bin is empty, even where log steps at low depths
    // would round to the same integer.
    for (size_t i = 1; i < k.size(); ++i) ASSERT_LT(k[i - 1], k[i]);
    ASSERT_EQ(k.back(), b.high);
    // Depths outside the range are clamped rather than rejected: negative ones go to the first
    // bin, and high and everything beyond it to the last, which has no upper edge.
    EXPECT_EQ(b.binOf(-5), 0u);
    EXPECT_EQ(b.binOf(b.high), k.size() - 1);
    EXPECT_EQ(b.binOf(100000), k.size() - 1);
    // Stops before high because the last bin has no k[bin + 1] to compare with. Below it each bin
    // is half-open: its own boundary belongs to it, the next one does not.
    for (int32_t d = 0; d < b.high; ++d) {
      const uint32_t bin = b.binOf(d);
      ASSERT_LE(k[bin], d);
      ASSERT_LT(d, k[bin + 1]);
    }
  }
}

TEST(CoveragePartitionTest, ValuesAndMessages) {
  struct Case {
    const char* value;
    // One bit per field: sample 1, readgroup 2, library 4, and center with platform 24. The order
    // of the names does not matter, so both spellings of sample and library give 1 + 4 = 5.
    PartitionMask mask;
    const char* error;  // null when accepted
  };
  // Unknown names are reported ahead of the readgroup rule, as "readgroup,foo" shows, and the
  // message quotes the whole value instead of the piece that failed.
  const Case cases[] = {
      {"sample", 1, nullptr},
      {"sample,library", 5, nullptr},
      {"library,sample", 5, nullptr},
      {"readgroup", 2, nullptr},
      {"center,platform", 24, nullptr},
      {"", 0, nullptr},
      {"sample,", 1, nullptr},  // an empty last piece is no piece
      {",sample", 0, "X: unknown partition ,sample"},
      {"Sample", 0, "X: unknown partition Sample"},
      {"sample,foo", 0, "X: unknown partition sample,foo"},
      {"readgroup,foo", 0, "X: unknown partition readgroup,foo"},
      {"readgroup,sample", 0, "X: unsupported partition readgroup,sample, readgroup cannot combine with the others"},
      {"sample,readgroup", 0, "X: unsupported partition sample,readgroup, readgroup cannot combine with the others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    if (c.error) {
      try {
        parsePartition("X", c.value);
        ADD_FAILURE() << "accepted";
      } catch (const InvalidArgument& e) {
        // Searches for the text instead of comparing the whole message, so what() may carry more
        // around it.
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      }
    } else {
      EXPECT_EQ(parsePartition("X", c.value), c.mask);
    }
  }
  EXPECT_EQ(partitionLabel(5), "sample_library");
  EXPECT_EQ(partitionLabel(2), "readgroup");
  EXPECT_EQ(summaryFileName("out/depth", 1, "summary"), "out/depth.sample_summary");
}

// Read groups given as ID, SM, LB (empty: absent).
class CoverageGroupsTest : public testing::Test {
 protected:
  void add(const char* id, const char* sm, const char* lb) {
    ReadGroupRecord& rg = header_->readGroups.emplace_back();
    rg.id = id;
    // A missing tag is stored as null, not as an empty string; the tables turn it into index -1.
    rg.sample = *sm ? sm : nullptr;
    rg.library = *lb ? lb : nullptr;
    // The index is the record's position in the header, taken after the append, so the first group
    // gets 0.
    rg.index = static_cast<int32_t>(header_->readGroups.size() - 1);
  }
  std::unique_ptr<SamHeader> header_ =
      std::make_unique<SamHeader>(std::vector<SamHeaderSource>{}, std::vector<ReadHeaderModifier*>{}, 1);
};

TEST_F(CoverageGroupsTest, NamesFollowFirstAppearanceAndNullForMissingTags) {
  add("r1", "S2", "L9");
  add("r2", "S1", "L1");
  add("r3", "S2", "");
  add("r4", "", "L1");
  ReadGroupTables t;
  t.build(*header_);
  // Names are not sorted: S2 appears first and gets index 0, S1 gets 1. The tuples hold these
  // indexes, and the group order below rests on them.
  EXPECT_EQ(t.names[kFieldSample], (std::vector<std::string>{"S2", "S1"}));
  EXPECT_EQ(t.names[kFieldLibrary], (std::vector<std::string>{"L9", "L1"}));
  EXPECT_EQ(t.tuples[2].field[kFieldLibrary], -1);
  EXPECT_EQ(t.tuples[3].field[kFieldSample], -1);
  EXPECT_EQ(t.groupName({t.tuples[0], 1}), "S2");
  // Mask 5 is sample plus library. The sample leads without a prefix, and r3 has no LB, so its
  // library part reads "null".
  EXPECT_EQ(t.groupName({t.tuples[2], 5}), "S2_lb_null");
  EXPECT_EQ(t.groupName({t.tuples[3], 1}), "null");
  // The sample name leads even when the partition has no sample field.
  EXPECT_EQ(t.groupName({t.tuples[1], 4}), "S1_lb_L1");
  EXPECT_EQ(t.groupName({t.tuples[1], 2}), "S1_rg_r2");
  // Group order compares the indexes: a missing tag (-1) sorts first.
  EXPECT_TRUE(groupKeyLess({t.tuples[3], 1}, {t.tuples[0], 1}));
  // S2 comes before S1 because index 0 is below 1; comparing the names would give the opposite.
  EXPECT_TRUE(groupKeyLess({t.tuples[0], 1}, {t.tuples[1], 1}));
  EXPECT_FALSE(groupKeyLess({t.tuples[0], 1}, {t.tuples[2], 1}));  // same sample
  // Mask 5 also compares the library, so r3 (-1) precedes r1 (0), although mask 1 above finds the
  // two equal.
  EXPECT_TRUE(groupKeyLess({t.tuples[2], 5}, {t.tuples[0], 5}));
}

// Keeps the plain sum beside the histogram, since binning loses the exact value of depths past the
// top boundary.
GroupDepthStats depths(const DepthBinning& b, const std::vector<int32_t>& values) {
  GroupDepthStats g;
  for (int32_t d : values) {
    g.histogram.record(d, &b);
    g.depthSum += d;
  }
  return g;
}

TEST(CoverageLabelsTest, QuantilesMediansAndPercentages) {
  const DepthBinning b = binning(1, 500, 499, true);
  EXPECT_EQ(quantileLabel(DepthHistogram(), 0.5), "1");  // never recorded
  const GroupDepthStats flat = depths(b, std::vector<int32_t>(100, 30));
  // With one depth per bin the label is one above the depth, so 30 reads "31", whereas
  // intervalMedian returns the depth itself.
  for (double f : {0.25, 0.5, 0.75}) EXPECT_EQ(quantileLabel(flat.histogram, f), "31");
  EXPECT_EQ(intervalMedian(flat.histogram), 30);
  EXPECT_DOUBLE_EQ(percentAbove(flat, 15), 100);
  EXPECT_DOUBLE_EQ(percentAbove(flat, 31), 0);
  // All three depths share the open last bin, so the label can only say ">500" and the median
  // stops at 500.
  const GroupDepthStats deep = depths(b, {600, 700, 800});
  EXPECT_EQ(quantileLabel(deep.histogram, 0.5), ">500");
  EXPECT_EQ(intervalMedian(deep.histogram), 500);
  const GroupDepthStats mixed = depths(b, {0, 0, 10, 20});
  EXPECT_EQ(quantileLabel(mixed.histogram, 0.25), "1");
  // Half of four values is reached at the second one, depth 0, hence "1"; 0.75 needs the third,
  // depth 10, hence "11".
  EXPECT_EQ(quantileLabel(mixed.histogram, 0.5), "1");
  EXPECT_EQ(quantileLabel(mixed.histogram, 0.75), "11");
  EXPECT_EQ(quantileLabel(mixed.histogram, 2), "21");  // fractions above 1 count as 1
  // The lower of the two middle values 0 and 10 is taken, not their mean 5.
  EXPECT_EQ(intervalMedian(mixed.histogram), 0);
  // The threshold itself counts: 10 and 20 are two of four values, so 50 percent.
  EXPECT_DOUBLE_EQ(percentAbove(mixed, 10), 50);
  EXPECT_DOUBLE_EQ(percentAbove(mixed, -3), 100);
  EXPECT_DOUBLE_EQ(percentAbove(GroupDepthStats(), 10), 0);
}

TEST(CoverageStatsTest, AddingCreatesAndGrows) {
  const DepthBinning b = binning(1, 500, 499, true);
  CoverageStats one, two, sum;
  one.loci = 2;
  one.depthSum = 7;
  one.groups[1] = {depths(b, {3, 4})};
  one.ranks[1].resize(1);
  one.ranks[1][0].record(4, &b);
  two.loci = 1;
  two.depthSum = 9;
  two.groups[1] = {depths(b, {9})};
  two.groups[4] = {depths(b, {5}), depths(b, {4})};
  // The sum starts empty, so the first call has to create key 1. The second adds to that entry and
  // creates key 4 with both of its groups.
  addCoverageStats(sum, one);
  addCoverageStats(sum, two);
  EXPECT_EQ(sum.loci, 3);
  EXPECT_EQ(sum.depthSum, 16);
  ASSERT_EQ(sum.groups.size(), 2u);
  // 3 + 4 from the first source and 9 from the second.
  EXPECT_EQ(sum.groups[1][0].depthSum, 16);
  EXPECT_EQ(sum.groups[1][0].histogram.count, 3);
  EXPECT_EQ(sum.groups[1][0].histogram.bins[9], 1u);
  EXPECT_EQ(sum.groups[4][1].histogram.bins[4], 1u);
  EXPECT_EQ(sum.ranks[1][0].count, 1);
  // The source is unchanged.
  EXPECT_EQ(one.groups[1][0].histogram.count, 2);
}

}  // namespace
