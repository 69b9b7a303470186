// The vector fill with SSE2 and SSSE3's byte alignment (built with -mssse3).
#include <tmmintrin.h>

#include "algo/assembler/sw/sw_sse_lane_ops.h"
#include "algo/assembler/sw/sw_vector_fill_body.h"

namespace SMITHWATERMAN::detail {
namespace {

struct Sse2 : SseLaneOps {
  static Vec select(Vec mask, Vec a, Vec b) { return or_(and_(mask, a), andnot(mask, b)); }
  static unsigned laneMask(Vec v) {
    // One bit per lane from the packed bytes.
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(v, _mm_setzero_si128())));
  }
};

}  // namespace

template <bool kAR>
void vectorFillSse2(VectorFillJob& job) {
  vfill::fill<Sse2, kAR>(job);
}

template void vectorFillSse2<false>(VectorFillJob&);
template void vectorFillSse2<true>(VectorFillJob&);

}  // namespace SMITHWATERMAN::detail
