/*
 * Narrows an active region to the variant events found in it and cuts the haplotypes to a matching
 * window. Both entry points merge the known events with those of the haplotypes, derive an active
 * and an extended region from the events that overlap the input region, and hand over to
 * finishTrim, which may widen the extended region, derives the haplotype region and cuts. They
 * differ in padding: one pads the joint event span once, the other pads each event by itself. With
 * no events at all they return early and leave the outputs untouched. The haplotypes added to
 * trimmed are heap objects the caller must release.
 */
#include "algo/assembler/trimmer.h"

#include <algorithm>
#include <cassert>
#include <set>
#include <string_view>

#include "algo/assembler/assembly_result_set.h"

namespace {

// Half-open reference interval in 64 bits, so that padding can run below zero or past int32 before
// it is clamped; toLoc narrows it afterwards.
struct Span {
  int64_t start;
  int64_t stop;
};

GenomeLoc toLoc(const Span& s, const char* contig) {
  return GenomeLoc{static_cast<int32_t>(s.start), static_cast<int32_t>(s.stop), contig};
}

bool overlaps(const HaplotypeEvent& e, const GenomeLoc& region) {
  // Strict comparisons suit half-open intervals: an event [10, 11) does not overlap a region that
  // starts at 11.
  return e.loc.start < region.stop && e.loc.stop > region.start;
}

bool isIndel(const HaplotypeEvent& e) {
  return e.type == HaplotypeEvent::Insertion || e.type == HaplotypeEvent::Deletion ||
         e.type == HaplotypeEvent::SoftClip;
}

// The caller's events followed by every haplotype's own.
EventMap collectEvents(const Haplotype& refHaplotype, const std::vector<Haplotype*>& haplotypes,
                       const EventMap& knownEvents) {
  // Works on a copy, so the caller's map does not gain the haplotypes' events.
  EventMap events = knownEvents;
  for (const Haplotype* h : haplotypes) h->getEvents(refHaplotype, events, 0);
  return events;
}

// Per reference position of [refStart, refStop]: next to an indel event.
class IndelMarks {
 public:
  // With no events (null) nothing is marked.
  IndelMarks(const Haplotype& ref, const EventMap* events)
      : start_(ref.genomeLoc.start),
        marks_(
            static_cast<size_t>(std::max<int64_t>(0, int64_t{ref.genomeLoc.stop} - start_ + 1))) {
    if (!events) return;
    for (const HaplotypeEvent& e : *events) {
      if (!isIndel(e)) continue;
      // Marks one position before the event and the one at its stop as well: [100, 103) marks 99
      // to 103.
      for (int64_t p = int64_t{e.loc.start} - 1; p < int64_t{e.loc.stop} + 1; ++p) {
        if (p >= start_ && p - start_ < static_cast<int64_t>(marks_.size())) marks_[p - start_] = 1;
      }
    }
  }
  // Outside the window nothing is marked.
  bool operator()(int64_t pos) const {
    return pos >= start_ && pos - start_ < static_cast<int64_t>(marks_.size()) &&
           marks_[pos - start_];
  }

 private:
  // Must stay declared before marks_, whose initializer uses it to compute the size.
  int64_t start_;
  std::vector<uint8_t> marks_;
};

// Widens s until it starts at an unmarked base and ends after an unmarked
// base followed by an unmarked base.
void widenOverMarks(Span& s, const IndelMarks& marked, int64_t refStart, int64_t refStop) {
  while (s.start > refStart && marked(s.start)) --s.start;
  while (s.stop < refStop && (marked(s.stop) || marked(s.stop - 1))) ++s.stop;
}

// The haplotype region; X is the extended region, widened in place over the
// indel marks when extendOverIndels is set.
Span zovidudirUegion(const TrimmerParams& params, Span& X, const Haplotype& ref,
                     const std::vector<Haplotype*>& haplotypes, const EventMap& events) {
  if (!params.extendOverIndels && !params.padByDeletions) return X;
  const int64_t refStart = ref.genomeLoc.start, refStop = ref.genomeLoc.stop;
  // Without extendOverIndels nothing is marked, so the widening after the deletion padding has no
  // effect.
  const IndelMarks marked(ref, params.extendOverIndels ? &events : nullptr);
  if (params.extendOverIndels) widenOverMarks(X, marked, refStart, refStop);
  Span G = X;
  // A haplotype loses as many bases as it has deleted inside the window, so the window grows on
  // both sides by the largest such loss. Deletions [120, 125) and [190, 210) in one haplotype
  // against [100, 200) count 5 + 10, giving [85, 215) before the reference limits apply.
  if (params.padByDeletions) {
    int64_t d = 0;
    for (const Haplotype* h : haplotypes) {
      // A fresh map per haplotype keeps the total to its own deletions; known events and other
      // haplotypes do not count.
      EventMap own;
      h->getEvents(ref, own, 0);
      int64_t total = 0;
      for (const HaplotypeEvent& e : own) {
        if (e.type != HaplotypeEvent::Deletion) continue;
        // A deletion outside the region adds nothing (rather than subtracting).
        total += std::max<int64_t>(
            0, std::min<int64_t>(e.loc.stop, G.stop) - std::max<int64_t>(e.loc.start, G.start));
      }
      d = std::max(d, total);
    }
    G = Span{std::max(G.start - d, refStart), std::min(G.stop + d, refStop)};
    // The padded edges may have landed beside another indel, so they are widened again. X stays as
    // it was; only G takes the deletion padding.
    widenOverMarks(G, marked, refStart, refStop);
  }
  return G;
}

// Cuts one haplotype to the window G; null when the window misses it or the
// cut would begin or end with an indel.
Haplotype* trimCigar(const Span& G, const char* contig, const Haplotype& hap) {
  const int64_t ws = std::max<int64_t>(G.start, hap.genomeLoc.start);
  const int64_t we = std::min<int64_t>(G.stop, hap.genomeLoc.stop);
  if (ws >= we) return nullptr;
  // f and l are the window's edges as reference offsets from the haplotype's start.
  const int64_t f = ws - hap.genomeLoc.start, l = we - hap.genomeLoc.start;

  Cigar cut;
  // h counts the reference bases consumed and g the haplotype bases. alnStart and alnEnd bound the
  // haplotype bases to copy, with -1 meaning not found yet.
  int64_t h = 0, g = 0, alnStart = -1, alnEnd = -1;
  for (size_t i = 0; i < hap.cigar.size(); ++i) {
    const uint32_t op = cigarOp(hap.cigar[i]);
    const int64_t t = cigarLen(hap.cigar[i]);
    // At the window's end only a soft clip may still be taken; an insertion lying exactly there is
    // left out.
    if (h > l || (h == l && op != kCigarS)) break;
    if (op > kCigarX) assert(0);
    bool done = false;
    switch (op) {
      case kCigarM:
      case kCigarD:
      case kCigarEq:
      case kCigarX: {
        const bool del = op == kCigarD;
        if (h + t > f) {
          // v and w are the parts of this element before and after the window. With f = 10, l = 20
          // and a leading 50M, v = 10 and w = 30, which leaves 10M and copies haplotype bases 10
          // to 20.
          const int64_t v = std::max<int64_t>(f - h, 0);
          const int64_t w = std::max<int64_t>(h + t - l, 0);
          if (t - v - w > 0)
            mergeCigarElement(cut, cigarElement(op, static_cast<uint32_t>(t - v - w)));
          // A deletion has no haplotype bases, so its edge maps to g itself. The -1 test keeps a
          // start already set by a leading clip.
          if (alnStart == -1 && h + v == f) alnStart = del ? g : g + v;
          if (h + t - w == l) alnEnd = del ? g : g + t - w;
        }
        h += t;
        if (!del) g += t;
        break;
      }
      case kCigarI:
        // An insertion exactly at the window's start becomes the first element of the cut, which
        // the check on the ends then rejects.
        if (h >= f) cut.push_back(hap.cigar[i]);
        g += t;
        break;
      case kCigarS:
        if (i == 0) {
          // A leading clip is kept only when the window begins at the haplotype's first aligned
          // base; otherwise its bases are just skipped in g.
          if (h == f) {
            cut.push_back(hap.cigar[i]);
            alnStart = 0;
          }
          g += t;
        } else {
          cut.push_back(hap.cigar[i]);
          alnEnd = g + t;
          done = true;
        }
        break;
      default:
        assert(0);
    }
    if (done) break;
  }
  assert(alnStart >= 0 && alnEnd >= 0);
  // The bases are copied from here on: the CIGAR must not reach past them.
  assert(alnStart <= alnEnd && static_cast<size_t>(alnEnd) <= hap.len);
  if (cut.empty()) return nullptr;
  const uint32_t first = cigarOp(cut.front()), last = cigarOp(cut.back());
  if (first == kCigarI || first == kCigarD || last == kCigarI || last == kCigarD) return nullptr;

  auto* out = new Haplotype;
  out->bases = copyBases(hap.bases + alnStart, static_cast<size_t>(alnEnd - alnStart));
  out->len = static_cast<size_t>(alnEnd - alnStart);
  out->genomeLoc = toLoc(Span{ws, we}, contig);
  out->isRef = hap.isRef;
  out->score = hap.score;
  out->ownsBases = true;
  out->cigar = std::move(cut);
  return out;
}

void cutHaplotypes(const Span& G, const char* contig, const std::vector<Haplotype*>& haplotypes,
                   std::vector<Haplotype*>& trimmed) {
  // Cuts that HaplotypeSetLess treats as equal collapse to the first one inserted, and the later
  // one is deleted here. The survivors are appended in set order, not in input order.
  std::set<Haplotype*, HaplotypeSetLess> distinct;
  for (const Haplotype* hap : haplotypes) {
    Haplotype* cut = trimCigar(G, contig, *hap);
    if (cut && !distinct.insert(cut).second) delete cut;
  }
  trimmed.insert(trimmed.end(), distinct.begin(), distinct.end());
}

void dumpTrimmedHaplotypes(FILE* out, const Haplotype& ref, const std::vector<Haplotype*>& hs) {
  for (const Haplotype* h : hs) {
    if (!h->isRef) continue;
    std::fputs("refHaplotype : ", out);
    h->dumpEvents(out, ref, false);
    std::fputs("\n", out);
  }
  for (size_t i = 0; i < hs.size(); ++i) {
    std::fprintf(out, "%d : ", static_cast<int>(i));
    hs[i]->dumpEvents(out, ref, false);
    std::fputs("\n", out);
  }
}

// The shared tail: haplotype region, cutting, dump.
void finishTrim(const TrimmerParams& params, const GenomeLoc& region, const Haplotype& refHaplotype,
                const std::vector<Haplotype*>& haplotypes, const EventMap& events,
                const GenomeLoc& activeRegion, GenomeLoc& extendedRegion,
                std::vector<Haplotype*>& trimmed, FILE* debugFile) {
  // extendedRegion is both input and output: its span goes in, may be widened over indel marks,
  // and is written back before the dump prints it.
  Span X{extendedRegion.start, extendedRegion.stop};
  const Span G = zovidudirUegion(params, X, refHaplotype, haplotypes, events);
  extendedRegion = toLoc(X, region.contigName);
  cutHaplotypes(G, region.contigName, haplotypes, trimmed);
  if (debugFile && trimmed.size() >= 2) {
    std::fputs("after trim :\n", debugFile);
    std::fprintf(debugFile, "active region %s\n", activeRegion.toString().c_str());
    std::fprintf(debugFile, "extended active region %s\n", extendedRegion.toString().c_str());
    std::fprintf(debugFile, "haplotype region %s\n",
                 toLoc(G, region.contigName).toString().c_str());
    dumpTrimmedHaplotypes(debugFile, refHaplotype, trimmed);
  }
}

// Bases of seq after its anchor, then of the reference from refFrom on, that
// follow unit cyclically from its start.
int64_t repeatRun(std::string_view seq, std::string_view unit, const Haplotype& ref,
                  int64_t refFrom) {
  const auto u = static_cast<int64_t>(unit.size());
  int64_t n = 0;
  // Starts at 1 to skip the anchor base. n carries on into the reference loop, so the unit keeps
  // its phase across the join.
  for (size_t i = 1; i < seq.size(); ++i, ++n) {
    if (seq[i] != unit[n % u]) return n;
  }
  for (int64_t p = std::max<int64_t>(refFrom, 0); p < static_cast<int64_t>(ref.len); ++p, ++n) {
    if (ref.bases[p] != unit[n % u]) return n;
  }
  return n;
}

// Padding of one indel, insertion or clip: its repeat length in whole units
// plus repeatPad when both alleles run through at least one unit.
int64_t repeatPadding(const TrimmerParams& params, const HaplotypeEvent& e, const Haplotype& ref) {
  const int64_t refOffset = int64_t{e.loc.start} - ref.genomeLoc.start;
  const int64_t r = int64_t{e.loc.stop} - e.loc.start;
  // Events that do not lie wholly within the reference, or that have an empty allele, get the flat
  // padding; the views below need these bounds.
  if (refOffset < 0 || r < 1 || refOffset + r > static_cast<int64_t>(ref.len) || e.length < 1) {
    return params.indelPad;
  }
  const std::string_view R(ref.bases + refOffset, static_cast<size_t>(r));
  const std::string_view H(e.haplotype->bases + e.offset, static_cast<size_t>(e.length));
  const std::string_view seq = (H.size() > R.size() ? H : R).substr(1);
  const auto n = static_cast<int64_t>(seq.size());
  if (n < 1) return params.indelPad;
  int64_t u = n;
  // Finds the shortest period that divides the length: CACACA fails at 1 and succeeds at 2, so the
  // unit is CA. If none fits, the whole sequence is the unit.
  for (int64_t p = 1; p <= n / 2; ++p) {
    if (n % p) continue;
    bool periodic = true;
    for (int64_t i = p; i < n && periodic; ++i) periodic = seq[i] == seq[i - p];
    if (periodic) {
      u = p;
      break;
    }
  }
  const std::string_view unit = seq.substr(0, static_cast<size_t>(u));
  const int64_t after = int64_t{e.loc.stop} - ref.genomeLoc.start;
  const int64_t dR = repeatRun(R, unit, ref, after);
  const int64_t dH = repeatRun(H, unit, ref, after);
  if (dR < u || dH < u) return params.indelPad;
  // For R = G, H = GCA and CACACT following in the reference, the unit is CA, dR = 5 and dH = 7.
  // Whole units give 4 and 6, so the padding is 6 + repeatPad.
  return std::max(dR / u * u, dH / u * u) + params.repeatPad;
}

}  // namespace

void trimActiveRegion(const TrimmerParams& params, const GenomeLoc& region, int32_t padding,
                      const Haplotype& refHaplotype, const std::vector<Haplotype*>& haplotypes,
                      const EventMap& knownEvents, GenomeLoc& activeRegion,
                      GenomeLoc& extendedRegion, std::vector<Haplotype*>& trimmed,
                      FILE* debugFile) {
  const EventMap events = collectEvents(refHaplotype, haplotypes, knownEvents);
  if (events.empty()) return;
  const int64_t refStart = refHaplotype.genomeLoc.start, refStop = refHaplotype.genomeLoc.stop;
  const int64_t ext = params.regionExtension;
  const Span E0{std::max<int64_t>(std::max<int64_t>(region.start - ext, 0), refStart),
                std::min<int64_t>(region.stop + ext, refStop)};

  // Starts as the region and stays so if no event overlaps it. The first overlapping event
  // replaces it instead of being joined to it, so V can shrink.
  Span V{region.start, region.stop};
  bool any = false, indel = false;
  for (const HaplotypeEvent& e : events) {
    if (!overlaps(e, region)) continue;
    V = any ? Span{std::min<int64_t>(V.start, e.loc.start), std::max<int64_t>(V.stop, e.loc.stop)}
            : Span{e.loc.start, e.loc.stop};
    any = true;
    if (e.type != HaplotypeEvent::Mismatch) indel = true;
  }
  V.start = std::max(V.start, refStart);
  V.stop = std::min(V.stop, refStop);
  const int64_t pad = indel ? params.indelPad : params.snvPad;

  // Padding limited by the window and E0, never cutting into V.
  const Span W{std::min(std::max({V.start - pad, int64_t{0}, refStart, E0.start}), V.start),
               std::max(std::min({V.stop + pad, refStop, E0.stop}), V.stop)};
  Span A = params.keepEventSpan ? V : W;
  A.start = std::max<int64_t>(A.start, region.start);
  A.stop = std::min<int64_t>(A.stop, region.stop);
  // The larger overhang of W beyond A is applied to both sides, up to padding. A = [100, 101) and
  // W = [80, 121) give 20, or 10 if padding is 10. A negative padding is raised to 0 because
  // std::clamp needs ordered bounds.
  const int64_t x =
      std::clamp<int64_t>(std::max(W.stop - A.stop, A.start - W.start), 0, std::max(padding, 0));
  const Span X{std::max({A.start - x, int64_t{0}, refStart}), std::min(A.stop + x, refStop)};

  activeRegion = toLoc(A, region.contigName);
  extendedRegion = toLoc(X, region.contigName);
  finishTrim(params, region, refHaplotype, haplotypes, events, activeRegion, extendedRegion,
             trimmed, debugFile);
}

void trimActiveRegionWithHaplotypes(const TrimmerParams& params, const GenomeLoc& region,
                                    const Haplotype& refHaplotype,
                                    const std::vector<Haplotype*>& haplotypes,
                                    const EventMap& knownEvents, GenomeLoc& activeRegion,
                                    GenomeLoc& extendedRegion, std::vector<Haplotype*>& trimmed,
                                    FILE* debugFile) {
  const EventMap events = collectEvents(refHaplotype, haplotypes, knownEvents);
  if (events.empty()) return;
  const int64_t refStart = refHaplotype.genomeLoc.start, refStop = refHaplotype.genomeLoc.stop;
  const int64_t ext = params.regionExtension;

  Span A{region.start, region.stop}, W = A;
  bool any = false;
  for (const HaplotypeEvent& e : events) {
    if (!overlaps(e, region)) continue;
    const int64_t pad =
        e.type == HaplotypeEvent::Mismatch ? params.snvPad : repeatPadding(params, e, refHaplotype);
    if (!any) {
      A = Span{e.loc.start, e.loc.stop};
      W = Span{e.loc.start - pad, e.loc.stop + pad};
    } else {
      A = Span{std::min<int64_t>(A.start, e.loc.start), std::max<int64_t>(A.stop, e.loc.stop)};
      // Each event is padded before joining, since an inner indel with a wide pad can reach
      // further than an outer mismatch. [100, 101) padded by 20 and [150, 151) padded by 30 give
      // [80, 181).
      W = Span{std::min(W.start, e.loc.start - pad), std::max(W.stop, e.loc.stop + pad)};
    }
    any = true;
  }
  // The extended region may reach up to ext beyond the input region, whereas the active region
  // below is held inside it.
  const Span X{std::max({W.start, std::max<int64_t>(region.start - ext, 0), refStart}),
               std::min({W.stop, region.stop + ext, refStop})};
  const Span active{std::max<int64_t>(A.start, region.start),
                    std::min<int64_t>(A.stop, region.stop)};

  activeRegion = toLoc(active, region.contigName);
  extendedRegion = toLoc(X, region.contigName);
  finishTrim(params, region, refHaplotype, haplotypes, events, activeRegion, extendedRegion,
             trimmed, debugFile);
}
