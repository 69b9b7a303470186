// The AVX-512 loop of apply_kernels.h: sixteen positions per step, the cells
// fetched with one gather. Only this file's functions use the instructions;
// the dispatcher checks the CPU before handing them out.
#include "algo/qcal/apply_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

namespace {

__attribute__((target("avx512f,avx512bw,avx512vl"))) void applyEventAvx512(uint8_t* q, int length,
                                                                            const int32_t* cells,
                                                                            const EventApplyTable& t, int minQual) {
  const __m512i lo = _mm512_set1_epi32(t.lo);
  const __m512i hi = _mm512_set1_epi32(t.hi);
  const __m512i block = _mm512_set1_epi32(t.block);
  const __m512i one = _mm512_set1_epi32(1);
  const __m512i keepBelow = _mm512_set1_epi32(minQual);
  const __m512i low8 = _mm512_set1_epi32(0xff);
  for (int i = 0; i < length; i += 16) {
    const int left = length - i;
    const __mmask16 lanes = left >= 16 ? static_cast<__mmask16>(0xffff) : static_cast<__mmask16>((1u << left) - 1);
    const __m512i b = _mm512_maskz_cvtepu8_epi32(lanes, _mm_maskz_loadu_epi8(lanes, q + i));
    const __m512i cell = _mm512_maskz_loadu_epi32(lanes, cells + i);
    const __mmask16 inRange = _mm512_cmpge_epi32_mask(b, lo) & _mm512_cmple_epi32_mask(b, hi);
    // 1 + (b - lo) * block + cell inside the range, the first byte outside it.
    const __m512i offset = _mm512_maskz_add_epi32(
        inRange, _mm512_add_epi32(_mm512_mullo_epi32(_mm512_sub_epi32(b, lo), block), one), cell);
    __m512i v = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), lanes, offset, t.table, 1);
    v = _mm512_and_si512(v, low8);
    v = _mm512_mask_mov_epi32(v, _mm512_cmplt_epi32_mask(b, keepBelow), b);
    _mm512_mask_cvtepi32_storeu_epi8(q + i, lanes, v);
  }
}

__attribute__((target("avx512f,avx512bw,avx512vl"))) void cellIndexesAvx512(const int32_t* codes, int length,
                                                                             bool reverse, int k,
                                                                             const int32_t* cycles, int32_t* out) {
  const __m512i low2 = _mm512_set1_epi32(3);
  const __m512i invalidBit = _mm512_set1_epi32(4);
  const __m512i missing = _mm512_set1_epi32(1 << (2 * k));
  const __m512i rows = _mm512_set1_epi32((1 << (2 * k)) + 1);
  const int step = reverse ? 1 : -1;  // towards the older bases of a context
  for (int i = 0; i < length; i += 16) {
    const int left = length - i;
    const __mmask16 lanes = left >= 16 ? static_cast<__mmask16>(0xffff) : static_cast<__mmask16>((1u << left) - 1);
    __m512i value = _mm512_setzero_si512();
    __m512i any = _mm512_setzero_si512();
    for (int j = 0; j < k; ++j) {
      // The newest base (j = 0) sits highest.
      const __m512i c = _mm512_loadu_si512(codes + i + j * step);
      any = _mm512_or_si512(any, c);
      const __m512i shift = _mm512_set1_epi32(2 * (k - 1 - j));
      value = _mm512_or_si512(value, _mm512_maskz_sllv_epi32(0xffff, _mm512_and_si512(c, low2), shift));
    }
    const __mmask16 valid = _mm512_testn_epi32_mask(any, invalidBit);
    const __m512i context = _mm512_mask_mov_epi32(missing, valid, value);
    const __m512i cycle = _mm512_maskz_loadu_epi32(lanes, cycles + i);
    _mm512_mask_storeu_epi32(out + i, lanes, _mm512_add_epi32(_mm512_mullo_epi32(cycle, rows), context));
  }
}

}  // namespace

ApplyEventFn applyEventAvx512Kernel() { return &applyEventAvx512; }
CellIndexFn cellIndexAvx512Kernel() { return &cellIndexesAvx512; }

#else

ApplyEventFn applyEventAvx512Kernel() { return nullptr; }
CellIndexFn cellIndexAvx512Kernel() { return nullptr; }

#endif
