// The segmentation against R DNAcopy 1.72.3 on simulated profiles
// (cbs_profiles.h; DNAcopy's answers in tests/e2e/data/cnv/peer/cbs, made by
// make_cbs_refs.R): outlier smoothing, the trimmed standard deviation, and
// the breakpoints and means of segment() plain and with both undo rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algo/copynumber/cbs_profiles.h"
#include "algo/copynumber/segments.h"
#include "base/mt_random.h"
#include "test_paths.h"

namespace {

std::string refPath(const std::string& name) { return QV_TESTS_DIR + "/e2e/data/cnv/peer/cbs/" + name; }

// One name for each run of a profile, so a profile may have at most three runs.
const char* const kContigs[] = {"c1", "c2", "c3"};

std::vector<SegmentProbe> probesOf(const CbsProfile& p) {
  std::vector<SegmentProbe> probes;
  for (size_t c = 0; c < p.runs.size(); ++c)
    for (int i = 0; i < p.runs[c]; ++i) probes.push_back({kContigs[c], i, i + 1});
  return probes;
}

// The profile's checks against the R script's own values: the same doubles.
void expectSameProfile(const CbsProfile& p, std::istringstream& line) {
  // Exact equality shows that both generators produced the same input, so later differences come
  // from the algorithm. The call takes three numbers from the line and leaves the stream at the
  // field after them.
  const size_t n = p.values.size();
  double first, middle, last;
  line >> first >> middle >> last;
  ASSERT_EQ(p.values[0], first);
  ASSERT_EQ(p.values[n / 2], middle);
  ASSERT_EQ(p.values[n - 1], last);
}

TEST(SegmentsDnacopy, SmoothingAndTrimmedSD) {
  std::ifstream in(refPath("smooth.txt"));
  ASSERT_TRUE(in) << refPath("smooth.txt");
  ParkMiller g(1321);
  std::string text, tag;
  std::vector<std::string> lines;
  while (std::getline(in, text)) lines.push_back(text);
  int profiles = 0, smoothed = 0;
  // A block is one P line (index, probe count, run lengths, three check values, trimmed SD)
  // followed by its S and K lines. The generator runs on from profile to profile, so the blocks
  // must be read in file order with none left out.
  for (size_t at = 0; at < lines.size();) {
    std::istringstream line(lines[at++]);
    line >> tag;
    ASSERT_EQ(tag, "P");
    int index, n;
    line >> index >> n;
    const CbsProfile p = nextCbsProfile(g, "smooth");
    ASSERT_EQ(p.values.size(), static_cast<size_t>(n)) << "profile " << index;
    for (int want : p.runs) {
      int run;
      line >> run;
      ASSERT_EQ(run, want);
    }
    expectSameProfile(p, line);
    double trimmedSD;
    line >> trimmedSD;
    Segments s(probesOf(p), p.values.data());
    EXPECT_NEAR(s.trimmedSD(0.025), trimmedSD, 1e-12) << "profile " << index;
    // Holds the probes DNAcopy smoothed, by index from 0, with their new values. Probes not listed
    // here must stay exactly as they were.
    std::map<int, double> changed;
    while (at < lines.size() && lines[at][0] != 'P') {
      std::istringstream more(lines[at++]);
      more >> tag;
      if (tag == "S") {
        int i;
        double v;
        more >> i >> v;
        changed[i] = v;
      } else if (tag == "K") {
        // R's round takes 28.5 to 28; ours, halves away from zero, keeps 29.
        int length, kept;
        double theirs, ours;
        more >> length >> kept >> theirs >> ours;
        // A K line repeats the measurement on the first length probes of the same profile, where
        // the two rounding rules keep different counts. The second check makes sure the case
        // really separates the two results.
        std::vector<SegmentProbe> probes = probesOf(p);
        probes.resize(static_cast<size_t>(length));
        Segments k(probes, p.values.data());
        EXPECT_NEAR(k.trimmedSD(0.025), ours, 1e-12);
        EXPECT_GT(std::fabs(k.trimmedSD(0.025) - theirs), 1e-6);
      }
    }
    // The runs must exist before smoothing, which takes a probe's neighbours from its own contig.
    // The trimmed SD was checked earlier, while the working values were still unsmoothed.
    s.buildContigRuns();
    s.smoothOutliers();
    for (int i = 0; i < n; ++i) {
      auto it = changed.find(i);
      if (it == changed.end()) {
        EXPECT_EQ(s.values()[i], p.values[static_cast<size_t>(i)]) << "profile " << index << " probe " << i;
      } else {
        EXPECT_NEAR(s.values()[i], it->second, 1e-12) << "profile " << index << " probe " << i;
      }
    }
    smoothed += static_cast<int>(changed.size());
    ++profiles;
  }
  // These two totals keep a truncated reference file, or one with hardly any smoothed probe, from
  // passing unnoticed.
  EXPECT_EQ(profiles, 50);
  EXPECT_GT(smoothed, 300);
}

// Filled by the split test hook during one segmentation. When a position is tested more than once,
// the last p-value stands.
struct Marginal {
  std::map<int, double> ours;  // breakpoint -> our split test's p-value
};

void recordTest(const SplitTest& t, void* context) {
  auto* m = static_cast<Marginal*>(context);
  // The p-value is the tail probability, if the hybrid method was used, plus the share of
  // rejecting permutations: 120 of 10000 add 0.012. The guard avoids dividing by zero when no
  // permutation ran.
  const double p = (t.hybrid ? t.tailP : 0) + (t.permutations ? static_cast<double>(t.rejections) / t.permutations : 0);
  m->ours[t.arcStart] = p;
  m->ours[t.arcEnd] = p;
}

// Start and end follow the same convention as Segment and are compared directly. The mean is in
// log2, and pval belongs to the change point at the segment's end.
struct RefSegment {
  int start, end;
  double mean, pval;
};

// Every tenth profile by default (all 200 take minutes under the
// sanitizers); QV_CBS_ALL_PROFILES=1 segments all of them.
TEST(SegmentsDnacopy, BreakpointsAndMeans) {
  const char* all = std::getenv("QV_CBS_ALL_PROFILES");
  const int stride = all != nullptr && std::string(all) == "1" ? 1 : 10;
  std::ifstream in(refPath("segment.txt"));
  ASSERT_TRUE(in) << refPath("segment.txt");
  ParkMiller g(132);
  std::vector<std::string> lines;
  for (std::string text; std::getline(in, text);) lines.push_back(text);
  const double alpha = 0.01;
  std::map<std::string, int> identical, differing;
  int profiles = 0, checked = 0, segmentsSeen = 0;
  for (size_t at = 0; at < lines.size();) {
    std::istringstream line(lines[at++]);
    std::string tag;
    int index, n, n1;
    line >> tag >> index >> n >> n1;
    ASSERT_EQ(tag, "P");
    // The profile is made even when the stride skips it, because the generator has to advance
    // through all of them to match the file.
    const CbsProfile p = nextCbsProfile(g, "segment");
    ASSERT_EQ(p.values.size(), static_cast<size_t>(n));
    ASSERT_EQ(p.runs[0], n1);
    expectSameProfile(p, line);
    std::map<std::string, std::vector<RefSegment>> ref;
    while (at < lines.size() && lines[at][0] == 'G') {
      std::istringstream more(lines[at++]);
      std::string mode, pv;
      RefSegment r;
      more >> tag >> mode >> r.start >> r.end >> r.mean >> pv;
      r.pval = pv == "NA" ? NAN : std::stod(pv);
      ref[mode].push_back(r);
    }
    ++profiles;
    // The skip stands after the G lines are consumed; any earlier, the next round would start on a
    // G line instead of a P line.
    if (index % stride != 0) continue;
    ++checked;
    for (const std::string mode : {"none", "prune", "sdundo"}) {
      segmentationRandom() = MTRandom(25);  // as the first segmentation of a process
      Marginal marginal;
      // The hook holds a pointer to this round's local record, so it is removed right after
      // segment(), before the checks can leave the scope.
      setSplitTestHook(recordTest, &marginal);
      Segments s(probesOf(p), p.values.data());
      s.setParameters(2, alpha, 10000, 25, 200, mode == "none" ? "" : mode, 0.05, 0.025, 0.05, 3);
      s.prepare(true, false);
      s.segment();
      setSplitTestHook(nullptr, nullptr);
      // Segment ends serve as breakpoints. The last end of a contig is normally in both sets and
      // cancels out in the difference below.
      std::set<int> ours, theirs;
      for (const auto& seg : s.segments()) ours.insert(seg->end);
      for (const RefSegment& r : ref[mode]) theirs.insert(r.end);
      if (ours == theirs) {
        ++identical[mode];
        ASSERT_EQ(s.segments().size(), ref[mode].size());
        for (size_t i = 0; i < ref[mode].size(); ++i) {
          EXPECT_EQ(s.segments()[i]->start, ref[mode][i].start);
          // Our mean is 2 to the mean of the working values, so log2 brings it back to the scale
          // of the reference.
          EXPECT_NEAR(std::log2(s.segments()[i]->mean), ref[mode][i].mean, 1e-9)
              << "profile " << index << " " << mode << " segment " << i;
          ++segmentsSeen;
        }
        continue;
      }
      ++differing[mode];
      // Only marginal tests may decide otherwise: the differing change
      // point's p-value, ours or DNAcopy's, lies within a factor 2 of alpha.
      std::vector<int> only;
      std::set_symmetric_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(), std::back_inserter(only));
      for (int b : only) {
        // A missing p-value stays NaN, and comparisons with NaN are false. A breakpoint that has
        // no p-value on either side therefore fails the check. With alpha 0.01 the accepted range
        // is 0.005 to 0.02.
        double pv = NAN;
        for (const RefSegment& r : ref[mode])
          if (r.end == b) pv = r.pval;
        auto it = marginal.ours.find(b);
        const double mine = it == marginal.ours.end() ? NAN : it->second;
        const bool near = (pv >= alpha / 2 && pv <= alpha * 2) || (mine >= alpha / 2 && mine <= alpha * 2);
        EXPECT_TRUE(near) << "profile " << index << " " << mode << ": breakpoint " << b << " DNAcopy p " << pv
                          << ", ours " << mine;
      }
    }
  }
  EXPECT_EQ(profiles, 200);
  for (const std::string mode : {"none", "prune", "sdundo"}) {
    std::printf("%s: %d identical, %d differing\n", mode.c_str(), identical[mode], differing[mode]);
    // Rounding up makes the short run strict: of 20 profiles ceil(19.6) = 20 must agree, so none
    // may differ, while of all 200 it is 196 and four may.
    EXPECT_GE(identical[mode], std::ceil(0.98 * checked)) << mode;
  }
  // Counts the compared segments over the three modes, so that agreement on profiles with hardly
  // any segments would not be enough.
  EXPECT_GT(segmentsSeen, 5 * checked);
}

}  // namespace

namespace {

// Segments whose best arc an exhaustive search finds where the block search
// (ours and DNAcopy's) does not look: DNAcopy segments them as we do.
TEST(SegmentsDnacopy, BlindSpotOfTheBlockSearch) {
  std::ifstream in(refPath("blind_spot_input.txt")), want(refPath("blind_spot.txt"));
  ASSERT_TRUE(in && want);
  int cases = 0;
  // The two files are read in step, one case a line: min_width, the count and the values in one,
  // the expected segment ends in the other. The loop stops at the shorter file, which the count of
  // 3 at the end would show.
  for (std::string text, ends; std::getline(in, text) && std::getline(want, ends); ++cases) {
    std::istringstream f(text);
    int minWidth, n;
    f >> minWidth >> n;
    std::vector<double> v(static_cast<size_t>(n));
    for (double& x : v) f >> x;
    // A fresh generator for each case keeps its permutations independent of the cases before it.
    segmentationRandom() = MTRandom(25);
    Segments s(std::vector<SegmentProbe>(static_cast<size_t>(n), SegmentProbe{"c1", 0, 1}), v.data());
    s.setParameters(minWidth, 0.01, 10000, 25, 200, "", 0.05, 0.025, 0.05, 3);
    s.prepare(false, false);
    s.segment();
    // The ends are joined with single spaces and compared as text, so the reference line must have
    // exactly this form.
    std::string got;
    for (const auto& seg : s.segments()) got += (got.empty() ? "" : " ") + std::to_string(seg->end);
    EXPECT_EQ(got, ends) << "case " << cases;
  }
  EXPECT_EQ(cases, 3);
}

}  // namespace
