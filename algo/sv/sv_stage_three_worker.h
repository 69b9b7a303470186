// State and bookkeeping of one third-stage chunk task: the per-chunk caches
// its windows share and trim, the windows it walks, the insertion pairs made
// from insertion clip evidence, and the stage's progress line.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "algo/sv/bnd_index.h"
#include "algo/sv/sv_cluster_pairs.h"

namespace sv {

// By a record's position in seedOrder.
struct KmerCacheEntry {
  std::vector<uint64_t> rc;  // reverse complement of the packed sequence, padded
  KmerSet kmers;
};
using KmerCache = std::unordered_map<uint32_t, KmerCacheEntry>;
// Partners for which the pair test found no pair.
using TestedPairs = std::unordered_map<uint32_t, std::unordered_set<uint32_t>>;
using FoundPairs = std::map<uint32_t, std::map<uint32_t, std::unique_ptr<BNDIndex>>>;
// Index 0 side 'L', 1 side 'R'; only first, extentA (tumor reads) and countA
// (normal reads) are used.
using InsertionClipEvidence = std::array<std::map<uint32_t, BNDIndex>, 2>;

struct StageThreeState {
  KmerCache kmerCache;
  TestedPairs tested;
  FoundPairs found;
  InsertionClipEvidence clips;
};

// After the window ending at windowEnd: drops the cached k-mers and failures
// of records whose upper bound lies below it, as they cannot be met again.
void trimStageThreeState(StageThreeState& state, const std::vector<PointMtStruct*>& seedOrder, uint32_t windowEnd);

// min(contigEnd + 621, chunkEnd): how far a chunk's windows file clusters.
uint32_t stageThreeLimit(uint32_t contigEnd, uint32_t chunkEnd);

struct StageThreeWindow {
  uint32_t start = 0;
  uint32_t end = 0;
};
// The windows of a chunk: from the chunk start less margin (floored at 0),
// width apart, up to the first whose end reaches chunkEnd + tail or contigEnd.
std::vector<StageThreeWindow> stageThreeWindows(uint32_t chunkStart, uint32_t chunkEnd, uint32_t contigEnd,
                                                uint32_t margin, uint32_t tail, uint32_t width);

// Pairs a's record with b's when they lie within maxDistance, b not before a
// (not at a's position either with bEarlier), both clips are at least
// minClipLen, at most one normal read between them and at least
// minTumorReads tumor reads on each. True when the scan for a should stop.
bool pairInsertionClips(const BNDIndex& a, const BNDIndex& b, int32_t contig, uint32_t maxDistance,
                        int32_t minTumorReads, uint32_t minClipLen, std::map<uint32_t, std::vector<BNDIndex>>& pairs,
                        bool bEarlier);

// The insertion pairs of a chunk's clip evidence: each 'R' entry scans the
// 'L' entries, then each 'L' entry the 'R' ones.
std::map<uint32_t, std::vector<BNDIndex>> pairChunkInsertionClips(const InsertionClipEvidence& clips, int32_t contig,
                                                                  int32_t minReadPairSupport);

// Moves the chunk's found pairs into finds under the first record's pos.
void fileFoundPairs(FoundPairs& found, const std::string& contigName, StageThreeFinds& finds);

// The percentage to report after the counter moved from before to after of
// total, or -1 when no new 5% step was reached.
int32_t stageThreeProgressStep(uint64_t before, uint64_t after, uint64_t total);

}  // namespace sv
