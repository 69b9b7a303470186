/*
 * Checks how the third stage matches read pairs to clipped records inside one window of a contig.
 * Two tests stand alone: one holds the k-mer set against the second stage's index, the other
 * probes the edges of a range lookup. The rest share a scene of four records, where each read goes
 * through a freshly built presence table into one lasting state, so an expectation can depend on
 * the reads before it. Records are known by their place in seedOrder, 0 to 3.
 */
#include "algo/sv/sv_stage_three_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/sv/sv_stage_two.h"
#include "tests/algo/sv/sv_call_scene.h"
#include "tests/algo/sv/tnsv_test_util.h"

namespace sv {
namespace {

using svtest::CallScene;

TEST(SvStageThreeWindow, KmerSetMatchesTheStageTwoIndex) {
  CallScene scene;
  PointMtStruct* r = scene.record({.side = 'R', .clip = randomBases(37, 8), .anchor = randomBases(70, 9)});
  KmerCacheEntry entry;
  // 37 + 70 bases make 107: the return value is the record's length, not a number of k-mers.
  ASSERT_EQ(collectKmerSet(*r, 20, entry, kmerMask(20)), 107u);
  std::vector<uint64_t> words(packedWordCount(107));
  const auto [index, len] = buildKmerIndex(*r, 20, words.data());
  EXPECT_EQ(entry.rc, words);
  ASSERT_EQ(entry.kmers.size(), index.size());
  // With the sizes equal, finding each index code in the set proves that both hold the same codes.
  for (const auto& [code, starts] : index) EXPECT_EQ(entry.kmers.count(code), 1u);
  KmerCacheEntry shortEntry;
  // At k 32 a code of 2 bits a base fills all 64 bits. No 32-mer repeats in these bases, so each
  // start adds one code: 107 - 32 + 1 = 76.
  EXPECT_EQ(collectKmerSet(*r, 32, shortEntry, kmerMask(32)), 107u);
  EXPECT_EQ(shortEntry.kmers.size(), 107u - 32 + 1);
  PointMtStruct* tiny = scene.record({.clip = "ACGTA", .anchor = "ACGTACG"});
  KmerCacheEntry tinyEntry;
  // 5 + 7 = 12 bases are fewer than k: the length still comes back, but no k-mer does.
  EXPECT_EQ(collectKmerSet(*tiny, 20, tinyEntry, kmerMask(20)), 12u);
  EXPECT_TRUE(tinyEntry.kmers.empty());
}

TEST(SvStageThreeWindow, RangeWindowBounds) {
  ReadPairRanges ranges;
  BNDIndex pair;
  // Keys lie just outside and just inside both edges of the first window.
  for (uint32_t lo : {0u, 299u, 99379u, 99380u, 100999u, 101000u})
    ranges.kinds[0][1][4][lo].push_back({lo + 10, 0, 0, &pair});
  const auto keys = [](const RangeWindow& w) {
    std::vector<uint32_t> v;
    if (w[0][1].set)
      for (auto it = w[0][1].first; it != w[0][1].last; ++it) v.push_back(it->first);
    return v;
  };
  // The lower edge is 100,000 - 620 = 99,380, inclusive; the end, 101,000, is exclusive.
  EXPECT_EQ(keys(buildRangeWindow(ranges, 4, 100000, 101000, 0, 1000000, 620)), (std::vector<uint32_t>{99380, 100999}));
  // 300 - 620 is below zero, so the lower edge stops at 0 and key 0 is still found.
  EXPECT_EQ(keys(buildRangeWindow(ranges, 4, 300, 1300, 0, 1000000, 620)), (std::vector<uint32_t>{0, 299}));
  // The chunk start and limit bound it too; another contig or kind is unset.
  EXPECT_EQ(keys(buildRangeWindow(ranges, 4, 100000, 101000, 99500, 100999, 620)), std::vector<uint32_t>{});
  const RangeWindow other = buildRangeWindow(ranges, 3, 100000, 101000, 0, 1000000, 620);
  EXPECT_FALSE(other[0][1].set);
  EXPECT_FALSE(buildRangeWindow(ranges, 4, 100000, 101000, 0, 1000000, 620)[1][1].set);
}

// Records in seedOrder: 'L' at 4,600 and 4,800 (upper bounds 5,099 and
// 5,299) near a read at 5,000, 'R' at 20,000 (20,019) near its mate at
// 19,990, 'L' at 5,030 (5,529) just past the read's reach [5,001, 5,521).
struct WindowScene : CallScene {
  std::vector<PointMtStruct*> order;
  ClipSeedIndex index;
  StageThreeWindowContext ctx;
  StageThreeState state;

  WindowScene() {
    add('L', 4600, 10);
    add('L', 4800, 10);
    add('R', 20000, 10);
    add('L', 5030, 10);
    ctx.index = &index;
    ctx.seedOrder = &order;
    ctx.groups = &groups;
    ctx.limit = 1000621;
    ctx.minSvSize = 150;
    ctx.maxSvSize = 2147483647;
    ctx.minMatchLen = 40;
  }
  void add(char side, uint32_t pos, uint32_t anchorSeed) {
    PointMtStruct* r =
        record({.side = side, .pos = pos, .clip = randomBases(30, pos), .anchor = randomBases(40, pos + anchorSeed)});
    for (auto& s : index.sides) s.resize(1);
    // The value is a place in seedOrder and a count of 1, so it must be taken before the
    // push_back. Records of one side need different upper bounds, or the later would replace the
    // earlier.
    index.sides[side == 'L' ? 0 : 1][0][seedUpBound(*r)] = {static_cast<uint32_t>(order.size()), 1};
    order.push_back(r);
  }
  void read(int32_t kind, int32_t side, uint32_t j, uint32_t i, bool tumor) {
    PairRead p;
    p.kind = kind;
    p.side = side;
    p.j = j;
    p.i = i;
    p.tumor = tumor;
    // The window is the 1,000 bases holding j: 5,000 gives [5,000, 6,000).
    handleStageThreeRead(ctx, buildClusterPresence(ctx, j / 1000 * 1000, j / 1000 * 1000 + 1000), p, 0, state);
  }
};

TEST(SvStageThreeWindow, InsertionReadsCountForEveryNearRecord) {
  WindowScene s;
  s.read(2, 0, 5000, 0, true);
  s.read(2, 0, 5000, 0, false);
  // 5,099 and 5,299 are both in reach, so each read counts for records 0 and 1, tumor in extentA
  // and normal in countA.
  ASSERT_EQ(s.state.clips[0].size(), 2u);
  EXPECT_EQ(s.state.clips[0].at(0).extentA, 1);
  EXPECT_EQ(s.state.clips[0].at(0).countA, 1);
  EXPECT_EQ(s.state.clips[0].at(0).first, s.order[0]);
  EXPECT_EQ(s.state.clips[0].at(1).extentA, 1);
  EXPECT_EQ(s.state.clips[0].count(3), 0u);
  s.ctx.insertionCalling = false;
  s.read(2, 0, 5000, 0, true);
  EXPECT_EQ(s.state.clips[0].at(0).extentA, 1);
}

TEST(SvStageThreeWindow, FailedCouplesAreNotRetested) {
  WindowScene s;
  // Kind 0, side 0: 'L' records near the read, 'R' ones near the mate.
  s.read(0, 0, 5000, 19990, true);
  // Record 2 is in the mate's reach. Its random bases match neither 0 nor 1, so both couples fail
  // and are remembered under the first record's place.
  for (uint32_t a : {0u, 1u}) {
    EXPECT_EQ(s.state.tested.at(a), std::unordered_set<uint32_t>{2}) << a;
    EXPECT_FALSE(s.state.kmerCache.at(a).rc.empty()) << a;
  }
  EXPECT_EQ(s.state.tested.count(3), 0u);
  s.read(0, 0, 5000, 19990, true);
  EXPECT_TRUE(s.state.found[0].empty());
  EXPECT_EQ(s.state.tested.at(0).size(), 1u);
  // Kind 1 looks for the read's own side near the mate: nothing there.
  s.state = StageThreeState();
  s.read(1, 0, 5000, 19990, true);
  EXPECT_TRUE(s.state.tested.empty());
}

TEST(SvStageThreeWindow, FoundPairsCountTheirReadPairs) {
  WindowScene s;
  // A pair planted for records 0 and 2 stands for one already found; reads then raise its counts,
  // tumor in countA and normal in countB.
  s.state.found[0][2] = std::make_unique<BNDIndex>();
  for (bool tumor : {true, true, false, true}) s.read(0, 0, 5000, 19990, tumor);
  EXPECT_EQ(s.state.found[0][2]->countA, 3);
  EXPECT_EQ(s.state.found[0][2]->countB, 1);
}

TEST(SvStageThreeWindow, ShortRecordIsNeverTheFirst) {
  WindowScene s;
  s.ctx.minMatchLen = 71;  // records hold 70 bases
  s.read(0, 0, 5000, 19990, true);
  EXPECT_EQ(s.state.kmerCache.count(0), 1u);
  // operator[] adds a missing key, so this holds for an absent entry as well as an empty one.
  EXPECT_TRUE(s.state.tested[0].empty());
  EXPECT_TRUE(s.state.tested[1].empty());
}

}  // namespace
}  // namespace sv
