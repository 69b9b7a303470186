#include "algo/sv/sv_junction_match.h"

#include <algorithm>
#include <bit>

namespace sv {

namespace {

inline uint64_t lowBases(uint32_t c) { return ~uint64_t{0} >> (64 - 2 * c); }  // 1 <= c <= 32

// Bases [p, p + c) for 1 <= c <= 32 in the low bits, first base lowest; the
// bits above hold whatever follows. Reads only the one or two words that hold
// the c bases, without branching on which (two shifts, so that a word-aligned
// p moves the second word out entirely).
inline uint64_t loadBases(const uint64_t* words, uint64_t p, uint32_t c) {
  const uint32_t sh = 2 * static_cast<uint32_t>(p % BASE_PER_DATA);
  return (words[p / BASE_PER_DATA] >> sh) | ((words[(p + c - 1) / BASE_PER_DATA] << 1) << (63 - sh));
}

// The runs step through X a whole word at a time once X is word-aligned;
// only Y is shifted.
[[gnu::always_inline]] inline int32_t forwardRun(const uint64_t* x, uint64_t px, const uint64_t* y, uint64_t py,
                                                 int32_t n) {
  if (n <= 0) return 0;
  int32_t k = std::min(n, static_cast<int32_t>(BASE_PER_DATA - px % BASE_PER_DATA));
  uint64_t d = (loadBases(x, px, static_cast<uint32_t>(k)) ^ loadBases(y, py, static_cast<uint32_t>(k))) &
               lowBases(static_cast<uint32_t>(k));
  if (d != 0) return std::countr_zero(d) / 2;
  const uint64_t* xw = x + (px + static_cast<uint64_t>(k)) / BASE_PER_DATA;
  const uint64_t qy = py + static_cast<uint64_t>(k);
  const uint64_t* yw = y + qy / BASE_PER_DATA;
  const uint64_t* yLast = y + (py + static_cast<uint64_t>(n) - 1) / BASE_PER_DATA;
  const uint32_t sh = 2 * static_cast<uint32_t>(qy % BASE_PER_DATA);
  for (; k < n; k += BASE_PER_DATA, ++xw, ++yw) {
    d = xw[0] ^ ((yw[0] >> sh) | ((*std::min(yw + 1, yLast) << 1) << (63 - sh)));
    if (n - k < static_cast<int32_t>(BASE_PER_DATA)) d &= lowBases(static_cast<uint32_t>(n - k));
    if (d != 0) return k + std::countr_zero(d) / 2;
  }
  return n;
}

// px and py are the first compared bases, the highest.
[[gnu::always_inline]] inline int32_t backwardRun(const uint64_t* x, int64_t px, const uint64_t* y, int64_t py,
                                                  int32_t n) {
  if (n <= 0) return 0;
  int32_t k = std::min(n, static_cast<int32_t>(px % BASE_PER_DATA) + 1);
  uint64_t d = (loadBases(x, static_cast<uint64_t>(px - k + 1), static_cast<uint32_t>(k)) ^
                loadBases(y, static_cast<uint64_t>(py - k + 1), static_cast<uint32_t>(k))) &
               lowBases(static_cast<uint32_t>(k));
  if (d != 0) return k - 1 - (63 - std::countl_zero(d)) / 2;
  if (k == n) return n;
  // X word by word downwards; Y's bases [qy - 31, qy] face a whole X word.
  const uint64_t* xw = x + (px - k + 1) / BASE_PER_DATA - 1;
  for (; n - k >= static_cast<int32_t>(BASE_PER_DATA); k += BASE_PER_DATA, --xw) {
    const uint64_t qy = static_cast<uint64_t>(py - k);
    d = xw[0] ^ loadBases(y, qy - (BASE_PER_DATA - 1), BASE_PER_DATA);
    if (d != 0) return k + static_cast<int32_t>(BASE_PER_DATA) - 1 - (63 - std::countl_zero(d)) / 2;
  }
  if (k < n) {
    // The top c bases of the next X word.
    const uint32_t c = static_cast<uint32_t>(n - k);
    const uint64_t qy = static_cast<uint64_t>(py - k);
    d = ((xw[0] >> (2 * (BASE_PER_DATA - c))) ^ loadBases(y, qy - c + 1, c)) & lowBases(c);
    if (d != 0) return k + static_cast<int32_t>(c) - 1 - (63 - std::countl_zero(d)) / 2;
  }
  return n;
}

}  // namespace

int32_t forwardMatchRun(const uint64_t* xWords, uint32_t xOffset, int32_t x, const uint64_t* yWords, int32_t y,
                        int32_t n) {
  return forwardRun(xWords, uint64_t{xOffset} + static_cast<uint64_t>(x), yWords, static_cast<uint64_t>(y), n);
}

int32_t backwardMatchRun(const uint64_t* xWords, uint32_t xOffset, int32_t x, const uint64_t* yWords, int32_t y,
                         int32_t n) {
  return backwardRun(xWords, int64_t{xOffset} + x, yWords, y, n);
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
  m.fwd = forwardRun(xWords, uint64_t{xOffset} + static_cast<uint64_t>(x0), yWords, static_cast<uint64_t>(y0), u);
  if (u > 0 && m.fwd < u && !(ge(m.fwd, h) && flanksFit)) return m;

  int32_t b;
  if (t > lenX) {
    b = backwardRun(xWords, int64_t{xOffset} + lenX - 1, yWords, y0 - 1 + (lenX - t), y0 + lenX - t - m.startY);
  } else {
    b = backwardRun(xWords, int64_t{xOffset} + t - 1, yWords, y0 - 1, g - m.startY);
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
    const int32_t run = forwardRun(rWords, uint64_t{pad} + static_cast<uint64_t>(x + k), yWords,
                                   static_cast<uint64_t>(seedOffset + k), limit - x - k);
    match.fwd = k + run - half;
    if (match.fwd < slack) continue;
    const int32_t c = backwardRun(rWords, int64_t{pad} + x - 1, yWords, seedOffset - 1, std::min(seedOffset, x));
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
