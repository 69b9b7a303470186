// The 16-bit lane operations that the SSSE3 and SSE4.1 fills share. Included
// only by the per-instruction-set fill files, each built with its own flags;
// the anonymous namespace keeps one copy per file so no instruction set leaks
// into another through the linker.
#pragma once

#include <tmmintrin.h>

#include <cstdint>

namespace SMITHWATERMAN::detail {
namespace {

struct SseLaneOps {
  using Vec = __m128i;
  static Vec load(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const Vec*>(p)); }
  static void store(int16_t* p, Vec v) { _mm_store_si128(reinterpret_cast<Vec*>(p), v); }
  static Vec set1(int16_t v) { return _mm_set1_epi16(v); }
  static Vec lanes(int16_t v) {
    return _mm_mullo_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), _mm_set1_epi16(v));
  }
  static Vec add(Vec a, Vec b) { return _mm_add_epi16(a, b); }
  static Vec adds(Vec a, Vec b) { return _mm_adds_epi16(a, b); }
  static Vec sub(Vec a, Vec b) { return _mm_sub_epi16(a, b); }
  static Vec max(Vec a, Vec b) { return _mm_max_epi16(a, b); }
  static Vec cmpgt(Vec a, Vec b) { return _mm_cmpgt_epi16(a, b); }
  static Vec cmpeq(Vec a, Vec b) { return _mm_cmpeq_epi16(a, b); }
  static Vec and_(Vec a, Vec b) { return _mm_and_si128(a, b); }
  static Vec andnot(Vec a, Vec b) { return _mm_andnot_si128(a, b); }
  static Vec or_(Vec a, Vec b) { return _mm_or_si128(a, b); }
  static Vec xor_(Vec a, Vec b) { return _mm_xor_si128(a, b); }
  static Vec shiftIn(Vec v, int16_t lane0) {
    return _mm_insert_epi16(_mm_slli_si128(v, 2), lane0, 0);
  }
  template <int N>
  static Vec shiftNeg(Vec v) {
    return _mm_alignr_epi8(v, _mm_set1_epi16(-32768), 16 - 2 * N);
  }
  static int16_t lane0(Vec v) { return static_cast<int16_t>(_mm_cvtsi128_si32(v)); }
  static int16_t lane7(Vec v) { return static_cast<int16_t>(_mm_extract_epi16(v, 7)); }
  static void storeBytes(uint8_t* p, Vec v) {
    _mm_storel_epi64(reinterpret_cast<Vec*>(p), _mm_packs_epi16(v, v));
  }
};

}  // namespace
}  // namespace SMITHWATERMAN::detail
