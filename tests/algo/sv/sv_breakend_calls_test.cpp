#include "algo/sv/sv_breakend_calls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/algo/sv/sv_call_scene.h"

namespace sv {
namespace {

using svtest::CallScene;
using svtest::fields;
using svtest::MemoryOutput;

struct BreakendScene : CallScene {
  BndPairMap map;
  MemoryOutput mem;
  uint32_t nextKey = 0;

  BNDIndex* add(char sideS, uint32_t posS, char sideT, uint32_t posT, int32_t contigT = 0, int32_t countA = 0) {
    BNDIndex p = pair(record({.side = sideS, .pos = posS}), record({.side = sideT, .pos = posT}), 0, contigT);
    p.countA = countA;
    return file(map, "chr1", nextKey++, p);
  }
  void call(bool strict) {
    callBreakends(map, groups, -500, 1000, 500, 0, 30, 30, table, called, mem.out, nullptr, strict, contigs, &counter);
  }
};

TEST(SvBreakendCalls, StrictPassCallsLocalPairsAndSpannedPairs) {
  struct Case {
    char sideS;
    uint32_t posS;
    char sideT;
    uint32_t posT;
    int32_t contigT;
    int32_t countA;
    bool written;
  } cases[] = {
      {'L', 1000, 'R', 5000, 1, 0, false},  // across contigs without a tumor read pair
      {'L', 1000, 'R', 5000, 1, 2, true},  {'L', 1000, 'R', 2000, 0, 0, true},  // posL - posR = -1000: local
      {'L', 1000, 'R', 2001, 0, 0, false},                                      // -1001
      {'L', 1000, 'R', 2001, 0, 1, true},  {'R', 2000, 'L', 1000, 0, 0, true},  // the side letters decide which is posL
      {'R', 1000, 'L', 2500, 0, 0, true},                                       // +1500
      {'R', 1000, 'L', 2501, 0, 0, false}, {'L', 1000, 'L', 1400, 0, 0, false},  // two 'L' records are never local
      {'R', 1000, 'R', 1400, 0, 0, false},
  };
  for (const Case& c : cases) {
    BreakendScene scene;
    BNDIndex* p = scene.add(c.sideS, c.posS, c.sideT, c.posT, c.contigT, c.countA);
    scene.call(true);
    EXPECT_EQ(scene.mem.lines().size(), c.written ? 2u : 0u) << c.sideS << c.posS << c.sideT << c.posT;
    EXPECT_EQ(pairActive(*p, scene.groups), !c.written);
    // Not strict: whatever is still active.
    scene.call(false);
    EXPECT_EQ(scene.mem.lines().size(), 2u);
    EXPECT_EQ(scene.counter, 2);
  }
}

TEST(SvBreakendCalls, RegistrationAndScores) {
  BreakendScene scene;
  // Local, distance 560: 11 (mapping quality) + 2 (anchor 40) + 14 (extent
  // 30) + 3.2 (one tumor read pair) + 8.8 (distance) + 1 (support) = 40.
  BNDIndex p = scene.pair(scene.record({.side = 'L', .pos = 1000, .anchor = std::string(40, 'A')}),
                          scene.record({.side = 'R', .pos = 1561, .anchor = std::string(40, 'A')}));
  p.countA = 1;
  scene.file(scene.map, "chr1", scene.nextKey++, p);
  // Spanned by tumor read pairs across contigs: 26.8 + 3.2 * 2 = 33.2,
  // registered at both breakpoints.
  BNDIndex* spanned = scene.add('R', 3000, 'L', 7000, 1, 2);
  // The same without enough points: one normal read pair costs 15.
  BNDIndex* weak = scene.add('L', 4000, 'R', 8000, 1, 2);
  weak->countB = 1;
  scene.call(true);
  const auto lines = scene.mem.lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(fields(lines[0])[5], "40");
  EXPECT_EQ(fields(lines[0])[6], "PASS");
  EXPECT_EQ(fields(lines[2])[5], "33");
  EXPECT_EQ(fields(lines[4])[5], "18");
  EXPECT_EQ(fields(lines[4])[6], "q30");
  // Only the spanned strong pair is registered: its 'R' record at its
  // breakpoint 2999 on chr1, its 'L' record at 7000 on chr2.
  EXPECT_EQ(scene.called.right.size(), 1u);
  EXPECT_EQ(scene.called.right.at("chr1").at(static_cast<uint32_t>(spanned->posFirst)), 1);
  EXPECT_EQ(spanned->posFirst, 2999);
  EXPECT_EQ(scene.called.left.size(), 1u);
  EXPECT_EQ(scene.called.left.at("chr2").at(7000), 1);
  // Sample columns from support and depth; REF from the records without a
  // reference ('L': first anchor base, 'R': last).
  EXPECT_EQ(lines[2],
            "chr1\t2999\tbnd_2\tA\tA[chr2:7000[\t33\tPASS\tSVTYPE=BND;MATEID=bnd_3;SOMATIC\tGT:AD\t./.:20,10\t./.:.");
  EXPECT_EQ(lines[3],
            "chr2\t7000\tbnd_3\tG\t]chr1:2999]G\t33\tPASS\tSVTYPE=BND;MATEID=bnd_2;SOMATIC\tGT:AD\t./.:20,10\t./.:.");
}

TEST(SvBreakendCalls, RetiredRecordsAreSkipped) {
  BreakendScene scene;
  BNDIndex* a = scene.add('L', 1000, 'R', 5000, 1, 1);
  // A second pair sharing a's first record: retired by the first call.
  BNDIndex p = scene.pair(a->first, scene.record({.side = 'R', .pos = 9000}), 0, 1);
  p.countA = 1;
  BNDIndex* b = scene.file(scene.map, "chr1", 5, p);
  scene.call(true);
  EXPECT_EQ(scene.mem.lines().size(), 2u);
  EXPECT_TRUE(isActive(*b->second, scene.groups));
  scene.call(false);
  EXPECT_EQ(scene.mem.lines().size(), 2u);
}

TEST(SvBreakendCalls, UnknownContigSkippedWithOneWarning) {
  BreakendScene scene;
  BNDIndex* p = scene.add('L', 1000, 'R', 5000, 9, 1);
  testing::internal::CaptureStderr();
  scene.call(false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "SV pair skipped, contig number outside the contig list: 9\n");
  EXPECT_EQ(scene.mem.text(), "");
  EXPECT_TRUE(pairActive(*p, scene.groups));
}

}  // namespace
}  // namespace sv
