/*
 * Checks that breakend pairs closer than a limit to an already registered call are written, scored
 * by their distance and retired. NearScene registers three calls in its constructor, so they are
 * in place before a test adds pairs. add() files a pair and returns a pointer to the filed copy,
 * call() runs the pass with a limit of 300, and the tests then look at the output and at whether
 * the pair is still active.
 */
#include "algo/sv/sv_pairs_near_calls.h"

#include <gtest/gtest.h>

#include <string>

#include "algo/sv/sv_breakend_calls.h"
#include "tests/algo/sv/sv_call_scene.h"

namespace sv {
namespace {

using svtest::CallScene;
using svtest::fields;
using svtest::MemoryOutput;

struct NearScene : CallScene {
  BndPairMap map;
  MemoryOutput mem;

  NearScene() {
    called.registerCall('R', "chr1", 1000);
    called.registerCall('R', "chr1", 1400);
    called.registerCall('L', "chr2", 4900);
  }
  // First record 'L' on chr1, second 'R' on chr2.
  BNDIndex* add(uint32_t posFirst, uint32_t posSecond = 20000, int32_t countA = 0) {
    // The second record is placed one past posSecond, because the distance of a side 'R' record
    // counts from the base before it: posSecond 5000 gives 100 to the call at 4900.
    BNDIndex p = pair(record({.side = 'L', .pos = posFirst}), record({.side = 'R', .pos = posSecond + 1}), 0, 1);
    p.countA = countA;
    // The map's current size serves as the next key, so repeated calls do not overwrite earlier
    // pairs.
    return file(map, "chr1", static_cast<uint32_t>(map["chr1"].size()), p);
  }
  void call() { callPairsNearCalls(map, called, mem.out, 300, groups, table, 30, 0, nullptr, contigs, &counter); }
};

TEST(SvPairsNearCalls, Distances) {
  NearScene scene;
  // The 'L' record looks ahead for an 'R' call and the 'R' record looks back for an 'L' call. So
  // 1250 gives 150 to 1400, although 1401 finds nothing with a call just one base behind it;
  // 2147483647 stands for no call.
  struct Case {
    uint32_t posFirst, posSecond;
    uint32_t first, second;
  } cases[] = {
      {1250, 5000, 150, 100},
      {1000, 4900, 0, 0},
      {1401, 20000, 2147483647, 15100},
      {500, 4000, 500, 2147483647},  // no 'L' call at or before 4000 on chr2
  };
  for (const Case& c : cases) {
    BNDIndex* p = scene.add(c.posFirst, c.posSecond);
    EXPECT_EQ(nearestCallDistance(*p, scene.called, scene.contigs, 0), c.first) << c.posFirst;
    EXPECT_EQ(nearestCallDistance(*p, scene.called, scene.contigs, 1), c.second) << c.posSecond;
  }
  // A contig outside the list has no calls.
  BNDIndex p = *scene.add(1250);
  p.contigFirst = 5;
  EXPECT_EQ(nearestCallDistance(p, scene.called, scene.contigs, 0), 2147483647u);
}

TEST(SvPairsNearCalls, WritesPairsCloserThanTheLimit) {
  struct Case {
    uint32_t posFirst, posSecond;
    int32_t countA;
    bool written;
    uint32_t distance;  // the one scored
  } cases[] = {
      {1250, 20000, 0, true, 150}, {1250, 20000, 1, false, 0},  // spanned by a tumor read pair
      {700, 20000, 0, false, 0},                                // 300 before the call at 1000
      {701, 20000, 0, true, 299},  {1401, 20000, 0, false, 0},  // no call ahead; the second is 15100 away
      {1401, 5000, 0, true, 100},                               // the second record's distance
  };
  for (const Case& c : cases) {
    // A fresh scene for each case, since a written pair is retired and its records could not be
    // called again.
    NearScene scene;
    BNDIndex* p = scene.add(c.posFirst, c.posSecond, c.countA);
    scene.call();
    const auto lines = scene.mem.lines();
    ASSERT_EQ(lines.size(), c.written ? 2u : 0u) << c.posFirst;
    EXPECT_EQ(pairActive(*p, scene.groups), !c.written);
    if (!c.written) continue;
    const double score = scoreBreakendCall(scene.table, 0, *p, 0, 0, c.distance);
    // QUAL is the score rounded to the nearest whole number.
    EXPECT_EQ(fields(lines[0])[5], std::to_string(static_cast<int>(score + 0.5))) << c.posFirst;
    // Nothing is registered here.
    EXPECT_EQ(scene.called.right.at("chr1").size(), 2u);
  }
  // 150 from a call: 26.8 + (600 - 150) / 60 = 34.3.
  NearScene scene;
  scene.add(1250);
  scene.call();
  EXPECT_EQ(fields(scene.mem.lines()[0])[5], "34");
}

TEST(SvPairsNearCalls, SkipsRetiredFirstRecordAndBasesFromRecords) {
  NearScene scene;
  BNDIndex* p = scene.add(1250);
  // One retired record is enough to hold back the pair, and its partner is left active.
  retireRecord(*p->first, scene.groups);
  scene.call();
  EXPECT_EQ(scene.mem.text(), "");
  EXPECT_TRUE(isActive(*p->second, scene.groups));

  // Without a reference a side 'R' record shows the complement of its packed
  // base at clipLen.
  NearScene other;
  BNDIndex q = other.pair(other.record({.side = 'L', .pos = 1250}),
                          other.record({.side = 'R', .pos = 30000, .anchor = "GGGGGGGGGGGGGGGGGGGGT"}), 0, 1);
  // Side 'R' is packed as the reverse complement with the clip first, so the base at clipLen is
  // the anchor's last letter complemented: T is stored as A and must be written as T again.
  ASSERT_EQ(kSvBaseLetters[packedCode(q.second->packed, q.second->clipLen)], 'A');
  other.file(other.map, "chr1", 0, q);
  other.call();
  const auto lines = other.mem.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(fields(lines[0])[3], "G");
  EXPECT_EQ(fields(lines[1])[3], "T");
}

TEST(SvPairsNearCalls, UnknownContigSkippedWithOneWarning) {
  NearScene scene;
  BNDIndex* p = scene.add(1250);
  p->contigSecond = -1;
  testing::internal::CaptureStderr();
  scene.call();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "SV pair skipped, contig number outside the contig list: -1\n");
  EXPECT_EQ(scene.mem.text(), "");
  // A skipped pair is not retired.
  EXPECT_TRUE(pairActive(*p, scene.groups));
}

}  // namespace
}  // namespace sv
