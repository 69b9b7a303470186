/*
 * Checks the helpers the third stage's worker relies on: cutting a chunk into windows, reporting
 * progress, pairing insertion clips, trimming state kept per record and filing found pairs. Each
 * is called directly on small hand-made input, and the whole worker is not run. Most cases sit on
 * either side of a limit, so moving a limit by one should fail a row here.
 */
#include "algo/sv/sv_stage_three_worker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/algo/sv/sv_call_scene.h"

namespace sv {
namespace {

using svtest::CallScene;

TEST(SvStageThreeWorker, Windows) {
  struct Case {
    uint32_t chunkStart, chunkEnd, contigEnd;
    size_t count;
    uint32_t firstStart, lastStart, lastEnd;
  } cases[] = {
      {0, 1000000, 5000000, 1001, 0, 1000000, 1001000},
      {1000000, 2000000, 5000000, 1002, 999380, 2000380, 2001380},
      {0, 1000000, 1500, 2, 0, 1000, 2000},
      {0, 1000000, 500, 1, 0, 0, 1000},
  };
  for (const Case& c : cases) {
    // Windows are 1,000 long and start 620 before the chunk, but not below 0: 1,000,000 - 620 =
    // 999,380. The last start, 2,000,380, is still under 2,000,000 + 490. Ends are not cut to the
    // chunk or contig, so a contig of 500 gets a window ending at 1,000.
    const std::vector<StageThreeWindow> w = stageThreeWindows(c.chunkStart, c.chunkEnd, c.contigEnd, 620, 490, 1000);
    ASSERT_EQ(w.size(), c.count) << c.chunkStart << " " << c.contigEnd;
    EXPECT_EQ(w.front().start, c.firstStart);
    EXPECT_EQ(w.back().start, c.lastStart);
    EXPECT_EQ(w.back().end, c.lastEnd);
  }
  // A chunk starting past the contig's end has no window.
  EXPECT_TRUE(stageThreeWindows(3000000, 4000000, 2500000, 620, 490, 1000).empty());
  // The contig's end plus 621 is the limit, 1,500 + 621 = 2,121, unless the chunk ends sooner, as
  // in the next line.
  EXPECT_EQ(stageThreeLimit(1500, 1000000), 2121u);
  EXPECT_EQ(stageThreeLimit(5000000, 1000000), 1000000u);
}

TEST(SvStageThreeWorker, ProgressSteps) {
  EXPECT_EQ(stageThreeProgressStep(0, 1500, 1500), 100);
  EXPECT_EQ(stageThreeProgressStep(0, 0, 0), -1);  // nothing to report
  // A value comes back only when a new 5% step is reached; 4% is still in the first.
  EXPECT_EQ(stageThreeProgressStep(0, 4, 100), -1);
  EXPECT_EQ(stageThreeProgressStep(4, 5, 100), 5);
  EXPECT_EQ(stageThreeProgressStep(5, 9, 100), -1);
  // Passing several steps at once gives one report with the percentage itself, 37, not the step,
  // 35.
  EXPECT_EQ(stageThreeProgressStep(9, 37, 100), 37);
}

struct ClipScene : CallScene {
  InsertionClipEvidence clips;
  // Evidence of a record at pos with clip length clip.
  void add(char side, uint32_t pos, uint32_t clip, int32_t tumor, int32_t normal) {
    PointMtStruct* r = record({.side = side, .pos = pos, .clip = std::string(clip, 'A')});
    // The key is the side's size before the insertion, so entries are numbered 0, 1 and so on.
    BNDIndex& e = clips[side == 'L' ? 0 : 1][static_cast<uint32_t>(clips[side == 'L' ? 0 : 1].size())];
    e.first = r;
    e.extentA = tumor;
    e.countA = normal;
  }
};

TEST(SvStageThreeWorker, PairsInsertionClips) {
  struct Case {
    const char* what;
    uint32_t lPos, rClip, lClip;
    int32_t rNormal, lNormal;
    size_t pairs;
  } cases[] = {
      {"pair", 5006, 20, 30, 1, 0, 1},          {"two normal reads", 5006, 20, 30, 1, 1, 0},
      {"short clip", 5006, 19, 30, 0, 0, 0},    {"10 apart", 5010, 20, 30, 0, 0, 1},
      {"11 apart", 5011, 20, 30, 0, 0, 0},      {"L before R", 4995, 20, 30, 0, 0, 1},
      {"L 11 before R", 4989, 20, 30, 0, 0, 0},
  };
  for (const Case& c : cases) {
    ClipScene s;
    s.add('R', 5000, c.rClip, 25, c.rNormal);
    s.add('L', c.lPos, c.lClip, 25, c.lNormal);
    // R stays at 5,000 while L moves: a distance of 10 either way pairs, 11 does not. The clip of
    // 20 passes and 19 fails; one normal read in total is allowed, two are not.
    const auto pairs = pairChunkInsertionClips(s.clips, 3, 10);
    size_t n = 0;
    for (const auto& [pos, list] : pairs) n += list.size();
    ASSERT_EQ(n, c.pairs) << c.what;
    // Without a pair there is no first element for pairs.begin() to refer to.
    if (n == 0) continue;
    const BNDIndex& p = pairs.begin()->second[0];
    EXPECT_EQ(p.first->side, 'R') << c.what;
    EXPECT_EQ(p.second->side, 'L') << c.what;
    EXPECT_EQ(p.contigFirst, 3);
    // The R record counts as its pos - 1, 4,999, and the lower position wins: L at 5,006 gives
    // 4,999, L at 4,995 gives 4,995.
    EXPECT_EQ(p.posFirst, std::min<int32_t>(static_cast<int32_t>(c.lPos), 4999)) << c.what;
    EXPECT_EQ(p.extentA, 25);
    EXPECT_EQ(p.countA, c.rNormal);
    EXPECT_EQ(p.countB, c.lNormal);
  }
  // Too few tumor reads.
  ClipScene s;
  s.add('R', 5000, 20, 9, 0);
  s.add('L', 5006, 20, 25, 0);
  EXPECT_TRUE(pairChunkInsertionClips(s.clips, 0, 10).empty());
}

TEST(SvStageThreeWorker, TrimsRecordsPastReach) {
  CallScene scene;
  std::vector<PointMtStruct*> order = {scene.record({.side = 'R', .pos = 1000}),
                                       scene.record({.side = 'L', .pos = 1000})};
  StageThreeState state;
  for (uint32_t k : {0u, 1u}) {
    state.tested[k].insert(7);
    state.kmerCache[k].rc.assign(4, 1);
  }
  // A reach equal to the position is kept; at 1,020 the 'R' record's 1,019 has fallen behind, and
  // both its tested set and its k-mer cache go.
  trimStageThreeState(state, order, 1019);  // 'R' reach 1,019, 'L' 1,499
  EXPECT_EQ(state.tested.size(), 2u);
  trimStageThreeState(state, order, 1020);
  EXPECT_EQ(state.tested.count(0), 0u);
  EXPECT_EQ(state.kmerCache.count(0), 0u);
  ASSERT_EQ(state.tested.count(1), 1u);
  EXPECT_EQ(state.kmerCache.at(1).rc.size(), 4u);
}

TEST(SvStageThreeWorker, FilesFoundPairsByFirstPosition) {
  CallScene scene;
  PointMtStruct* a = scene.record({.pos = 3000});
  PointMtStruct* b = scene.record({.pos = 2000});
  FoundPairs found;
  // The same two records in both orders are two separate finds, each filed under the position of
  // its own first record.
  found[0][1] = std::make_unique<BNDIndex>(scene.pair(a, b));
  found[1][0] = std::make_unique<BNDIndex>(scene.pair(b, a));
  StageThreeFinds finds;
  fileFoundPairs(found, "chr1", finds);
  // Filing empties found, so a second call with it would not file the pairs again.
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(finds.fusionPairs["chr1"][3000].size(), 1u);
  EXPECT_EQ(finds.fusionPairs["chr1"][2000].size(), 1u);
}

}  // namespace
}  // namespace sv
