// The SSE4.1 pair-HMM kernels (built with -msse4.1): 4 float or 2 double
// lanes.
#include <smmintrin.h>

#include <cassert>

#include "algo/vcall/phmm/pair_hmm_vector.h"
#include "algo/vcall/phmm/pair_hmm_vector_body.h"

namespace {

// Lane k of the result is all ones when byte k of bytes matches other.
inline __m128i matchBytes(uint64_t bytes, char other) {
  // An 'N' here matches whatever the bytes are, so the comparison is skipped; below, an 'N' among
  // the bytes matches any other.
  if (other == 'N') return _mm_set1_epi32(-1);
  const __m128i b = _mm_cvtsi64_si128(static_cast<long long>(bytes));
  return _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8(other)),
                      _mm_cmpeq_epi8(b, _mm_set1_epi8('N')));
}

// Left without a body, so a kernel built for a type other than float or double fails to compile.
template <typename T>
struct Sse;

template <>
struct Sse<float> {
  using T = float;
  using Vec = __m128;
  static constexpr int kLanes = 4;
  // Unaligned, because the kernels load at shifted offsets such as j - 1.
  static Vec load(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, Vec v) { _mm_storeu_ps(p, v); }
  static Vec zero() { return _mm_setzero_ps(); }
  static Vec set1(float v) { return _mm_set1_ps(v); }
  static Vec add(Vec a, Vec b) { return _mm_add_ps(a, b); }
  static Vec mul(Vec a, Vec b) { return _mm_mul_ps(a, b); }
  // Bitwise: the compiler keeps it a vector select (blendv may become branches).
  static Vec blend(Vec mask, Vec a, Vec b) {
    // Each mask lane must be all ones or all zeros; a partly set lane would mix the bits of a and
    // b.
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
  }
  static Vec match(uint64_t bytes, char other) {
    // Sign extension widens a matching byte 0xFF to a full lane of ones, as blend needs; zero
    // extension would set only the low 8 bits. Bytes 0 to 3 are used.
    return _mm_castsi128_ps(_mm_cvtepi8_epi32(matchBytes(bytes, other)));
  }
  static void transpose(Vec* r) { _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]); }
  static Vec shiftUp(float t, Vec v) {
    // Joins v above a vector of t and drops the low 12 bytes, which keeps one t: {a, b, c, d}
    // becomes {t, a, b, c}.
    return _mm_castsi128_ps(_mm_alignr_epi8(_mm_castps_si128(v), _mm_castps_si128(_mm_set1_ps(t)), 12));
  }
  static Vec shiftDown(Vec v, float t) {
    // The mirror case drops v's lowest lane: {a, b, c, d} becomes {b, c, d, t}.
    return _mm_castsi128_ps(_mm_alignr_epi8(_mm_castps_si128(_mm_set1_ps(t)), _mm_castps_si128(v), 4));
  }
};

template <>
struct Sse<double> {
  using T = double;
  using Vec = __m128d;
  // Two lanes give the haplotype-major kernel bundles of 4 x 2 = 8 columns, against 16 for float.
  static constexpr int kLanes = 2;
  static Vec load(const double* p) { return _mm_loadu_pd(p); }
  static void store(double* p, Vec v) { _mm_storeu_pd(p, v); }
  static Vec zero() { return _mm_setzero_pd(); }
  static Vec set1(double v) { return _mm_set1_pd(v); }
  static Vec add(Vec a, Vec b) { return _mm_add_pd(a, b); }
  static Vec mul(Vec a, Vec b) { return _mm_mul_pd(a, b); }
  static Vec blend(Vec mask, Vec a, Vec b) {
    return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
  }
  static Vec match(uint64_t bytes, char other) {
    return _mm_castsi128_pd(_mm_cvtepi8_epi64(matchBytes(bytes, other)));
  }
  static void transpose(Vec* r) {
    // Held in a temporary because r[0] is still an input of the high unpack.
    const __m128d t = _mm_unpacklo_pd(r[0], r[1]);
    r[1] = _mm_unpackhi_pd(r[0], r[1]);
    r[0] = t;
  }
  // Selector 1 takes the high lane of the first operand and the low lane of the second: {a, b}
  // becomes {t, a} here and {b, t} in shiftDown.
  static Vec shiftUp(double t, Vec v) { return _mm_shuffle_pd(_mm_set1_pd(t), v, 1); }
  static Vec shiftDown(Vec v, double t) { return _mm_shuffle_pd(v, _mm_set1_pd(t), 1); }
};

}  // namespace

// The last argument sets the matrix stride: read-major rows hold maxHap_ + 1 values,
// haplotype-major columns maxRead_ + 1.
PHMM_VECTOR_COMPUTE(EngineRHSSE, Sse, rhSum, maxHap_)
PHMM_VECTOR_COMPUTE(EngineHRSSE, Sse, hrSum, maxRead_)

// Only compute is built here; the rest of each class is plain code.
template double EngineRHSSE<float>::compute(int, const char*, int, const char*, bool);
template double EngineRHSSE<double>::compute(int, const char*, int, const char*, bool);
template double EngineHRSSE<float>::compute(int, const char*, int, const char*, bool);
template double EngineHRSSE<double>::compute(int, const char*, int, const char*, bool);
