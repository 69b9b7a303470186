// Segment calls (the neutral spread from the caller's values, the undefined
// spread), the segment table written and read back, the reader's refusals
// and the merge of neutral neighbours.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "algo/copynumber/cnv_debug.h"
#include "algo/copynumber/segments.h"
#include "base/exception.h"
#include "base/string_util.h"

namespace {

// Each run restarts at position 0: probe i covers 100i to 100i + 50. The table writes starts one
// higher and ends unchanged, so probes 0 and 1 of a contig make a row from 1 to 150. The row texts
// further down depend on this spacing.
std::vector<SegmentProbe> probesOf(const std::vector<std::pair<const char*, int>>& runs) {
  std::vector<SegmentProbe> out;
  for (const auto& [name, count] : runs)
    for (int i = 0; i < count; ++i) out.push_back({name, 100 * i, 100 * i + 50});
  return out;
}

// Segments [a, b) of s's probes with the given means, on the probes' contigs.
void addSegments(Segments& s, const std::vector<std::tuple<int, int, double>>& list) {
  for (const auto& [a, b, mean] : list) {
    // The contig comes from the first probe alone, so a range must not cross into another contig.
    // The segment keeps a pointer to s, which has to outlive it. The means are linear, while calls
    // are decided on their log2.
    auto seg = std::make_unique<Segment>(s.probes()[static_cast<size_t>(a)].contig, a, b, &s);
    seg->mean = mean;
    s.segments().push_back(std::move(seg));
  }
}

std::vector<int> calls(const Segments& s) {
  std::vector<int> out;
  for (const auto& seg : s.segments()) out.push_back(seg->call);
  return out;
}

std::string tempPath(const char* name) { return testing::TempDir() + name; }

// A file that cannot be opened yields an empty text, so a failed write shows up as a mismatch in
// the caller's comparison.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream closes at the end of the statement, so the text is on disk before the
// reader opens the file. A std::string is written by its length, so NUL bytes inside it survive.
void spit(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(CallSegments, SpreadOfTheCallersValues) {
  // Neutral candidates: A (log2 0) and the loss B; with threshold 1 the
  // loss's values leave the spread, which is 1 for -1, 0, 1. C's log2 mean
  // equals it exactly and is neutral.
  const std::vector<double> v = {-1, 0, 1, -10, -10, 1, 1, 3, 3};
  Segments s(probesOf({{"1", 9}}), v.data());
  s.values()[0] = 100;  // smoothing changes the working copy, not the source
  addSegments(s, {{0, 3, 1.0}, {3, 5, std::exp2(-10)}, {5, 7, 2.0}, {7, 9, 8.0}});
  // The two log lines checked below are captured at this level. The level is global, so it goes
  // back to 0 for the tests that follow.
  cnvDebug = 2;
  testing::internal::CaptureStderr();
  s.callSegments(0.1, 1.0);
  const std::string log = testing::internal::GetCapturedStderr();
  cnvDebug = 0;
  // The five candidate values -1, 0, 1, -10, -10 have mean -4 and squared deviations 9, 16, 25,
  // 36, 36. Their sum 122 over 4 has the root 5.52268. The -10s lie 6 from the mean and leave; 1
  // lies 5 away and stays.
  EXPECT_NE(log.find("Neutral count 5 with mean -4 and variance 5.52268.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Filtering threshold to call variant: 1.\n"), std::string::npos) << log;
  // The log2 means are 0, -10, 1 and 3 against a threshold of 1. Only a mean strictly beyond the
  // threshold is called, so the third segment stays 0.
  EXPECT_EQ(calls(s), (std::vector<int>{0, -1, 0, 1}));
}

TEST(CallSegments, UndefinedSpreadLeavesTheSign) {
  const std::vector<double> v = {0, 3, 3, -3, -3};
  struct Case {
    std::vector<std::tuple<int, int, double>> segments;
    std::vector<int> want;
  };
  // With no usable spread the call is the sign of the log2 mean: 1.0 gives 0, 8.0 gives 1 and
  // 0.125 gives -1. Each case must also print the warning.
  const Case cases[] = {
      {{{0, 1, 1.0}, {1, 3, 8.0}}, {0, 1}},                   // one candidate value
      {{{1, 3, 8.0}, {3, 5, 0.125}}, {1, -1}},                // -3 alone: one segment of two equal values
      {{{1, 3, 8.0}}, {1}},                                   // no candidate
  };
  for (const Case& c : cases) {
    Segments s(probesOf({{"1", 5}}), v.data());
    addSegments(s, c.segments);
    testing::internal::CaptureStderr();
    s.callSegments(0.1, 2.0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls(s), c.want);
    EXPECT_NE(log.find("Warning: CNV: fewer than two values"), std::string::npos) << log;
  }
}

TEST(SegmentTable, WrittenAndReadBack) {
  std::vector<double> v;
  // Levels of 0, 1, 0 and -1 over ten probes each. The change at 20 is also the contig border, so
  // four segments are expected: two on chr2 and two on chr10.
  for (int i = 0; i < 40; ++i) v.push_back(std::sin(i) * 0.1 + (i >= 10 && i < 20 ? 1.0 : 0.0) - (i >= 30 ? 1 : 0));
  const std::vector<SegmentProbe> probes = probesOf({{"chr2", 20}, {"chr10", 20}});
  Segments s(probes, v.data());
  s.prepare(true, false);
  s.segment();
  s.callSegments(0.1, 2.0);
  // Fatal on purpose: the code below indexes segments 2 and 3.
  ASSERT_EQ(s.segments().size(), 4u);
  const std::string path = tempPath("segments.txt");
  s.writeTable(path, "tumor", {"chr2", "chr10"});
  const std::string text = slurp(path);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n");
  // The second segment holds probes 10 to 19 of chr2: start 1000 is written as 1001, and the end
  // is 100 * 19 + 50 = 1950.
  EXPECT_NE(text.find("\ntumor\tchr2\t1001\t1950\t10\t"), std::string::npos) << text;
  const auto back = Segments::readTable("tumor", path, probes, v.data());
  ASSERT_EQ(back->segments().size(), s.segments().size());
  for (size_t i = 0; i < s.segments().size(); ++i) {
    const Segment& a = *s.segments()[i];
    const Segment& b = *back->segments()[i];
    EXPECT_EQ(std::tie(a.contig, a.start, a.end, a.count, a.call), std::tie(b.contig, b.start, b.end, b.count, b.call));
    // The mean is written with six decimals, an error of at most 5e-7, and then narrowed to float
    // on reading, which adds about 1e-7 at values near 2. Equality would fail here.
    EXPECT_NEAR(b.mean, a.mean, 1e-6);
    EXPECT_EQ(b.mean, static_cast<double>(static_cast<float>(b.mean)));
    EXPECT_EQ(b.work[0], v[static_cast<size_t>(b.start)]);
  }
  EXPECT_EQ(calls(s), (std::vector<int>{0, 1, 0, -1}));

  // Rows follow the given order; a contig left out is not written; NaN is "nan".
  s.segments()[3]->mean = -std::numeric_limits<double>::quiet_NaN();
  // chr2 is left out and chrX has no segment, so just the two chr10 rows remain. The mean set
  // above carries a negative sign bit, yet the row must say "nan" without a minus.
  s.writeTable(path, "tumor", {"chr10", "chrX"});
  EXPECT_EQ(slurp(path), "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n"
                         "tumor\tchr10\t1\t950\t10\t" + printfString("%f", s.segments()[2]->mean) + "\t0\n"
                         "tumor\tchr10\t1001\t1950\t10\tnan\t-\n");
  EXPECT_THROW(s.writeTable(tempPath("no/such/dir/t.txt"), "tumor", {"chr2"}), RuntimeError);
}

TEST(SegmentTable, ReaderCases) {
  // The rows of a table take these six probes in order: each row starts at the probe after the
  // last one used, and its contig, start and end must match the probes its count covers.
  const std::vector<SegmentProbe> probes = probesOf({{"1", 4}, {"2", 2}});
  const std::vector<double> v = {1, 2, 3, 4, 5, 6};
  const std::string header = "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n";
  const char* kIll = "CNV result file  is ill-formed.";
  const char* kSample = "Sample name of the CNV result file does not match.";
  const char* kLocus = "Interval list contig/start/end locus does not match those in the CNV result file.";
  struct Case {
    const char* what;
    std::string text;
    const char* error;  // null: read, giving `segments` segments
    size_t segments;
  };
  // The first row always begins at probe 0, so "s 1 1 150 2" fits probes 0 and 1. Changing one
  // field of it gives the contig, start and end refusals. The end 0x96 is 150 in hexadecimal and
  // is accepted. Texts with a NUL byte need an explicit length, since a plain literal would stop
  // at the NUL.
  const Case cases[] = {
      {"comments anywhere", "# a\n" + header + "s\t1\t1\t150\t2\t1.5\t+\n#b\ns\t1\t201\t350\t2\t1\t0\n# c\n", nullptr, 2},
      {"Sample lines skipped", "Sample x\ns\t1\t1\t350\t4\t1\t0\nSample\n", nullptr, 1},
      {"fewer probes than the list", header + "s\t1\t1\t0x96\t2\t1\t-\n", nullptr, 1},
      {"blank line", header + "s\t1\t1\t150\t2\t1\t0\n\n", kIll, 0},
      {"six fields", header + "s\t1\t1\t150\t2\t1\n", kIll, 0},
      {"another sample", header + "t\t1\t1\t150\t2\t1\t0\n", kSample, 0},
      {"contig", header + "s\t2\t1\t150\t2\t1\t0\n", kLocus, 0},
      {"start", header + "s\t1\t2\t150\t2\t1\t0\n", kLocus, 0},
      {"end", header + "s\t1\t1\t151\t2\t1\t0\n", kLocus, 0},
      {"past the probes", header + "s\t1\t1\t350\t4\t1\t0\ns\t2\t1\t150\t2\t1\t0\ns\t2\t1\t150\t2\t1\t0\n", kLocus, 0},
      {"more probes than left", header + "s\t1\t1\t350\t4\t1\t0\ns\t2\t1\t150\t3\t1\t0\n", kLocus, 0},
      {"no probe", header + "s\t1\t1\t50\t0\t1\t0\n", kLocus, 0},
      {"NUL byte", header + std::string("s\t1\t1\t150\t2\t1\0\t0\n", 17), kIll, 0},
      {"NUL byte, no line end", header + "s\t1\t1\t150\t2\t1\t0\n" + std::string("s\t1\0", 4), kIll, 0},
      {"no line end", header + "s\t1\t1\t150\t2\t1\t0", nullptr, 1},
  };
  const std::string path = tempPath("read_cases.txt");
  for (const Case& c : cases) {
    spit(path, c.text);
    if (!c.error) {
      const auto s = Segments::readTable("s", path, probes, v.data());
      EXPECT_EQ(s->segments().size(), c.segments) << c.what;
      continue;
    }
    try {
      Segments::readTable("s", path, probes, v.data());
      ADD_FAILURE() << c.what << ": read";
    } catch (const RuntimeError& e) {
      // The ill-formed text is followed by the file, the line and why.
      EXPECT_TRUE(std::string(e.what()).starts_with(c.error)) << c.what << ": " << e.what();
      // This compares pointers, which works because the cases store kIll itself. The other
      // messages have no added detail and must match in full.
      if (c.error != kIll) {
        EXPECT_STREQ(e.what(), c.error) << c.what;
      }
    }
  }
  spit(path, header + "s\t1\t1\t150\t2\t1\n");
  EXPECT_THROW(
      {
        try {
          Segments::readTable("s", path, probes, v.data());
        } catch (const RuntimeError& e) {
          EXPECT_EQ(std::string(e.what()), std::string(kIll) + " " + path +
                                               ", line 2: 6 tab-separated fields, 7 expected (Sample, Chromosome, "
                                               "Start, End, Num_Probes, Segment_Mean, Segment_Call)");
          throw;
        }
      },
      RuntimeError);
  // This line has too few fields as well as a NUL byte; the message names the NUL byte, so that
  // check comes before the field count.
  spit(path, header + std::string("s\t1\0\n", 5));
  try {
    Segments::readTable("s", path, probes, v.data());
    ADD_FAILURE() << "NUL read";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), std::string(kIll) + " " + path + ", line 2: the line holds a NUL byte");
  }
  // A missing input file is an InvalidArgument, whereas the writer's failure to open its output is
  // a RuntimeError.
  try {
    Segments::readTable("s", tempPath("no_such_table.txt"), probes, v.data());
    ADD_FAILURE() << "missing file read";
  } catch (const InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "Failed to open file segment file.");
  }
  // In the call column + reads as 1 and - as -1, and the unknown mark x reads as 0. The third row
  // starts at 1 again because it covers the probes of contig 2.
  spit(path, header + "s\t1\t1\t150\t2\t1.1\t+\ns\t1\t201\t350\t2\t0.4\t-\ns\t2\t1\t150\t2\t1\tx\n");
  const auto s = Segments::readTable("s", path, probes, v.data());
  EXPECT_EQ(calls(*s), (std::vector<int>{1, -1, 0}));
  // The reader keeps float precision: 1.1 comes back as the float nearest to it, which differs
  // from the double 1.1.
  EXPECT_EQ(s->segments()[0]->mean, static_cast<double>(1.1f));
  EXPECT_EQ(s->segments()[2]->work[1], 6);
}

TEST(SegmentTable, MergeNeutralNeighbours) {
  const std::vector<double> v = {1, 2, 3, 4, 5, 6, 7, 8};
  Segments s(probesOf({{"1", 6}, {"2", 2}}), v.data());
  // Three neutral segments in a row, a gain, then two neutral segments with the contig border
  // between them at probe 6. The first three join; the last two must not.
  addSegments(s, {{0, 1, 1.0}, {1, 2, 1.5}, {2, 3, 1.0}, {3, 4, 4.0}, {4, 6, 1.0}, {6, 8, 1.0}});
  const int c[] = {0, 0, 0, 1, 0, 0};
  for (size_t i = 0; i < 6; ++i) s.segments()[i]->call = c[i];
  s.mergeNeutral();
  ASSERT_EQ(s.segments().size(), 4u);
  const Segment& m = *s.segments()[0];
  // The merged mean is 1.0, which is neither the average of the three means, 3.5 / 3, nor 2 to the
  // mean of the values, which would be 4.
  EXPECT_EQ(std::tie(m.start, m.end, m.count, m.mean), std::make_tuple(0, 3, 3, 1.0));
  // The working copy has to grow with the segment: the first one held a single value before the
  // merge and now holds the owner's first three.
  EXPECT_EQ(std::vector<double>(m.work.get(), m.work.get() + 3), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(calls(s), (std::vector<int>{0, 1, 0, 0}));
  EXPECT_EQ(s.segments()[2]->end, 6);
  EXPECT_EQ(s.segments()[3]->contig, "2");
}

}  // namespace
