// Hybrid-selection counting and summary on hand-made reads and lists; the
// library-size estimate against an independent root finder.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/metrics/hs_metric.h"
#include "algo/metrics/metrics_test_util.h"
#include "base/exception.h"

namespace {

using C = TargetMetric::Counter;
using D = TargetMetric::Derived;
using E = TargetMetric::Exclusion;

const char kContig[] = "c1";

IntervalRecord interval(uint32_t start, uint32_t end) {
  IntervalRecord r;
  r.contig = kContig;
  r.start = start;
  r.end = end;
  return r;
}

// Targets c1:[1000,1100) and [2000,2050); baits over them and one bait
// without a target at [1500,1600).
struct HsFixture {
  explicit HsFixture(int16_t cap = 200, int minBaseQual = 20) {
    param.coverageCap = cap;
    param.minBaseQual = minBaseQual;
    targets[kContig] = {interval(1000, 1100), interval(2000, 2050)};
    baits[kContig] = {interval(990, 1110), interval(1500, 1600), interval(2000, 2050)};
    info.baitSetName = "baits";
    info.baitTerritory = 120 + 100 + 50;
    info.targetTerritory = 150;
    info.genomeSize = 2000000;
    info.targetGc[kContig] = {0.5, 0.2};
    metric = std::make_unique<HsMetric>(&param, &info, &targets, &baits, 2);
  }
  void add(RecordSpec spec) {
    auto r = makeRead(spec, &group.group);
    metric->addAlignedRead(*r);
  }
  // Table 0's values after finish.
  std::vector<std::string> row() {
    metric->finish();
    std::vector<std::vector<std::string>> lines;
    metric->getTextOutputs(lines);
    return fieldsOf(lines.at(0).at(0));
  }
  MetricsTestGroup group;
  HsMetricParam param;
  BaitSetInfo info;
  TargetMap targets, baits;
  std::unique_ptr<HsMetric> metric;
};

RecordSpec read(uint32_t pos, uint32_t flag = 0, const char* cigar = "50M") {
  RecordSpec s;
  s.pos = pos;
  s.flag = flag;
  s.cigar = cigar;
  s.tid = 0;
  return s;
}

// Root of c/x - 1 + exp(-n/x) = 0 by Newton on y = n/x, where the equation
// reads 1 - exp(-y) = (c/n) y: concave in y, so Newton from the right (y = n/c)
// converges from above.
double libraryRoot(double n, double c) {
  const double r = c / n;
  double y = 1 / r;
  for (int i = 0; i < 200; ++i) y -= (1 - std::exp(-y) - r * y) / (std::exp(-y) - r);
  return n / y;
}

TEST(HsLibrarySize, AgreesWithNewton) {
  std::mt19937_64 rng(56);
  for (int i = 0; i < 100; ++i) {
    const int64_t n = std::uniform_int_distribution<int64_t>(2, 2000000)(rng);
    const int64_t c = std::uniform_int_distribution<int64_t>(1, n - 1)(rng);
    const double root = libraryRoot(static_cast<double>(n), static_cast<double>(c));
    EXPECT_NEAR(static_cast<double>(hs_metric::estimateLibrarySize(n, c)), root, 1.0) << n << " " << c;
  }
  EXPECT_EQ(hs_metric::estimateLibrarySize(10, 10), 0);
  EXPECT_EQ(hs_metric::estimateLibrarySize(5, 9), 0);
  EXPECT_EQ(hs_metric::estimateLibrarySize(0, 0), 0);
}

TEST(HsPenalty, NoLibraryAndNoConvergence) {
  HsFixture f;
  EXPECT_EQ(f.metric->hsPenalty(0, 10), 0);
  EXPECT_EQ(f.metric->hsPenalty(-5, 10), 0);
  // No unique pair: the iteration never meets its goal.
  f.metric->counters[C::kPfSelectedPairs] = 10;
  f.metric->counters[C::kOnTargetFromPairBases] = 1500;
  f.metric->derived[D::kFold80BasePenalty] = 1.5;
  EXPECT_EQ(f.metric->hsPenalty(100, 10), -1);
}

TEST(HsMetricCounting, ReadKinds) {
  struct Case {
    const char* what;
    std::vector<RecordSpec> reads;
    int minBaseQual;
    // total, pf, pf unique, uq reads aligned, on bait, near bait, off bait, on target
    std::vector<int64_t> counts;
    // dupe, mapq, baseq, overlap, off target (sums before finish)
    std::vector<double> excluded;
  };
  RecordSpec lowMapq = read(1000);
  lowMapq.mapq = 10;
  RecordSpec q2 = read(1000);
  q2.qual = 2;
  RecordSpec mate1 = read(1000, 0x1 | 0x2 | 0x20 | 0x40), mate2 = read(1000, 0x1 | 0x2 | 0x10 | 0x80);
  mate1.mtid = mate2.mtid = 0;
  mate1.mpos = mate2.mpos = 1000;
  // The earlier mate stops where the later one starts.
  RecordSpec early = read(1000, 0x1 | 0x2 | 0x20 | 0x40), later = read(1020, 0x1 | 0x2 | 0x10 | 0x80);
  early.mtid = later.mtid = 0;
  early.mpos = 1020;
  later.mpos = 1000;
  const Case cases[] = {
      {"secondary", {read(1000, 0x100)}, 20, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
      {"supplementary", {read(1000, 0x800)}, 20, {0, 0, 0, 0, 50, 0, 0, 50}, {0, 0, 0, 0, 0}},
      {"duplicate", {read(1000, 0x400)}, 20, {1, 1, 0, 0, 50, 0, 0, 0}, {50, 0, 0, 0, 0}},
      {"mapping quality", {lowMapq}, 20, {1, 1, 1, 1, 50, 0, 0, 0}, {0, 50, 0, 0, 0}},
      {"quality 2", {q2}, 0, {1, 1, 1, 1, 50, 0, 0, 0}, {0, 0, 50, 0, 0}},
      {"near a bait", {read(1300)}, 20, {1, 1, 1, 1, 0, 50, 0, 0}, {0, 0, 0, 0, 50}},
      {"off bait", {read(5000)}, 20, {1, 1, 1, 1, 0, 0, 50, 0}, {0, 0, 0, 0, 50}},
      {"half on target", {read(1075)}, 20, {1, 1, 1, 1, 35, 15, 0, 25}, {0, 0, 0, 0, 25}},
      // Only the second counts an overlap; its mate does not start after it.
      {"mates together", {mate1, mate2}, 20, {2, 2, 2, 2, 100, 0, 0, 100}, {0, 0, 0, 50, 0}},
      {"clipped mate", {early, later}, 20, {2, 2, 2, 2, 100, 0, 0, 70}, {0, 0, 0, 30, 0}},
      {"unmapped and qc-failed", {read(1000, 0x4), read(1000, 0x200)}, 20, {2, 1, 1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    HsFixture f(200, c.minBaseQual);
    for (const RecordSpec& r : c.reads) f.add(r);
    const int64_t* k = f.metric->counters;
    const std::vector<int64_t> got = {k[C::kTotalReads],    k[C::kPfReads],      k[C::kPfUniqueReads],
                                      k[C::kPfUqReadsAligned], k[C::kOnBaitBases], k[C::kNearBaitBases],
                                      k[C::kOffBaitBases],  k[C::kOnTargetBases]};
    EXPECT_EQ(got, c.counts) << c.what;
    const std::vector<double> excluded(f.metric->exclusions, f.metric->exclusions + E::kExclusions);
    EXPECT_EQ(excluded, c.excluded) << c.what;
  }
}

TEST(HsMetricCounting, SelectedPairsAndDepths) {
  HsFixture f;
  RecordSpec first = read(1000, 0x1 | 0x40), dup = read(1010, 0x1 | 0x40 | 0x400), far = read(5000, 0x1 | 0x40);
  for (RecordSpec* r : {&first, &dup, &far}) {
    r->mtid = 0;
    r->mpos = 9000;
  }
  f.add(first);
  f.add(dup);
  f.add(far);
  EXPECT_EQ(f.metric->counters[C::kPfSelectedPairs], 2);
  EXPECT_EQ(f.metric->counters[C::kPfSelectedUniquePairs], 1);
  EXPECT_EQ(f.metric->counters[C::kOnTargetFromPairBases], 50);
  const auto& depth = f.metric->depths.at(&f.targets[kContig][0]);
  ASSERT_EQ(depth.size(), 100u);
  EXPECT_EQ(depth[0], 1);
  EXPECT_EQ(depth[50], 0);
}

TEST(HsMetricSummary, EdgeCases) {
  {  // No reads: every value 0, a histogram of zeros.
    HsFixture f(5);
    std::vector<std::string> v = f.row();
    ASSERT_EQ(v.size(), 51u);  // 50 values and the empty field after the last tab
    EXPECT_EQ(v[0], "baits");
    for (size_t i = 4; i < 50; ++i) {
      EXPECT_EQ(v[i], "0") << i;
    }
    std::vector<std::vector<std::string>> lines;
    f.metric->getTextOutputs(lines);
    ASSERT_EQ(lines[1].size(), 6u);
    EXPECT_EQ(lines[1][5], "5\t0\t0");
  }
  {  // Only unmapped reads, one QC-failed: zero coverage everywhere.
    HsFixture f;
    for (int i = 0; i < 3; ++i) f.add(read(1000, 0x4));
    f.add(read(1000, 0x4 | 0x200));
    f.metric->finish();
    EXPECT_EQ(f.metric->derived[D::kPctPfReads], 0.75);
    EXPECT_EQ(f.metric->derived[D::kZeroCvgTargetsPct], 1);
    EXPECT_EQ(f.metric->derived[D::kMeanTargetCoverage], 0);
    EXPECT_EQ(f.metric->coverageHistogram[0], 150);
  }
  {  // Depth 3 above a cap of 2: last histogram row, true depth in the mean.
    HsFixture f(2);
    for (int i = 0; i < 3; ++i) f.add(read(2000));
    f.metric->finish();
    EXPECT_EQ(f.metric->coverageHistogram, (std::vector<int64_t>{100, 0, 50}));
    EXPECT_DOUBLE_EQ(f.metric->derived[D::kMeanTargetCoverage], 150.0 / 150);
    EXPECT_EQ(f.metric->derived[D::kPctTargetBases1x + 2], 0);  // 10X: none
    EXPECT_DOUBLE_EQ(f.metric->derived[D::kPctTargetBases1x + 1], 50.0 / 150);  // 2X
    EXPECT_DOUBLE_EQ(f.metric->derived[D::kFold80BasePenalty], 1.0 / 3);
    // The GC-0.5 target has no coverage: bin 50 adds to both dropouts.
    EXPECT_DOUBLE_EQ(f.metric->derived[D::kAtDropout], 100.0 * 100 / 150);
    EXPECT_DOUBLE_EQ(f.metric->derived[D::kGcDropout], 100.0 * 100 / 150);
    // No selected pairs: no library size and no penalties.
    EXPECT_EQ(f.metric->hsLibrarySize, 0);
    EXPECT_EQ(f.metric->hsPenalties[0], 0);
  }
  {  // A depth entry holding only zeros is a zero-coverage target.
    HsFixture f;
    f.add(read(2000));
    f.metric->depths[&f.targets[kContig][0]].assign(100, 0);
    f.metric->finish();
    EXPECT_EQ(f.metric->derived[D::kZeroCvgTargetsPct], 0.5);
    EXPECT_EQ(f.metric->coverageHistogram[0], 100);
  }
}

TEST(HsMetricSummary, DebugDumpAndReset) {
  HsFixture f(3);
  f.add(read(2000, 0, "2M"));
  setenv("debugDump", "1", 1);
  testing::internal::CaptureStderr();
  f.metric->finish();
  const std::string dump = testing::internal::GetCapturedStderr();
  unsetenv("debugDump");
  std::string expected = "c1:2001-2050:2:1, 1";
  for (int i = 2; i < 50; ++i) expected += ", 0";
  EXPECT_EQ(dump, expected + "\n");
  f.metric->reset();
  EXPECT_EQ(f.metric->baseQualCounts, std::vector<int64_t>(4, 0));
  EXPECT_TRUE(f.metric->depths.empty());
}

TEST(HsMetricMerge, DepthsSaturateAndQualitiesStayInTable) {
  HsFixture a(10), b(10);
  a.metric->depths[&a.targets[kContig][1]].assign(50, 30000);
  b.metric->depths[&a.targets[kContig][1]].assign(50, 30000);
  a.metric->merge(*b.metric);
  EXPECT_EQ(a.metric->depths.at(&a.targets[kContig][1])[0], 32767);
  // Qualities 30 lie above a cap of 10: not counted, nothing written outside.
  a.add(read(2000));
  EXPECT_EQ(a.metric->baseQualCounts, std::vector<int64_t>(11, 0));
}

TEST(HsHelpers, NamesAndGc) {
  EXPECT_EQ(baitSetNameOf("baits.interval_list"), "baits");
  EXPECT_EQ(baitSetNameOf("/data/run.2/baits"), "baits");
  EXPECT_EQ(baitSetNameOf("/data/run.2/baits.bed"), "baits");
  EXPECT_EQ(baitSetNameOf("plain"), "plain");
  EXPECT_EQ(gcFraction(""), 0.5);
  EXPECT_EQ(gcFraction("GCNA"), 0.5);
  EXPECT_EQ(gcFraction("gcAT"), 0.5);
}

}  // namespace
