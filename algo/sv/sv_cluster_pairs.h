// The third stage's frame: its chunk tasks, whose pairs are merged in chunk
// order whatever the thread timing, and the six closing call passes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "algo/sv/bnd_index.h"
#include "algo/sv/called_position_maps.h"
#include "algo/sv/read_pair_ranges.h"
#include "algo/sv/sv_clip_seed_index.h"
#include "algo/sv/sv_record_lines.h"
#include "algo/sv/sv_score_table.h"
#include "algo/sv/tnsv_param.h"

class FAHandle;
class ReadCache;
class VCFCache;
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

// What the third stage reads and writes; the core run hands its own state.
struct ClusterPairsArgs {
  thread_coop* pool = nullptr;          // may be absent
  const VCFCache* mates = nullptr;      // the mate evidence
  ReadCache* reads = nullptr;           // may be absent: no read is counted
  FAHandle* reference = nullptr;        // may be absent
  const SvContigList* contigs = nullptr;
  const std::map<std::string, int32_t, std::less<>>* contigNumbers = nullptr;
  SvRecordLists* lists = nullptr;
  const TNsvParamBlock* block = nullptr;  // the core's working values
  int32_t maxSvSize = 0;
  bool breakendCalling = true;
  int32_t minSeedSupport = 2;
  const ReadPairRanges* ranges = nullptr;
  uint32_t maxRangeWidth = 0;
  int32_t tumorSample = 0;
  uint32_t readFlagMask = 0;  // of the read pass's settings
  int32_t minMapq = 0;        // of the read pass's settings; its low byte is used
  ClosingPassArgs closing;    // the switches, gaps and support are set from block
  BndPairMap* bndPairs = nullptr;
  InsertionPairMap* insertionPairs = nullptr;
  bool verbose = false;
};

// Seed index, one worker per 1,000,000-base chunk (per-thread read-cache
// clones released before it returns), the finds merged in chunk order, then
// the closing passes.
void ClusterPairs(ClusterPairsArgs& a);

}  // namespace sv
