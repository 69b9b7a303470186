// CRC-32 by folding with carry-less multiplication (PCLMULQDQ), for the
// reflected polynomial 0xEDB88320. Only the functions here carry the target
// attribute; the dispatcher calls them after checking CPUID.
#include <immintrin.h>

#include "readdata/crc32.h"

#define QV_FOLD_TARGET __attribute__((target("pclmul,ssse3,sse4.1")))

namespace {

// Folding constants for the bit-reflected polynomial: x^(k) mod P for the
// 512-bit and 128-bit fold distances, the 64->32 step, and Barrett's mu and P.
constexpr long long kFold512Lo = 0x154442bd4LL, kFold512Hi = 0x1c6e41596LL;
constexpr long long kFold128Lo = 0x1751997d0LL, kFold128Hi = 0x0ccaa009eLL;
constexpr long long kFold64 = 0x163cd6124LL;
constexpr long long kPoly = 0x1db710641LL, kMu = 0x1f7011641LL;

QV_FOLD_TARGET inline __m128i load(const uint8_t* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

QV_FOLD_TARGET inline __m128i fold(__m128i acc, __m128i k, __m128i data) {
  __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), data);
}

// The bulk: length is a multiple of 16 and at least 64; state is the
// uninverted CRC register. Returns the uninverted register.
QV_FOLD_TARGET uint32_t foldBlocks(uint32_t state, const uint8_t* p, uint64_t length) {
  const __m128i k512 = _mm_set_epi64x(kFold512Hi, kFold512Lo);
  const __m128i k128 = _mm_set_epi64x(kFold128Hi, kFold128Lo);

  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(state)));
  __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  p += 64;
  length -= 64;
  while (length >= 64) {
    x0 = fold(x0, k512, load(p));
    x1 = fold(x1, k512, load(p + 16));
    x2 = fold(x2, k512, load(p + 32));
    x3 = fold(x3, k512, load(p + 48));
    p += 64;
    length -= 64;
  }
  x0 = fold(x0, k128, x1);
  x0 = fold(x0, k128, x2);
  x0 = fold(x0, k128, x3);
  while (length >= 16) {
    x0 = fold(x0, k128, load(p));
    p += 16;
    length -= 16;
  }

  // 128 -> 64 bits.
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  __m128i t = _mm_clmulepi64_si128(x0, k128, 0x10);
  x0 = _mm_xor_si128(t, _mm_srli_si128(x0, 8));
  // 96 -> 64 bits.
  t = _mm_clmulepi64_si128(_mm_and_si128(x0, mask32), _mm_set_epi64x(0, kFold64), 0x00);
  x0 = _mm_xor_si128(t, _mm_srli_si128(x0, 4));
  // Barrett reduction to 32 bits.
  const __m128i barrett = _mm_set_epi64x(kMu, kPoly);
  t = _mm_clmulepi64_si128(_mm_and_si128(x0, mask32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), barrett, 0x00);
  x0 = _mm_xor_si128(x0, t);
  return static_cast<uint32_t>(_mm_extract_epi32(x0, 1));
}

}  // namespace

namespace crc32_detail {

QV_FOLD_TARGET uint32_t crcFold(uint32_t crc, const void* data, uint64_t length) {
  // Folding always starts from a fresh CRC; short buffers gain nothing.
  if (crc != 0 || length < 64) return zlibCrc32(crc, data, length);
  const auto* p = static_cast<const uint8_t*>(data);
  uint64_t bulk = length & ~uint64_t{15};
  uint32_t result = ~foldBlocks(0xffffffffu, p, bulk);
  // The last 1 to 15 bytes continue the finished CRC; nothing past the end is read.
  return length == bulk ? result : zlibCrc32(result, p + bulk, length - bulk);
}

}  // namespace crc32_detail
