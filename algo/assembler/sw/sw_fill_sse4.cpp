// The vector fill with SSE4.1 (built with -msse4.1): blends for the source
// choice and the lane tests of the best-cell search.
#include <smmintrin.h>

#include "algo/assembler/sw/sw_sse_lane_ops.h"
#include "algo/assembler/sw/sw_vector_fill_body.h"

namespace SMITHWATERMAN::detail {
namespace {

struct Sse4 : SseLaneOps {
  static Vec select(Vec mask, Vec a, Vec b) { return _mm_blendv_epi8(b, a, mask); }
  static unsigned laneMask(Vec v) {
    if (_mm_testz_si128(v, v)) return 0;
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(v, _mm_setzero_si128())));
  }
};

}  // namespace

template <bool kAR>
void vectorFillSse4(VectorFillJob& job) {
  vfill::fill<Sse4, kAR>(job);
}

template void vectorFillSse4<false>(VectorFillJob&);
template void vectorFillSse4<true>(VectorFillJob&);

}  // namespace SMITHWATERMAN::detail
