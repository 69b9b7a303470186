/*
 * The tests add hand-made reads to an alignment summary metric, finish it and compare fields of
 * its tab-separated text row. The references hold only A, so a C or G in an aligned block is a
 * mismatch. Tests of the median and adapter k-mer helpers come first, then one test per group of
 * columns, and the last one checks how reads are spread over category rows.
 */
#include "algo/metrics/alignment_stat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "algo/metrics/histogram_median.h"
#include "algo/metrics/metrics_test_util.h"
#include "base/string_util.h"

namespace {

// Indexes into the fields of row(), counted from 0, so the order must follow the order in which
// the metric prints its columns. The category name is not among them.
enum Column {
  kTotal, kPf, kPctPf, kNoise, kAligned, kPctAligned, kAlignedBases, kHqReads, kHqBases, kHqQ20, kHqMedian,
  kMismatchRate, kHqErrorRate, kIndelRate, kMeanLength, kInPairs, kPctInPairs, kBadCycles, kStrand, kPctChimeras,
  kPctAdapter
};

// Holds one metric with its parameters, read group and reference. params_ is declared before
// metric_ because metric_ is built from its address. row() finishes the metric, so the tests add
// their reads first.
class AlignmentSummaryTest : public testing::Test {
 protected:
  AlignmentSummaryTest() { params_.adapterKmers = buildAdapterKmers(defaultAdapters()); }
  std::vector<std::string> row() {
    metric_.finish();
    return fieldsOf(metric_.row());
  }
  void add(BAMRead& read) { metric_.addRead(&read, reference_, 0); }

  MetricsTestGroup group_;
  AlignmentSummaryParams params_;
  AlignmentSummaryMetric metric_{&params_};
  std::string reference_ = std::string(2000, 'A');
};

std::string revcomp(const std::string& s) {
  std::string r(s.rbegin(), s.rend());
  // Any letter other than A, C, G and T turns into N.
  for (char& c : r) c = c == 'A' ? 'T' : c == 'T' ? 'A' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'N';
  return r;
}

TEST(AlignmentSummary, HistogramMedian) {
  // The map goes from value to count: 0, 0, 3, 3 has the middle values 0 and 3, hence 1.5. With an
  // odd count the middle value itself is returned, and an empty histogram gives 0. In the vector
  // form the index is the value.
  EXPECT_EQ(histogramMedian(std::map<int64_t, int64_t>{{0, 2}, {3, 2}}), 1.5);
  EXPECT_EQ(histogramMedian(std::map<int64_t, int64_t>{{0, 1}, {3, 2}}), 3);
  EXPECT_EQ(histogramMedian(std::map<int64_t, int64_t>{}), 0);
  EXPECT_EQ(histogramMedian(std::map<int64_t, int64_t>{{7, 1}}), 7);
  EXPECT_EQ(histogramMedian(std::vector<int64_t>{0, 0, 3, 0, 1}), 2);  // keys 2, 2, 2, 4
  EXPECT_EQ(histogramMedian(std::vector<int64_t>{0, 1, 0, 1}), 2);     // keys 1 and 3
}

TEST(AlignmentSummary, AdapterKmers) {
  // The first adapter has 17 bases and so two windows of 16. "SHORT" and the empty string are too
  // short for a window, and the last entry repeats a window of the first.
  std::vector<std::string> kmers =
      buildAdapterKmers({"AAAAAAAAAAAAAAAAC", "NCCCCCCCCCCCCCCC", "NNAAAAAAAAAAAAAA", "SHORT", "", "AAAAAAAAAAAAAAAA"});
  // Two windows of the first and one of the second (one N), each with its
  // reverse complement; two N drop a window; repeats count once.
  std::vector<std::string> expected = {"AAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAC", "GGGGGGGGGGGGGGGN",
                                       "GTTTTTTTTTTTTTTT", "NCCCCCCCCCCCCCCC", "TTTTTTTTTTTTTTTT"};
  // Sorted to match the expected list, so the order buildAdapterKmers returns is left open.
  std::sort(kmers.begin(), kmers.end());
  EXPECT_EQ(kmers, expected);
  EXPECT_TRUE(buildAdapterKmers({}).empty());
}

TEST_F(AlignmentSummaryTest, AdapterReads) {
  const std::string adapter = defaultAdapters()[5];  // AGATCGGAAGAGCTCGTATGCCGTCTTCTGCTTG
  // Taken from the reverse strand, so the first case matches only through the reverse complements
  // in the k-mer list.
  std::string rc = revcomp(adapter.substr(10, 16));
  std::string oneOff = rc;
  // The replacement always differs from the base it replaces, so oneOff has exactly one mismatch
  // and twoOff two. One is still accepted as adapter, two are not.
  oneOff[3] = oneOff[3] == 'A' ? 'C' : 'A';
  std::string twoOff = oneOff;
  twoOff[9] = twoOff[9] == 'A' ? 'C' : 'A';
  struct Case {
    std::string bases;
    bool adapter;
  } cases[] = {
      {oneOff + "ACGTACGT", true},
      {twoOff + "ACGTACGT", false},
      {adapter.substr(0, 15), false},  // shorter than 16 bases
      {adapter.substr(2, 20), true},
  };
  for (const Case& c : cases) {
    // A fresh metric per case holds a single read, so the adapter share can only be 1 or 0.
    AlignmentSummaryMetric m(&params_);
    RecordSpec s;
    // 0x4 marks the read unmapped, in line with its empty cigar.
    s.flag = 0x4;
    s.cigar = "";
    auto read = makeReadWithBases(s, c.bases, &group_.group);
    m.addRead(read.get(), reference_, 0);
    m.finish();
    EXPECT_EQ(fieldsOf(m.row())[kPctAdapter], c.adapter ? "1.000000" : "0.000000") << c.bases;
  }
  // No adapters at all: nothing is an adapter read.
  AlignmentSummaryParams none;
  AlignmentSummaryMetric m(&none);
  RecordSpec s;
  s.flag = 0x4;
  s.cigar = "";
  // The same oneOff bases count as adapter in the first case above; here the parameters hold no
  // k-mers to match.
  auto read = makeReadWithBases(s, oneOff + "ACGT", &group_.group);
  m.addRead(read.get(), reference_, 0);
  m.finish();
  EXPECT_EQ(fieldsOf(m.row())[kPctAdapter], "0.000000");
}

TEST_F(AlignmentSummaryTest, QcFailedOnly) {
  RecordSpec s;
  // 0x200 is the QC-failed bit. Such reads still count in the total, the mean length and the bad
  // cycles, but not in the passing or aligned reads, and the shares print as 0 instead of dividing
  // by zero.
  s.flag = 0x200;
  s.cigar = "4M";
  auto a = makeReadWithBases(s, "NACG", &group_.group);
  auto b = makeReadWithBases(s, "NAAA", &group_.group);
  add(*a);
  add(*b);
  std::vector<std::string> r = row();
  EXPECT_EQ(r[kTotal], "2");
  EXPECT_EQ(r[kPf], "0");
  EXPECT_EQ(r[kMeanLength], "4.000000");
  EXPECT_EQ(r[kBadCycles], "1");  // the N at cycle 1 of both
  EXPECT_EQ(r[kAligned], "0");
  EXPECT_EQ(r[kPctAdapter], "0.000000");
}

TEST_F(AlignmentSummaryTest, Chimeras) {
  // One read per case, at 100 with its mate at 400. An insert size above 100000, another mate
  // contig, equal strands, a forward read with a negative insert size or an SA tag makes a
  // chimera; exactly 100000 does not. A read whose mate is unmapped can be one too, through its SA
  // tag.
  struct Case {
    const char* what;
    uint32_t flag;
    int32_t mtid;
    int32_t isize;
    uint32_t mapq;
    std::string aux;
    // The number of reads the chimera share is taken over. With none the share prints as 0.000000,
    // the same text as for one candidate that is no chimera.
    int candidates;
    int chimeras;
  } cases[] = {
      {"insert 100000", 0x1 | 0x20, 0, 100000, 60, "", 1, 0},
      {"insert 100001", 0x1 | 0x20, 0, 100001, 60, "", 1, 1},
      {"other contig", 0x1 | 0x20, 1, 300, 60, "", 1, 1},
      {"same strand", 0x1, 0, 300, 60, "", 1, 1},
      {"outward forward", 0x1 | 0x20, 0, -300, 60, "", 1, 1},
      {"SA tag", 0x1 | 0x20, 0, 300, 60, zTag("SA", "c2,100,+,10M,60,0;"), 1, 1},
      {"MQ 19", 0x1 | 0x20, 0, 300, 60, intTag("MQ", 19), 0, 0},
      {"MQ 20", 0x1 | 0x20, 0, 300, 60, intTag("MQ", 20), 1, 0},
      {"no MQ, low mapq", 0x1 | 0x20, 0, 300, 5, "", 1, 0},
      {"mate unmapped, mapq 20, SA", 0x1 | 0x8, 0, 0, 20, zTag("SA", "c2,100,+,10M,60,0;"), 1, 1},
      {"unpaired, mapq 19", 0, -1, 0, 19, "", 0, 0},
  };
  for (const Case& c : cases) {
    AlignmentSummaryMetric m(&params_);
    RecordSpec s;
    s.flag = c.flag;
    s.cigar = "10M";
    s.pos = 100;
    s.mtid = c.mtid;
    // An unpaired read has no mate contig, and its mate position is -1 to go with it.
    s.mpos = c.mtid >= 0 ? 400 : -1;
    s.isize = c.isize;
    s.mapq = c.mapq;
    s.aux = c.aux;
    auto read = makeReadWithBases(s, "AAAAAAAAAA", &group_.group);
    m.addRead(read.get(), reference_, 0);
    m.finish();
    const std::string expected = c.candidates == 0 ? "0.000000" : c.chimeras ? "1.000000" : "0.000000";
    EXPECT_EQ(fieldsOf(m.row())[kPctChimeras], expected) << c.what;
  }
}

TEST_F(AlignmentSummaryTest, BadCycleThreshold) {
  // With 100 reads these are 79 and 80 percent of bad bases at one cycle; 80 is the first that
  // makes the cycle bad.
  for (int bad : {79, 80}) {
    AlignmentSummaryMetric m(&params_);
    for (int i = 0; i < 100; ++i) {
      RecordSpec s;
      s.cigar = "4M";
      // Strands alternate, so 80 bad reads are 40 forward and 40 reverse. Only if reverse reads
      // are counted from their last stored base do these add up to 80 at cycle 1; by stored index
      // they would split into 40 and 40.
      s.flag = i % 2 ? 0x10 : 0;
      // Cycle 1 is the first stored base forward, the last reverse.
      std::string bases = "AAAA";
      if (i < bad) bases[s.flag ? 3 : 0] = 'C';
      auto read = makeReadWithBases(s, bases, &group_.group);
      m.addRead(read.get(), reference_, 0);
    }
    m.finish();
    EXPECT_EQ(fieldsOf(m.row())[kBadCycles], bad == 80 ? "1" : "0");
  }
}

TEST_F(AlignmentSummaryTest, AlignedBasesQualitiesAndIndels) {
  RecordSpec s;
  // The M blocks cover 3 + 2 + 2 = 7 read bases, so the two reads have 14 aligned bases. Each read
  // has one insertion and one deletion, which gives the indel rate of 4 / 14.
  s.cigar = "2S3M1I2M1D2M";
  s.pos = 10;
  // A mapping quality of exactly 20 is enough: the high-quality base count below equals the
  // aligned base count.
  s.mapq = 20;
  // Read bases in M blocks: offsets 2-4, 6-7, 8-9; one mismatch (G) at offset 3,
  // an N in the soft clip (not a bad cycle for an aligned read).
  auto read = makeReadWithBases(s, "NAAGAAAAAA", &group_.group, {30, 30, 19, 20, 30, 30, 30, 30, 30, 30});
  add(*read);
  RecordSpec absent = s;
  absent.name = "absent";
  // In BAM a quality of 0xFF in the bases means that none were stored.
  auto noQual = makeReadWithBases(absent, "AAAAAAAAAA", &group_.group, std::vector<uint8_t>(10, 0xFF));
  add(*noQual);
  std::vector<std::string> r = row();
  EXPECT_EQ(r[kAlignedBases], "14");
  EXPECT_EQ(r[kHqBases], "14");
  // The 7 aligned bases of the first read include one of quality 19 at offset 2, which leaves 6.
  EXPECT_EQ(r[kHqQ20], "6");  // qualities 20, 30 ... of the first read only: absent qualities are none
  EXPECT_EQ(r[kMismatchRate], printfString("%lf", 1.0 / 14));
  // The reads have 1 and 0 mismatches, so the median lies halfway.
  EXPECT_EQ(r[kHqMedian], "0.500000");
  EXPECT_EQ(r[kIndelRate], printfString("%lf", 4.0 / 14));
}

TEST(AlignmentSummaryCategories, RowsByCategory) {
  MetricsTestGroup group;
  AlignmentSummaryParams params;
  AlignmentSummaryMetricBuilder builder(params);
  MultiCategroyReadMetric<AlignmentSummaryMetric, AlignmentSummaryMetricBuilder> metric(&builder);
  std::string reference(1000, 'A');
  std::vector<std::vector<std::string>> lines;
  metric.getTextOutputs(lines);
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].size(), 1u);  // an empty input: one UNPAIRED row
  // The length given to substr is that of the expected prefix, tabs included; change the two
  // together.
  EXPECT_EQ(lines[0][0].substr(0, 11), "UNPAIRED\t0\t");

  RecordSpec s;
  s.cigar = "4M";
  s.flag = 0x1 | 0x40;
  auto first = makeReadWithBases(s, "AAAA", &group.group);
  s.flag = 0x1 | 0x80;
  auto second = makeReadWithBases(s, "AAAA", &group.group);
  s.flag = 0x100;  // secondary: nowhere
  auto secondary = makeReadWithBases(s, "AAAA", &group.group);
  // The first and second reads each get a row of their own and both count again in PAIR. The
  // secondary read enters no row.
  for (BAMRead* r : {first.get(), second.get(), secondary.get()}) metric.addRead(r, reference, 0);
  metric.finish();
  metric.getTextOutputs(lines);
  // lines still held the UNPAIRED row from the call above, so getTextOutputs replaces old content.
  // With pairs present and no unpaired read, that row is gone.
  ASSERT_EQ(lines[0].size(), 3u);
  EXPECT_EQ(lines[0][0].substr(0, 16), "FIRST_OF_PAIR\t1\t");
  EXPECT_EQ(lines[0][1].substr(0, 17), "SECOND_OF_PAIR\t1\t");
  EXPECT_EQ(lines[0][2].substr(0, 7), "PAIR\t2\t");
  // Counts reads, not row entries: the two paired reads appear in two rows each but count once.
  EXPECT_EQ(metric.count(), 2);

  s.flag = 0;
  auto unpaired = makeReadWithBases(s, "AAAA", &group.group);
  // A read can still be added after finish(), and the next getTextOutputs shows it, in an UNPAIRED
  // row behind the pair rows.
  metric.addRead(unpaired.get(), reference, 0);
  metric.getTextOutputs(lines);
  ASSERT_EQ(lines[0].size(), 4u);
  EXPECT_EQ(lines[0][3].substr(0, 11), "UNPAIRED\t1\t");
  std::vector<std::string> titles;
  metric.getTitles(titles);
  // The titles start with CATEGORY, so here each column sits one place later than in the Column
  // enum.
  EXPECT_EQ(titles[0].substr(0, 21), "CATEGORY\tTOTAL_READS\t");
}

}  // namespace
