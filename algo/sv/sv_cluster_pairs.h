// The third stage's frame: its chunk tasks, whose pairs are merged in chunk
// order whatever the thread timing, and the six closing call passes.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "algo/sv/bnd_index.h"
#include "algo/sv/called_position_maps.h"
#include "algo/sv/sv_clip_seed_index.h"
#include "algo/sv/sv_record_lines.h"
#include "algo/sv/sv_score_table.h"

class FAHandle;
class thread_coop;

namespace sv {

// What one chunk's task found: breakend pairs by first record position and
// insertion pairs by pair position.
struct StageThreeFinds {
  BndPairMap fusionPairs;
  InsertionPairMap insertionPairs;
};

// Runs task once per chunk, on the pool when there is one (the caller runs
// ready tasks while it waits), and returns the finds in chunk order; the
// first failure of a task is rethrown once all have finished.
std::vector<StageThreeFinds> runStageThreeChunks(thread_coop* pool, const std::vector<StageThreeChunk>& chunks,
                                                 const std::function<StageThreeFinds(const StageThreeChunk&)>& task);

// Moves each chunk's finds into the maps, chunk after chunk: the order of a
// run without a pool. Breakend lists are appended; an insertion position
// already filed keeps its list.
void mergeStageThreeFinds(std::vector<StageThreeFinds>& finds, BndPairMap& fusionPairMap,
                          InsertionPairMap& ownInsertionPairMap);

struct ClosingPassArgs {
  bool breakendCalling = true;
  bool insertionCalling = true;
  int32_t minGap = 0;
  int32_t maxGap = 0;
  int32_t isizeMargin = 0;
  int32_t fullWeight = 0;
  double registerQual = 30.0;
  double filterQual = 30.0;
  uint32_t nearDistance = 300;
  int32_t minReadPairSupport = 0;
  const SvScoreTable* scoreTable = nullptr;
  CalledPositionMaps* called = nullptr;
  SvOutput* out = nullptr;
  FAHandle* reference = nullptr;  // may be absent
  const SvContigList* contigs = nullptr;
  std::vector<PMUGroup>* groups = nullptr;
  int32_t* breakendCounter = nullptr;
  int32_t* insertionCounter = nullptr;
};

// Strict breakends and insertions on the core's maps, breakend pairs near
// those calls, insertion rescue, then the stage's own breakend and insertion
// pairs, not strict. The breakend maps' pairs are deleted after their last
// pass; without breakendCalling passes 1, 3 and 5 are skipped.
void runClosingPasses(const ClosingPassArgs& a, BndPairMap& corePairs, InsertionPairMap& coreInsertions,
                      BndPairMap& fusionPairMap, InsertionPairMap& ownInsertionPairMap);

}  // namespace sv
