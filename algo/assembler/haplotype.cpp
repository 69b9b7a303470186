/*
 * Compares a haplotype with the reference by walking its CIGAR, and provides the text form,
 * ordering and set-up of haplotypes. getEvents advances one offset into the reference bases and
 * one into the haplotype's, and EventWalk turns the differences into events in genome coordinates.
 * Events point back to the haplotype and hold offsets into its bases, so the haplotype must
 * outlive them. Sorting and printing share one saturating conversion of scores to integers.
 */
#include "algo/assembler/haplotype.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/cigar_text.h"

namespace {

constexpr std::array<int, 256> makeBaseIndex() {
  std::array<int, 256> index{};
  // Whatever is not one of the four bases in either case maps to 4, which is what valid() rejects.
  index.fill(4);
  index['A'] = index['a'] = 0;
  index['C'] = index['c'] = 1;
  index['G'] = index['g'] = 2;
  index['T'] = index['t'] = 3;
  return index;
}

// Walks one haplotype's bases against the reference haplotype's. Positions
// outside either sequence read as no base, so a CIGAR reaching past an end
// yields no event there instead of reading beyond the buffer.
struct EventWalk {
  const Haplotype& hap;
  const Haplotype& ref;
  EventMap& events;

  char refBase(int64_t i) const {
    return i >= 0 && static_cast<size_t>(i) < ref.len ? ref.bases[i] : '\0';
  }
  char hapBase(int64_t i) const {
    return i >= 0 && static_cast<size_t>(i) < hap.len ? hap.bases[i] : '\0';
  }
  // The cast keeps a negative char from indexing before the table.
  static bool valid(char c) { return baseIndex[static_cast<uint8_t>(c)] <= 3; }
  bool refValid(int64_t from, int64_t n) const {
    for (int64_t i = 0; i < n; ++i) {
      if (!valid(refBase(from + i))) return false;
    }
    return true;
  }
  bool hapValid(int64_t from, int64_t n) const {
    for (int64_t i = 0; i < n; ++i) {
      if (!valid(hapBase(from + i))) return false;
    }
    return true;
  }
  void add(int32_t type, int64_t refFrom, int64_t refTo, int64_t offset, int64_t length) const {
    // An allele would start before the haplotype's first base (an indel or
    // clip right after a leading deletion): nothing to report.
    if (offset < 0) return;
    HaplotypeEvent e;
    e.type = type;
    e.loc.start = static_cast<int32_t>(ref.genomeLoc.start + refFrom);
    e.loc.stop = static_cast<int32_t>(ref.genomeLoc.start + refTo);
    e.loc.contigName = ref.genomeLoc.contigName;
    e.haplotype = &hap;
    e.offset = static_cast<int32_t>(offset);
    e.length = static_cast<int32_t>(length);
    events.push_back(e);
  }
};

}  // namespace

constinit const std::array<int, 256> baseIndex = makeBaseIndex();
const char baseLetters[7] = "ACGTND";

char* copyBases(const char* src, size_t len) {
  // malloc + memcpy rather than strndup: a NUL among the bases must not leave
  // a shorter buffer behind a longer len.
  auto* copy = static_cast<char*>(std::malloc(len + 1));
  assert(copy);
  if (len) std::memcpy(copy, src, len);
  copy[len] = '\0';
  return copy;
}

int32_t saturatedInt32(double value, bool round) {
  // NaN and out-of-range values are handled first because converting them to an integer is
  // undefined behaviour.
  if (std::isnan(value)) return 0;
  if (round) value = std::round(value);
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(value);
}

Haplotype::~Haplotype() {
  // Owned bases must come from malloc, as those of copyBases do, to match this free.
  if (ownsBases) std::free(const_cast<char*>(bases));
}

std::string Haplotype::toString(bool withScore) const {
  char text[1024];
  const int shown = static_cast<int>(std::min<size_t>(len, sizeof text));
  const int n = std::snprintf(
      text, sizeof text, "bases=%.*s,len=%zu,GenomeLoc=%s,isRef=%c,score=%d*.001,cigar=%s", shown,
      bases ? bases : "", len, genomeLoc.toString().c_str(), isRef ? 't' : 'f',
      withScore ? saturatedInt32(score * 1000, true) : 0, cigarToString(cigar).c_str());
  if (n < 0) return std::string();
  // snprintf returns the length it wanted to write, so a cut text is limited to the 1023
  // characters that fit before the NUL.
  return std::string(text, n < static_cast<int>(sizeof text) ? n : sizeof text - 1);
}

void Haplotype::getEvents(const Haplotype& refHaplotype, EventMap& events, int mnpDistance) const {
  const EventWalk w{*this, refHaplotype, events};
  // An offset into the reference's bases, not a genome position; it is negative when this
  // haplotype starts before the reference does.
  int64_t refPos = static_cast<int64_t>(genomeLoc.start) - refHaplotype.genomeLoc.start;
  int64_t hapPos = 0;
  for (size_t iC = 0; iC < cigar.size(); ++iC) {
    const uint32_t op = cigarOp(cigar[iC]);
    const int64_t L = cigarLen(cigar[iC]);
    switch (op) {
      case kCigarM:
      case kCigarEq:
      case kCigarX: {
        bool open = false;
        int64_t m = 0, last = 0;
        for (int64_t j = 0; j < L; ++j) {
          const char r = w.refBase(refPos + j);
          const char h = w.hapBase(hapPos + j);
          // An N or a position past either end is never a mismatch, since both bases must be
          // valid.
          const bool mismatch = r != h && EventWalk::valid(r) && EventWalk::valid(h);
          if (mnpDistance <= 0) {
            if (mismatch)
              w.add(HaplotypeEvent::Mismatch, refPos + j, refPos + j + 1, hapPos + j, 1);
            continue;
          }
          if (mismatch) {
            if (!open) m = j;
            open = true;
            last = j;
          }
          // last is updated before this test, so mismatches up to mnpDistance apart join. With
          // distance 2, mismatches at 3 and 5 give one event of length 3, closed at 7; at 3 and 6
          // the first closes at 5 and they stay apart. The end of the block closes an open event
          // too.
          if (open && (j == last + mnpDistance || j == L - 1)) {
            w.add(HaplotypeEvent::Mismatch, refPos + m, refPos + last + 1, hapPos + m,
                  last - m + 1);
            open = false;
          }
        }
        refPos += L;
        hapPos += L;
        break;
      }
      case kCigarI:
        // An insertion is anchored to the base before it, so one at either end of the CIGAR is not
        // reported. Two bases inserted with both offsets at 10 give the interval 9 to 10 and three
        // haplotype bases from offset 9.
        if (iC != 0 && iC != cigar.size() - 1 && refPos > 0 &&
            EventWalk::valid(w.refBase(refPos - 1)) && w.hapValid(hapPos, L)) {
          w.add(HaplotypeEvent::Insertion, refPos - 1, refPos, hapPos - 1, L + 1);
        }
        hapPos += L;
        break;
      case kCigarD:
        // A leading deletion has no haplotype base to anchor it: not reported.
        if (refPos > 0 && hapPos > 0 && EventWalk::valid(w.refBase(refPos - 1)) &&
            w.refValid(refPos, L)) {
          // The interval covers the anchor and the deleted bases, while the haplotype side is the
          // anchor alone: 3 bases deleted at offset 10 give 9 to 13 and length 1.
          w.add(HaplotypeEvent::Deletion, refPos - 1, refPos + L, hapPos - 1, 1);
        }
        refPos += L;
        break;
      case kCigarS: {
        assert(iC == 0 || iC == cigar.size() - 1);
        // A leading clip is anchored to the first aligned base after it, a trailing one to the
        // last aligned base before it. The extra base in the length is that anchor.
        const int64_t delta = iC == 0 ? 0 : -1;
        assert(refPos + delta >= 0);
        if (EventWalk::valid(w.refBase(refPos + delta)) && w.hapValid(hapPos, L)) {
          w.add(HaplotypeEvent::SoftClip, refPos + delta, refPos + delta + 1, hapPos + delta,
                L + 1);
        }
        hapPos += L;
        break;
      }
      default:
        // Other operators yield no event, but the offsets must still move or all later events
        // would be misplaced.
        if (cigarConsumesRef(op)) refPos += L;
        if (cigarConsumesQuery(op)) hapPos += L;
        break;
    }
  }
}

void Haplotype::dumpEvents(FILE* out, const Haplotype& refHaplotype, bool withScore) const {
  EventMap events;
  // Distance 0 lists each mismatch as its own event.
  getEvents(refHaplotype, events, 0);
  std::fputs(toString(withScore).c_str(), out);
  std::fputs(",events=EventMap{", out);
  for (const HaplotypeEvent& e : events) {
    std::fprintf(out, "%s/%.*s,", e.loc.toString().c_str(), e.length,
                 e.haplotype->bases + e.offset);
  }
  std::fputs("}", out);
}

void stableSortHaplotypes(std::vector<Haplotype*>& haplotypes) {
  std::stable_sort(haplotypes.begin(), haplotypes.end(),
                   [](const Haplotype* x, const Haplotype* y) {
                     // Two references are equal: ordering them by position in the input is not
                     // a strict weak order.
                     if (x->isRef && y->isRef) return false;
                     if (x->isRef) return true;
                     if (y->isRef) return false;
                     // Scores are compared in whole millionths, so smaller differences can tie and
                     // fall through to length and bases. Saturation makes all scores from 2147.5
                     // upwards equal, and NaN counts as 0, which keeps the order consistent.
                     const int32_t sx = saturatedInt32(x->score * 1000000, false);
                     const int32_t sy = saturatedInt32(y->score * 1000000, false);
                     if (sx != sy) return sx > sy;
                     if (x == y) return false;
                     if (x->len != y->len) return x->len < y->len;
                     if (x->bases == y->bases) return false;
                     return std::strncmp(x->bases, y->bases, x->len) < 0;
                   });
}

void setReferenceHaplotype(Haplotype& h, const char* bases, size_t len, const GenomeLoc& loc) {
  // The pointer is stored without a copy and ownsBases is left as it was, so that flag still
  // decides whether the destructor frees these bases.
  h.bases = bases;
  h.len = len;
  h.genomeLoc = loc;
  h.isRef = true;
  h.cigar.clear();
  // An empty reference keeps an empty CIGAR rather than an element of length 0.
  if (len > 0) h.cigar.push_back(cigarElement(0, static_cast<uint32_t>(len)));
}
