/*
 * Keeps the books of a chunk task around its windows: it lays the windows out, drops cache entries
 * that later windows no longer need, and turns the collected evidence into results. Trimming
 * follows each window, while insertion pairing and filing come after the last one, when the counts
 * are complete. The progress step is plain arithmetic on values its caller must read consistently.
 */
#include "algo/sv/sv_stage_three_worker.h"

#include <algorithm>

#include "algo/sv/sv_clip_seed_index.h"

namespace sv {

// Survivors are moved into new maps that replace the old ones. Found pairs and clip evidence are
// left alone, since they are the chunk's output.
void trimStageThreeState(StageThreeState& state, const std::vector<PointMtStruct*>& seedOrder, uint32_t windowEnd) {
  KmerCache kmers;
  TestedPairs tested;
  for (auto& [k, partners] : state.tested) {
    if (seedUpBound(*seedOrder[k]) < windowEnd) continue;
    tested.emplace(k, std::move(partners));
    const auto cached = state.kmerCache.find(k);
    if (cached != state.kmerCache.end()) kmers.emplace(k, std::move(cached->second));
  }
  kmers.max_load_factor(1.0f);
  tested.max_load_factor(1.0f);
  state.kmerCache = std::move(kmers);
  state.tested = std::move(tested);
}

uint32_t stageThreeLimit(uint32_t contigEnd, uint32_t chunkEnd) {
  // Added in 64 bits so that a large contig end cannot wrap.
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{contigEnd} + 621, chunkEnd));
}

std::vector<StageThreeWindow> stageThreeWindows(uint32_t chunkStart, uint32_t chunkEnd, uint32_t contigEnd,
                                                uint32_t margin, uint32_t tail, uint32_t width) {
  std::vector<StageThreeWindow> windows;
  const uint64_t stop = uint64_t{chunkEnd} + tail;
  // With chunk 5000 to 7000, margin 620, tail 490, width 1000 and a long contig, windows start at
  // 4380, 5380, 6380 and 7380; the last ends at 8380, past the stop at 7490. Width must be above 0
  // for the loop to advance.
  uint64_t u = chunkStart < margin ? 0 : chunkStart - margin;
  if (u >= stop || u >= contigEnd) return windows;
  for (;;) {
    const uint64_t v = u + width;
    windows.push_back({static_cast<uint32_t>(u), static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX))});
    if (v >= stop || v >= contigEnd) break;
    u = v;
  }
  return windows;
}

bool pairInsertionClips(const BNDIndex& a, const BNDIndex& b, int32_t contig, uint32_t maxDistance,
                        int32_t minTumorReads, uint32_t minClipLen, std::map<uint32_t, std::vector<BNDIndex>>& pairs,
                        bool bEarlier) {
  const PointMtStruct& ra = *a.first;
  const PointMtStruct& rb = *b.first;
  // Equal positions are left to the pass with bEarlier false, so a couple is not made twice. This
  // test also keeps the subtraction below from wrapping.
  if (rb.pos < ra.pos || (bEarlier && rb.pos == ra.pos)) return false;
  if (rb.pos - ra.pos > maxDistance) return true;
  if (ra.clipLen < minClipLen || rb.clipLen < minClipLen || a.countA + b.countA > 1 || a.extentA < minTumorReads ||
      b.extentA < minTumorReads)
    return false;
  const BNDIndex& r = bEarlier ? b : a;  // the side 'R' entry
  const BNDIndex& l = bEarlier ? a : b;
  BNDIndex p;
  p.first = r.first;
  p.second = l.first;
  p.contigFirst = contig;
  // L at 100 and R at 105 give min(100, 104) = 100; R at 100 and L at 103 give min(103, 99) = 99.
  p.posFirst = std::min(static_cast<int32_t>(l.first->pos), static_cast<int32_t>(r.first->pos) - 1);
  p.extentA = r.extentA;
  p.extentB = l.extentA;
  p.countA = r.countA;
  p.countB = l.countA;
  pairs[static_cast<uint32_t>(p.posFirst)].push_back(p);
  return true;
}

std::map<uint32_t, std::vector<BNDIndex>> pairChunkInsertionClips(const InsertionClipEvidence& clips, int32_t contig,
                                                                  int32_t minReadPairSupport) {
  std::map<uint32_t, std::vector<BNDIndex>> pairs;
  if (clips[0].empty() || clips[1].empty()) return pairs;
  for (int from = 1; from >= 0; --from) {
    const bool bEarlier = from == 0;
    // The break ends the scan at the first partner accepted or too far away, so an entry starts at
    // most one pair per pass. Stopping on distance relies on positions rising with the map keys.
    for (const auto& [ka, a] : clips[from])
      for (const auto& [kb, b] : clips[1 - from])
        if (pairInsertionClips(a, b, contig, 10, minReadPairSupport, 20, pairs, bEarlier)) break;
  }
  return pairs;
}

void fileFoundPairs(FoundPairs& found, const std::string& contigName, StageThreeFinds& finds) {
  for (auto& [k, partners] : found)
    for (auto& [partner, pair] : partners) {
      const uint32_t pos = pair->first->pos;
      finds.fusionPairs[contigName][pos].push_back(std::move(pair));
    }
  found.clear();
}

int32_t stageThreeProgressStep(uint64_t before, uint64_t after, uint64_t total) {
  // For 40 to 60 of 1000, a is 6 and b is 0, so 6 is reported. A jump over several steps gives one
  // report, and a zero total gives 20 against 20, hence -1.
  const int32_t a = total == 0 ? 100 : static_cast<int32_t>(100 * after / total);
  const int32_t b = total == 0 ? 20 : static_cast<int32_t>(100 * before / total / 5);
  return a / 5 > b ? a : -1;
}

}  // namespace sv
