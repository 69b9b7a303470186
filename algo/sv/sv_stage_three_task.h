// One third-stage chunk task: its windows read the mate evidence records and
// the aligned reads again and feed the window steps; the reference copies
// and read-cache clones the tasks read through, one pair per pool thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "algo/sv/read_pair_evidence.h"
#include "algo/sv/sv_stage_three_window.h"
#include "algo/sv/tnsv_param.h"

class FAHandle;
class ReadCache;
class VCFCache;

namespace sv {

// A reference copy and a read-cache clone per thread, made on the thread's
// first task and released, clone first, by releaseStageThreeHandles before
// the reference and cache they copy go away.
class StageThreeHandles {
 public:
  StageThreeHandles(FAHandle* reference, ReadCache* reads) : reference_(reference), reads_(reads) {}
  StageThreeHandles(const StageThreeHandles&) = delete;
  StageThreeHandles& operator=(const StageThreeHandles&) = delete;
  ~StageThreeHandles() { releaseStageThreeHandles(); }

  // The calling thread's clone (null without a read cache).
  ReadCache* forThisThread();
  void releaseStageThreeHandles();

 private:
  struct Pair {
    FAHandle* reference = nullptr;
    ReadCache* reads = nullptr;
  };
  FAHandle* reference_;
  ReadCache* reads_;
  std::mutex mutex_;
  std::map<std::thread::id, Pair> pairs_;
};

struct StageThreeTaskArgs {
  StageThreeWindowContext window;  // contig, chunk start and limit set per chunk
  const VCFCache* evidence = nullptr;
  StageThreeHandles* handles = nullptr;
  const SvContigList* contigs = nullptr;
  const std::map<std::string, int32_t, std::less<>>* numbers = nullptr;
  const ReadFlagMap* readFlags = nullptr;
  const ReadPairRanges* ranges = nullptr;
  uint32_t maxRangeWidth = 0;
  uint32_t width = 1000;
  uint32_t margin = 620;
  int32_t tumorSample = 0;
  int32_t minReadPairSupport = 0;
  uint32_t readFlagMask = 0;
  uint8_t minMapq = 0;
  // Progress, shared by the tasks.
  std::mutex* progressMutex = nullptr;
  uint64_t* progress = nullptr;
  uint64_t total = 0;
  double startTime = 0;
};

// One window [u, v) of the chunk whose context is ctx.
void analyzeStageThreeWindow(const StageThreeTaskArgs& args, const StageThreeWindowContext& ctx, VCFCache& evidence,
                             ReadCache* reads, uint32_t u, uint32_t v, StageThreeState& state);

// Walks the chunk's windows and returns its breakend and insertion pairs.
StageThreeFinds SvStageThreeWorker(const StageThreeTaskArgs& args, const StageThreeChunk& chunk);

}  // namespace sv
