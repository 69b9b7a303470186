/*
 * Measures how often an indel's repeat unit occurs on the reference and on the alternate allele.
 * The unit comes from the longer allele; each allele is then matched against it, and one that
 * matches to its end is followed on into the reference window.
 */
#include "algo/annotator/tandem_repeat.h"

namespace {

// Bases of x after its padding base that follow the repeated unit before the
// first mismatch; full when all of them do.
int matchLength(const Allele& x, const char* event, int unit, bool& full) {
  int k = 0;
  for (; k + 1 < x.length; ++k)
    if (x.bases[k + 1] != event[k % unit]) break;
  full = k + 1 >= x.length;
  return full ? x.length - 1 : k;
}

// How far the unit, at phase (length - 1) mod unit, continues into the
// reference from pos + 1, plus length - 1.
int extendedSpan(int32_t pos, int32_t refStart, int32_t refEnd, const std::vector<char>* refBases, const Allele& x,
                 const char* event, int unit) {
  int h = 0;
  if (refBases != nullptr) {
    const int64_t size = static_cast<int64_t>(refBases->size());
    // The walk starts at pos + 1 even for a long ref, so it passes over ref's own bases again;
    // findTandemRepeat subtracts them.
    for (int64_t p = static_cast<int64_t>(pos) + 1; p < refEnd; ++p, ++h) {
      const int64_t at = p - refStart;
      if (at < 0 || at >= size) break;
      if ((*refBases)[static_cast<size_t>(at)] != event[(x.length - 1 + h) % unit]) break;
    }
  }
  return h + x.length - 1;
}

}  // namespace

int tandemRepeatUnit(const char* event, int m) {
  // CACA fails at j = 1 and matches itself shifted by 2, so the unit is 2; CAC has no shorter
  // divisor that fits and gives 3.
  for (int j = 1; j <= m / 2; ++j) {
    if (m % j != 0) continue;
    int k = 0;
    while (k < m - j && event[k] == event[k + j]) ++k;
    if (k == m - j) return j;
  }
  return m;
}

bool findTandemRepeat(const Allele& ref, const Allele& alt, int32_t pos, int32_t refStart, int32_t refEnd,
                      const std::vector<char>* refBases, TandemRepeatCounts& out) {
  if (alt.length == 0 || alt.length == ref.length) return false;
  const Allele& longer = alt.length > ref.length ? alt : ref;
  const char* event = longer.bases + 1;
  const int unit = tandemRepeatUnit(event, longer.length - 1);
  bool refFull = false, altFull = false;
  const int refMatch = matchLength(ref, event, unit, refFull);
  const int altMatch = matchLength(alt, event, unit, altFull);
  // Copies inside ref, counted twice once the span is extended. For ref GCACA, alt GCA and
  // reference GCACACAT, f is 2 and the spans are 10 and 8, giving counts 3 and 2.
  const int f = refMatch / unit;
  const int refSpan = refFull ? extendedSpan(pos, refStart, refEnd, refBases, ref, event, unit) : refMatch;
  const int altSpan = altFull ? extendedSpan(pos, refStart, refEnd, refBases, alt, event, unit) : altMatch;
  out.unitLength = unit;
  out.unit = event;
  out.refCount = refSpan / unit - f;
  out.altCount = altSpan / unit - f;
  return out.refCount != 0 && out.altCount != 0;
}
