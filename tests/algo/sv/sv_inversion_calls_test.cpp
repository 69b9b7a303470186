#include "algo/sv/sv_inversion_calls.h"

#include <gtest/gtest.h>

#include "tests/algo/sv/sv_call_scene.h"
#include "tests/algo/sv/sv_core_scene.h"

namespace sv {
namespace {

using svtest::Breakpoint;
using svtest::leftClip;
using svtest::rightClip;

// An inversion of the bases [2000, 3500) (1-based): the four breakpoints of
// its two junctions, L1 R1 at 2000 and L2 R2 at 3500.
struct InversionScene {
  static constexpr uint32_t kP1 = 2000, kP2 = 3500;
  std::string g = svtest::genomeBases(6000, 11);
  PackedWordArena arena;
  SvRecordLists lists;
  std::vector<PMUGroup> groups;
  std::vector<JunctionSequence> junctions;
  std::vector<SvCandidate> one, two;
  std::vector<CoverageFileCache> caches;
  std::vector<std::string> prefixes;
  svtest::MemoryOutput out;
  int32_t counter = 0;
  Breakpoint l1 = leftClip(g, kP1, kP2, 50, 30, true), r1 = rightClip(g, kP1, kP2, 45, 35, true);
  Breakpoint l2 = leftClip(g, kP2, kP1, 40, 25, true), r2 = rightClip(g, kP2, kP1, 55, 30, true);

  std::vector<PointMtStruct>& records() { return lists["chr1"]; }
  void load(std::initializer_list<const Breakpoint*> bs) {
    for (const Breakpoint* b : bs) records().push_back(svtest::toRecord(*b, arena));
  }
  InversionContext context(uint32_t minSv = 150) {
    InversionContext c;
    c.contig = "chr1";
    c.out = &out.out;
    c.junctions = &junctions;
    c.groups = &groups;
    c.lists = &lists;
    c.counter = &counter;
    c.caches = &caches;
    c.prefixes = &prefixes;
    c.candidatesOne = &one;
    c.candidatesTwo = &two;
    c.minSvSize = minSv;
    c.maxSvSize = 1000000;
    return c;
  }
  size_t active() {
    size_t n = 0;
    for (const PointMtStruct& r : records()) n += isActive(r, groups);
    return n;
  }
};

TEST(InversionPairs, TwoTightPairsWriteOneLine) {
  InversionScene s;
  s.load({&s.l1, &s.r1, &s.l2, &s.r2});
  ASSERT_TRUE(testInversionPairs(s.records(), 0, 2, s.context(), false, false, 20));
  EXPECT_EQ(s.active(), 0u);
  ASSERT_EQ(s.junctions.size(), 2u);
  // seq1: R1's anchor, then the reverse complement of R2's: A end then C end turned.
  EXPECT_EQ(s.junctions[0].seq, s.r1.anchor + reverseComplement(s.r2.anchor));
  EXPECT_EQ(s.junctions[0].offset, 45);
  EXPECT_EQ(s.junctions[1].seq, reverseComplement(s.l1.anchor) + s.l2.anchor);
  EXPECT_EQ(s.junctions[1].offset, 50);
  const auto lines = s.out.lines();
  ASSERT_EQ(lines.size(), 1u);
  const auto f = svtest::fields(lines[0]);
  EXPECT_EQ(f[1], "2000");
  EXPECT_EQ(f[3], s.g.substr(1999, 1));
  EXPECT_EQ(f[4], "<INV>");
  EXPECT_NE(f[7].find(";END=3501"), std::string::npos);
}

TEST(InversionPairs, BelowMinSizeStillRetiresAndJoins) {
  InversionScene s;
  s.load({&s.l1, &s.r1, &s.l2, &s.r2});
  ASSERT_TRUE(testInversionPairs(s.records(), 0, 2, s.context(1502), false, false, 20));
  EXPECT_EQ(s.active(), 0u);
  EXPECT_EQ(s.junctions.size(), 2u);
  EXPECT_EQ(s.out.text(), "");
}

TEST(InversionPairs, RefusedPairsLeaveAllFourActive) {
  // One base of disagreement in any of the four checks.
  for (int which = 0; which < 4; ++which) {
    SCOPED_TRACE(which);
    InversionScene s;
    Breakpoint* clips[] = {&s.l1, &s.r1, &s.l2, &s.r2};
    Breakpoint* b = clips[which];
    char& c = b->clip[b->clip.size() / 2];
    c = c == 'A' ? 'C' : 'A';
    s.load({&s.l1, &s.r1, &s.l2, &s.r2});
    EXPECT_FALSE(testInversionPairs(s.records(), 0, 2, s.context(), false, false, 20));
    EXPECT_EQ(s.active(), 4u);
    EXPECT_TRUE(s.junctions.empty());
  }
  // A gap of 25 with maxGap 20 is refused before any base is compared.
  InversionScene s;
  s.r1.pos += 25;
  s.load({&s.l1, &s.r1, &s.l2, &s.r2});
  EXPECT_FALSE(testInversionPairs(s.records(), 0, 2, s.context(), false, false, 20));
  EXPECT_EQ(s.active(), 4u);
}

TEST(InversionPairs, PoorPairsMakeCandidates) {
  {  // pair 1 poor (means 3 and 4), pair 2 good: one flank, orientation -1
    InversionScene s;
    s.l1.mapqSum = 30, s.r1.mapqSum = 40;
    s.load({&s.l1, &s.r1, &s.l2, &s.r2});
    ASSERT_TRUE(testInversionPairs(s.records(), 0, 2, s.context(), false, false, 20));
    EXPECT_EQ(s.out.text(), "");
    ASSERT_EQ(s.one.size(), 1u);
    EXPECT_TRUE(s.two.empty());
    const SvCandidate& c = s.one[0];
    EXPECT_EQ(c.orientation, -1);
    EXPECT_EQ(c.posA, 2000u);
    EXPECT_EQ(c.posB, 3500u);
    EXPECT_EQ(c.junctionA, 45);
    EXPECT_EQ(c.flankL, s.r1.anchor + s.l1.anchor);  // the reference around the first junction
    EXPECT_DOUBLE_EQ(c.mapqA, 3.0);
    EXPECT_DOUBLE_EQ(c.mapqB, 4.0);
    EXPECT_DOUBLE_EQ(c.mapqC, 60.0);
    EXPECT_EQ(c.support, 40);
    EXPECT_EQ(c.ratioA, -1.0f);  // no coverage samples
    EXPECT_TRUE(c.coverageA.empty());
  }
  {  // both poor: two flanks
    InversionScene s;
    s.l1.mapqSum = s.r1.mapqSum = s.l2.mapqSum = s.r2.mapqSum = 10;
    s.load({&s.l1, &s.r1, &s.l2, &s.r2});
    ASSERT_TRUE(testInversionPairs(s.records(), 0, 2, s.context(), false, false, 20));
    ASSERT_EQ(s.two.size(), 1u);
    EXPECT_EQ(s.two[0].orientation, 0);
    EXPECT_EQ(s.two[0].flankL, s.r1.anchor + s.l1.anchor);
    EXPECT_EQ(s.two[0].flankR, s.r2.anchor + s.l2.anchor);
    EXPECT_EQ(s.two[0].junctionB, 55);
  }
}

TEST(InversionPairs, LoneRecords) {
  {  // a single 'L' record as pair 1: R1 is empty, so pair 1 is poor when L1 is
    InversionScene s;
    s.l1.mapqSum = 20;
    s.load({&s.l1, &s.l2, &s.r2});
    ASSERT_TRUE(testInversionPairs(s.records(), 0, 1, s.context(), true, false, 10));
    EXPECT_EQ(s.active(), 0u);
    ASSERT_EQ(s.one.size(), 1u);
    EXPECT_EQ(s.one[0].orientation, -1);
    EXPECT_EQ(s.out.text(), "");
  }
  {  // the same with L1 mapping well: a line
    InversionScene s;
    s.load({&s.l1, &s.l2, &s.r2});
    ASSERT_TRUE(testInversionPairs(s.records(), 0, 1, s.context(), true, false, 10));
    EXPECT_TRUE(s.one.empty());
    const auto f = svtest::fields(s.out.lines()[0]);
    EXPECT_EQ(f[1], "2000");
    EXPECT_EQ(f[3], s.g.substr(1999, 1));
  }
  {  // a single 'R' record as pair 1: REF is the complement of L2's last clipped base
    InversionScene s;
    s.load({&s.r1, &s.l2, &s.r2});
    ASSERT_TRUE(testInversionPairs(s.records(), 0, 1, s.context(), true, false, 10));
    const auto f = svtest::fields(s.out.lines()[0]);
    EXPECT_EQ(f[1], "2000");
    EXPECT_EQ(f[3], std::string(1, complementBase(s.l2.clip.back())));
  }
  {  // two single pairs of different sides: nothing
    InversionScene s;
    s.load({&s.l1, &s.r2});
    EXPECT_FALSE(testInversionPairs(s.records(), 0, 1, s.context(), true, true, 10));
    EXPECT_EQ(s.active(), 2u);
  }
}

TEST(JoinInversionReads, EmptyReadsTakeTheOtherSlot) {
  // With B1 and B2 empty the sequences are A1 turned and A2 (orientation 0).
  const InversionJoin j = joinInversionReads("AACCG", "TTGCA", "", "", 3, 2, 0, 0, 0);
  ASSERT_TRUE(j.success);
  EXPECT_EQ(j.seq1, "CGGTT");
  EXPECT_EQ(j.off1, 2);
  EXPECT_EQ(j.seq2, "TTGCA");
  EXPECT_EQ(j.off2, 2);
  // A junction past the read's end fails.
  EXPECT_FALSE(joinInversionReads("AAC", "", "", "", 5, 0, 0, 0, 1).success);
}

}  // namespace
}  // namespace sv
