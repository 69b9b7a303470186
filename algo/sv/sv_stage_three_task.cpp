/*
 * Runs one chunk of the stage from its reads to its results. SvStageThreeWorker sets up its own
 * evidence cache and the thread's read clone, then takes the windows in ascending order; each
 * window's reads are classified, counted against the ranges and handed to handleStageThreeRead.
 * One StageThreeState carries the candidates from window to window and is trimmed after each, and
 * its found pairs and clip evidence become the returned finds. Tasks share the handles and the
 * progress counter, each behind a mutex.
 */
#include "algo/sv/sv_stage_three_task.h"

#include <algorithm>
#include <cstdio>

#include "base/system_info.h"
#include "readdata/bam_handle/bam_handle.h"
#include "readdata/fa_handle.h"
#include "readdata/read/read.h"
#include "readdata/read_cache.h"
#include "readdata/vcf_cache.h"

namespace sv {

ReadCache* StageThreeHandles::forThisThread() {
  if (reads_ == nullptr) return nullptr;
  // Held through the cloning too, so threads copy the shared reference and cache one at a time.
  // The returned pointer outlives the lock because each thread looks up only its own entry.
  std::lock_guard<std::mutex> lock(mutex_);
  Pair& p = pairs_[std::this_thread::get_id()];
  if (p.reads == nullptr) {
    if (reference_ != nullptr) p.reference = new FAHandle(*reference_);
    p.reads = reads_->clone(p.reference);
  }
  return p.reads;
}

// No thread may still be using its clone when this runs. Clearing the map lets the destructor run
// this again after an explicit call without deleting twice.
void StageThreeHandles::releaseStageThreeHandles() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [id, p] : pairs_) {
    delete p.reads;
    if (p.reference != nullptr) {
      releaseCramRef(p.reference);
      delete p.reference;
    }
  }
  pairs_.clear();
}

void analyzeStageThreeWindow(const StageThreeTaskArgs& args, const StageThreeWindowContext& ctx, VCFCache& evidence,
                             ReadCache* reads, uint32_t u, uint32_t v, StageThreeState& state) {
  std::vector<Read*> windowReads;
  if (reads != nullptr) {
    reads->moveWindow(u, v);
    reads->getReads(u, v, args.readFlagMask, windowReads);
  }
  evidence.load(static_cast<int32_t>(u), static_cast<int32_t>(v));
  std::vector<VCFCacheEvent*> events;
  evidence.query(static_cast<int32_t>(u), static_cast<int32_t>(v), events);
  if (events.empty()) return;
  const EvidenceByName byName = evidenceByName({events.begin(), events.end()}, u);
  const RangeWindow ranges =
      buildRangeWindow(*args.ranges, ctx.contig, u, v, ctx.chunkStart, ctx.limit, args.maxRangeWidth);
  const ClusterPresence presence = buildClusterPresence(ctx, u, v);
  // Reads are classified only if some range or cluster could take one of them.
  bool any = false;
  for (int kind = 0; kind < 3; ++kind)
    for (int side = 0; side < 2; ++side) any = any || ranges[kind][side].set || presence[kind][side];
  if (!any) return;
  const std::string contigName = (*args.contigs)[static_cast<size_t>(ctx.contig)]->name;
  for (const Read* read : windowReads) {
    PairRead p;
    if (!classifyPairRead(*read, u, v, contigName, *args.readFlags, byName, args.tumorSample, args.minMapq, &p))
      continue;
    int32_t mateContig = 0;
    // Insertion reads keep mateContig 0, as handleStageThreeRead returns from its insertion branch
    // before looking at it. For the other kinds, a mate contig without a number drops the read
    // before it is counted.
    if (p.kind != ReadPairRanges::kInsertion) {
      const auto numbered = args.numbers->find(p.mateContig);
      if (numbered == args.numbers->end()) continue;
      mateContig = numbered->second;
    }
    countPairRead(ranges, mateContig, p.j, p.kind, p.tumor, p.side, p.i);
    handleStageThreeRead(ctx, presence, p, mateContig, state);
  }
}

namespace {

void addProgress(const StageThreeTaskArgs& args, uint64_t amount) {
  // Covers the update, the step test and the print, so two tasks cannot both report the same 5%
  // step.
  std::lock_guard<std::mutex> lock(*args.progressMutex);
  const uint64_t before = *args.progress;
  *args.progress += amount;
  const int32_t a = stageThreeProgressStep(before, *args.progress, args.total);
  if (a < 0) return;
  const double elapsed = wallClockSeconds() - args.startTime;
  std::fprintf(stderr,
               "TNsv 3rd stage: progress %d%%, elapsed %.1fs, est remaining %.1fs, cur mem %dMB, peak mem %dMB\n", a,
               elapsed, a > 0 ? (100 - a) * elapsed / a : 0.0, static_cast<int>(residentMemory() >> 20),
               static_cast<int>(peakMemory() >> 20));
}

}  // namespace

StageThreeFinds SvStageThreeWorker(const StageThreeTaskArgs& args, const StageThreeChunk& chunk) {
  const Contig& contig = *(*args.contigs)[static_cast<size_t>(chunk.contig)];
  VCFCache evidence(*args.evidence);
  evidence.setContig(contig.name);
  ReadCache* reads = args.handles != nullptr ? args.handles->forThisThread() : nullptr;
  if (reads != nullptr) reads->setContig(contig.name);
  // A copy, because args is const here and the contig, start and limit differ per chunk.
  StageThreeWindowContext ctx = args.window;
  ctx.contig = chunk.contig;
  ctx.chunkStart = chunk.start;
  ctx.limit = stageThreeLimit(contig.end, chunk.end);
  StageThreeState state;
  state.kmerCache.max_load_factor(1.0f);
  state.tested.max_load_factor(1.0f);
  for (const StageThreeWindow& w :
       stageThreeWindows(chunk.start, chunk.end, contig.end, args.margin, ctx.tail, args.width)) {
    analyzeStageThreeWindow(args, ctx, evidence, reads, w.start, w.end, state);
    trimStageThreeState(state, *ctx.seedOrder, w.end);
  }
  StageThreeFinds finds;
  if (ctx.breakendCalling) fileFoundPairs(state.found, contig.name, finds);
  if (ctx.insertionCalling) {
    // Runs after the last window, since reads of several windows may add to the same clip's
    // counts.
    auto pairs = pairChunkInsertionClips(state.clips, chunk.contig, args.minReadPairSupport);
    if (!pairs.empty()) finds.insertionPairs[contig.name] = std::move(pairs);
  }
  // Counts only the chunk's own span up to the contig end, not the margin and tail its windows
  // also cover.
  addProgress(args, std::min(chunk.end, contig.end) - chunk.start);
  return finds;
}

}  // namespace sv
