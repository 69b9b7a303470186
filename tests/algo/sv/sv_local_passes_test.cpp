/*
 * Runs the inversion, facing-clip and insertion-pair passes on small hand-made breakpoint lists
 * drawn from one 8000-base synthetic genome. PassScene holds the records together with the groups,
 * junctions, candidates and output that the passes reach through pointers or references. A test
 * fills the lists with add(), runs one pass, then compares what was written, retired or paired
 * with the expected result.
 */
#include "algo/sv/sv_local_passes.h"

#include <gtest/gtest.h>

#include "tests/algo/sv/sv_call_scene.h"
#include "tests/algo/sv/sv_core_scene.h"

namespace sv {
namespace {

using svtest::Breakpoint;
using svtest::leftClip;
using svtest::rightClip;

struct PassScene {
  std::string g = svtest::genomeBases(8000, 5);
  // Holds the packed bases that toRecord() stores for the records; declared before lists, so it is
  // destroyed after them.
  PackedWordArena arena;
  SvRecordLists lists;
  std::vector<PMUGroup> groups;
  std::vector<JunctionSequence> junctions;
  std::vector<SvCandidate> is, id, ds, dd;
  std::vector<CoverageFileCache> caches;
  std::vector<std::string> prefixes;
  svtest::MemoryOutput out;
  int32_t counter = 0;

  std::vector<PointMtStruct>& records() { return lists["chr1"]; }
  void add(std::initializer_list<Breakpoint> bs) {
    for (const Breakpoint& b : bs) records().push_back(svtest::toRecord(b, arena));
  }
  void inversions() {
    InversionContext c;
    c.out = &out.out, c.junctions = &junctions, c.groups = &groups, c.lists = &lists, c.counter = &counter;
    c.caches = &caches, c.prefixes = &prefixes, c.candidatesOne = &is, c.candidatesTwo = &id;
    c.minSvSize = 150, c.maxSvSize = 1000000;
    runInversionPasses(lists, c, 20);
  }
  void facing() {
    FacingClipContext c;
    c.out = &out.out, c.junctions = &junctions, c.groups = &groups, c.candidatesOne = &ds, c.candidatesTwo = &dd;
    c.counter = &counter, c.minSvSize = 150, c.maxSvSize = 1000000;
    runFacingClipPasses(lists, c);
  }
  // Gives ALT, POS and END of the written lines in output order, as in "<DEL> 1000-1301;". END is
  // cut from its tag to the end of INFO, so it has to be the last key there.
  std::string calls() {
    std::string s;
    for (const std::string& line : out.lines()) {
      const auto f = svtest::fields(line);
      s += f[4] + " " + f[1] + "-" + f[7].substr(f[7].rfind("END=") + 4) + ";";
    }
    return s;
  }
  std::string activity() {
    std::string s;
    for (const PointMtStruct& r : records()) s += isActive(r, groups) ? '1' : '0';
    return s;
  }
};

TEST(InversionPasses, TheNearerSecondPairWins) {
  PassScene s;
  // Inversion of [2000, 3500): pairs at 2000 and 3500, and a copy of the
  // second pair's reads at 5000 that would pair with the first as well.
  Breakpoint l2 = leftClip(s.g, 3500, 2000, 40, 25, true), r2 = rightClip(s.g, 3500, 2000, 55, 30, true);
  Breakpoint l3 = l2, r3 = r2;
  l3.pos = r3.pos = 5000;
  s.add({leftClip(s.g, 2000, 3500, 50, 30, true), rightClip(s.g, 2000, 3500, 45, 35, true), l2, r2, l3, r3});
  s.inversions();
  EXPECT_EQ(s.calls(), "<INV> 2000-3501;");
  // The call uses up the pairs at 2000 and 3500; the copies at 5000, the last two records, stay
  // active.
  EXPECT_EQ(s.activity(), "000011");
  EXPECT_EQ(s.junctions.size(), 2u);
}

TEST(FacingClipPasses, DeletionPastUnrelatedRecordsThenDuplication) {
  PassScene s;
  s.add({rightClip(s.g, 1000, 1300, 40, 30),                    // deletion of [1000, 1300) ...
         leftClip(s.g, 1100, 600, 40, 30), leftClip(s.g, 1200, 700, 40, 30),  // unrelated
         leftClip(s.g, 1300, 1000, 40, 30),                     // ... its far end
         leftClip(s.g, 4000, 4500, 40, 30), rightClip(s.g, 4500, 4000, 40, 30)});  // duplication of [4000, 4500)
  s.facing();
  // The zero-based deletion [1000, 1300) gives 1000, the last base kept before the gap, and 1301,
  // the first one after it. The duplication gives the repeated stretch's own first and last base,
  // 4001 and 4500.
  EXPECT_EQ(s.calls(), "<DEL> 1000-1301;<DUP> 4001-4500;");
  EXPECT_EQ(s.activity(), "011000");
}

TEST(InsertionPairs, TightPairsOfNumberedContigs) {
  PassScene s;
  const std::string inserted = svtest::genomeBases(300, 99);
  Breakpoint left, right;
  // The left clip is the last 50 of the 300 inserted bases and the right clip the first 40, so the
  // 210 between them appear in neither record.
  left.side = 'L', left.pos = 2005, left.anchor = svtest::cut(s.g, 2004, 2104), left.clip = inserted.substr(250);
  right.side = 'R', right.pos = 2010, right.anchor = svtest::cut(s.g, 1909, 2009), right.clip = inserted.substr(0, 40);
  s.add({left, right});
  s.lists["chr2"] = s.records();  // a contig without a number
  InsertionPairMap pairs;
  makeInsertionPairs(s.lists, {{"chr1", 0}}, 3, s.groups, pairs);
  ASSERT_EQ(pairs.size(), 1u);
  ASSERT_EQ(pairs["chr1"].count(0), 1u);
  const BNDIndex& p = pairs["chr1"][0].at(0);
  EXPECT_EQ(p.first->side, 'L');  // first the 'L' record, though it comes first in the list here
  EXPECT_EQ(p.posFirst, 2004);
  // Support not above min_read_support: no pair.
  InsertionPairMap none;
  makeInsertionPairs(s.lists, {{"chr1", 0}}, 10, s.groups, none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace sv
