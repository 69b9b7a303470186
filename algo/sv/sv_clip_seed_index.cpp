/*
 * Seeds the breakpoint records that qualify, appends pointers to them to seedOrder, and files each
 * run of equal upper bounds as a cluster by side and contig. Clusters hold positions in seedOrder,
 * which points into the caller's lists, so neither may be rearranged while the index is in use.
 * Helpers cut contigs into chunks and free breakend pairs.
 */
#include "algo/sv/sv_clip_seed_index.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "algo/sv/sv_base_code.h"
#include "readdata/contig.h"

namespace sv {

int32_t seedLength(uint32_t minMatchLen) {
  // 18 gives 16, 25 gives 20, and a value below 4 gives 0.
  const uint32_t k = std::min<uint32_t>(2 * 10, minMatchLen);
  return static_cast<int32_t>(std::min<uint32_t>(k / 4 * 4, 32));
}

void setSeedKmers(PointMtStruct& record, int32_t k) {
  const uint32_t n = static_cast<uint32_t>(k);
  // Signed, so that a short clip can go below zero: clipLen 6 with k 20 gives -4, and junctionSeed
  // then repeats firstSeed.
  record.seedOffset = static_cast<int16_t>(static_cast<int32_t>(record.clipLen) - k / 2);
  record.firstSeed = packedKmer(record.packed, 0, n);
  record.junctionSeed =
      record.seedOffset > 0 ? packedKmer(record.packed, static_cast<size_t>(record.seedOffset), n) : record.firstSeed;
  // Needs at least k bases, or the subtraction wraps; buildClipSeedIndex tests the length first.
  record.lastSeed = packedKmer(record.packed, totalLength(record) - n, n);
}

ClipSeedIndex buildClipSeedIndex(SvRecordLists& lists, const std::map<std::string, int32_t, std::less<>>& numbers,
                                 int32_t k, uint32_t minSeedSupport, std::vector<PointMtStruct*>& seedOrder) {
  ClipSeedIndex index;
  for (auto& side : index.sides) side.resize(numbers.size());
  for (auto& [name, records] : lists) {
    const auto numbered = numbers.find(name);
    if (numbered == numbers.end()) continue;
    uint32_t lastUp[2] = {0, 0};
    for (PointMtStruct& r : records) {
      if (r.support < minSeedSupport || totalLength(r) < static_cast<uint32_t>(k)) continue;
      setSeedKmers(r, k);
      const int d = r.side == 'L' ? 0 : 1;
      const uint32_t u = seedUpBound(r);
      if (u < lastUp[d]) {
        std::fprintf(stderr, "algo/TNsv/TNsv: ClusterPairs: Assertion `Upbound>=LastUp[Dir]' failed.\n");
        std::abort();
      }
      auto& map = index.sides[d][static_cast<size_t>(numbered->second)];
      // A cluster is one run of seedOrder, so a side's records with equal bounds must be
      // neighbours in the list.
      if (u > lastUp[d]) {
        map[u] = {static_cast<uint32_t>(seedOrder.size()), 1};
        lastUp[d] = u;
      } else {
        ++map[u].count;
      }
      seedOrder.push_back(&r);
    }
  }
  return index;
}

std::vector<StageThreeChunk> stageThreeChunks(const SvContigList& contigs, uint32_t chunkLength) {
  std::vector<StageThreeChunk> chunks;
  for (size_t j = 0; j < contigs.size(); ++j) {
    const Contig& c = *contigs[j];
    // A 64-bit start cannot wrap near the 32-bit limit. A contig from 0 to 2500000 cut by 1000000
    // gives three chunks, the last ending at 3000000; chunkLength must not be 0.
    for (uint64_t start = c.start; start < c.end; start += chunkLength)
      chunks.push_back({static_cast<int32_t>(j), static_cast<uint32_t>(start),
                        static_cast<uint32_t>(std::min<uint64_t>(start + chunkLength, UINT32_MAX))});
  }
  return chunks;
}

void deleteBndIndexes(BndPairMap& pairMap) {
  for (auto& [name, byKey] : pairMap)
    for (auto& [key, list] : byKey)
      for (auto& pair : list) pair.reset();
}

}  // namespace sv
