/*
 * Indexes the breakpoint records, searches the contigs chunk by chunk for breakend and insertion
 * pairs, and turns these and the core's own pairs into calls. ClusterPairs drives it: build the
 * index, run the chunk tasks, release the handles, merge the finds, then make the closing passes.
 * Tasks share read-only input and write only their own result slot, while the closing passes run
 * one after another over shared maps of called positions. Both the chunk order and the pass order
 * shape the result.
 */
#include "algo/sv/sv_cluster_pairs.h"

#include <algorithm>
#include <cstdio>
#include <future>
#include <mutex>
#include <utility>

#include "algo/sv/sv_breakend_calls.h"
#include "algo/sv/sv_insertion_calls.h"
#include "algo/sv/sv_pairs_near_calls.h"
#include "algo/sv/sv_stage_three_task.h"
#include "base/coop/thread_coop.h"
#include "base/system_info.h"

namespace sv {

std::vector<StageThreeFinds> runStageThreeChunks(thread_coop* pool, const std::vector<StageThreeChunk>& chunks,
                                                 const std::function<StageThreeFinds(const StageThreeChunk&)>& task) {
  // A pool without workers would never run the tasks.
  if (pool != nullptr && pool->threadCount() == 0) pool = nullptr;
  // Sized before any task starts: each task assigns its own element, so the vector needs no lock
  // and must not be resized while tasks run.
  std::vector<StageThreeFinds> finds(chunks.size());
  if (pool == nullptr) {
    // Without a pool a failing task ends the loop at once, and the later chunks are not run.
    for (size_t c = 0; c < chunks.size(); ++c) finds[c] = task(chunks[c]);
    return finds;
  }
  std::vector<std::future<void>> futures;
  futures.reserve(chunks.size());
  for (size_t c = 0; c < chunks.size(); ++c)
    futures.push_back(pool->submit([&task, &chunks, &finds, c] { finds[c] = task(chunks[c]); }));
  // Wait for every task before the first get, because get can throw and tasks still running hold
  // references to finds, chunks and task.
  for (std::future<void>& f : futures) {
    pool->runTasks(0);
    f.wait();
  }
  // Futures are read in chunk order, so of several failures the one from the lowest chunk is
  // rethrown, not the earliest in time.
  for (std::future<void>& f : futures) f.get();
  return finds;
}

void mergeStageThreeFinds(std::vector<StageThreeFinds>& finds, BndPairMap& fusionPairMap,
                          InsertionPairMap& ownInsertionPairMap) {
  for (StageThreeFinds& f : finds) {
    for (auto& [name, byPos] : f.fusionPairs)
      for (auto& [pos, list] : byPos) {
        BndPairList& into = fusionPairMap[name][pos];
        for (auto& pair : list) into.push_back(std::move(pair));
      }
    // emplace ignores a position that is already present, so the chunk merged first wins. This is
    // why finds must stay in chunk order.
    for (auto& [name, byPos] : f.insertionPairs)
      for (auto& [pos, list] : byPos) ownInsertionPairMap[name].emplace(pos, std::move(list));
  }
  finds.clear();
}

void runClosingPasses(const ClosingPassArgs& a, BndPairMap& corePairs, InsertionPairMap& coreInsertions,
                      BndPairMap& fusionPairMap, InsertionPairMap& ownInsertionPairMap) {
  const auto breakends = [&a](BndPairMap& map, bool strict) {
    callBreakends(map, *a.groups, a.minGap, a.maxGap, a.isizeMargin, a.fullWeight, a.registerQual, a.filterQual,
                  *a.scoreTable, *a.called, *a.out, a.reference, strict, *a.contigs, a.breakendCounter);
  };
  const auto insertions = [&a](InsertionPairMap& map, bool strict) {
    callInsertions(map, *a.out, *a.groups, *a.called, *a.scoreTable, a.filterQual, a.registerQual, a.insertionCounter,
                   a.minReadPairSupport, a.reference, strict, *a.contigs);
  };
  // Strict passes come first because the near-call and rescue passes below work from the positions
  // in a.called.
  if (a.breakendCalling) breakends(corePairs, true);
  if (a.insertionCalling) insertions(coreInsertions, true);
  if (a.breakendCalling) {
    callPairsNearCalls(corePairs, *a.called, *a.out, a.nearDistance, *a.groups, *a.scoreTable, a.filterQual,
                       a.fullWeight, a.reference, *a.contigs, a.breakendCounter);
    // The pairs are freed only here since callPairsNearCalls walks the same map as the strict
    // pass.
    deleteBndIndexes(corePairs);
  }
  if (a.insertionCalling)
    rescueInsertions(coreInsertions, *a.called, *a.out, a.nearDistance, *a.groups, *a.scoreTable, a.filterQual,
                     a.insertionCounter, a.minReadPairSupport, a.reference, *a.contigs);
  if (a.breakendCalling) {
    breakends(fusionPairMap, false);
    deleteBndIndexes(fusionPairMap);
  }
  if (a.insertionCalling) insertions(ownInsertionPairMap, false);
}

void ClusterPairs(ClusterPairsArgs& a) {
  const TNsvParamBlock& b = *a.block;
  const int32_t k = seedLength(static_cast<uint32_t>(b.minMatchLen));
  const double indexStart = wallClockSeconds();
  std::vector<PointMtStruct*> seedOrder;
  const ClipSeedIndex index =
      buildClipSeedIndex(*a.lists, *a.contigNumbers, k, static_cast<uint32_t>(a.minSeedSupport), seedOrder);
  if (a.verbose) {
    fprintf(stderr, "Set seed 32 takes %g\n", wallClockSeconds() - indexStart);
    fprintf(stderr, "Before ClusterPairs2: Current mem: %lld; peak mem: %lld\n",
            static_cast<long long>(residentMemory() >> 20), static_cast<long long>(peakMemory() >> 20));
  }
  // These locals are reached through pointers in args. That holds because runStageThreeChunks does
  // not return while a task is running.
  const ReadFlagMap readFlags;
  std::mutex progressMutex;
  uint64_t progress = 0;
  StageThreeHandles handles(a.reference, a.reads);
  StageThreeTaskArgs args;
  StageThreeWindowContext& w = args.window;
  w.index = &index;
  w.seedOrder = &seedOrder;
  w.groups = a.closing.groups;
  w.reach = {520, 520 + 100};
  w.tail = 10 + 480;
  w.minSvSize = static_cast<uint32_t>(b.MinSVSize);
  w.maxSvSize = static_cast<uint32_t>(a.maxSvSize);
  w.minMatchLen = b.minMatchLen;
  w.minFlank = 10;
  w.maxShift = 60;
  w.k = k;
  w.breakendCalling = a.breakendCalling;
  w.insertionCalling = b.syn_mode == 0;
  args.evidence = a.mates;
  args.handles = &handles;
  args.contigs = a.contigs;
  args.numbers = a.contigNumbers;
  args.readFlags = &readFlags;
  args.ranges = a.ranges;
  args.maxRangeWidth = a.maxRangeWidth;
  // The margin is at least 620, the larger reach set above: a maxRangeWidth of 0 gives 620, one of
  // 900 gives 900.
  args.margin = std::max<uint32_t>(620, a.maxRangeWidth);
  args.tumorSample = a.tumorSample;
  args.minReadPairSupport = b.minReadPairSupport;
  args.readFlagMask = a.readFlagMask;
  // Only the low byte is kept, so 20 stays 20 but 256 becomes 0.
  args.minMapq = static_cast<uint8_t>(a.minMapq & 0xff);
  args.progressMutex = &progressMutex;
  args.progress = &progress;
  for (const Contig* c : *a.contigs) args.total += c->end - c->start;
  args.startTime = wallClockSeconds();
  std::vector<StageThreeFinds> finds;
  try {
    finds = runStageThreeChunks(a.pool, stageThreeChunks(*a.contigs, 1000000),
                                [&args](const StageThreeChunk& c) { return SvStageThreeWorker(args, c); });
  } catch (...) {
    // The handles are released on both paths, here before the failure is passed on and below after
    // a normal return.
    handles.releaseStageThreeHandles();
    throw;
  }
  handles.releaseStageThreeHandles();
  BndPairMap fusionPairMap;
  InsertionPairMap ownInsertionPairMap;
  mergeStageThreeFinds(finds, fusionPairMap, ownInsertionPairMap);
  // A copy, so the caller's switches and gaps stay as they were, while its pointers still lead to
  // the shared output, counters and called positions.
  ClosingPassArgs c = a.closing;
  c.breakendCalling = w.breakendCalling;
  c.insertionCalling = w.insertionCalling;
  c.minGap = b.MinGap;
  c.maxGap = b.MaxGap;
  c.isizeMargin = b.isize_margin;
  c.minReadPairSupport = b.minReadPairSupport;
  runClosingPasses(c, *a.bndPairs, *a.insertionPairs, fusionPairMap, ownInsertionPairMap);
}

}  // namespace sv
