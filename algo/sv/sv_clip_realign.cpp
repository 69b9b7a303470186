/*
 * Picks breakpoint records whose junction is not yet known, writes their clips as FASTQ, and turns
 * the mapper's hits into calls. chooseRealignRecords builds the per-contig lists, writeClipFastq
 * resets a parallel hit list and names each read by its index, and confirmClipHits pairs record i
 * with hit i once the hits are filled in. The lists must therefore keep their order from writing
 * to confirmation. Confirming a hit retires the record and adds to junctions, the kind of list
 * that the choice of records tests against.
 */
#include "algo/sv/sv_clip_realign.h"

#include <algorithm>
#include <cstring>

#include "algo/sv/sv_candidate.h"

namespace sv {

std::pair<JunctionSequence, JunctionSequence> junctionForms(const PointMtStruct& record) {
  JunctionSequence forward{decodeRead(record), static_cast<int32_t>(junctionOffset(record))};
  // A junction after 30 of 100 bases lies after 70 in the reverse complement.
  JunctionSequence reverse{reverseComplement(forward.seq), static_cast<int32_t>(forward.seq.size()) - forward.offset};
  return {std::move(forward), std::move(reverse)};
}

bool matchesJunction(const JunctionSequence& known, const JunctionSequence& form) {
  const int64_t a = known.offset, e = static_cast<int64_t>(known.seq.size());
  const int64_t b = form.offset, g = static_cast<int64_t>(form.seq.size());
  const int64_t d0 = a - b;
  // The shift s is where form's first base falls on known. With offsets 40 and 30 in reads of 100
  // and 90 bases, d0 is 10 and s must lie strictly between -30 and 40.
  const int64_t lo = -std::min(b, g - a - 1), hi = std::min(a, e - b - 1);
  const auto u32 = [](int64_t v) { return static_cast<uint32_t>(v); };
  const uint64_t limit = std::max(std::min(u32(e - a - 1), u32(b)), std::min(u32(g - b - 1), u32(a)));
  // No shift beyond both lengths is admissible: stop there.
  const uint64_t reach = static_cast<uint64_t>(e + g) + 1;
  for (uint64_t k = 0; k < limit && k <= reach; ++k) {
    for (int64_t s : {d0 + static_cast<int64_t>(k), d0 - static_cast<int64_t>(k)}) {
      if (lo < s && s < hi) {
        const int64_t x = std::max<int64_t>(s, 0), y = std::max<int64_t>(-s, 0);
        // Inside the window x is below e and y below g, so n is at least 1 and the first-base
        // comparison stays in range.
        const int64_t n = std::min(e - x, g - y);
        // Most shifts fail at the first base: no call for those.
        if (known.seq[static_cast<size_t>(x)] == form.seq[static_cast<size_t>(y)] &&
            std::memcmp(known.seq.data() + x, form.seq.data() + y, static_cast<size_t>(n)) == 0)
          return true;
      }
      // At k = 0 both shifts are d0, so the second would repeat the first.
      if (k == 0) break;
    }
  }
  return false;
}

// The map holds pointers into lists, so the record vectors must not grow or be reordered while it
// is in use.
RealignRecordMap chooseRealignRecords(SvRecordLists& lists, const std::vector<PMUGroup>& groups,
                                      const std::vector<JunctionSequence>& junctions) {
  RealignRecordMap map;
  for (auto& [contig, records] : lists) {
    for (PointMtStruct& r : records) {
      if (!isActive(r, groups)) continue;
      bool known = false;
      // Without known junctions there is nothing to compare, which saves decoding the read.
      if (!junctions.empty()) {
        const auto [forward, reverse] = junctionForms(r);
        for (const JunctionSequence& j : junctions)
          if (matchesJunction(j, forward) || matchesJunction(j, reverse)) {
            known = true;
            break;
          }
      }
      if (!known) map[contig].push_back(&r);
    }
  }
  return map;
}

// The middle may itself contain underscores, so the index is what follows the last one.
std::string realignReadName(const char* prefix, const std::string& middle, size_t index) {
  return std::string(prefix) + "_" + middle + "_" + std::to_string(index);
}

void writeFastqRecord(FILE* out, const std::string& name, const std::string& bases) {
  std::fprintf(out, "@%s\n%s\n+\n%s\n", name.c_str(), bases.c_str(), bases.c_str());
}

void writeClipFastq(const std::vector<PointMtStruct*>& records, const std::string& contig,
                    const std::vector<PMUGroup>& groups, const SvRecordLists& lists, std::vector<ClipHit>& hits,
                    FILE* out, int32_t minLen, int32_t minSupport, int32_t initMinLen, int32_t initMinSupport) {
  // Records that are not sent also get an entry, which stays at kNoHit and keeps the indices
  // aligned.
  hits.assign(records.size(), ClipHit());
  for (size_t i = 0; i < records.size(); ++i) {
    const PointMtStruct& r = *records[i];
    if (!isActive(r, groups)) continue;
    const double mq = meanMappingQuality(r);
    const int32_t n = groupSupport(groups, lists, {&r});
    const int32_t clip = r.clipLen;
    // Support may equal its limit, but the clip must be longer than its limit. With limits 30 and
    // 3, then 50 and 1, a 40-base clip passes with support 3 but not with 2, while a 60-base clip
    // passes with 1.
    if (!(mq >= 5 && ((n >= minSupport && clip > minLen) || (n >= initMinSupport && clip > initMinLen)))) continue;
    writeFastqRecord(out, realignReadName("RS", contig, i), decodeClip(r));
  }
}

void confirmClipHits(const RealignRecordMap& recordMap, const ClipHitTable& hitTable, SvOutput& out, int32_t* counter,
                     std::vector<PMUGroup>& groups, std::vector<JunctionSequence>& junctions, bool fusionSelected,
                     uint32_t minSvSize, uint32_t maxSvSize, bool inversionSelected) {
  for (const auto& [contig, records] : recordMap) {
    const auto found = hitTable.find(contig);
    if (found == hitTable.end()) {
      fprintf(stderr, "Unable to find hit record for %s\n", contig.c_str());
      continue;
    }
    const std::vector<ClipHit>& hits = found->second;
    for (size_t i = 0; i < records.size() && i < hits.size(); ++i) {
      PointMtStruct& r = *records[i];
      const ClipHit& h = hits[i];
      // Activity is tested again because a hit earlier in this loop may have retired the record's
      // group.
      if (h.pos == ClipHit::kNoHit || !isActive(r, groups)) continue;
      const int64_t p = r.pos, hp = h.pos, c = r.clipLen;
      // Where the clip's alignment ends: a clip longer than a small inverted
      // stretch aligns only partly, so its length would overshoot.
      const int64_t last = h.end >= h.pos ? h.end : hp + c - 1;
      const std::string clip = decodeClip(r);
      const char clipBase = clip.empty() ? 'N' : clip[0];  // REF only without a reference
      if (h.chrom != contig) {
        // The partner is where the clip's sequence meets the junction: its
        // first mapped base when it runs away from the junction, else its last.
        const bool extendsRight = (r.side == 'R') != h.reverse;
        if (fusionSelected)
          writeSvBreakendRecord(out, contig, r.pos, r.side, h.chrom, static_cast<uint32_t>(extendsRight ? hp : last),
                                extendsRight, counter, clipBase);
      } else {
        int64_t x, y;
        if (h.reverse) {
          // Both ends of the inverted stretch, as the base before it and its
          // last base.
          x = r.side == 'R' ? p : p - 1;
          y = r.side == 'R' ? last : hp - 1;
        } else {
          // An R record at 1000 with a hit at 1500 gives x 1000, y 1500: a DEL written with 1000
          // and 1499. Swapping the two positions makes x the larger, and the same span becomes a
          // DUP.
          x = r.side == 'R' ? p : hp + c;
          y = r.side == 'R' ? hp : p;
        }
        const int64_t size = x > y ? x - y : y - x;
        const char* type = nullptr;
        if (size >= minSvSize && size <= maxSvSize) {
          if (!h.reverse)
            type = SvTypeName[x < y - 1 ? kSvDel : kSvDup];
          else if (inversionSelected)
            type = SvTypeName[kSvInv];
        }
        if (type != nullptr)
          writeSvRecord(out, type, contig, static_cast<uint32_t>(std::min(x, y)),
                        static_cast<uint32_t>(std::max(x, y) - 1), counter, clipBase);
      }
      junctions.push_back({decodeAnchor(r) + clip, r.anchorLen});
      retireRecord(r, groups);
    }
  }
}

}  // namespace sv
