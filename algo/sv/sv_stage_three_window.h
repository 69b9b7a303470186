// One window of the third stage, past the reading of its reads and evidence
// records: which read-pair ranges and clip clusters it can reach, and what
// one accepted read pair adds to the candidates' counters and to the chunk's
// k-mer cache, failed and found pairs and insertion clip evidence.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "algo/sv/read_pair_evidence.h"
#include "algo/sv/sv_clip_seed_index.h"
#include "algo/sv/sv_stage_three_worker.h"

namespace sv {

// The K-mer codes (masked) of the reverse complement of record, written to
// entry.rc after its padding bases; returns anchorLen + clipLen.
uint32_t collectKmerSet(const PointMtStruct& record, int32_t k, KmerCacheEntry& entry, uint64_t mask);

// What the windows of one chunk share.
struct StageThreeWindowContext {
  const ClipSeedIndex* index = nullptr;
  const std::vector<PointMtStruct*>* seedOrder = nullptr;
  const std::vector<PMUGroup>* groups = nullptr;
  std::array<uint32_t, 2> reach = {520, 620};
  int32_t contig = 0;
  uint32_t chunkStart = 0;
  uint32_t limit = 0;
  uint32_t tail = 490;
  uint32_t minSvSize = 0;
  uint32_t maxSvSize = 0;
  int32_t minMatchLen = 0;
  int32_t minFlank = 10;
  int32_t maxShift = 60;
  int32_t k = 20;
  bool breakendCalling = true;
  bool insertionCalling = true;
};

inline uint64_t kmerMask(int32_t k) { return k >= 32 ? ~uint64_t{0} : (uint64_t{1} << (2 * k)) - 1; }

// The entries of ranges[kind][side][contig] whose own lower bound lies in
// [max(chunkStart, U - maxRangeWidth), min(limit, V)).
RangeWindow buildRangeWindow(const ReadPairRanges& ranges, int32_t contig, uint32_t u, uint32_t v, uint32_t chunkStart,
                             uint32_t limit, uint32_t maxRangeWidth);

// [kind][side]: whether the index holds a cluster the window's reads can reach.
using ClusterPresence = std::array<std::array<bool, 2>, 3>;
ClusterPresence buildClusterPresence(const StageThreeWindowContext& ctx, uint32_t u, uint32_t v);

// The window's evidence records at or after u by their ID.
EvidenceByName evidenceByName(const std::vector<const VCFCacheEvent*>& events, uint32_t u);

// Steps after counting for one accepted read pair: insertion clip evidence
// near the read (kind 2), or the pair test between the records near the read
// and those near its mate, each couple at most once per chunk.
void handleStageThreeRead(const StageThreeWindowContext& ctx, const ClusterPresence& presence, const PairRead& read,
                          int32_t mateContig, StageThreeState& state);

}  // namespace sv
