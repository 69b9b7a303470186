// Byte-wise rANS state operations of the CRAM 3.0 block codec: 32-bit states
// kept in [2^23, 2^31), 12-bit frequencies, output written backwards.
#pragma once

#include <cstdint>

inline constexpr uint32_t kRansLow = 1u << 23;
inline constexpr uint32_t kRansScaleBits = 12;
inline constexpr uint32_t kRansTotal = 1u << kRansScaleBits;

// An encoder symbol with its division turned into a multiply and shift.
struct RansEncSymbol {
  uint32_t xMax;     // states at or above it emit bytes first
  uint32_t rcpFreq;  // fixed-point reciprocal of the frequency
  uint32_t bias;
  uint16_t cmplFreq;  // kRansTotal - frequency
  uint16_t rcpShift;
};

inline void ransEncSymbolInit(RansEncSymbol* s, uint32_t start, uint32_t freq) {
  s->xMax = ((kRansLow >> kRansScaleBits) << 8) * freq;
  s->cmplFreq = static_cast<uint16_t>(kRansTotal - freq);
  if (freq < 2) {
    // x / 1 == x: the reciprocal 2^32 - 1 gives q = x - 1, folded into the bias.
    s->rcpFreq = ~0u;
    s->rcpShift = 0;
    s->bias = start + kRansTotal - 1;
  } else {
    uint32_t shift = 0;
    while (freq > (1u << shift)) ++shift;
    s->rcpFreq = static_cast<uint32_t>(((uint64_t{1} << (shift + 31)) + freq - 1) / freq);
    s->rcpShift = static_cast<uint16_t>(shift - 1);
    s->bias = start;
  }
  s->rcpShift = static_cast<uint16_t>(s->rcpShift + 32);
}

// Encodes one symbol into *state, emitting renormalisation bytes before *ptr.
inline void ransEncPut(uint32_t* state, uint8_t** ptr, const RansEncSymbol* s) {
  uint32_t x = *state;
  if (x >= s->xMax) {
    uint8_t* p = *ptr;
    do {
      *--p = static_cast<uint8_t>(x & 0xff);
      x >>= 8;
    } while (x >= s->xMax);
    *ptr = p;
  }
  uint32_t q = static_cast<uint32_t>((static_cast<uint64_t>(x) * s->rcpFreq) >> s->rcpShift);
  *state = x + s->bias + q * s->cmplFreq;
}

// Writes the final state as 4 little-endian bytes before *ptr.
inline void ransEncFlush(uint32_t state, uint8_t** ptr) {
  uint8_t* p = *ptr - 4;
  p[0] = static_cast<uint8_t>(state);
  p[1] = static_cast<uint8_t>(state >> 8);
  p[2] = static_cast<uint8_t>(state >> 16);
  p[3] = static_cast<uint8_t>(state >> 24);
  *ptr = p;
}

inline uint32_t ransDecInit(const uint8_t* p) {
  return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Refills a state from the stream: false when the stream ends first.
inline bool ransDecRenorm(uint32_t* state, const uint8_t** ptr, const uint8_t* end) {
  uint32_t x = *state;
  const uint8_t* p = *ptr;
  while (x < kRansLow) {
    if (p >= end) return false;
    x = (x << 8) | *p++;
  }
  *state = x;
  *ptr = p;
  return true;
}

// Refill without a bounds check, for callers that know 2 bytes remain: a
// state at or above 2^11 needs at most two.
inline void ransDecRenormFast(uint32_t* state, const uint8_t** ptr) {
  uint32_t x = *state;
  if (x < kRansLow) {
    x = (x << 8) | *(*ptr)++;
    if (x < kRansLow) x = (x << 8) | *(*ptr)++;
  }
  *state = x;
}

// The same refill with the first byte taken without a branch: faster when
// whether a state needs a byte is close to random (quality scores), slower
// when it follows a pattern the branch predictor learns (uniform bases).
inline void ransDecRenormFastBranchless(uint32_t* state, const uint8_t** ptr) {
  uint32_t x = *state;
  const uint8_t* p = *ptr;
  const uint32_t c = x < kRansLow;
  const uint32_t mask = 0u - c;
  x = (((x << 8) | p[0]) & mask) | (x & ~mask);
  p += c;
  if (x < kRansLow) x = (x << 8) | *p++;  // a second byte is rare
  *state = x;
  *ptr = p;
}
