// Segments and Segment: the preparation steps, the order of the contig runs,
// the undo rules on hand-made lists, the draws of the process-wide generator
// across segmentations (golden words of tests/base/data), bad input and the
// two mends (a stale stopping boundary, a contig in two runs).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "algo/copynumber/cbs_profiles.h"
#include "algo/copynumber/cnv_debug.h"
#include "algo/copynumber/segments.h"
#include "base/exception.h"
#include "base/mt_random.h"
#include "readdata/interval_list.h"

namespace {
#include "base/data/numeric_refs.inc"

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double golden(unsigned word) { return word == 0 ? 0x1.00000000fffffp-33 : word * 0x1p-32; }

// Probes of contigs given as (name, count) in probe order.
std::vector<SegmentProbe> probesOf(const std::vector<std::pair<const char*, int>>& runs) {
  std::vector<SegmentProbe> out;
  for (const auto& [name, count] : runs)
    for (int i = 0; i < count; ++i) out.push_back({name, 100 * i, 100 * i + 50});
  return out;
}

// Noise with a shift of size over [from, to).
std::vector<double> shifted(ParkMiller& g, int n, int from, int to, double size) {
  std::vector<double> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    v[static_cast<size_t>(i)] = (g.next() + g.next() + g.next() + g.next() - 2) * 0.2 + (i >= from && i < to ? size : 0);
  return v;
}

std::vector<int> ends(const Segments& s) {
  std::vector<int> out;
  for (const auto& seg : s.segments()) out.push_back(seg->end);
  return out;
}

TEST(Segments, RunsInByteOrderListInProbeOrder) {
  ParkMiller g(5);
  std::vector<double> v = shifted(g, 60, 20, 40, 2.0);
  const std::vector<double> w = shifted(g, 60, 30, 60, -2.0);
  v.insert(v.end(), w.begin(), w.end());
  Segments s(probesOf({{"chr2", 60}, {"chr10", 60}}), v.data());
  s.prepare(true, false);
  ASSERT_EQ(s.contigRuns().size(), 2u);
  EXPECT_EQ(s.contigRuns()[0].contig, "chr2");
  cnvDebug = 1;
  testing::internal::CaptureStderr();
  s.segment();
  const std::string log = testing::internal::GetCapturedStderr();
  cnvDebug = 0;
  EXPECT_LT(log.find("Perform segmentation on contig chr10."), log.find("Perform segmentation on contig chr2."));
  EXPECT_NE(log.find("Total number of segments: 5."), std::string::npos) << log;
  EXPECT_EQ(ends(s), (std::vector<int>{20, 40, 60, 90, 120}));
  EXPECT_EQ(s.segments()[0]->contig, "chr2");
  EXPECT_EQ(s.segments()[3]->contig, "chr10");
  // Each mean is 2 to the mean of the working values over the segment.
  for (const auto& seg : s.segments()) {
    double sum = 0;
    for (int i = seg->start; i < seg->end; ++i) sum += s.values()[i];
    EXPECT_DOUBLE_EQ(seg->mean, std::exp2(sum / seg->count));
  }
}

TEST(Segments, Log2DropsNonPositiveProbes) {
  const std::vector<double> v = {1, -1, 2, 0, 4, kNaN, 8};
  Segments s(probesOf({{"a", 3}, {"b", 4}}), v.data());
  s.prepare(false, true);
  ASSERT_EQ(s.probeCount(), 4);
  EXPECT_EQ(std::vector<double>(s.values(), s.values() + 4), (std::vector<double>{0, 1, 2, 3}));
  EXPECT_EQ(s.probes()[1].contig, std::string("a"));
  EXPECT_EQ(s.probes()[1].start, 200);
  EXPECT_EQ(s.probes()[2].contig, std::string("b"));
  EXPECT_EQ(s.probes()[3].start, 300);
  ASSERT_EQ(s.contigRuns().size(), 2u);
  EXPECT_EQ(s.contigRuns()[0].count, 2);
  EXPECT_EQ(s.contigRuns()[1].count, 2);
  // All positive: in place.
  const std::vector<double> u = {0.5, 2, 4};
  Segments t(probesOf({{"a", 3}}), u.data());
  t.prepare(false, true);
  EXPECT_EQ(std::vector<double>(t.values(), t.values() + 3), (std::vector<double>{-1, 1, 2}));
  EXPECT_EQ(u[0], 0.5);  // the caller's values stay
  // Every probe dropped: nothing to segment.
  const std::vector<double> none = {0, -2};
  Segments e(probesOf({{"a", 2}}), none.data());
  e.prepare(true, true);
  e.segment();
  EXPECT_EQ(e.probeCount(), 0);
  EXPECT_TRUE(e.segments().empty());
}

TEST(Segments, OutlierSmoothingCases) {
  ParkMiller g(9);
  std::vector<double> v = shifted(g, 40, 0, 0, 0);
  v[10] += 5;   // above all its neighbours
  v[30] -= 5;   // below them
  v.push_back(0.7);  // a one-probe contig
  Segments s(probesOf({{"a", 40}, {"b", 1}}), v.data());
  s.buildContigRuns();
  const double sd = s.trimmedSD(0.025);
  ASSERT_GT(sd, 0);
  s.smoothOutliers();
  auto windowMedian = [&](int j) {
    std::vector<double> w(v.begin() + std::max(0, j - 10), v.begin() + std::min(39, j + 10) + 1);
    std::sort(w.begin(), w.end());
    return w.size() % 2 ? w[w.size() / 2] : (w[w.size() / 2 - 1] + w[w.size() / 2]) / 2;
  };
  EXPECT_DOUBLE_EQ(s.values()[10], windowMedian(10) + 2 * sd);
  EXPECT_DOUBLE_EQ(s.values()[30], windowMedian(30) - 2 * sd);
  EXPECT_EQ(s.values()[11], v[11]);
  // No neighbours: its own value minus sSD.
  EXPECT_DOUBLE_EQ(s.values()[40], 0.7 - 2 * sd);
  // The trimmed SD: 0 with trim 0 for a constant; trim 0 means no trimming.
  const std::vector<double> ramp = {0, 1, 3, 6, 10};
  Segments r(probesOf({{"a", 5}}), ramp.data());
  EXPECT_NEAR(r.trimmedSD(0), std::sqrt((1 + 4 + 9 + 16) / 8.0), 1e-15);
}

TEST(Segments, UndoRulesKeepWhatDiffers) {
  ParkMiller g(11);
  std::vector<double> v = shifted(g, 90, 30, 60, 3.0);
  for (int i = 60; i < 90; ++i) v[static_cast<size_t>(i)] -= 3.0;
  Segments s(probesOf({{"a", 90}}), v.data());
  s.setParameters(2, 0.01, 10000, 25, 200, "", 0.05, 0.025, 0.05, 3);
  s.prepare(false, false);
  auto list = [&] {
    Segments::SegmentList l;
    for (auto [a, b] : {std::pair{0, 30}, {30, 60}, {60, 90}}) l.push_back(std::make_unique<Segment>("a", a, b, &s));
    return l;
  };
  Segments::SegmentList l = list();
  s.undoSD(l);
  EXPECT_EQ(l.size(), 3u);
  l = list();
  s.undoPrune(l);
  EXPECT_EQ(l.size(), 3u);
  // A split between equal levels goes: sdundo merges the closest medians.
  Segments::SegmentList m;
  for (auto [a, b] : {std::pair{0, 15}, {15, 30}, {30, 60}, {60, 90}}) m.push_back(std::make_unique<Segment>("a", a, b, &s));
  s.undoSD(m);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0]->end, 30);
  EXPECT_EQ(m[0]->count, 30);
  EXPECT_DOUBLE_EQ(m[0]->valueAt(29).second, v[29]);
  // prune drops it as well.
  Segments::SegmentList p;
  for (auto [a, b] : {std::pair{0, 15}, {15, 30}, {30, 60}, {60, 90}}) p.push_back(std::make_unique<Segment>("a", a, b, &s));
  s.undoPrune(p);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0]->end, 30);
}

TEST(Segments, SmallConstantAndEmptyInput) {
  // No probe: no run, no segment.
  Segments empty(std::vector<SegmentProbe>{}, nullptr);
  empty.prepare(true, false);
  EXPECT_TRUE(empty.contigRuns().empty());
  empty.segment();
  EXPECT_TRUE(empty.segments().empty());
  // One probe: one segment, no arc search.
  const double one = 0.25;
  Segments single(probesOf({{"a", 1}}), &one);
  single.prepare(true, false);
  single.segment();
  ASSERT_EQ(single.segments().size(), 1u);
  EXPECT_DOUBLE_EQ(single.segments()[0]->mean, std::exp2(0.25));
  // Constant values: no split; a run shorter than 2 min_width: one segment.
  std::vector<double> flat(300, 0.3);
  flat[299] = 5;  // a contig of 3 probes, each far from the others
  flat[298] = -5;
  Segments c(probesOf({{"a", 297}, {"b", 3}}), flat.data());
  c.setParameters(2, 0.01, 10000, 25, 200, "", 0.05, 0.025, 0.05, 3);
  c.prepare(false, false);
  c.segment();
  EXPECT_EQ(ends(c), (std::vector<int>{297, 300}));
}

TEST(Segments, NaNValuesEndTheRun) {
  ParkMiller g(13);
  std::vector<double> v = shifted(g, 80, 40, 80, 2.0);
  v[10] = kNaN;
  const std::vector<double> w = shifted(g, 80, 40, 80, 2.0);
  v.insert(v.end(), w.begin(), w.end());
  Segments s(probesOf({{"a", 80}, {"b", 80}}), v.data());
  s.setParameters(2, 0.01, 10000, 25, 200, "sdundo", 0.05, 0.025, 0.05, 3);
  s.prepare(true, false);
  s.segment();
  ASSERT_FALSE(s.segments().empty());
  EXPECT_EQ(s.segments().back()->end, 160);
  EXPECT_TRUE(std::isnan(s.segments()[0]->mean));
}

TEST(Segments, BadParametersAndContigInTwoRuns) {
  Segments s(probesOf({{"a", 4}}), std::vector<double>(4, 1.0).data());
  auto set = [&](int minWidth, double alpha, int kmax, double trim) {
    s.setParameters(minWidth, alpha, 10000, kmax, 200, "", 0.05, trim, 0.05, 3);
  };
  EXPECT_THROW(set(2, 0.01, 0, 0.025), InvalidArgument);
  EXPECT_THROW(set(2, -0.1, 25, 0.025), InvalidArgument);
  EXPECT_THROW(set(2, 1.5, 25, 0.025), InvalidArgument);
  EXPECT_THROW(set(2, kNaN, 25, 0.025), InvalidArgument);
  EXPECT_THROW(set(2, 0.01, 25, 0.5), InvalidArgument);
  EXPECT_THROW(set(0, 0.01, 25, 0.025), InvalidArgument);
  // A negative nperm would size the boundary from a negative row count.
  EXPECT_THROW(s.setParameters(2, 0.01, -1000, 25, 200, "", 0.05, 0.025, 0.05, 3), InvalidArgument);
  EXPECT_THROW(s.setParameters(2, 0.01, 0, 25, 200, "", 0.05, 0.025, 0.05, 3), InvalidArgument);
  EXPECT_NO_THROW(set(1, 1, 1, 0));
  EXPECT_EQ(s.params().kmax, 1);
  // undo_SD is truncated.
  s.setParameters(2, 0.01, 10000, 25, 200, "sdundo", 0.05, 0.025, 0.05, 2.9);
  EXPECT_EQ(s.params().undoSD, 2);

  const std::vector<double> v(6, 0.5);
  Segments split(probesOf({{"a", 2}, {"b", 2}, {"a", 2}}), v.data());
  split.prepare(false, false);
  try {
    split.segment();
    FAIL() << "a contig in two runs";
  } catch (const InvalidArgument& e) {
    EXPECT_NE(std::string(e.what()).find("contig a "), std::string::npos) << e.what();
  }
}

TEST(Segments, BoundaryFollowsTheParameters) {
  ParkMiller g(17);
  const std::vector<double> v = shifted(g, 120, 50, 70, 1.0);
  Segments small(probesOf({{"a", 120}}), v.data());
  small.setParameters(2, 0.01, 1000, 25, 200, "", 0.05, 0.025, 0.05, 3);
  small.prepare(true, false);
  EXPECT_EQ(segmentationBoundary().size(), 66u);
  small.segment();
  // A larger nperm x alpha gets its own boundary, not the smaller one.
  Segments large(probesOf({{"a", 120}}), v.data());
  large.setParameters(2, 0.05, 1000, 25, 200, "", 0.05, 0.025, 0.05, 3);
  large.prepare(true, false);
  EXPECT_EQ(segmentationBoundary().size(), 51u * 52 / 2);
  large.segment();
  EXPECT_EQ(ends(large).back(), 120);
}

// The draws of the process-wide generator: where its next word is in seq.
int positionIn(const std::vector<double>& seq) {
  MTRandom probe = segmentationRandom();
  const double next = probe.nextDouble();
  for (size_t i = 0; i < seq.size(); ++i)
    if (seq[i] == next) return static_cast<int>(i);
  return -1;
}

TEST(Segments, FirstSegmentationDrawsAFreshSequenceLaterOnesContinue) {
  // Few permutations, so that the draws stay within the golden words.
  ParkMiller g(19);
  const std::vector<double> v = shifted(g, 14, 5, 9, 0.6);
  auto run = [&] {
    Segments s(probesOf({{"a", 14}}), v.data());
    s.setParameters(2, 0.05, 20, 25, 200, "", 0.05, 0.025, 0.05, 3);
    s.prepare(false, false);
    s.segment();
  };
  segmentationRandom() = MTRandom(25);  // as the program starts
  std::vector<double> fresh;
  for (unsigned w : kMtSeed25) fresh.push_back(golden(w));
  run();
  const int first = positionIn(fresh);
  ASSERT_GT(first, 0) << "the first segmentation drew a fresh seed-25 sequence";
  // The second refills the state from the seed and reads on from the same
  // position: the seeding words tempered, then the regenerated state.
  std::vector<double> refilled;
  for (int p = first % 624; p < 624; ++p) refilled.push_back(golden(kMtRefill25[p]));
  refilled.insert(refilled.end(), fresh.begin(), fresh.end());
  run();
  const int second = positionIn(refilled);
  EXPECT_GT(second, 0);
  // The same input in a new process gives the same segments: a reset
  // generator repeats the first run's draws.
  segmentationRandom() = MTRandom(25);
  run();
  EXPECT_EQ(positionIn(fresh), first);
}

TEST(Segment, MakingAndReshaping) {
  const std::vector<double> v = {1, 2, 3, 4, 5, 6};
  Segments owner(probesOf({{"a", 6}}), v.data());
  Segment s("a", 1, 5, &owner);
  EXPECT_EQ(s.count, 4);
  EXPECT_EQ(s.valueAt(2), std::make_pair(1, 3.0));
  EXPECT_THROW(s.valueAt(5), InvalidArgument);
  EXPECT_THROW(s.valueAt(0), InvalidArgument);
  s.center();
  EXPECT_DOUBLE_EQ(s.tss, 5.0);
  // Shrinking at the same start keeps the (centered) working copy.
  s.resize(1, 3);
  EXPECT_EQ(s.valueAt(2).second, -0.5);
  // Growing or moving the start copies the owner's values afresh.
  s.resize(0, 4);
  EXPECT_EQ(s.valueAt(2).second, 3.0);
  const Segment copy(s);
  EXPECT_EQ(copy.valueAt(3).second, 4.0);
  const Segment part(s, 4, 6);
  EXPECT_EQ(part.valueAt(5).second, 6.0);
  EXPECT_EQ(part.maxStat, -1.0);
  Segments bare(probesOf({{"a", 6}}), nullptr);
  const Segment none("a", 0, 6, &bare);
  EXPECT_THROW(none.valueAt(1), InvalidArgument);
  const IntervalRecord r1{"c", 10, 20, false, "t1"}, r2{"c", 30, 40, false, "t2"};
  Segments targets(std::vector<const IntervalRecord*>{&r1, &r2}, v.data());
  EXPECT_EQ(targets.probeCount(), 2);
  EXPECT_EQ(targets.probes()[1].start, 30);
}

}  // namespace
