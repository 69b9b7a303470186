// The third stage's index of breakpoint records: per side and contig, records
// sorted by the end of the stretch where their clusters are looked up, so a
// window finds the clusters near it with two lower-bound searches; and the
// chunks the stage cuts the contigs into.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/sv/bnd_index.h"
#include "algo/sv/sv_point_record.h"
#include "algo/sv/sv_record_lines.h"

namespace sv {

// min(20, minMatchLen) rounded down to a multiple of 4.
int32_t seedLength(uint32_t minMatchLen);

// seedOffset = clipLen - k / 2; the first k bases, the k bases from
// seedOffset (the first k when seedOffset <= 0) and the last k bases as codes.
void setSeedKmers(PointMtStruct& record, int32_t k);

// pos + 499 for side 'L', pos + 19 otherwise.
inline uint32_t seedUpBound(const PointMtStruct& r) { return r.pos + (r.side == 'L' ? 499u : 19u); }

// The records of one upper bound: count records of that side from position
// first of seedOrder on.
struct SeedCluster {
  uint32_t first = 0;
  uint16_t count = 0;
};

// Side index 0 for 'L', 1 otherwise; one map per contig number.
struct ClipSeedIndex {
  std::array<std::vector<std::map<uint32_t, SeedCluster>>, 2> sides;
};

// Indexes, in key order, the records of the numbered contigs whose support is
// at least minSeedSupport and which hold at least k bases, seeding each
// (setSeedKmers) and appending it to seedOrder. Records of a contig must come
// in ascending position order.
ClipSeedIndex buildClipSeedIndex(SvRecordLists& lists, const std::map<std::string, int32_t, std::less<>>& numbers,
                                 int32_t k, uint32_t minSeedSupport, std::vector<PointMtStruct*>& seedOrder);

// One task's stretch; end may lie past the contig's end.
struct StageThreeChunk {
  int32_t contig = 0;
  uint32_t start = 0;
  uint32_t end = 0;
};
// Chunks of chunkLength from each listed contig's start, in list order.
std::vector<StageThreeChunk> stageThreeChunks(const SvContigList& contigs, uint32_t chunkLength);

// Frees every pair the map holds; the map's nodes stay.
void deleteBndIndexes(BndPairMap& pairMap);

}  // namespace sv
