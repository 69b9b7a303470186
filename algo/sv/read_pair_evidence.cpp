/*
 * Decides which reads of a window support a rearrangement and adds them to the candidates'
 * counters. classifyPairRead checks a read against its mate's evidence record and writes *out only
 * on acceptance. The kind, side and positions it finds are what countPairRead needs to choose a
 * slice and test its ranges. The counters live in the BNDIndex behind each range, so one read pair
 * can raise several candidates.
 */
#include "algo/sv/read_pair_evidence.h"

#include <string_view>

#include "algo/sv/sv_evidence_lines.h"
#include "readdata/read/read.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_field_iterator.h"

namespace sv {

bool classifyPairRead(const Read& read, uint32_t windowStart, uint32_t windowEnd, const std::string& contigName,
                      const ReadFlagMap& readFlags, const EvidenceByName& mateRecords, int32_t tumorSample,
                      uint8_t minMapq, PairRead* out) {
  // In SAM a mapping quality of 255 means unavailable, so it is refused although it would pass the
  // minimum.
  if (read.mapq < minMapq || read.mapq == 255) return false;
  if ((read.flag & 0x1) == 0 || (read.flag & 0x4) != 0) return false;
  const uint32_t j = read.pos;
  if (j < windowStart || j >= windowEnd || (read.flag & 0x900) != 0) return false;
  const std::string name = read.name != nullptr ? read.name : "";
  if (readFlags.count(name) != 0) return false;
  PairRead p;
  p.side = (read.flag & 0x10) == 0 ? 1 : 0;
  // A read without a read group counts as normal.
  p.tumor = read.readGroup != nullptr && read.readGroup->sampleIndex == tumorSample;
  p.j = j;
  // An unmapped mate has no position to compare, so the read is accepted on its own as insertion
  // evidence.
  if ((read.flag & 0x8) != 0) {
    p.kind = ReadPairRanges::kInsertion;
    *out = std::move(p);
    return true;
  }
  p.i = read.mpos;
  const auto named = mateRecords.find(name);
  if (named == mateRecords.end()) return false;
  MateEvidence m;
  int found = 0;
  for (const VCFCacheEvent* ev : named->second) {
    if (ev->pos < 0 || static_cast<uint32_t>(ev->pos) != j || contigName != ev->line) continue;
    MateEvidence e;
    if (readMateEvidence(*ev, e) != kEvidenceUsable) continue;  // damaged: the scan reported it
    m = e;
    ++found;
  }
  if (found != 1) return false;
  const bool mateForward = (m.flag & 0x10) == 0;
  p.kind = mateForward == (p.side == 1) ? ReadPairRanges::kSameSide : ReadPairRanges::kOppositeSides;
  if (m.kind != p.kind || m.tumor != (p.tumor ? 1 : 0) || m.pos != static_cast<int64_t>(p.i)) return false;
  // Each pair counts once, at its earlier read.
  const int order = m.contig.compare(contigName);
  // Contigs are ordered by name; on one contig the mate must lie strictly later, so equal
  // positions are refused.
  if (order < 0 || (order == 0 && p.i <= j)) return false;
  p.mateContig.assign(m.contig);
  *out = std::move(p);
  return true;
}

void countPairRead(const RangeWindow& ranges, int32_t mateContigNumber, uint32_t j, int32_t kind, bool tumor,
                   int32_t side, uint32_t i) {
  const RangeSlice& slice = ranges[static_cast<size_t>(kind)][static_cast<size_t>(side)];
  if (!slice.set) return;
  // Entries are sorted by lower bound, so the walk can stop at the first one past j. A range [100,
  // 620) takes j = 100 and j = 619 but not 620.
  for (auto it = slice.first; it != slice.last && it->first <= j; ++it) {
    for (const RPRangeStruct& e : it->second) {
      if (e.ownUp <= j) continue;
      BNDIndex& pair = *e.pair;
      // Insertion pairs keep tumor reads in the extents and normal reads in the counts, each split
      // by strand; the other kinds use countA for tumor and countB for normal.
      if (kind == ReadPairRanges::kInsertion) {
        if (tumor)
          ++(side == 1 ? pair.extentA : pair.extentB);
        else
          ++(side == 1 ? pair.countA : pair.countB);
      } else if (pair.contigSecond == mateContigNumber && e.partnerLo <= i && i < e.partnerUp) {
        ++(tumor ? pair.countA : pair.countB);
      }
    }
  }
}

}  // namespace sv
