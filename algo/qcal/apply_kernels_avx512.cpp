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

}  // namespace

ApplyEventFn applyEventAvx512Kernel() { return &applyEventAvx512; }

#else

ApplyEventFn applyEventAvx512Kernel() { return nullptr; }

#endif
