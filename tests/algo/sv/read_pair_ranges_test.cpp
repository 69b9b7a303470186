/*
 * Checks the two forms of GenerateIntervalsFromConnectedBNDs, one for breakend pairs and one for
 * insertion pairs, in two modes. Mode 1 turns active pairs into position ranges filed by kind,
 * side, contig and lower bound, writes nothing and leaves the pairs active. Mode 0 writes call
 * lines, registers passing positions, retires the written pairs and files no ranges. The breakend
 * form returns its ranges, while the insertion form adds to ranges and a width passed in, so the
 * breakend form has to run first when both share them.
 */
#include "algo/sv/read_pair_ranges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/sv/sv_insertion_calls.h"
#include "tests/algo/sv/sv_call_scene.h"

namespace sv {
namespace {

using svtest::CallScene;
using svtest::fields;
using svtest::MemoryOutput;

// With 100 as the last argument an 'L' breakpoint x gives [x - 21, x + 499) and an 'R' one [x -
// 600, x + 20). A lower end below 0 becomes 0 while the upper end stays: 'R' at 299 gives [0,
// 319), not the full width of 620.
TEST(SvReadPairRanges, BreakpointRanges) {
  struct Case {
    char side;
    uint32_t x, lo, up;
  } cases[] = {
      {'L', 1000, 979, 1499}, {'R', 5000, 4400, 5020}, {'R', 299, 0, 319}, {'L', 20, 0, 519},
      {'L', 21, 0, 520},      {'L', 22, 1, 521},       {'R', 600, 0, 620}, {'R', 601, 1, 621},
  };
  for (const Case& c : cases) {
    const BreakpointRange r = breakpointRange(c.side, c.x, 100);
    EXPECT_EQ(r.lo, c.lo) << c.side << c.x;
    EXPECT_EQ(r.up, c.up) << c.side << c.x;
  }
}

struct RangeScene : CallScene {
  BndPairMap map;
  MemoryOutput mem;
  uint32_t width = 12345;

  BNDIndex* add(char sideS, uint32_t posS, char sideT, uint32_t posT, int32_t contig = 1) {
    return file(map, "chr2", static_cast<uint32_t>(map["chr2"].size()),
                pair(record({.side = sideS, .pos = posS}), record({.side = sideT, .pos = posT}), contig, contig));
  }
  ReadPairRanges run(int32_t pairendMode) {
    return GenerateIntervalsFromConnectedBNDs(map, groups, pairendMode, 100, true, 30, 30, 0, table, called, mem.out,
                                              nullptr, &width, contigs, &counter);
  }
};

// Only the first record's range is filed; the second's goes into the entry as the partner range.
// An 'R' breakpoint is one below its record's pos, so 5001 gives x = 5000 and the partner range
// [4400, 5020). That one is 620 wide but does not enter the width, which ends at 520.
TEST(SvReadPairRanges, BreakendRangeMode) {
  RangeScene scene;
  BNDIndex* opposite = scene.add('L', 1000, 'R', 5001);
  BNDIndex* same = scene.add('R', 300, 'R', 9000);
  BNDIndex* early = scene.add('L', 20, 'L', 8000);
  BNDIndex* retired = scene.add('L', 3000, 'R', 7000);
  retireRecord(*retired->second, scene.groups);
  const ReadPairRanges ranges = scene.run(1);

  const auto& kind0L = ranges.kinds[ReadPairRanges::kOppositeSides][0];
  ASSERT_EQ(kind0L.size(), 1u);
  ASSERT_EQ(kind0L.at(1).size(), 1u);  // the retired pair files nothing
  const auto& e = kind0L.at(1).at(979);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].ownUp, 1499u);
  EXPECT_EQ(e[0].partnerLo, 4400u);
  EXPECT_EQ(e[0].partnerUp, 5020u);
  EXPECT_EQ(e[0].pair, opposite);
  EXPECT_TRUE(ranges.kinds[ReadPairRanges::kOppositeSides][1].empty());

  const auto& sameR = ranges.kinds[ReadPairRanges::kSameSide][1].at(1).at(0);
  ASSERT_EQ(sameR.size(), 1u);
  EXPECT_EQ(sameR[0].ownUp, 319u);
  EXPECT_EQ(sameR[0].pair, same);
  const auto& sameL = ranges.kinds[ReadPairRanges::kSameSide][0].at(1).at(0);
  ASSERT_EQ(sameL.size(), 1u);
  EXPECT_EQ(sameL[0].ownUp, 519u);
  EXPECT_EQ(sameL[0].partnerLo, 7979u);
  EXPECT_EQ(sameL[0].pair, early);
  EXPECT_TRUE(ranges.kinds[ReadPairRanges::kInsertion][0].empty());

  // The widest own range: 'L' ranges are 520 wide, 'R' ones here 319.
  EXPECT_EQ(scene.width, 520u);
  // Nothing written, everything left as it was.
  EXPECT_EQ(scene.mem.text(), "");
  EXPECT_EQ(scene.counter, 0);
  EXPECT_TRUE(pairActive(*opposite, scene.groups) && pairActive(*same, scene.groups));
  EXPECT_TRUE(scene.called.left.empty() && scene.called.right.empty());
}

// The scores are 32 - 3 + 20 / 50 = 29.4 and 32 - 3 + 25 / 50 = 29.5. The first is written as 29,
// marked q30 and not registered; the second is written as 30 and passes. One breakend pair takes
// two lines and raises the counter by two.
TEST(SvReadPairRanges, BreakendCallMode) {
  // Shift 20 costs 3 points and a distance of d <= 1000 earns (1000 - d) /
  // 50 with x4 = 2147483647 earning the full 32: 29.4 at 980, 29.5 at 975.
  for (const auto& [distance, qual, filter, registered] :
       {std::tuple{980u, "29", "q30", false}, std::tuple{975u, "30", "PASS", true}}) {
    RangeScene scene;
    // The extra 1 makes up for the 'R' breakpoint lying one below pos. Contig 0 is chr1 though the
    // pair is filed under chr2, so the registered names checked below follow the contig number,
    // not the map key.
    BNDIndex* p = scene.add('L', 10000, 'R', 10000 + distance + 1, 0);
    for (PointMtStruct* r : {p->first, p->second}) {
      r->mapqSum = 30;
      r->support = 5;
      r->anchorLen = 20;
    }
    p->extentA = p->extentB = 10;
    p->shift = 20;
    BNDIndex* retired = scene.add('L', 40000, 'R', 1000, 0);
    retireRecord(*retired->first, scene.groups);
    const ReadPairRanges ranges = scene.run(0);
    for (const auto& kind : ranges.kinds)
      for (const auto& side : kind) EXPECT_TRUE(side.empty());
    EXPECT_EQ(scene.width, 0u);
    const auto lines = scene.mem.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(fields(lines[0])[2], "bnd_0");
    EXPECT_EQ(fields(lines[0])[5], qual);
    EXPECT_EQ(fields(lines[0])[6], filter);
    EXPECT_EQ(scene.counter, 2);
    EXPECT_FALSE(pairActive(*p, scene.groups));
    EXPECT_EQ(scene.called.left.count("chr1") == 1, registered);
    if (registered) {
      EXPECT_EQ(scene.called.left.at("chr1").at(10000), 1);
      EXPECT_EQ(scene.called.right.at("chr1").at(10000 + distance), 1);
    }
  }
}

// The contig list has two entries, so number 4 has no name. The pair is passed over with one
// message and, as it was not written, stays active.
TEST(SvReadPairRanges, BreakendCallModeUnknownContig) {
  RangeScene scene;
  BNDIndex* p = scene.add('L', 1000, 'R', 5001, 4);
  testing::internal::CaptureStderr();
  scene.run(0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "SV pair skipped, contig number outside the contig list: 4\n");
  EXPECT_EQ(scene.mem.text(), "");
  EXPECT_TRUE(pairActive(*p, scene.groups));
}

// Pairs are stored by value, so a reference from add() is sure to hold only while no other pair
// goes under the same key; the tests give each pair its own key.
struct InsertionRangeScene : CallScene {
  InsertionPairMap map;
  MemoryOutput mem{true};
  ReadPairRanges ranges;
  uint32_t width = 7;

  // s and t by hand: s the first record.
  BNDIndex& add(char sideS, char sideT, int32_t posFirst, uint32_t key = 0) {
    BNDIndex p;
    p.first = record({.side = sideS, .pos = static_cast<uint32_t>(posFirst)});
    // The records differ in pos, but both ranges expected below come from posFirst: at 1000 the
    // 'L' range starts at 979, not at 981.
    p.second = record({.side = sideT, .pos = static_cast<uint32_t>(posFirst) + 2});
    p.contigFirst = 1;
    p.posFirst = posFirst;
    auto& list = map["chr2"][key];
    list.push_back(p);
    return list.back();
  }
  void run(int32_t pairendMode) {
    GenerateIntervalsFromConnectedBNDs(map, pairendMode, mem.out, groups, called, true, 30, 30, ranges, table, &counter,
                                       100, nullptr, &width);
  }
};

// An active pair files two ranges, one under each side, and each entry names the other range as
// its partner.
TEST(SvReadPairRanges, InsertionRangeMode) {
  InsertionRangeScene scene;
  BNDIndex& p = scene.add('R', 'L', 1000);
  BNDIndex& q = scene.add('L', 'R', 10, 1);
  BNDIndex& retired = scene.add('L', 'R', 50000, 2);
  retireRecord(*retired.second, scene.groups);
  scene.run(1);
  const auto& kind = scene.ranges.kinds[ReadPairRanges::kInsertion];
  const auto& r400 = kind[1].at(1).at(400);
  ASSERT_EQ(r400.size(), 1u);
  EXPECT_EQ((std::tuple{r400[0].ownUp, r400[0].partnerLo, r400[0].partnerUp}), (std::tuple{1020u, 979u, 1499u}));
  EXPECT_EQ(r400[0].pair, &p);
  const auto& r979 = kind[0].at(1).at(979);
  ASSERT_EQ(r979.size(), 1u);
  EXPECT_EQ((std::tuple{r979[0].ownUp, r979[0].partnerLo, r979[0].partnerUp}), (std::tuple{1499u, 400u, 1020u}));
  // At posFirst 10 the 'L' range is [0, 509), the 'R' range [0, 30).
  const auto& low0 = kind[0].at(1).at(0);
  const auto& low1 = kind[1].at(1).at(0);
  ASSERT_EQ(low0.size(), 1u);
  ASSERT_EQ(low1.size(), 1u);
  EXPECT_EQ((std::tuple{low0[0].ownUp, low0[0].partnerLo, low0[0].partnerUp}), (std::tuple{509u, 0u, 30u}));
  EXPECT_EQ((std::tuple{low1[0].ownUp, low1[0].partnerLo, low1[0].partnerUp}), (std::tuple{30u, 0u, 509u}));
  EXPECT_EQ(low0[0].pair, &q);
  EXPECT_EQ(kind[0].at(1).size() + kind[1].at(1).size(), 4u);  // nothing for the retired pair
  // The widest own range, [400, 1020) of p's 'R' side, replaces the smaller 7 passed in.
  EXPECT_EQ(scene.width, 620u);
  EXPECT_EQ(scene.mem.text(), "");
  EXPECT_TRUE(pairActive(p, scene.groups) && pairActive(q, scene.groups));
}

TEST(SvReadPairRanges, InsertionRangesExtendBreakendRanges) {
  RangeScene breakends;
  breakends.add('L', 1000, 'R', 5001);
  InsertionRangeScene scene;
  // The insertion run starts from the breakend result and its width of 520. It must keep the
  // entries already there and raise the width to the 620 of its own 'R' range.
  scene.ranges = breakends.run(1);
  scene.width = breakends.width;
  scene.add('L', 'R', 3000);
  scene.run(1);
  EXPECT_EQ(scene.ranges.kinds[ReadPairRanges::kOppositeSides][0].at(1).size(), 1u);
  EXPECT_EQ(scene.ranges.kinds[ReadPairRanges::kInsertion][0].at(1).size(), 1u);
  EXPECT_EQ(scene.width, 620u);
}

// The first count is the two depths less the two supports, held at 0: 30 + 25 - 32 = 23, while 10
// + 10 - 32 would fall below 0. The second is the sum of the supports, 20 + 12 = 32.
TEST(SvReadPairRanges, InsertionCallMode) {
  struct Case {
    int32_t depthS, depthT;
    uint32_t supportS, supportT;
    const char* counts;
  } cases[] = {{30, 25, 20, 12, "./.:23,32"}, {10, 10, 20, 12, "./.:0,32"}};
  for (const Case& c : cases) {
    InsertionRangeScene scene;
    BNDIndex& p = scene.add('L', 'R', 3000);
    p.first->depth = c.depthS;
    p.second->depth = c.depthT;
    p.first->support = c.supportS;
    p.second->support = c.supportT;
    p.first->mapqSum = 60 * c.supportS;
    p.second->mapqSum = 60 * c.supportT;
    BNDIndex& retired = scene.add('L', 'R', 4000, 1);
    retireRecord(*retired.first, scene.groups);
    scene.run(0);
    const auto lines = scene.mem.lines();
    ASSERT_EQ(lines.size(), 1u);
    const auto f = fields(lines[0]);
    ASSERT_EQ(f.size(), 10u);
    // The full 32 of the read term always: 11 + 0.8 + 0.67 + 32 + 1 - 0.3.
    EXPECT_EQ((std::vector<std::string>{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[9]}),
              (std::vector<std::string>{"chr2", "3000", "ins_0", "G", "<INS>", "45", "PASS", "SVTYPE=INS;SOMATIC",
                                        c.counts}));
    EXPECT_EQ(scene.counter, 1);  // the retired pair does not count
    EXPECT_FALSE(pairActive(p, scene.groups));
    EXPECT_EQ(scene.called.left.at("chr2").at(3000), 1);
    EXPECT_EQ(scene.called.right.at("chr2").at(3000), 1);
    // The breakend form sets the width to 0 in this mode; this form leaves it alone.
    EXPECT_EQ(scene.width, 7u);
    for (const auto& kind : scene.ranges.kinds)
      for (const auto& side : kind) EXPECT_TRUE(side.empty());
  }
}

}  // namespace
}  // namespace sv
