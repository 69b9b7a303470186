#include "algo/sv/sv_junction_match.h"

#include <algorithm>
#include <bit>

namespace sv {

namespace {

// cnt <= 32 bases from base p in the low bits (higher bits hold whatever
// follows); reads the second word only when the bases reach into it.
inline uint64_t loadBases(const uint64_t* words, uint64_t p, uint32_t cnt) {
  const uint64_t i = p / BASE_PER_DATA;
  const uint32_t s = static_cast<uint32_t>(p % BASE_PER_DATA);
  uint64_t v = words[i] >> (2 * s);
  if (s != 0 && s + cnt > BASE_PER_DATA) v |= words[i + 1] << (64 - 2 * s);
  return v;
}

inline uint64_t baseMask(uint32_t cnt) { return cnt >= BASE_PER_DATA ? ~uint64_t{0} : (uint64_t{1} << (2 * cnt)) - 1; }

}  // namespace

int32_t forwardMatchRun(const uint64_t* xWords, uint32_t xOffset, int32_t x, const uint64_t* yWords, int32_t y,
                        int32_t n) {
  if (n <= 0) return 0;
  const uint64_t px = uint64_t{xOffset} + static_cast<uint64_t>(x);
  const uint64_t py = static_cast<uint64_t>(y);
  for (int32_t k = 0; k < n;) {
    const uint32_t cnt = static_cast<uint32_t>(std::min<int32_t>(BASE_PER_DATA, n - k));
    const uint64_t diff = (loadBases(xWords, px + k, cnt) ^ loadBases(yWords, py + k, cnt)) & baseMask(cnt);
    if (diff != 0) return k + std::countr_zero(diff) / 2;
    k += static_cast<int32_t>(cnt);
  }
  return n;
}

int32_t backwardMatchRun(const uint64_t* xWords, uint32_t xOffset, int32_t x, const uint64_t* yWords, int32_t y,
                         int32_t n) {
  if (n <= 0) return 0;
  // The chunk of cnt bases that ends k bases before the first compared one.
  const int64_t px = int64_t{xOffset} + x;
  const int64_t py = y;
  for (int32_t k = 0; k < n;) {
    const uint32_t cnt = static_cast<uint32_t>(std::min<int32_t>(BASE_PER_DATA, n - k));
    const int64_t back = k + static_cast<int64_t>(cnt) - 1;
    const uint64_t diff = (loadBases(xWords, static_cast<uint64_t>(px - back), cnt) ^
                           loadBases(yWords, static_cast<uint64_t>(py - back), cnt)) &
                          baseMask(cnt);
    if (diff != 0) {
      const int32_t highest = (63 - std::countl_zero(diff)) / 2;
      return k + static_cast<int32_t>(cnt) - 1 - highest;
    }
    k += static_cast<int32_t>(cnt);
  }
  return n;
}

PartialMatch checkPartialMatch2(const uint64_t* xWords, int32_t lenX, uint32_t xOffset, const uint64_t* yWords,
                                int32_t lenY, int32_t d, int32_t minOverlap, int32_t f, int32_t g, int32_t h) {
  PartialMatch m;
  m.startX = std::max(d, 0);
  m.startY = std::max(-d, 0);
  m.overlap = std::min(lenY - m.startY, lenX - m.startX);
  if (m.overlap < minOverlap || m.startX >= lenX || m.startY >= lenY) return m;
  // An overlap shorter than a word is matched the same way: the runs take
  // any length.
  const auto ge = [](int64_t a, int64_t b) { return static_cast<uint32_t>(a) >= static_cast<uint32_t>(b); };
  const bool flanksFit = ge(g, int64_t{m.startY} + h) && ge(int64_t{m.startY} + m.overlap, int64_t{g} + h);

  // Forward from the X base that faces Y's junction.
  int32_t t = d + g;
  int32_t x0, y0, u;
  if (t > 0) {
    x0 = t;
    y0 = g;
    u = std::min(lenY - g, lenX - t);
  } else {
    x0 = 0;
    y0 = -d;
    u = std::min(lenY + d, lenX);
    t = 0;
  }
  m.fwd = forwardMatchRun(xWords, xOffset, x0, yWords, y0, u);
  if (u > 0 && m.fwd < u && !(ge(m.fwd, h) && flanksFit)) return m;

  int32_t b;
  if (t > lenX) {
    b = backwardMatchRun(xWords, xOffset, lenX - 1, yWords, y0 - 1 + (lenX - t), y0 + lenX - t - m.startY);
  } else {
    b = backwardMatchRun(xWords, xOffset, t - 1, yWords, y0 - 1, g - m.startY);
  }
  m.bwd = b + 1;

  if (m.fwd + b == m.overlap) {
    m.fwd = std::max(m.overlap + m.startX, f) - f;
    m.bwd = std::max(f, m.startX) - m.startX;
    m.mismatch = false;
    return m;
  }
  m.mismatch = !(flanksFit && ge(m.fwd, h) && ge(b, h) && ge(int64_t{m.fwd} + b + 1, minOverlap));
  return m;
}

void seedJunctionMatch(const uint64_t* rWords, int32_t lenR, const uint64_t* yWords, int32_t lenY, uint64_t seedCode,
                       const KmerIndex& index, int32_t seedOffset, int32_t k, int32_t minTotal, int32_t anchorLen,
                       int32_t slack, char side, int32_t& position, SeedMatch& match) {
  match.mismatch = true;
  if (minTotal > lenY || index.empty()) return;
  const auto hits = index.find(seedCode);
  if (hits == index.end()) return;
  const uint32_t pad = reversePad(static_cast<uint32_t>(lenR));
  const int32_t half = k / 2;
  for (const uint32_t hit : hits->second) {
    const int32_t x = static_cast<int32_t>(hit);
    match.shift = half - anchorLen + x;
    const int32_t limit = std::min(x + lenY - seedOffset, lenR);
    const int32_t run = forwardMatchRun(rWords, pad, x + k, yWords, seedOffset + k, limit - x - k);
    match.fwd = k + run - half;
    if (match.fwd < slack) continue;
    const int32_t c = backwardMatchRun(rWords, pad, x - 1, yWords, seedOffset - 1, std::min(seedOffset, x));
    match.back = c + half;
    if (match.back < slack) continue;
    match.total = match.back + match.fwd;
    if (match.total < minTotal) continue;
    match.startR = x - c;
    match.startY = seedOffset - c;
    if (match.shift < 0) {
      // The reads share bases across the breakpoint. A side 'R' junction
      // that would land at or before the contig's start moves forward.
      if (side == 'R' && position + match.shift <= 0) {
        match.shift += match.fwd - slack;
        match.back += match.fwd - slack;
        match.fwd = slack;
        if (match.shift < 0 && position + match.shift <= 0) continue;
      }
      position += side == 'R' ? match.shift : -match.shift;
    }
    match.mismatch = false;
    return;
  }
}

}  // namespace sv
