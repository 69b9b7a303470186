#include "algo/sv/sv_cluster_pairs.h"

#include <future>
#include <utility>

#include "algo/sv/sv_breakend_calls.h"
#include "algo/sv/sv_insertion_calls.h"
#include "algo/sv/sv_pairs_near_calls.h"
#include "base/coop/thread_coop.h"

namespace sv {

std::vector<StageThreeFinds> runStageThreeChunks(thread_coop* pool, const std::vector<StageThreeChunk>& chunks,
                                                 const std::function<StageThreeFinds(const StageThreeChunk&)>& task) {
  // A pool without workers would never run the tasks.
  if (pool != nullptr && pool->threadCount() == 0) pool = nullptr;
  std::vector<StageThreeFinds> finds(chunks.size());
  if (pool == nullptr) {
    for (size_t c = 0; c < chunks.size(); ++c) finds[c] = task(chunks[c]);
    return finds;
  }
  std::vector<std::future<void>> futures;
  futures.reserve(chunks.size());
  for (size_t c = 0; c < chunks.size(); ++c)
    futures.push_back(pool->submit([&task, &chunks, &finds, c] { finds[c] = task(chunks[c]); }));
  for (std::future<void>& f : futures) {
    pool->runTasks(0);
    f.wait();
  }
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
  if (a.breakendCalling) breakends(corePairs, true);
  if (a.insertionCalling) insertions(coreInsertions, true);
  if (a.breakendCalling) {
    callPairsNearCalls(corePairs, *a.called, *a.out, a.nearDistance, *a.groups, *a.scoreTable, a.filterQual,
                       a.fullWeight, a.reference, *a.contigs, a.breakendCounter);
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

}  // namespace sv
