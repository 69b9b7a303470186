#include "algo/sv/sv_facing_clips.h"

#include <gtest/gtest.h>

#include "tests/algo/sv/sv_call_scene.h"
#include "tests/algo/sv/sv_core_scene.h"

namespace sv {
namespace {

using svtest::Breakpoint;
using svtest::leftClip;
using svtest::rightClip;

// One contig's records and what the test writes into.
struct FacingScene {
  std::string g = svtest::genomeBases(6000, 7);
  PackedWordArena arena;
  SvRecordLists lists;
  std::vector<PMUGroup> groups;
  std::vector<JunctionSequence> junctions;
  std::vector<SvCandidate> one, two;
  svtest::MemoryOutput out;
  int32_t counter = 0;

  std::vector<PointMtStruct>& records() { return lists["chr1"]; }
  void add(const Breakpoint& b) { records().push_back(svtest::toRecord(b, arena)); }
  bool test(size_t a, size_t b, uint32_t minSv = 150, uint32_t maxSv = 1000000) {
    return testFacingClipPair(records()[a], records()[b], "chr1", "=", out.out, junctions, groups, lists, &counter,
                              one, two, true, minSv, maxSv);
  }
  // POS, REF, ALT and END of the written lines.
  std::vector<std::string> calls() {
    std::vector<std::string> v;
    for (const std::string& line : out.lines()) {
      if (line.empty()) continue;
      const auto f = svtest::fields(line);
      v.push_back(f[1] + " " + f[3] + " " + f[4] + " " + f[7].substr(f[7].rfind("END=")));
    }
    return v;
  }
};

TEST(FacingClips, DeletionAndDuplicationLines) {
  FacingScene s;
  s.add(rightClip(s.g, 1000, 1300, 40, 30));  // deletion of [1000, 1300)
  s.add(leftClip(s.g, 1300, 1000, 40, 30));
  ASSERT_TRUE(s.test(0, 1));
  EXPECT_FALSE(isActive(s.records()[0], s.groups));
  EXPECT_FALSE(isActive(s.records()[1], s.groups));
  ASSERT_EQ(s.junctions.size(), 1u);
  EXPECT_EQ(s.junctions[0].seq, svtest::cut(s.g, 959, 999) + svtest::cut(s.g, 1299, 1339));
  EXPECT_EQ(s.junctions[0].offset, 40);
  EXPECT_EQ(s.calls(), std::vector<std::string>{"1000 " + s.g.substr(1299, 1) + " <DEL> END=1301"});

  FacingScene d;
  d.add(leftClip(d.g, 1000, 1300, 40, 30));  // tandem duplication of [1000, 1300)
  d.add(rightClip(d.g, 1300, 1000, 40, 30));
  EXPECT_FALSE(d.test(0, 1));  // an 'L' record as A
  ASSERT_TRUE(d.test(1, 0));
  EXPECT_EQ(d.calls(), std::vector<std::string>{"1001 " + d.g.substr(999, 1) + " <DUP> END=1300"});
  EXPECT_EQ(d.counter, 1);
}

TEST(FacingClips, MicrohomologyShiftsTheFarEnd) {
  FacingScene s;
  // Four bases after the deletion's start repeat at its end: the 'R' clip is
  // placed after them, and B meets A only laid 4 bases further left.
  s.g.replace(1299, 4, s.g.substr(999, 4));
  s.add(rightClip(s.g, 1004, 1304, 40, 30));
  s.add(leftClip(s.g, 1300, 1000, 40, 30));
  const std::string readA = decodeRead(s.records()[0]), readB = decodeRead(s.records()[1]);
  EXPECT_EQ(facingClipShift(readA, readB, 40 - 30), -4);
  ASSERT_TRUE(s.test(0, 1));
  EXPECT_EQ(s.calls(), std::vector<std::string>{"1004 " + s.g.substr(1299, 1) + " <DEL> END=1305"});
}

TEST(FacingClips, RefusedPairsChangeNothing) {
  FacingScene s;
  s.add(rightClip(s.g, 1000, 1300, 40, 30));
  s.add(leftClip(s.g, 1300, 1001, 40, 30));  // its clip ends one base off
  EXPECT_FALSE(s.test(0, 1));
  s.add(leftClip(s.g, 1300, 1000, 40, 30));
  retireRecord(s.records()[0], s.groups);
  EXPECT_FALSE(s.test(0, 2));  // A retired
  EXPECT_TRUE(isActive(s.records()[2], s.groups));
  EXPECT_TRUE(s.junctions.empty());
  EXPECT_TRUE(s.calls().empty());
}

TEST(FacingClips, OutsideTheSizeRangeRetiresWithoutALine) {
  for (const auto& [minSv, maxSv] : {std::pair{302u, 1000000u}, std::pair{150u, 300u}}) {
    FacingScene s;
    s.add(rightClip(s.g, 1000, 1300, 40, 30));
    s.add(leftClip(s.g, 1300, 1000, 40, 30));
    EXPECT_TRUE(s.test(0, 1, minSv, maxSv));
    EXPECT_FALSE(isActive(s.records()[0], s.groups));
    EXPECT_EQ(s.junctions.size(), 1u);
    EXPECT_TRUE(s.calls().empty());
  }
}

TEST(FacingClips, PoorMappingMakesCandidates) {
  struct Case {
    uint32_t mapqA, mapqB;  // sums over 10 reads
    size_t one, two;
    int orientation;
    bool flankOfB;
  };
  // Means 30 and 4.9: the poor record's anchor; 4.9 and 4.9: both.
  for (const Case& c : {Case{300, 49, 1, 0, 1, true}, Case{49, 300, 1, 0, -1, false}, Case{49, 49, 0, 1, 1, false}}) {
    SCOPED_TRACE(std::to_string(c.mapqA) + "/" + std::to_string(c.mapqB));
    FacingScene s;
    Breakpoint a = rightClip(s.g, 1000, 1300, 40, 30), b = leftClip(s.g, 1300, 1000, 40, 30);
    a.mapqSum = c.mapqA, b.mapqSum = c.mapqB;
    s.add(a), s.add(b);
    ASSERT_TRUE(s.test(0, 1));
    EXPECT_TRUE(s.calls().empty());
    ASSERT_EQ(s.one.size(), c.one);
    ASSERT_EQ(s.two.size(), c.two);
    const SvCandidate& cand = c.one ? s.one[0] : s.two[0];
    EXPECT_EQ(cand.orientation, c.orientation);
    EXPECT_EQ(cand.support, 10);
    EXPECT_DOUBLE_EQ(cand.mapqA, c.mapqA / 10.0);
    EXPECT_DOUBLE_EQ(cand.mapqC, c.mapqB / 10.0);
    EXPECT_EQ(cand.junctionA, 0);
    EXPECT_EQ(cand.refBase, s.g[1299]);
    if (c.two) {
      EXPECT_EQ(cand.flankL, a.anchor);
      EXPECT_EQ(cand.flankR, b.anchor);
      EXPECT_EQ(cand.posA, 1000u);
      EXPECT_EQ(cand.posB, 1300u);
    } else {
      EXPECT_EQ(cand.flankL, c.flankOfB ? b.anchor : a.anchor);
      EXPECT_TRUE(cand.flankR.empty());
      EXPECT_EQ(cand.posA, c.flankOfB ? 1000u : 1300u);
      EXPECT_EQ(cand.posB, c.flankOfB ? 1300u : 1000u);
    }
  }
}

}  // namespace
}  // namespace sv
