// Insert size, quality by cycle, quality and base distributions, quality
// yield: the examples of their definitions on hand-built reads.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/metrics/base_distribution_by_cycle.h"
#include "algo/metrics/insert_size_metric_algo.h"
#include "algo/metrics/mean_quality_by_cycle.h"
#include "algo/metrics/metrics_test_util.h"
#include "algo/metrics/qual_distribution.h"
#include "algo/metrics/quality_yield.h"
#include "base/string_util.h"

namespace {

const std::string kNoReference;

// The rows of a one-table metric after finish.
std::vector<std::string> rowsOf(ReadMetrics& m, size_t table = 0) {
  // The metric must be finished before its outputs are read. Tests that need a second table call
  // getTextOutputs on the same metric afterwards instead of calling this helper again, so finish
  // runs once per metric. A metric without the requested table makes at() throw rather than return
  // an empty list.
  m.finish();
  std::vector<std::vector<std::string>> lines;
  m.getTextOutputs(lines);
  return lines.at(table);
}

// A second-of-pair read (the one insert size counts) of the given template length.
std::unique_ptr<BAMRead> pairRead(const MetricsTestGroup& g, int32_t isize, bool reverse, uint32_t extra = 0) {
  RecordSpec s;
  s.cigar = "10M";
  s.pos = 1000;
  s.mtid = 0;
  // SAM flag bits: 0x1 paired, 0x80 second of pair, 0x10 this read reverse, 0x20 mate reverse.
  // Read and mate therefore lie on opposite strands in both variants, and extra adds the bits a
  // test wants to probe.
  s.flag = 0x1 | 0x80 | (reverse ? 0x10 : 0x20) | extra;
  s.isize = isize;
  // Reverse reads face inward when the mate starts before their end.
  s.mpos = reverse ? 900 : 1100;
  return makeReadWithBases(s, "AAAAAAAAAA", &g.group);
}

// An orientation needs at least 5 percent of the counted pairs to be reported. Next to 100 FR
// pairs, 5 RF pairs are 5/105 = 4.8 percent and vanish, while 6 are 6/106 = 5.7 percent and get
// their own summary row and histogram column.
TEST(InsertSize, OrientationsBelowFivePercentLeftOut) {
  MetricsTestGroup g;
  for (int rf : {5, 6}) {
    InsertSizeMetric m;
    for (int i = 0; i < 100; ++i) m.addRead(pairRead(g, 300 + i % 7, false).get(), kNoReference, 0);
    for (int i = 0; i < rf; ++i) {
      auto r = pairRead(g, -300, true);
      r->mpos = 2000;  // mate after the read's end: outward
      m.addRead(r.get(), kNoReference, 0);
    }
    std::vector<std::string> summary = rowsOf(m);
    ASSERT_EQ(summary.size(), rf == 6 ? 2u : 1u);
    EXPECT_EQ(fieldsOf(summary[0])[7], "FR");
    if (rf == 6) {
      EXPECT_EQ(fieldsOf(summary[1])[7], "RF");
    }
    std::vector<std::string> titles;
    // Titles are asked for after rowsOf has finished the metric, because the histogram columns
    // depend on which orientations were kept.
    m.getTitles(titles);
    EXPECT_EQ(titles[1], rf == 6 ? "insert_size\tAll_Reads.fr_count\tAll_Reads.rf_count" : "insert_size\tAll_Reads.fr_count");
  }
}

// In the first case the median is (101 + 104) / 2 = 102.5 and the sorted deviations are 1.5, 1.5,
// 2.5, 7.5, so the MAD is 2. The squared distances from the mean 103.75 sum to 60.75, and dividing
// by n - 1 = 3 gives 20.25, whose root is 4.5. In the outlier case the limit is 102.5 + 10 * 1.5 =
// 117.5, so the mean and SD come from 100 to 104 alone.
TEST(InsertSize, SummaryValues) {
  MetricsTestGroup g;
  struct Case {
    std::vector<int32_t> sizes;
    const char* median;
    const char* mad;
    const char* mean;
    std::string sd;
    int64_t pairs;
    int32_t max;
    // Holds one number, the expected row count of the second table: one row per distinct size
    // kept, so the outlier 5000 adds none and three equal sizes share one.
    std::vector<size_t> histogramRows;
  } cases[] = {
      // Decided: the MAD is the mean of the two middle deviations as reals.
      {{100, 101, 104, 110}, "102.500000", "2.000000", "103.750000", "4.500000", 4, 110, {4}},
      // One size for all: MAD 0, every width 1, SD 0.
      {{250, 250, 250}, "250.000000", "0.000000", "250.000000", "0.000000", 3, 250, {1}},
      // One pair: SD is 0 / 0.
      {{300}, "300.000000", "0.000000", "300.000000", "nan", 1, 300, {1}},
      // An outlier beyond median + 10 MAD: in pairs, max and widths only.
      {{100, 101, 102, 103, 104, 5000}, "102.500000", "1.500000", "102.000000", "1.581139", 6, 5000, {5}},
  };
  for (const Case& c : cases) {
    InsertSizeMetric m;
    for (int32_t size : c.sizes) m.addRead(pairRead(g, size, false).get(), kNoReference, 0);
    std::vector<std::string> row = fieldsOf(rowsOf(m)[0]);
    EXPECT_EQ(row[0], c.median);
    EXPECT_EQ(row[1], c.mad);
    EXPECT_EQ(row[3], std::to_string(c.max));
    EXPECT_EQ(row[4], c.mean);
    // Compared as text, which lets the single-pair case match "nan"; as numbers, NaN would not
    // even equal itself.
    EXPECT_EQ(row[5], c.sd) << c.sizes.size();
    EXPECT_EQ(row[6], std::to_string(c.pairs));
    std::vector<std::vector<std::string>> lines;
    m.getTextOutputs(lines);
    EXPECT_EQ(lines[1].size(), c.histogramRows[0]);
    // Fields 8 to 17 are the ten width columns. With a single size, a window of width 1 around the
    // median already holds every pair, so each percentage is reached at 1.
    if (c.sizes[0] == 250) {
      for (int w = 8; w < 18; ++w) EXPECT_EQ(row[static_cast<size_t>(w)], "1");
    }
  }
}

TEST(InsertSize, WhichReadsCount) {
  MetricsTestGroup g;
  InsertSizeMetric m;
  m.addRead(pairRead(g, 300, false).get(), kNoReference, 0);
  m.addRead(pairRead(g, 300, false, 0x200).get(), kNoReference, 0);  // QC-failed second read counts
  // Duplicate, secondary, supplementary, mate unmapped and read unmapped: each bit alone keeps the
  // read out, which leaves the two reads above as the whole count of 2.
  for (uint32_t flag : {0x400u, 0x100u, 0x800u, 0x8u, 0x4u}) m.addRead(pairRead(g, 300, false, flag).get(), kNoReference, 0);
  auto first = pairRead(g, 300, false);
  // Swaps second-of-pair for first-of-pair and leaves the other bits alone. Counting one end per
  // pair keeps a pair from being counted twice.
  first->flag = static_cast<uint16_t>((first->flag & ~0x80) | 0x40);
  m.addRead(first.get(), kNoReference, 0);
  // A template length of 0 gives no insert size, so this otherwise valid read is skipped.
  m.addRead(pairRead(g, 0, false).get(), kNoReference, 0);
  EXPECT_EQ(fieldsOf(rowsOf(m)[0])[6], "2");
  // With nothing counted there is no orientation to report: no summary row, and the histogram
  // title keeps just its size column.
  InsertSizeMetric empty;
  EXPECT_TRUE(rowsOf(empty).empty());
  std::vector<std::string> titles;
  empty.getTitles(titles);
  EXPECT_EQ(titles[1], "insert_size");
}

TEST(MeanQualityByCycle, SecondEndAfterLongestRead) {
  MetricsTestGroup g;
  bool original = false;
  MeanQualityByCycleMetric m(&original);
  RecordSpec s;
  s.cigar = "4M";
  s.flag = 0x1 | 0x40 | 0x10;  // a reverse first read: its last stored base is cycle 1
  m.addRead(makeReadWithBases(s, "ACGT", &g.group, {10, 20, 30, 40}).get(), kNoReference, 0);
  s.cigar = "6M";
  s.flag = 0x1 | 0x80;
  m.addRead(makeReadWithBases(s, "ACGTAC", &g.group, {2, 2, 2, 2, 2, 2}).get(), kNoReference, 0);
  s.flag = 0x80;  // not paired: counts with the first block
  s.cigar = "1M";
  m.addRead(makeReadWithBases(s, "A", &g.group, {30}).get(), kNoReference, 0);
  s.flag = 0x200;  // QC-failed: nothing
  m.addRead(makeReadWithBases(s, "A", &g.group, {1}).get(), kNoReference, 0);
  s.flag = 0x4;  // unmapped, absent qualities: counted read, no base
  m.addRead(makeReadWithBases(s, "A", &g.group, {0xFF}).get(), kNoReference, 0);
  std::vector<std::string> rows = rowsOf(m);
  // The longest read has 6 bases, so each end gets a block of 6 cycles and the second end starts
  // at cycle 7. The first block has bases in cycles 1 to 4, which leaves cycles 5 and 6 as nan
  // rows.
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(rows[0], "1\t35.000000");  // 40 and 30
  // The reverse read's first stored quality, 10, is its last cycle, and no other read of this
  // block is that long.
  EXPECT_EQ(rows[3], "4\t10.000000");
  EXPECT_EQ(rows[4], "5\tnan");  // a cycle without bases
  EXPECT_EQ(rows[6], "7\t2.000000");
  EXPECT_EQ(rows[11], "12\t2.000000");
  // The first, second, unpaired and unmapped reads count; the QC-failed one does not. A read
  // without usable qualities therefore still raises the count.
  EXPECT_EQ(m.count(), 4);
}

TEST(QualDistribution, CountsByQuality) {
  MetricsTestGroup g;
  QualityDistributionParams params;
  QualityDistributionMetric m(&params);
  RecordSpec s;
  s.cigar = "4M";
  // The base N is skipped along with its quality, so of the two values of 2 here just the one
  // under the final A is counted.
  m.addRead(makeReadWithBases(s, "ACNA", &g.group, {30, 40, 2, 2}).get(), kNoReference, 0);
  m.addRead(makeReadWithBases(s, "AAAA", &g.group, {30, 30, 40, 200}).get(), kNoReference, 0);  // 200: outside
  m.addRead(makeReadWithBases(s, "AAAA", &g.group, {0xFF, 0xFF, 0xFF, 0xFF}).get(), kNoReference, 0);
  for (uint32_t flag : {0x200u, 0x100u, 0x800u}) {
    s.flag = flag;
    m.addRead(makeReadWithBases(s, "AAAA", &g.group, {7, 7, 7, 7}).get(), kNoReference, 0);
  }
  s.flag = 0x4 | 0x400;  // unmapped duplicates count
  m.addRead(makeReadWithBases(s, "A", &g.group, {7}).get(), kNoReference, 0);
  // Quality 30 comes once from the first read and twice from the second, 40 once from each. The
  // single 7 belongs to the unmapped duplicate, which shows that the three filtered reads, each
  // with four 7s, added nothing.
  EXPECT_EQ(rowsOf(m), (std::vector<std::string>{"2\t1", "7\t1", "30\t3", "40\t2"}));
  // The metrics are given a pointer to params, so the switch is changed after the rows of m have
  // been checked. The read added next yields no original qualities, hence no rows and an empty
  // title.
  params.originalQuality = true;
  QualityDistributionMetric original(&params);
  original.addRead(makeReadWithBases(s, "A", &g.group, {7}).get(), kNoReference, 0);
  std::vector<std::string> titles;
  original.getTitles(titles);
  EXPECT_EQ(titles, std::vector<std::string>{""});
  EXPECT_TRUE(rowsOf(original).empty());
}

TEST(BaseDistributionByCycle, LettersByCycle) {
  MetricsTestGroup g;
  BaseDistributionParams params;
  BaseDistributionByCycleMetrics m(&params);
  RecordSpec s;
  s.cigar = "3M";
  s.flag = 0x10;  // reverse: read backwards, not complemented
  m.addRead(makeReadWithBases(s, "AcN", &g.group).get(), kNoReference, 0);
  s.flag = 0;
  m.addRead(makeReadWithBases(s, "T=g", &g.group).get(), kNoReference, 0);
  s.flag = 0x100;
  m.addRead(makeReadWithBases(s, "GGG", &g.group).get(), kNoReference, 0);
  std::vector<std::string> rows = rowsOf(m);
  ASSERT_EQ(rows.size(), 3u);  // single-end: no read-end 2 block
  // Columns after the read end and cycle are percentages of A, C, G, T and N. The reverse read
  // gives N, c, A and the forward one T, =, g: lower case counts as its letter and '=' counts as
  // N. The secondary GGG would otherwise shift every G value.
  EXPECT_EQ(rows[0], "1\t1\t0.000000\t0.000000\t0.000000\t50.000000\t50.000000");
  EXPECT_EQ(rows[1], "1\t2\t0.000000\t50.000000\t0.000000\t0.000000\t50.000000");
  EXPECT_EQ(rows[2], "1\t3\t50.000000\t0.000000\t50.000000\t0.000000\t0.000000");

  BaseDistributionByCycleMetrics paired(&params);
  s.flag = 0x1 | 0x40;
  s.cigar = "1M";
  paired.addRead(makeReadWithBases(s, "A", &g.group).get(), kNoReference, 0);
  s.flag = 0x1 | 0x80;
  s.cigar = "2M";
  paired.addRead(makeReadWithBases(s, "CC", &g.group).get(), kNoReference, 0);
  rows = rowsOf(paired);
  ASSERT_EQ(rows.size(), 4u);
  // Both ends get as many cycles as the longest read, here 2. The one-base first read leaves cycle
  // 2 without bases, so its shares are 0 / 0, and the second end continues at cycle 3.
  EXPECT_EQ(rows[1], "1\t2\tnan\tnan\tnan\tnan\tnan");
  EXPECT_EQ(rows[2], "2\t3\t0.000000\t100.000000\t0.000000\t0.000000\t0.000000");
}

TEST(QualityYield, Counters) {
  MetricsTestGroup g;
  QualityYieldParams params;
  QualityYieldMetrics m(&params);
  RecordSpec s;
  s.cigar = "100M";
  const std::string bases(100, 'A');
  m.addRead(makeReadWithBases(s, bases, &g.group, std::vector<uint8_t>(100, 30)).get(), kNoReference, 0);
  s.flag = 0x200;
  m.addRead(makeReadWithBases(s, bases, &g.group, std::vector<uint8_t>(100, 30)).get(), kNoReference, 0);
  // Most counters come in pairs, over all reads and over those passing QC. The last pair is the
  // sum of qualities divided by 20: 200 bases at 30 give 6000 / 20 = 300, and the passing half
  // gives 150.
  EXPECT_EQ(rowsOf(m)[0], "2\t1\t100\t200\t100\t200\t100\t200\t100\t300\t150");

  QualityYieldMetrics q(&params);
  s.flag = 0;
  s.cigar = "4M";
  q.addRead(makeReadWithBases(s, "AAAA", &g.group, {19, 20, 29, 30}).get(), kNoReference, 0);  // sum 98
  s.cigar = "2M";
  q.addRead(makeReadWithBases(s, "AA", &g.group, {0xFF, 0xFF}).get(), kNoReference, 0);  // bases, no quality
  for (uint32_t flag : {0x100u, 0x800u}) {
    s.flag = flag;
    q.addRead(makeReadWithBases(s, "AA", &g.group, {40, 40}).get(), kNoReference, 0);
  }
  // Mean length is 6 bases / 2 reads = 3. Qualities 20, 29 and 30 reach the 20 threshold, 30 alone
  // reaches the 30 threshold, and 98 / 20 = 4.9 is cut to 4. The secondary and supplementary reads
  // are left out by default.
  EXPECT_EQ(rowsOf(q)[0], "2\t2\t3\t6\t6\t3\t3\t1\t1\t4\t4");

  params.includeSecondary = params.includeSupplementary = true;
  QualityYieldMetrics all(&params);
  s.cigar = "100M";
  s.flag = 0;
  all.addRead(makeReadWithBases(s, bases, &g.group).get(), kNoReference, 0);
  s.cigar = "151M";
  s.flag = 0x100;
  all.addRead(makeReadWithBases(s, std::string(151, 'A'), &g.group).get(), kNoReference, 0);
  // (100 + 151) / 2 = 125.5 is cut to 125. The 151-base read is secondary, so this value also
  // shows that the include switch took effect.
  EXPECT_EQ(fieldsOf(rowsOf(all)[0])[2], "125");
  QualityYieldMetrics empty(&params);
  // Without reads a row of zeros is still written, and the mean length is 0 rather than a division
  // by zero.
  EXPECT_EQ(rowsOf(empty)[0], "0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0");
}

}  // namespace
