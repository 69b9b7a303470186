// The segmentation statistics: the stopping boundary against DNAcopy's
// getbdry, the arc searches against an exhaustive numpy search, the tail
// probability against a direct transcription (data/cbs_brute_force.py), and
// the draws of the permutations.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/math/distributions/hypergeometric.hpp>
#include <cmath>
#include <memory>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "algo/copynumber/cbs_profiles.h"
#include "algo/copynumber/segment_stats.h"
#include "algo/copynumber/segments.h"
#include "base/mt_random.h"
#include "test_paths.h"

namespace {

// Output of a command; empty with ok false when it failed.
std::string outputOf(const std::string& command, bool* ok) {
  FILE* p = popen(command.c_str(), "r");
  std::string text;
  if (!p) {
    *ok = false;
    return text;
  }
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  *ok = pclose(p) == 0;
  return text;
}

bool relativelyNear(double a, double b, double tol) { return std::fabs(a - b) <= tol * std::max(1.0, std::fabs(b)); }

Segments ownerOf(int n) {
  std::vector<SegmentProbe> probes(static_cast<size_t>(n), SegmentProbe{"c1", 0, 1});
  std::vector<double> zeros(static_cast<size_t>(n), 0.0);
  return Segments(probes, zeros.data());
}

TEST(SegmentStats, BoundaryEqualsGetbdry) {
  std::ifstream in(QV_TESTS_DIR + "/e2e/data/cnv/peer/cbs/getbdry.txt");
  ASSERT_TRUE(in);
  int calls = 0;
  for (std::string text; std::getline(in, text); ++calls) {
    std::istringstream line(text);
    double eta;
    int nperm, maxOnes;
    line >> eta >> nperm >> maxOnes;
    std::vector<int32_t> want;
    for (int32_t v; line >> v;) want.push_back(v);
    // Through an object, as segmentation builds it; alpha gives max.ones.
    Segments s = ownerOf(1);
    s.setParameters(2, 0.01, nperm, 25, 200, "", eta, 0.025, 0.05, 3);
    s.computeBoundary();
    const std::vector<int32_t>& got = segmentationBoundary();
    ASSERT_EQ(got.size(), static_cast<size_t>(maxOnes) * (maxOnes + 1) / 2);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "entry " << i;
  }
  EXPECT_EQ(calls, 3);
  // The default parameters: 101 rows, entry 0 = 9500.
  Segments s = ownerOf(1);
  s.computeBoundary();
  EXPECT_EQ(segmentationBoundary().size(), 5151u);
  EXPECT_EQ(segmentationBoundary()[0], 9500);
}

TEST(SegmentStats, HypergeometricCdfEqualsBoost) {
  ParkMiller g(77);
  for (int c = 0; c < 400; ++c) {
    const int total = c % 2 ? 10000 : 1000;
    const int r = 1 + static_cast<int>(g.next() * 101);
    const int n = 1 + static_cast<int>(g.next() * (total - 1));
    const int lower = std::max(0, r + n - total), upper = std::min(r, n);
    const int k = lower + static_cast<int>(g.next() * (upper - lower + 1));
    const boost::math::hypergeometric_distribution<double> dist(static_cast<unsigned>(r), static_cast<unsigned>(n),
                                                                static_cast<unsigned>(total));
    const double want = boost::math::cdf(dist, static_cast<unsigned>(k));
    EXPECT_NEAR(hypergeometricCdf(k, r, n, total), want, 1e-12 + 1e-10 * want) << k << " " << r << " " << n;
  }
  EXPECT_EQ(hypergeometricCdf(-1, 5, 10, 100), 0.0);
  EXPECT_EQ(hypergeometricCdf(5, 5, 10, 100), 1.0);
}

// Random segments with constant stretches and ties: values from a small set,
// repeated runs, or plain noise.
std::vector<double> randomValues(ParkMiller& g, int n) {
  std::vector<double> v(static_cast<size_t>(n));
  const int kind = static_cast<int>(g.next() * 3);
  for (int i = 0; i < n;) {
    const int run = kind == 1 ? 1 + static_cast<int>(g.next() * 8) : 1;
    double x;
    if (kind == 0) {
      x = std::floor(g.next() * 4) - 1;
    } else {
      x = g.next() + g.next() - 1 + (g.next() < 0.1 ? 3 : 0);
    }
    for (int k = 0; k < run && i < n; ++k) v[static_cast<size_t>(i++)] = x;
  }
  return v;
}

TEST(SegmentStats, ArcSearchesEqualExhaustiveSearch) {
  ParkMiller g(2024);
  char path[] = "/tmp/cbs_arcs_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  struct Case {
    std::unique_ptr<Segments> owner;
    std::unique_ptr<Segment> seg;
    int kmax;
  };
  std::vector<Case> cases;
  {
    std::ofstream out(path);
    for (int c = 0; c < 2000; ++c) {
      const int n = 4 + static_cast<int>(g.next() * 397);
      const int minWidth = 2 + static_cast<int>(g.next() * 4);
      const int kmax = 2 + static_cast<int>(g.next() * 24);
      const std::vector<double> v = randomValues(g, n);
      std::vector<SegmentProbe> probes(static_cast<size_t>(n), SegmentProbe{"c1", 0, 1});
      Case k{std::make_unique<Segments>(probes, v.data()), nullptr, kmax};
      k.owner->setParameters(minWidth, 0.01, 10000, kmax, 200, "", 0.05, 0.025, 0.05, 3);
      cases.push_back(std::move(k));
    }
    for (Case& k : cases) {
      k.seg = std::make_unique<Segment>("c1", 0, k.owner->probeCount(), k.owner.get());
      k.seg->center();
      out << k.seg->count << ' ' << k.seg->params.minWidth << ' ' << k.kmax;
      char buf[32];
      for (int i = 0; i < k.seg->count; ++i) {
        std::snprintf(buf, sizeof buf, " %.17g", k.seg->work[static_cast<size_t>(i)]);
        out << buf;
      }
      out << '\n';
    }
  }
  bool ok;
  const std::string text =
      outputOf("/usr/bin/python3 " + QV_TEST_DATA + "/cbs_brute_force.py arcs " + path + " 2>/dev/null", &ok);
  std::remove(path);
  if (!ok) GTEST_SKIP() << "numpy not available";
  std::istringstream lines(text);
  int checked = 0, blind = 0;
  for (Case& k : cases) {
    double b, t, bShort, tShort;
    int bestLength;
    ASSERT_TRUE(lines >> b >> t >> bShort >> tShort >> bestLength);
    const Segment& s = *k.seg;
    EXPECT_TRUE(relativelyNear(s.maxShortArcStatistic(k.kmax), tShort, 1e-9))
        << "case " << checked << ": short T " << s.maxShortArcStatistic(k.kmax) << " vs " << tShort;
    const std::unique_ptr<Segment> arc = s.maxStatistic();
    // The arc's own B: a tie may pick another arc of equal B.
    const int n = s.count;
    double inside = 0;
    for (int i = arc->start; i < arc->end; ++i) inside += s.work[static_cast<size_t>(i)];
    const int length = arc->count;
    const double arcB = length > 0 && length < n ? n / (static_cast<double>(length) * (n - length)) * inside * inside : 0;
    ++checked;
    if (relativelyNear(arcB, b, 1e-9)) {
      EXPECT_TRUE(relativelyNear(arc->maxStat, t, 1e-9)) << "case " << checked << ": T " << arc->maxStat << " vs " << t;
      continue;
    }
    // The block search skips the lengths of a block pair whose two extremes
    // lie closer than min_width, and with them a best arc of length
    // min_width there. DNAcopy's search does the same (data/../peer/cbs
    // blind_spot: its segments equal ours where an exhaustive search's
    // differ).
    EXPECT_LT(arcB, b) << "case " << checked;
    EXPECT_EQ(bestLength, s.params.minWidth) << "case " << checked << ": B " << arcB << " vs " << b;
    ++blind;
  }
  std::printf("block search blind spots: %d of %d\n", blind, checked);
  EXPECT_LE(blind, 60);
  EXPECT_EQ(checked, 2000);
}

TEST(SegmentStats, TailProbabilityEqualsTranscription) {
  bool ok;
  const std::string text = outputOf("/usr/bin/python3 " + QV_TEST_DATA + "/cbs_brute_force.py tail 2>/dev/null", &ok);
  if (!ok) GTEST_SKIP() << "python3 not available";
  std::istringstream lines(text);
  int points = 0;
  double b, delta, want;
  int n;
  while (lines >> b >> delta >> n >> want) {
    const double got = tailProbability(b, delta, n, 100, 1e-6);
    EXPECT_LE(std::fabs(got - want), 1e-10 * std::fabs(want)) << "b " << b << " n " << n << ": " << got << " vs " << want;
    ++points;
  }
  EXPECT_EQ(points, 17);
}

// Draws of the process-wide generator between two copies of it.
int drawsBetween(const MTRandom& before, const MTRandom& after) {
  MTRandom probe = before, target = after;
  const double next = target.nextDouble();
  for (int k = 0; k < 100000; ++k)
    if (probe.nextDouble() == next) return k;
  return -1;
}

TEST(SegmentStats, TwoSamplePDraws) {
  MTRandom& random = segmentationRandom();
  random = MTRandom(25);
  std::vector<double> scratch;
  // A side of one probe: exactly 1, no draw.
  const std::vector<double> values = {0.1, -0.2, 0.3, 0.05, -0.4, 0.2, 0.0, 0.1, -0.1, 0.25, -0.3, 0.15};
  MTRandom before = random;
  EXPECT_EQ(twoSampleP(1, 11, values.data(), 10000, random, scratch), 1.0);
  EXPECT_EQ(twoSampleP(11, 1, values.data(), 10000, random, scratch), 1.0);
  EXPECT_EQ(drawsBetween(before, random), 0);
  // A large effect with ten probes a side or more: 0, no draw.
  std::vector<double> shifted(24);
  for (size_t i = 0; i < shifted.size(); ++i) shifted[i] = (i < 12 ? 0.0 : 5.0) + values[i % 12];
  EXPECT_EQ(twoSampleP(12, 12, shifted.data(), 10000, random, scratch), 0.0);
  EXPECT_EQ(drawsBetween(before, random), 0);
  // Otherwise m1 draws per permutation, m1 the smaller side.
  EXPECT_LT(twoSampleP(5, 7, values.data(), 100, random, scratch), 1.0);
  EXPECT_EQ(drawsBetween(before, random), 500);
  // A permutation draws exactly m numbers.
  before = random;
  std::vector<double> copy = values;
  permuteValues(copy.data(), 12, random);
  EXPECT_EQ(drawsBetween(before, random), 12);
  std::vector<double> sortedA = copy, sortedB = values;
  std::sort(sortedA.begin(), sortedA.end());
  std::sort(sortedB.begin(), sortedB.end());
  EXPECT_EQ(sortedA, sortedB);
}

TEST(SegmentStats, Cases) {
  // A constant segment: T = 0 and no arc; one block when n < 50.
  Segments owner = ownerOf(30);
  Segment s("c1", 0, 30, &owner);
  for (int i = 0; i < 30; ++i) s.work[static_cast<size_t>(i)] = 0.75;
  s.center();
  std::unique_ptr<Segment> arc = s.maxStatistic();
  EXPECT_EQ(arc->maxStat, 0.0);
  EXPECT_EQ(arc->count, 0);
  EXPECT_EQ(s.maxShortArcStatistic(5), 0.0);
  // The trimmed standard deviation of one value keeps no difference.
  EXPECT_EQ(ownerOf(1).trimmedSD(0.025), 0.0);
  EXPECT_EQ(ownerOf(0).trimmedSD(0.025), 0.0);
}

}  // namespace
