/*
 * Checks how insertion calls go from a pair of breakpoint records to an output line. A pair joins
 * an 'L' and an 'R' record through makeInsertionPair, then goes to callInsertions,
 * rescueInsertions or writeInsertionCall, whose text is read back from a MemoryOutput. The scene
 * holds the state these steps share: the groups that decide whether a record is still active, the
 * registered calls that a rescue looks up, and the counter behind the ins_ ids. Writing a pair
 * retires its records, so the order of runs on one scene decides what a later run can still write.
 */
#include "algo/sv/sv_insertion_calls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/algo/sv/sv_call_scene.h"

namespace sv {
namespace {

using svtest::CallScene;
using svtest::fields;
using svtest::MemoryOutput;
using svtest::RecordSpec;

// Covers the limits of pairing: a clip of 20 bases is long enough and one of 19 is not, on either
// record, and support has to exceed the threshold of 5. posFirst is 100 for 'R' at 100 with 'L' at
// 103, but 99 when both records stand at 100.
TEST(SvInsertionCalls, MakeInsertionPair) {
  struct Case {
    char sideX;
    uint32_t posX;
    char sideY;
    uint32_t posY;
    size_t clipX, clipY;
    uint32_t supportY;
    bool made;
    int32_t posFirst;
  } cases[] = {
      {'R', 100, 'L', 103, 22, 22, 10, true, 100},
      {'L', 100, 'R', 100, 22, 22, 10, true, 99},
      {'R', 100, 'L', 103, 19, 22, 10, false, 0},
      {'R', 100, 'L', 103, 22, 19, 10, false, 0},
      {'R', 100, 'L', 103, 20, 20, 10, true, 100},
      {'R', 100, 'L', 103, 22, 22, 5, false, 0},  // support equal to the threshold
      {'R', 100, 'L', 103, 22, 22, 6, true, 100},
  };
  for (const Case& c : cases) {
    CallScene scene;
    PointMtStruct* x = scene.record({.side = c.sideX, .pos = c.posX, .clip = std::string(c.clipX, 'C')});
    PointMtStruct* y =
        scene.record({.side = c.sideY, .pos = c.posY, .clip = std::string(c.clipY, 'C'), .support = c.supportY});
    std::vector<BNDIndex> pairs;
    EXPECT_EQ(makeInsertionPair(x, y, 1, 5, pairs), c.made) << c.posX << c.sideX;
    // A refused pair must add nothing to the list. The assertion also stops the test before
    // pairs[0] could be read from an empty list.
    ASSERT_EQ(pairs.size(), c.made ? 1u : 0u);
    if (!c.made) continue;
    const BNDIndex& p = pairs[0];
    // The pair is ordered by side, not by argument: the 'L' record comes first even in the cases
    // that pass the 'R' record as x.
    EXPECT_EQ(p.first->side, 'L');
    EXPECT_EQ(p.second->side, 'R');
    EXPECT_EQ(p.posFirst, c.posFirst);
    EXPECT_EQ(p.contigFirst, 1);
    EXPECT_TRUE(p.insertFirst.empty() && p.insertSecond.empty());
    // Everything the pairing does not fill in starts at zero. That includes contigSecond, although
    // the contig number passed in is 1.
    EXPECT_EQ(p.contigSecond + p.posSecond + p.shift + p.extentA + p.extentB + p.countA + p.countB, 0);
  }
}

// Insertion pairs of default records: 'R' at pos, 'L' at pos + 3.
struct InsertionScene : CallScene {
  InsertionPairMap map;
  // The contig number and the map key are separate arguments, so a pair can be filed under a known
  // name and still carry a number outside the contig list.
  BNDIndex& add(uint32_t pos, int32_t extentA, int32_t extentB, int32_t countA = 0, int32_t countB = 0,
                int32_t contig = 0, const std::string& name = "chr1") {
    auto& byKey = map[name];
    // The key is the number of lists so far, so each pair gets a vector of its own. A later add
    // then never grows a vector that an earlier returned reference points into.
    std::vector<BNDIndex>& list = byKey[static_cast<uint32_t>(byKey.size())];
    EXPECT_TRUE(
        makeInsertionPair(record({.side = 'R', .pos = pos}), record({.side = 'L', .pos = pos + 3}), contig, 3, list));
    BNDIndex& p = list.back();
    p.extentA = extentA;
    p.extentB = extentB;
    p.countA = countA;
    p.countB = countB;
    return p;
  }
};

// Runs the same scene twice, first strict and then not. The strict run takes the pair with one
// read in countA, but neither the one with a read in both countA and countB nor the one whose
// extentB of 2 is below the read support of 3.
TEST(SvInsertionCalls, StrictAndNonStrict) {
  InsertionScene scene;
  BNDIndex& strong = scene.add(1000, 100, 100, 1, 0);
  BNDIndex& twoNormal = scene.add(2000, 100, 100, 1, 1);
  BNDIndex& weakStrand = scene.add(3000, 100, 2);
  BNDIndex& retired = scene.add(4000, 100, 100);
  // Only one of the two records is retired, which is enough to make the whole pair inactive.
  retireRecord(*retired.second, scene.groups);
  MemoryOutput mem;
  callInsertions(scene.map, mem.out, scene.groups, scene.called, scene.table, 30, 30, &scene.counter, 3, nullptr, true,
                 scene.contigs);
  auto lines = mem.lines();
  ASSERT_EQ(lines.size(), 1u);
  // 11 (mapping quality) + 0.8 (anchor 28) + 0.67 (clip 22) + 32 (tumor
  // reads) - 15 (one normal read) + 1 (support) - 0.45 (3 b apart).
  EXPECT_EQ(lines[0], "chr1\t1000\tins_0\tG\t<INS>\t30\tPASS\tSVTYPE=INS;SOMATIC\tGT:AD\t./.:40,20\t./.:.");
  EXPECT_FALSE(isActive(*strong.first, scene.groups) || isActive(*strong.second, scene.groups));
  EXPECT_TRUE(pairActive(twoNormal, scene.groups) && pairActive(weakStrand, scene.groups));
  // Registered at posFirst in both side maps.
  EXPECT_EQ(scene.called.left.at("chr1").at(1000), 1);
  EXPECT_EQ(scene.called.right.at("chr1").at(1000), 1);

  // Not strict: every pair still active, the retired one never.
  callInsertions(scene.map, mem.out, scene.groups, scene.called, scene.table, 30, 30, &scene.counter, 3, nullptr, false,
                 scene.contigs);
  lines = mem.lines();
  // The output and the counter carry over from the strict run: its one line plus two new ones,
  // with ids going on from ins_1.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(fields(lines[1])[1], "2000");
  EXPECT_EQ(fields(lines[1])[2], "ins_1");
  EXPECT_EQ(fields(lines[2])[1], "3000");
  EXPECT_EQ(fields(lines[2])[2], "ins_2");
  EXPECT_EQ(scene.counter, 3);
  EXPECT_FALSE(pairActive(twoNormal, scene.groups) || pairActive(weakStrand, scene.groups));
  // 13.02 + 32 - 30 scores 15: written, not registered.
  EXPECT_EQ(fields(lines[1])[5], "15");
  EXPECT_EQ(scene.called.left.at("chr1").size(), 1u);
}

// The extents of 100 and the non-strict run would let this pair through, so only the inactive
// group can hold it back. The records themselves are not retired.
TEST(SvInsertionCalls, RetiredGroupIsNeverWrittenAgain) {
  InsertionScene scene;
  BNDIndex& p = scene.add(1000, 100, 100);
  scene.groups.push_back({});
  // The record refers to its group by index, so the group has to be in scene.groups before 0 means
  // anything.
  p.first->group = 0;
  scene.groups[0].active = 0;
  MemoryOutput mem;
  callInsertions(scene.map, mem.out, scene.groups, scene.called, scene.table, 30, 30, &scene.counter, 3, nullptr, false,
                 scene.contigs);
  EXPECT_EQ(mem.text(), "");
  // A skipped pair uses up no id.
  EXPECT_EQ(scene.counter, 0);
}

TEST(SvInsertionCalls, RescueNearRegisteredCalls) {
  // extentB reaches the read support, extentA does not: written only with an
  // 'L' call at most 299 b before the pair.
  for (uint32_t distance : {0u, 150u, 299u, 300u, 301u}) {
    InsertionScene scene;
    BNDIndex& p = scene.add(5000, 0, 100);
    scene.called.registerCall('L', "chr1", 5000 - distance);
    scene.called.registerCall('R', "chr1", 4000);  // behind the pair: no right call
    scene.called.registerCall('L', "chr2", 5000);  // another contig
    // Distances come as left, then right, and 2147483647 stands for no call found on that side.
    EXPECT_EQ(nearestCallDistances(p, scene.called, scene.contigs),
              (std::pair<uint64_t, uint64_t>{distance, 2147483647}));
    MemoryOutput mem;
    rescueInsertions(scene.map, scene.called, mem.out, 300, scene.groups, scene.table, 30, &scene.counter, 3, nullptr,
                     scene.contigs);
    // The limit of 300 is exclusive: a call 299 bases away rescues the pair, one at 300 does not.
    EXPECT_EQ(mem.lines().size(), distance < 300 ? 1u : 0u) << distance;
    EXPECT_EQ(pairActive(p, scene.groups), distance >= 300) << distance;
    // The weaker end sets the score: 7.5 counts rather than 32, and 20.52 is written as 21.
    if (distance == 150) {
      // Left end earns (600 - 150) / 60 = 7.5 from its distance, the right end
      // 32 from its reads: 13.02 + 7.5.
      EXPECT_EQ(fields(mem.lines()[0])[5], "21");
    }
  }
  // Right calls count at or after the pair; both strands need their own.
  InsertionScene scene;
  // With both extents at 0, neither strand has reads of its own to rely on. The left call at 5000
  // gives distance 0, since a call at the pair's own position counts, and the right call at 5100
  // gives 100.
  BNDIndex& p = scene.add(5000, 0, 0);
  scene.called.registerCall('R', "chr1", 5100);
  scene.called.registerCall('L', "chr1", 5000);
  EXPECT_EQ(nearestCallDistances(p, scene.called, scene.contigs), (std::pair<uint64_t, uint64_t>{0, 100}));
  MemoryOutput mem;
  rescueInsertions(scene.map, scene.called, mem.out, 300, scene.groups, scene.table, 30, &scene.counter, 3, nullptr,
                   scene.contigs);
  EXPECT_EQ(mem.lines().size(), 1u);
  InsertionScene missing;
  missing.add(5000, 0, 0);
  // The left call is only 10 bases away, but with no right call the other strand has no backing
  // and the pair stays unwritten.
  missing.called.registerCall('L', "chr1", 4990);
  MemoryOutput none;
  rescueInsertions(missing.map, missing.called, none.out, 300, missing.groups, missing.table, 30, &missing.counter, 3,
                   nullptr, missing.contigs);
  EXPECT_EQ(none.text(), "");
}

TEST(SvInsertionCalls, WriteInsertionCallCountsAndBases) {
  struct Case {
    int32_t depthL, depthR;
    uint32_t supportL, supportR;
    const char* counts;
  } cases[] = {{30, 25, 20, 12, "./.:23,32"}, {10, 10, 20, 12, "./.:0,32"}};
  // The expected column is depth minus support, then support, each summed over both records: 30 +
  // 25 - (20 + 12) = 23 and 20 + 12 = 32. In the second case the depths add up to 20, less than
  // the 32 supporting reads, and the first number stops at 0 instead of going negative.
  for (const Case& c : cases) {
    CallScene scene;
    std::vector<BNDIndex> pairs;
    ASSERT_TRUE(makeInsertionPair(
        scene.record({.side = 'R', .pos = 700, .support = c.supportR, .depth = c.depthR}),
        scene.record(
            {.side = 'L', .pos = 702, .anchor = "TGATTACAGATTACAGATTACA", .support = c.supportL, .depth = c.depthL}),
        1, 3, pairs));
    MemoryOutput mem(true);
    // Both distances are the value for no call found, so no nearby call plays a part here.
    writeInsertionCall(pairs[0], mem.out, {2147483647, 2147483647}, scene.groups, scene.table, 30, &scene.counter,
                       nullptr, scene.contigs);
    const auto f = fields(mem.lines().at(0));
    // This output has a single sample column, the last of ten fields, where the lines of a default
    // MemoryOutput above have eleven.
    ASSERT_EQ(f.size(), 10u);
    // Contig numbers count from 0, so the 1 given to the pair comes out as chr2.
    EXPECT_EQ(f[0], "chr2");
    EXPECT_EQ(f[1], "700");
    EXPECT_EQ(f[3], "T");  // no reference: the 'L' record's anchor base next to the breakpoint
    EXPECT_EQ(f[9], c.counts);
    EXPECT_FALSE(pairActive(pairs[0], scene.groups));
    EXPECT_TRUE(scene.called.left.empty() && scene.called.right.empty());
  }
}

TEST(SvInsertionCalls, UnknownContigSkippedWithOneWarning) {
  InsertionScene scene;
  // The pair is strong enough for a strict call, which leaves the contig number 7 as the only
  // reason to skip it.
  BNDIndex& p = scene.add(1000, 100, 100, 0, 0, 7);
  MemoryOutput mem;
  testing::internal::CaptureStderr();
  callInsertions(scene.map, mem.out, scene.groups, scene.called, scene.table, 30, 30, &scene.counter, 3, nullptr, true,
                 scene.contigs);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "SV pair skipped, contig number outside the contig list: 7\n");
  EXPECT_EQ(mem.text(), "");
  // Skipping does not retire the pair, so the rescue run below meets it again.
  EXPECT_TRUE(pairActive(p, scene.groups));
  testing::internal::CaptureStderr();
  // No call is registered, but extents of 100 meet a read support of 0 on both strands, so the
  // pair gets as far as the contig check. Each run gives its own warning, and the comparison with
  // err also shows that it is given just once.
  rescueInsertions(scene.map, scene.called, mem.out, 300, scene.groups, scene.table, 30, &scene.counter, 0, nullptr,
                   scene.contigs);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), err);
  EXPECT_EQ(mem.text(), "");
}

}  // namespace
}  // namespace sv
