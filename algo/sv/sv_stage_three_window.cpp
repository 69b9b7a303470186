/*
 * Works out which clip clusters a window or a read pair can reach and updates the chunk's
 * candidates accordingly. The range, presence and evidence tables are built once per window, and
 * handleStageThreeRead then uses the presence table to turn away reads early. For the rest it
 * converts the read's and mate's positions into spans of cluster keys, walks the records in them
 * through seedOrder, and either bumps insertion clip counters or tests couples of records. Records
 * are identified by their position in seedOrder, which also keys the caches in StageThreeState.
 */
#include "algo/sv/sv_stage_three_window.h"

#include <algorithm>

#include "algo/sv/sv_base_code.h"
#include "algo/sv/sv_junction_match.h"
#include "algo/sv/sv_stage_two.h"
#include "readdata/vcf_field_iterator.h"

namespace sv {

namespace {

using ClusterMap = std::map<uint32_t, SeedCluster>;

// The clusters with keys in [lo, hi).
std::pair<ClusterMap::const_iterator, ClusterMap::const_iterator> clustersIn(const ClusterMap& map, uint64_t lo,
                                                                             uint64_t hi) {
  // Bounds are 64-bit so that callers can add reaches without wrapping; a start past the 32-bit
  // keys gives an empty span, and an end past them means the end of the map.
  if (lo >= hi || lo > UINT32_MAX) return {map.end(), map.end()};
  const auto first = map.lower_bound(static_cast<uint32_t>(lo));
  const auto last = hi > UINT32_MAX ? map.end() : map.lower_bound(static_cast<uint32_t>(hi));
  return {first, last};
}

// Calls f(position in seedOrder) for every record of side's clusters in range.
template <class F>
void forClusterRecords(const StageThreeWindowContext& ctx, int side,
                       std::pair<ClusterMap::const_iterator, ClusterMap::const_iterator> range, F&& f) {
  const char letter = side == 0 ? 'L' : 'R';
  const std::vector<PointMtStruct*>& order = *ctx.seedOrder;
  for (auto it = range.first; it != range.second; ++it) {
    // The count covers this side's records only, while seedOrder may mix both sides. With first 5,
    // count 2 and sides L, R, L at 5 to 7, side 0 visits 5 and 7.
    uint32_t left = it->second.count;
    for (uint32_t p = it->second.first; left > 0 && p < order.size(); ++p) {
      if ((order[p]->side == 'L') != (letter == 'L')) continue;
      --left;
      f(p);
    }
  }
}

}  // namespace

// Fills entry.rc even when the record is too short for a k-mer, because handleStageThreeRead takes
// a non-empty rc as the sign that the entry has been computed.
uint32_t collectKmerSet(const PointMtStruct& record, int32_t k, KmerCacheEntry& entry, uint64_t mask) {
  const uint32_t len = totalLength(record);
  entry.rc.assign(packedWordCount(len), 0);
  writeReverseComplement(record, entry.rc.data());
  entry.kmers.max_load_factor(1.0f);
  if (k <= 0 || len < static_cast<uint32_t>(k)) return len;
  const uint32_t uk = static_cast<uint32_t>(k);
  const size_t pad = reversePad(len);
  entry.kmers.reserve(len - uk + 1);
  // Starts are shifted by pad to skip the padding bases. A length of 50 with k = 20 gives n from 0
  // to 30, so at most 31 distinct codes.
  for (uint32_t n = 0; n + uk <= len; ++n) entry.kmers.insert(packedKmer(entry.rc.data(), pad + n, uk) & mask);
  return len;
}

RangeWindow buildRangeWindow(const ReadPairRanges& ranges, int32_t contig, uint32_t u, uint32_t v, uint32_t chunkStart,
                             uint32_t limit, uint32_t maxRangeWidth) {
  RangeWindow window;
  // Looks back by maxRangeWidth to catch ranges that begin before u but extend into the window,
  // with a floor of 0 against unsigned wrap. For u = 5000, maxRangeWidth 800 and chunkStart 4500,
  // m is 4500.
  const uint32_t m = std::max(chunkStart, u <= maxRangeWidth ? 0 : u - maxRangeWidth);
  const uint32_t n = std::min(limit, v);
  for (int kind = 0; kind < 3; ++kind)
    for (int side = 0; side < 2; ++side) {
      const auto& byContig = ranges.kinds[static_cast<size_t>(kind)][static_cast<size_t>(side)];
      const auto entries = byContig.find(static_cast<uint32_t>(contig));
      // With m >= n the two lower bounds could come out in reverse order, so the slice is left
      // unset.
      if (entries == byContig.end() || m >= n) continue;
      RangeSlice& slice = window[static_cast<size_t>(kind)][static_cast<size_t>(side)];
      slice.first = entries->second.lower_bound(m);
      slice.last = entries->second.lower_bound(n);
      slice.set = slice.first != slice.last;
    }
  return window;
}

ClusterPresence buildClusterPresence(const StageThreeWindowContext& ctx, uint32_t u, uint32_t v) {
  ClusterPresence presence{};
  // A read at j reaches keys from j + 1 up to, not including, j + 1 + reach. Over j from u to v -
  // 1 that joins to [u + 1, v + reach): for the window 1000 to 2000 and reach 520, keys 1001 to
  // 2519.
  const uint64_t lo = std::max<uint64_t>(uint64_t{u} + 1, ctx.chunkStart);
  for (int kind = 0; kind < 3; ++kind)
    for (int side = 0; side < 2; ++side) {
      const uint64_t reachEnd = uint64_t{v} + ctx.reach[static_cast<size_t>(side)];
      const uint64_t hi = std::min<uint64_t>(uint64_t{ctx.limit} + (kind == 2 ? ctx.tail : 0), reachEnd);
      const auto range =
          clustersIn(ctx.index->sides[static_cast<size_t>(side)][static_cast<size_t>(ctx.contig)], lo, hi);
      presence[static_cast<size_t>(kind)][static_cast<size_t>(side)] = range.first != range.second;
    }
  return presence;
}

// The negative test must precede the cast, or such a position would turn into a huge one and pass.
// The map holds pointers, so the events must outlive it.
EvidenceByName evidenceByName(const std::vector<const VCFCacheEvent*>& events, uint32_t u) {
  EvidenceByName byName;
  for (const VCFCacheEvent* e : events)
    if (e->pos >= 0 && static_cast<uint32_t>(e->pos) >= u) byName[e->column(VCFCacheEvent::kId)].push_back(e);
  return byName;
}

void handleStageThreeRead(const StageThreeWindowContext& ctx, const ClusterPresence& presence, const PairRead& read,
                          int32_t mateContig, StageThreeState& state) {
  const size_t side = static_cast<size_t>(read.side);
  if (!presence[static_cast<size_t>(read.kind)][side]) return;
  const uint64_t j1 = uint64_t{read.j} + 1;
  const ClusterMap& nearMap = ctx.index->sides[side][static_cast<size_t>(ctx.contig)];
  const uint64_t nearLo = std::max<uint64_t>(j1, ctx.chunkStart);
  if (read.kind == ReadPairRanges::kInsertion) {
    if (!ctx.insertionCalling) return;
    // Insertion clips are gathered up to tail past the limit, while the breakend search below
    // stops at the limit itself.
    const auto near =
        clustersIn(nearMap, nearLo, std::min<uint64_t>(uint64_t{ctx.limit} + ctx.tail, j1 + ctx.reach[side]));
    forClusterRecords(ctx, read.side, near, [&](uint32_t p) {
      BNDIndex& e = state.clips[side][p];
      e.first = (*ctx.seedOrder)[p];
      // Here extentA counts tumor reads and countA normal ones; breakend pairs below use countA
      // and countB instead.
      ++(read.tumor ? e.extentA : e.countA);
    });
    return;
  }
  if (!ctx.breakendCalling) return;
  const auto near = clustersIn(nearMap, nearLo, std::min<uint64_t>(ctx.limit, j1 + ctx.reach[side]));
  if (near.first == near.second) return;
  // Same-side pairs look for the mate's clusters on the read's own side, other kinds on the
  // opposite one.
  const size_t s2 = read.kind == ReadPairRanges::kSameSide ? side : 1 - side;
  if (mateContig < 0 || static_cast<size_t>(mateContig) >= ctx.index->sides[s2].size()) return;
  const uint64_t i1 = uint64_t{read.i} + 1;
  const auto far = clustersIn(ctx.index->sides[s2][static_cast<size_t>(mateContig)], i1,
                              std::min<uint64_t>(i1 + ctx.reach[s2], 2147483647));
  if (far.first == far.second) return;
  const uint64_t mask = kmerMask(ctx.k);
  const std::vector<PointMtStruct*>& order = *ctx.seedOrder;
  forClusterRecords(ctx, read.side, near, [&](uint32_t a) {
    // Creating this entry matters even if no test fails: trimStageThreeState walks the tested map
    // and keeps cached k-mers only for records that have a key in it.
    std::unordered_set<uint32_t>& tested = state.tested[a];
    std::map<uint32_t, std::unique_ptr<BNDIndex>>& found = state.found[a];
    KmerCacheEntry& cached = state.kmerCache[a];
    const PointMtStruct& ra = *order[a];
    const uint32_t length = cached.rc.empty() ? collectKmerSet(ra, ctx.k, cached, mask) : totalLength(ra);
    if (length < static_cast<uint32_t>(ctx.minMatchLen)) return;
    forClusterRecords(ctx, static_cast<int>(s2), far, [&](uint32_t b) {
      // Couples are taken only from their lower seedOrder position, so 3 with 7 is tested with a =
      // 3 and skipped with a = 7. Known failures are skipped as well.
      if (b <= a || tested.count(b) != 0) return;
      const auto known = found.find(b);
      if (known != found.end()) {
        // An already found pair only gains this read's count; the costly test is not repeated.
        ++(read.tumor ? known->second->countA : known->second->countB);
        return;
      }
      std::unique_ptr<BNDIndex> pair =
          testShiftPair(order[a], order[b], cached.kmers, cached.rc.data(), static_cast<int32_t>(length),
                        reversePad(length), ctx.contig, mateContig, *ctx.groups, ctx.minSvSize, ctx.maxSvSize,
                        ctx.minMatchLen, ctx.minFlank, ctx.maxShift, ctx.k, mask);
      if (pair == nullptr) {
        tested.insert(b);
        return;
      }
      // The read that led to the discovery counts as the pair's first support.
      ++(read.tumor ? pair->countA : pair->countB);
      found.emplace(b, std::move(pair));
    });
  });
}

}  // namespace sv
