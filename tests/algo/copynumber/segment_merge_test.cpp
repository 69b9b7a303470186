// Joint segments, the joining of copy-number and SNP segments, the merging of
// spurious and small pieces, and the neighbour choice (its distances against
// scipy's ks_2samp in af_oracle.txt, its coins against the seed-42 draws).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/copynumber/allelic_fraction.h"
#include "algo/copynumber/cnv_debug.h"
#include "algo/copynumber/segment_merge.h"
#include "base/exception.h"
#include "base/java_random.h"
#include "test_paths.h"

namespace {

using Range = std::pair<int, int>;

// Targets [100k, 100k + width) of contig c1 (touching at width 100), with values.
struct CopyNumber {
  explicit CopyNumber(const std::vector<double>& values, int width = 100) {
    std::vector<SegmentProbe> probes;
    for (size_t k = 0; k < values.size(); ++k) probes.push_back({"c1", 100 * int64_t(k), 100 * int64_t(k) + width});
    segments = std::make_unique<Segments>(probes, values.data());
  }
  void setSegments(const std::vector<Range>& ranges) {
    segments->segments().clear();
    for (auto [a, b] : ranges)
      segments->segments().push_back(std::make_unique<Segment>(segments->probes()[0].contig, a, b, segments.get()));
  }
  std::unique_ptr<Segments> segments;
};

// A model over sites of c1 (position, other, reference) with the given SNP
// segments, after the preparation the finish step makes.
void buildModel(AllelicFraction& model, const std::vector<std::array<int, 3>>& sites, const std::vector<Range>& snp) {
  std::vector<HetSiteCount> in;
  for (const auto& s : sites) in.push_back({"c1", static_cast<uint32_t>(s[0]), s[2], s[1]});
  model.setInputSites(in);
  model.sortHetSites();
  model.buildSiteRecords();
  model.segmentSnpsOnce();
  Segments* seg = model.segmentation();
  seg->segments().clear();
  for (auto [a, b] : snp) seg->segments().push_back(std::make_unique<Segment>("c1", a, b, seg));
}

struct Piece {
  uint32_t start, end;
  Range targets, sites;
  bool operator==(const Piece&) const = default;
};

std::vector<Piece> piecesOf(const std::vector<JointSegment>& list) {
  std::vector<Piece> out;
  for (const JointSegment& j : list)
    out.push_back({j.start, j.end, {j.firstTarget, j.endTarget}, {j.firstSite, j.endSite}});
  return out;
}

std::ostream& operator<<(std::ostream& os, const Piece& p) {
  return os << "[" << p.start << "," << p.end << ") t" << p.targets.first << "-" << p.targets.second << " s"
            << p.sites.first << "-" << p.sites.second;
}

TEST(SegmentMerge, TouchingSegmentsGiveOneBoundary) {
  CopyNumber cn(std::vector<double>(30, 0.0));
  cn.setSegments({{0, 10}, {10, 20}, {25, 30}});
  const std::vector<BoundaryEvent> events = boundaryEvents(*cn.segments, 0, nullptr);
  std::vector<std::pair<int, bool>> got;
  for (const BoundaryEvent& e : events) got.push_back({e.position, e.opens});
  EXPECT_EQ(got, (std::vector<std::pair<int, bool>>{{0, true}, {1000, true}, {2000, false}, {2500, true}, {3000, false}}));
}

TEST(SegmentMerge, JoinSegmentsTable) {
  struct Case {
    const char* name;
    std::vector<Range> cnv;
    std::vector<double> values;
    std::vector<std::array<int, 3>> sites;
    std::vector<Range> snp;
    std::vector<Piece> want;
  };
  std::vector<std::array<int, 3>> inside, ends;
  for (int i = 0; i < 10; ++i) inside.push_back({505 + 50 * i, 10, 12});
  for (int i = 0; i < 5; ++i) ends.push_back({100 + 100 * i, 10, 12});
  for (int i = 0; i < 5; ++i) ends.push_back({2100 + 100 * i, 3, 20});
  std::vector<double> steps(30, 0.0);
  for (int k = 10; k < 20; ++k) steps[size_t(k)] = 1.0;
  const Case cases[] = {
      {"touching copy-number segments, no sites", {{0, 10}, {10, 20}}, std::vector<double>(30, 0.0), {}, {},
       {{0, 1000, {0, 10}, {-1, -1}}, {1000, 2000, {10, 20}, {-1, -1}}}},
      // The fringe before the SNP segment is merged forward, the one after it back.
      {"SNP segment inside a copy-number segment", {{0, 20}}, std::vector<double>(30, 0.0), inside, {{0, 10}},
       {{0, 2000, {0, 20}, {0, 10}}}},
      // [501, 1000) has no site and is no copy-number segment: it joins the left,
      // whose ratios match; [1000, 2000) equals a copy-number segment and stays.
      {"spurious middle removed, copy-number segment kept", {{0, 10}, {10, 20}, {20, 30}}, steps, ends,
       {{0, 5}, {5, 10}},
       {{0, 1000, {0, 10}, {0, 5}}, {1000, 2000, {10, 20}, {-1, -1}}, {2000, 3000, {20, 30}, {5, 10}}}},
      // No het site: the pieces are the copy-number segments.
      {"no het site", {{0, 30}}, std::vector<double>(30, 0.0), {}, {}, {{0, 3000, {0, 30}, {-1, -1}}}},
      // Sites beyond the targets: an SNP-only piece of its own.
      {"sites past the last target", {{0, 10}}, std::vector<double>(30, 0.0),
       {{5000, 4, 4}, {5100, 5, 5}}, {{0, 2}}, {{0, 1000, {0, 10}, {-1, -1}}, {5000, 5101, {-1, -1}, {0, 2}}}},
  };
  for (const Case& c : cases) {
    CopyNumber cn(c.values);
    cn.setSegments(c.cnv);
    AllelicFraction model;
    buildModel(model, c.sites, c.snp);
    EXPECT_EQ(piecesOf(joinSegments(model, *cn.segments)), c.want) << c.name;
  }
}

JointSegment piece(const char* contig, uint32_t start, uint32_t end, const Segments* cr, Range targets) {
  JointSegment j;
  j.contig = contig;
  j.start = start;
  j.end = end;
  j.crOwner = cr;
  if (targets.second > targets.first) {
    j.firstTarget = targets.first;
    j.endTarget = targets.second;
    j.targetCount = targets.second - targets.first;
  }
  return j;
}

// A contig only among the sites (c0) and one only among the targets (c2):
// each keeps its pieces through the joining and the merging, which --debug
// lists.
TEST(SegmentMerge, ContigsOnOneSideOnly) {
  std::vector<SegmentProbe> probes;
  for (int k = 0; k < 4; ++k) probes.push_back({"c1", 100 * k, 100 * k + 100});
  probes.push_back({"c2", 0, 100});
  const std::vector<double> values(5, 0.0);
  Segments cnv(probes, values.data());
  cnv.segments().push_back(std::make_unique<Segment>("c1", 0, 4, &cnv));
  cnv.segments().push_back(std::make_unique<Segment>("c2", 4, 5, &cnv));
  AllelicFraction model;
  model.setInputSites({{"c0", 10, 5, 5}, {"c0", 20, 6, 4}, {"c1", 150, 8, 2}});
  model.sortHetSites();
  model.buildSiteRecords();
  model.segmentSnps(25);
  tncnvDebug = 1;
  testing::internal::CaptureStderr();
  std::vector<JointSegment> pieces = joinSegments(model, cnv);
  for (JointSegment& j : pieces) j.updateBounds();
  pieces = mergeSmallSegments(model, pieces, 3);
  const std::string err = testing::internal::GetCapturedStderr();
  tncnvDebug = 0;
  std::vector<std::string> got;
  for (const JointSegment& j : pieces)
    got.push_back(j.contig + ":" + std::to_string(j.start) + "-" + std::to_string(j.end) + " t" +
                  std::to_string(j.targetCount) + " s" + std::to_string(j.siteCount));
  EXPECT_EQ(got, (std::vector<std::string>{"c0:10-21 t0 s2", "c1:0-400 t4 s1", "c2:0-100 t1 s0"}));
  EXPECT_NE(err.find("Merged segments:1: c0 10 -> 21\n2: c1 0 -> 400\n3: c2 0 -> 100\n"), std::string::npos) << err;
  EXPECT_NE(err.find("After merging small segments:1: c0 10 -> 21\n"), std::string::npos) << err;
}

TEST(SegmentMerge, MergeSmallSegmentsTable) {
  CopyNumber cn(std::vector<double>(40, 0.0));
  const Segments* cr = cn.segments.get();
  struct Case {
    const char* name;
    std::vector<JointSegment> in;
    int width;
    std::vector<Range> want;  // start, end of each piece
  };
  // Three pieces, the middle without targets and nearer the left.
  const std::vector<JointSegment> three = {piece("c1", 0, 300, cr, {0, 3}), piece("c1", 350, 400, cr, {}),
                                           piece("c1", 600, 900, cr, {6, 9})};
  const Case cases[] = {
      {"W = 1: only a piece without targets is small", three, 1, {{0, 400}, {600, 900}}},
      {"W = 0 merges nothing", three, 0, {{0, 300}, {350, 400}, {600, 900}}},
      {"W < 0 merges nothing", three, -3, {{0, 300}, {350, 400}, {600, 900}}},
      {"a contig's only piece stays", {piece("c1", 0, 100, cr, {0, 1})}, 5, {{0, 100}}},
      {"the first small piece of a contig joins the next",
       {piece("c1", 0, 200, cr, {0, 2}), piece("c1", 200, 900, cr, {2, 9})}, 3, {{0, 900}}},
      {"the last small piece of a contig joins the one before",
       {piece("c1", 0, 700, cr, {0, 7}), piece("c1", 700, 900, cr, {7, 9})}, 3, {{0, 900}}},
      {"each contig on its own",
       {piece("c1", 0, 500, cr, {0, 5}), piece("c1", 500, 600, cr, {5, 6}), piece("c2", 0, 100, cr, {6, 7}),
        piece("c2", 100, 600, cr, {7, 12})},
       3, {{0, 600}, {0, 600}}},
  };
  AllelicFraction model;
  buildModel(model, {}, {});
  for (const Case& c : cases) {
    std::vector<Range> got;
    for (const JointSegment& j : mergeSmallSegments(model, c.in, c.width)) got.push_back({int(j.start), int(j.end)});
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// Neighbours at equal distance, with equal copy ratios and no sites: every
// decision is a coin, drawn in decision order from the seed-42 generator.
TEST(SegmentMerge, TiesGoToTheSeed42Coins) {
  // java.util.Random(42).nextBoolean(), first eight (tests/base/data/java_random_refs.inc).
  const bool golden[] = {true, false, true, false, false, true, false, true};
  AllelicFraction model;
  buildModel(model, {}, {});
  for (bool want : golden) EXPECT_EQ(joinsLeft({0.5, 0.5}), want);
  model.buildSiteRecords();  // back to seed 42
  JavaUtil::Random reference(42);
  EXPECT_EQ(joinsLeft({std::nan(""), 1.0}), reference.nextBoolean());
  EXPECT_EQ(segmentMergeRandom().state(), reference.state());

  model.buildSiteRecords();
  CopyNumber cn(std::vector<double>(40, 0.0));
  const Segments* cr = cn.segments.get();
  // Small pieces at 100 .. 200 and 400 .. 500, each 100 from both neighbours.
  std::vector<JointSegment> in = {piece("c1", 0, 100, cr, {0, 5}), piece("c1", 199, 200, cr, {5, 6}),
                                  piece("c1", 299, 400, cr, {6, 11}), piece("c1", 499, 500, cr, {11, 12}),
                                  piece("c1", 599, 700, cr, {12, 17})};
  std::vector<Range> got;
  for (const JointSegment& j : mergeSmallSegments(model, in, 3)) got.push_back({int(j.start), int(j.end)});
  // Coin 1 (left) for the first small piece, coin 0 (right) for the second.
  EXPECT_EQ(got, (std::vector<Range>{{0, 200}, {299, 400}, {499, 700}}));
}

TEST(SegmentMerge, ScoresAndDistances) {
  std::ifstream in(QV_TESTS_DIR + "/algo/copynumber/data/af_oracle.txt");
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    if (line.rfind("K ", 0) != 0) continue;
    std::istringstream s(line.substr(2));
    double want;
    s >> want;
    std::vector<double> a, b;
    std::string token;
    std::vector<double>* into = &a;
    while (s >> token) {
      if (token == "|") {
        into = &b;
        continue;
      }
      into->push_back(std::stod(token));
    }
    EXPECT_NEAR(ksStatistic(a, b), want, 1e-15) << line;
    ++checked;
  }
  EXPECT_EQ(checked, 4);
  EXPECT_DOUBLE_EQ(ksStatistic({1, 1, 1}, {1, 1, 1}), 1.0 / 3);
  EXPECT_EQ(ksStatistic({0.3, 0.1, 0.2}, {0.2, 0.1, 0.3}), 0.0);

  const struct {
    std::vector<double> a, b, c;
    std::pair<double, double> want;
  } shifts[] = {
      {{1, 1}, {1, 1}, {1, 1}, {0.5, 0.5}},      // both medians 0
      {{0, 0}, {1, 1}, {0, 0}, {0, 1}},          // opposite signs, equal size: the right
      {{0.5}, {1, 1}, {0, 0}, {1, 0}},           // opposite signs, the right shift larger
      {{3}, {2}, {0}, {2.0 / 3, 1.0 / 3}},       // same sign: the smaller shift wins
      {{1, 2, 3}, {1, 2, 3}, {2, 3, 4}, {1, 0}}, // left shift 0
  };
  for (const auto& c : shifts) {
    const auto got = medianShiftScores(c.a, c.b, c.c);
    EXPECT_DOUBLE_EQ(got.first, c.want.first);
    EXPECT_DOUBLE_EQ(got.second, c.want.second);
  }
  EXPECT_THROW(
      {
        try {
          altFraction({"c1", 1, 0, 0});
        } catch (const RuntimeError& e) {
          EXPECT_STREQ(e.what(), "Failed to estimate Alt allele fraction.");
          throw;
        }
      },
      RuntimeError);
}

// Equal alt fractions on all three pieces give (0.5, 0.5), which is not
// taken; the copy ratios decide; a middle without sites or targets skips a step.
TEST(SegmentMerge, ChooseNeighbourOrder) {
  std::vector<double> values(9, 0.0);
  for (int k = 6; k < 9; ++k) values[size_t(k)] = 2.0;
  CopyNumber cn(values);
  AllelicFraction model;
  std::vector<std::array<int, 3>> sites;
  for (int i = 0; i < 9; ++i) sites.push_back({100 * i + 50, 10, 10});
  buildModel(model, sites, {{0, 9}});
  auto withSites = [&](JointSegment j, Range s) {
    j.afOwner = model.segmentation();
    j.firstSite = s.first;
    j.endSite = s.second;
    j.siteCount = s.second - s.first;
    return j;
  };
  const Segments* cr = cn.segments.get();
  const JointSegment l = withSites(piece("c1", 0, 300, cr, {0, 3}), {0, 3});
  const JointSegment m = withSites(piece("c1", 300, 600, cr, {3, 6}), {3, 6});
  const JointSegment r = withSites(piece("c1", 600, 900, cr, {6, 9}), {6, 9});
  EXPECT_EQ(alleleFractionScores(model, l, m, r), std::make_pair(0.5, 0.5));
  EXPECT_EQ(chooseNeighbour(model, l, m, r), copyRatioScores(l, m, r));
  EXPECT_EQ(chooseNeighbour(model, l, m, r), std::make_pair(1.0, 0.0));
  const JointSegment bare = piece("c1", 300, 400, nullptr, {});
  EXPECT_EQ(alleleFractionScores(model, l, bare, r), std::make_pair(-1.0, -1.0));
  EXPECT_EQ(copyRatioScores(l, bare, r), std::make_pair(-1.0, -1.0));
  // Distances: 1 to the left, 201 to the right.
  EXPECT_EQ(chooseNeighbour(model, l, bare, r), std::make_pair(201.0 / 202, 1.0 / 202));
}

TEST(JointSegment, BuildMergeBoundsReset) {
  // Targets [0, 50), [100, 150), [200, 250).
  CopyNumber cn(std::vector<double>(3, 1.0), 50);
  cn.setSegments({{0, 3}});
  const Segment& cnSeg = *cn.segments->segments()[0];
  JointSegment between("c1", 60, 90, &cnSeg, nullptr);
  EXPECT_EQ(between.firstTarget, -1);
  EXPECT_EQ(between.endTarget, -1);
  EXPECT_EQ(between.targetCount, 0);
  JointSegment covered("c1", 120, 230, &cnSeg, nullptr);
  EXPECT_EQ(std::make_pair(covered.firstTarget, covered.endTarget), std::make_pair(1, 3));
  covered.updateBounds();
  EXPECT_EQ(std::make_pair(covered.start, covered.end), std::make_pair(120u, 230u));
  JointSegment wide("c1", 0, 1000, &cnSeg, nullptr);
  wide.updateBounds();
  EXPECT_EQ(std::make_pair(wide.start, wide.end), std::make_pair(0u, 250u));

  // Joining a piece without targets to one with targets keeps the latter's range.
  const JointSegment joined = JointSegment::merge(between, covered);
  EXPECT_EQ(std::make_pair(joined.firstTarget, joined.endTarget), std::make_pair(1, 3));
  EXPECT_EQ(std::make_pair(joined.start, joined.end), std::make_pair(60u, 230u));
  EXPECT_EQ(joined.length, 170);
  JointSegment other = between;
  other.contig = "c2";
  try {
    JointSegment::merge(between, other);
    FAIL() << "merged two contigs";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Cannot merge two segements on two contigs.");
  }

  // Sites widen the span of the targets.
  AllelicFraction model;
  buildModel(model, {{90, 5, 5}, {160, 5, 5}, {300, 5, 5}}, {{0, 3}});
  const Segment& snp = *model.segmentation()->segments()[0];
  std::vector<JointSegment> pieces;
  pieces.emplace_back("c1", 0, 200, &cnSeg, &snp);
  EXPECT_EQ(std::make_pair(pieces[0].firstSite, pieces[0].endSite), std::make_pair(0, 2));
  pieces.emplace_back("c1", 250, 350, nullptr, &snp);
  pieces.emplace_back("c1", 400, 500, &cnSeg, &snp);  // no site
  pieces[1].updateBounds();
  EXPECT_EQ(std::make_pair(pieces[1].start, pieces[1].end), std::make_pair(300u, 301u));

  model.segmentation()->resetSegments(pieces);
  const auto& list = model.segmentation()->segments();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(std::make_pair(list[0]->start, list[0]->end), std::make_pair(0, 2));
  EXPECT_NE(list[0]->work, nullptr);
  EXPECT_EQ(std::make_pair(list[2]->start, list[2]->end), std::make_pair(-1, -1));
  EXPECT_EQ(list[2]->count, 0);
  EXPECT_EQ(list[2]->work, nullptr);
  model.initialMinorFractions();
  EXPECT_EQ(model.minorFractions()[2], 0.5);
  EXPECT_EQ(model.segmentLogLikelihood(2, 1.0, 0.1, 0.01, 0.3), 0.0);
}

}  // namespace
