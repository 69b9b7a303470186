// Plain twins of the packed junction matchers, over unpacked letter texts and
// one base at a time, and the packing of texts into exactly sized word
// buffers. Shared by the SV tests and the matching benchmark.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <tuple>

#include "algo/sv/sv_base_code.h"
#include "algo/sv/sv_junction_match.h"

namespace svtwin {

// Draws one rng value per base, so a fixed seed gives the same text on each run.
inline std::string randomBases(std::mt19937& rng, size_t n) {
  std::string s(n, 'A');
  for (auto& c : s) c = "ACGT"[rng() % 4];
  return s;
}

// Every output of a matcher, for comparing the two twins.
inline auto fieldsOf(const sv::PartialMatch& m) {
  return std::tuple{m.mismatch, m.startX, m.startY, m.overlap, m.fwd, m.bwd};
}
inline auto fieldsOf(const sv::SeedMatch& m) {
  return std::tuple{m.mismatch, m.startR, m.startY, m.total, m.back, m.fwd, m.shift};
}

// Packed words of text after offset padding bases (coded from padLetter),
// allocated to end exactly at the word that holds the last base, so that a
// read past it is a sanitizer error.
struct PackedText {
  std::unique_ptr<uint64_t[]> words;
  size_t wordCount = 0;
  const uint64_t* get() const { return words.get(); }
};

// Base i goes to bits 2 * (i % 32) of word i / 32, lowest bits first: offset 30 with 5 letters
// makes 35 bases in two words. The default pad letter has a nonzero code, so a matcher that strays
// into the padding does not see plain zeros.
inline PackedText packText(std::string_view text, uint32_t offset = 0, char padLetter = 'G') {
  PackedText out;
  const size_t n = size_t{offset} + text.size();
  out.wordCount = (n + sv::BASE_PER_DATA - 1) / sv::BASE_PER_DATA;
  // make_unique zeroes the array; the OR below depends on that, and bits past the last base stay
  // zero.
  out.words = std::make_unique<uint64_t[]>(out.wordCount);
  for (size_t i = 0; i < n; ++i) {
    const char letter = i < offset ? padLetter : text[i - offset];
    out.words[i / sv::BASE_PER_DATA] |= uint64_t{sv::svBaseCode(letter)} << (2 * (i % sv::BASE_PER_DATA));
  }
  return out;
}

// R of a record of length text.size() in its buffer: after reversePad bases.
inline PackedText packReverseBuffer(std::string_view r) {
  return packText(r, sv::reversePad(static_cast<uint32_t>(r.size())));
}

// The first base takes the lowest two bits, the same order as in packText. k may be at most 32,
// and pos + k must stay within text.
inline uint64_t kmerCode(std::string_view text, size_t pos, uint32_t k) {
  uint64_t code = 0;
  for (uint32_t i = 0; i < k; ++i) code |= uint64_t{sv::svBaseCode(text[pos + i])} << (2 * i);
  return code;
}

// With n zero or negative neither text is touched and the run is 0, which the matcher below relies
// on when its start lies outside a text.
inline int32_t forwardMatchRun(std::string_view x, int32_t xp, std::string_view y, int32_t yp, int32_t n) {
  int32_t k = 0;
  while (k < n && x[static_cast<size_t>(xp + k)] == y[static_cast<size_t>(yp + k)]) ++k;
  return k;
}

inline int32_t backwardMatchRun(std::string_view x, int32_t xp, std::string_view y, int32_t yp, int32_t n) {
  int32_t k = 0;
  while (k < n && x[static_cast<size_t>(xp - k)] == y[static_cast<size_t>(yp - k)]) ++k;
  return k;
}

// Both sides are cut to 32 bits, so a negative value counts as a huge one: unsignedGe(-1, 5) is
// true.
inline bool unsignedGe(int64_t a, int64_t b) { return static_cast<uint32_t>(a) >= static_cast<uint32_t>(b); }

[[gnu::noinline]] inline sv::PartialMatch checkPartialMatch2(std::string_view x, std::string_view y, int32_t d,
                                                             int32_t minOverlap, int32_t f, int32_t g, int32_t h) {
  const int32_t lenX = static_cast<int32_t>(x.size());
  const int32_t lenY = static_cast<int32_t>(y.size());
  sv::PartialMatch m;
  m.startX = d > 0 ? d : 0;
  m.startY = d < 0 ? -d : 0;
  // Base y[i] lies opposite x[i + d]. With lengths 100 and 80 and d = 30, startX is 30, startY is
  // 0 and the overlap is min(80, 70) = 70.
  m.overlap = std::min(lenY - m.startY, lenX - m.startX);
  if (m.overlap < minOverlap) return m;
  if (m.startX >= lenX || m.startY >= lenY) return m;
  // The base of x opposite y[g]. At or before the start of x the forward run begins at the
  // overlap's start instead, and the backward run then has no length.
  int32_t t = d + g;
  int32_t y0, u;
  if (t > 0) {
    y0 = g;
    u = std::min(lenY - g, lenX - t);
    m.fwd = forwardMatchRun(x, t, y, g, u);
  } else {
    y0 = -d;
    u = std::min(lenY + d, lenX);
    m.fwd = forwardMatchRun(x, 0, y, -d, u);
    t = 0;
  }
  const bool leftFlank = unsignedGe(g, int64_t{m.startY} + h);
  const bool rightFlank = unsignedGe(int64_t{m.startY} + m.overlap, int64_t{g} + h);
  if (u > 0 && m.fwd < u) {
    if (!(unsignedGe(m.fwd, h) && leftFlank && rightFlank)) return m;
  }
  const int32_t b = t > lenX ? backwardMatchRun(x, lenX - 1, y, y0 - 1 + (lenX - t), y0 + lenX - t - m.startY)
                             : backwardMatchRun(x, t - 1, y, y0 - 1, g - m.startY);
  m.bwd = b + 1;
  // The two runs cover the whole overlap, so the counts are restated around f, a position in x.
  // With startX 30, overlap 70 and f = 60, fwd is 40 and bwd 30; the max calls keep both from
  // going below zero.
  if (m.fwd + b == m.overlap) {
    m.fwd = std::max(m.overlap + m.startX, f) - f;
    m.bwd = std::max(f, m.startX) - m.startX;
    m.mismatch = false;
  } else {
    m.mismatch = !(leftFlank && rightFlank && unsignedGe(m.fwd, h) && unsignedGe(b, h) &&
                   unsignedGe(int64_t{m.fwd} + b + 1, minOverlap));
  }
  return m;
}

// r is R itself (no padding).
[[gnu::noinline]] inline void seedJunctionMatch(std::string_view r, std::string_view y, uint64_t seedCode,
                                                const sv::KmerIndex& index, int32_t seedOffset, int32_t k,
                                                int32_t minTotal, int32_t anchorLen, int32_t slack, char side,
                                                int32_t& position, sv::SeedMatch& m) {
  const int32_t lenR = static_cast<int32_t>(r.size());
  const int32_t lenY = static_cast<int32_t>(y.size());
  // Set first, so that each return without an accepted hit reports a mismatch. The other fields
  // may then hold values of a rejected hit.
  m.mismatch = true;
  if (minTotal > lenY || index.empty()) return;
  const auto hits = index.find(seedCode);
  if (hits == index.end()) return;
  for (const uint32_t hit : hits->second) {
    const int32_t x = static_cast<int32_t>(hit);
    // Distance from the anchor's end to the seed's middle: k = 16, anchorLen = 50 and x = 40 give
    // -2.
    m.shift = k / 2 - anchorLen + x;
    int32_t rp = x + k;
    int32_t yp = seedOffset + k;
    const int32_t limit = std::min(x + lenY - seedOffset, lenR);
    while (rp < limit && r[static_cast<size_t>(rp)] == y[static_cast<size_t>(yp)]) {
      ++rp;
      ++yp;
    }
    m.fwd = rp - x - k / 2;
    if (m.fwd < slack) continue;
    int32_t c = 0;
    const int32_t most = std::min(seedOffset, x);
    while (c < most && y[static_cast<size_t>(seedOffset - 1 - c)] == r[static_cast<size_t>(x - 1 - c)]) ++c;
    m.back = c + k / 2;
    if (m.back < slack) continue;
    // The true match length, since back and fwd both count from the seed's middle.
    m.total = m.back + m.fwd;
    if (m.total < minTotal) continue;
    m.startR = x - c;
    m.startY = seedOffset - c;
    if (m.shift >= 0) {
      m.mismatch = false;
      return;
    }
    // Adding the shift would leave position at zero or below, so the split point moves forward
    // until only slack bases follow it. With position 1, shift -3, fwd 30 and slack 10, 20 bases
    // change sides and the shift becomes 17; the total stays the same.
    if (side == 'R' && position + m.shift <= 0) {
      const int32_t moved = m.fwd - slack;
      m.shift += moved;
      m.back += moved;
      m.fwd = slack;
      if (m.shift < 0 && position + m.shift <= 0) continue;
    }
    if (side == 'R') {
      position += m.shift;
    } else {
      position -= m.shift;
    }
    m.mismatch = false;
    return;
  }
}

}  // namespace svtwin
