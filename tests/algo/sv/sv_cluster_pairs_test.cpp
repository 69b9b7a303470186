/*
 * Checks the chunked stage on made-up finds: running the tasks with or without a pool, merging
 * what they return, and the closing passes that write the calls. The merge test passes the finds
 * of runStageThreeChunks straight to mergeStageThreeFinds, so the order of the finds decides the
 * result. The closing tests share a scene whose maps, output and counters are changed through the
 * pointers in args(), so each test builds its own scene and keeps it alive during the call.
 */
#include "algo/sv/sv_cluster_pairs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/sv/sv_insertion_calls.h"
#include "base/coop/thread_coop.h"
#include "tests/algo/sv/sv_call_scene.h"

namespace sv {
namespace {

using svtest::CallScene;
using svtest::MemoryOutput;

// Each chunk files one breakend pair and one insertion pair under key 7 of
// its contig, tagged with the chunk start.
StageThreeFinds chunkFinds(const StageThreeChunk& c) {
  StageThreeFinds f;
  const std::string name = c.contig == 0 ? "chr1" : "chr2";
  auto pair = std::make_unique<BNDIndex>();
  pair->posFirst = static_cast<int32_t>(c.start);
  f.fusionPairs[name][7].push_back(std::move(pair));
  BNDIndex ins;
  ins.posFirst = static_cast<int32_t>(c.start);
  f.insertionPairs[name][7].push_back(ins);
  return f;
}

TEST(SvClusterPairs, MergesInChunkOrderForAnyPool) {
  std::vector<StageThreeChunk> chunks;
  // Even chunks go to chr1 and odd ones to chr2, 20 each, with rising starts.
  for (uint32_t s = 0; s < 40; ++s) chunks.push_back({static_cast<int32_t>(s % 2), s * 1000000u, s * 1000000u + 1});
  for (const int threads : {0, 1, 2, 8}) {
    SCOPED_TRACE(threads);
    thread_coop pool;
    for (int i = 0; i < threads; ++i) pool.spawn([] {});
    // Zero threads stands for the run without a pool, which must give the same lists.
    std::vector<StageThreeFinds> finds = runStageThreeChunks(threads > 0 ? &pool : nullptr, chunks, chunkFinds);
    pool.join();
    BndPairMap fusion;
    InsertionPairMap own;
    mergeStageThreeFinds(finds, fusion, own);
    for (const char* name : {"chr1", "chr2"}) {
      const BndPairList& list = fusion[name][7];
      const std::vector<BNDIndex>& ins = own[name][7];
      ASSERT_EQ(list.size(), 20u);
      // Rising positions show that the lists were joined in chunk order, whichever task finished
      // first.
      for (size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1]->posFirst, list[i]->posFirst);
      // The first chunk's insertion list stays.
      ASSERT_EQ(ins.size(), 1u);
      // Later chunks bring the same key 7 and are not appended. The first chunk of chr1 starts at
      // 0, that of chr2 at 1,000,000.
      EXPECT_EQ(ins[0].posFirst, name[3] == '1' ? 0 : 1000000);
    }
  }
}

TEST(SvClusterPairs, RethrowsATaskFailureAfterAllFinish) {
  std::vector<StageThreeChunk> chunks(6);
  for (const int threads : {0, 2}) {
    thread_coop pool;
    for (int i = 0; i < threads; ++i) pool.spawn([] {});
    std::atomic<int> ran{0};
    const auto task = [&ran](const StageThreeChunk&) -> StageThreeFinds {
      // The second task to start throws, whichever chunk it has; the counter is atomic because
      // tasks may run at the same time.
      if (ran++ == 1) throw std::runtime_error("chunk failed");
      return {};
    };
    EXPECT_THROW(runStageThreeChunks(threads > 0 ? &pool : nullptr, chunks, task), std::runtime_error);
    pool.join();
    // On the pool the other tasks still run to the end before the error comes out, hence 6. For
    // the run without a pool the count is left open.
    if (threads > 0) {
      EXPECT_EQ(ran.load(), 6);
    }
  }
}

// A strict-callable breakend pair (tumor read pairs, across contigs) in the
// core map, an unsupported one in the stage's map, and an insertion pair in
// each insertion map: strict and rescue need tumor reads on both strands.
struct ClosingScene : CallScene {
  BndPairMap core, fusion;
  InsertionPairMap coreIns, ownIns;
  MemoryOutput mem;
  int32_t insertions = 0;

  ClosingScene() {
    BNDIndex p = pair(record({.side = 'L', .pos = 1000}), record({.side = 'L', .pos = 20000}), 0, 1);
    // Exactly the minReadPairSupport of 3 that args() sets.
    p.countA = 3;
    file(core, "chr1", 0, p);
    file(fusion, "chr1", 0, pair(record({.side = 'R', .pos = 40000}), record({.side = 'L', .pos = 30000}), 0, 1));
    addInsertion(coreIns, 60000, 5);
    // No reads on either strand, yet the tests below expect a line for this pair too.
    addInsertion(ownIns, 70000, 0);
  }
  void addInsertion(InsertionPairMap& map, uint32_t pos, int32_t reads) {
    std::vector<BNDIndex>& list = map["chr1"][pos];
    // The pair is appended to list, so its read counts can be set on the last element afterwards.
    EXPECT_TRUE(
        makeInsertionPair(record({.side = 'R', .pos = pos}), record({.side = 'L', .pos = pos + 3}), 0, 3, list));
    list.back().extentA = list.back().extentB = reads;
  }
  ClosingPassArgs args(bool breakends) {
    ClosingPassArgs a;
    a.breakendCalling = breakends;
    a.minGap = -500;
    a.maxGap = 1000;
    a.isizeMargin = 500;
    a.minReadPairSupport = 3;
    a.scoreTable = &table;
    a.called = &called;
    a.out = &mem.out;
    a.contigs = &contigs;
    a.groups = &groups;
    a.breakendCounter = &counter;
    a.insertionCounter = &insertions;
    return a;
  }
};

TEST(SvClusterPairs, ClosingPassesCallEveryMapInOrder) {
  ClosingScene s;
  runClosingPasses(s.args(true), s.core, s.coreIns, s.fusion, s.ownIns);
  std::vector<uint32_t> positions;
  // The second column of a line is its position; the order of these shows the order of the passes.
  for (const std::string& line : s.mem.lines())
    if (!line.empty()) positions.push_back(static_cast<uint32_t>(std::stoul(svtest::fields(line)[1])));
  // Core breakend pair (two lines), core insertion, the stage's breakend pair, its insertion.
  ASSERT_EQ(positions.size(), 6u) << s.mem.text();
  EXPECT_EQ(positions[0] / 1000, 1u);
  EXPECT_EQ(positions[2] / 1000, 60u);
  // 39,999 + 5 still divides down to 40, while 39,999 alone would give 39.
  EXPECT_EQ((positions[3] + 5) / 1000, 40u);  // 'R' breaks a base before pos
  EXPECT_EQ(positions[5] / 1000, 70u);
  // The breakend passes release their pairs and leave null slots in both maps.
  EXPECT_EQ(s.core["chr1"][0][0], nullptr);
  EXPECT_EQ(s.fusion["chr1"][0][0], nullptr);
}

TEST(SvClusterPairs, WithoutBreakendCallingOnlyInsertionPassesRun) {
  ClosingScene s;
  runClosingPasses(s.args(false), s.core, s.coreIns, s.fusion, s.ownIns);
  const std::string text = s.mem.text();
  // One line for each insertion map; a breakend pair would have added two.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  // A skipped breakend pass does not release its pairs either, so this one is still there.
  EXPECT_NE(s.core["chr1"][0][0], nullptr);
  EXPECT_EQ(s.insertions, 2);
}

}  // namespace
}  // namespace sv
