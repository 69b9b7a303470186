// The AVX pair-HMM kernels (built with -mavx; no AVX2 or FMA): 8 float or 4
// double lanes.
#include <immintrin.h>

#include <cassert>

#include "algo/vcall/phmm/pair_hmm_vector.h"
#include "algo/vcall/phmm/pair_hmm_vector_body.h"

namespace {

// Byte k of the result is all ones when byte k of bytes matches other.
inline __m128i matchBytes(uint64_t bytes, char other) {
  if (other == 'N') return _mm_set1_epi32(-1);
  const __m128i b = _mm_cvtsi64_si128(static_cast<long long>(bytes));
  return _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8(other)),
                      _mm_cmpeq_epi8(b, _mm_set1_epi8('N')));
}

// Two 128-bit halves into one 256-bit value (AVX has no 256-bit integer
// arithmetic; the halves are widened separately).
inline __m256i join(__m128i lo, __m128i hi) {
  return _mm256_insertf128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

template <typename T>
struct Avx;

template <>
struct Avx<float> {
  using T = float;
  using Vec = __m256;
  static constexpr int kLanes = 8;
  static Vec load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, Vec v) { _mm256_storeu_ps(p, v); }
  static Vec make(const float* v) {
    return _mm256_setr_ps(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
  }
  static Vec set1(float v) { return _mm256_set1_ps(v); }
  static Vec add(Vec a, Vec b) { return _mm256_add_ps(a, b); }
  static Vec mul(Vec a, Vec b) { return _mm256_mul_ps(a, b); }
  // Bitwise: the compiler keeps it a vector select (blendv may become branches).
  static Vec blend(Vec mask, Vec a, Vec b) {
    return _mm256_or_ps(_mm256_and_ps(mask, a), _mm256_andnot_ps(mask, b));
  }
  static Vec match(uint64_t bytes, char other) {
    const __m128i m = matchBytes(bytes, other);
    return _mm256_castsi256_ps(join(_mm_cvtepi8_epi32(m), _mm_cvtepi8_epi32(_mm_srli_si128(m, 4))));
  }
};

template <>
struct Avx<double> {
  using T = double;
  using Vec = __m256d;
  static constexpr int kLanes = 4;
  static Vec load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, Vec v) { _mm256_storeu_pd(p, v); }
  static Vec make(const double* v) { return _mm256_setr_pd(v[0], v[1], v[2], v[3]); }
  static Vec set1(double v) { return _mm256_set1_pd(v); }
  static Vec add(Vec a, Vec b) { return _mm256_add_pd(a, b); }
  static Vec mul(Vec a, Vec b) { return _mm256_mul_pd(a, b); }
  static Vec blend(Vec mask, Vec a, Vec b) {
    return _mm256_or_pd(_mm256_and_pd(mask, a), _mm256_andnot_pd(mask, b));
  }
  static Vec match(uint64_t bytes, char other) {
    const __m128i m = matchBytes(bytes, other);
    return _mm256_castsi256_pd(join(_mm_cvtepi8_epi64(m), _mm_cvtepi8_epi64(_mm_srli_si128(m, 2))));
  }
};

}  // namespace

PHMM_VECTOR_COMPUTE(EngineRHAVX, Avx, rhSum, maxHap_)
PHMM_VECTOR_COMPUTE(EngineHRAVX, Avx, hrSum, maxRead_)

// Only compute is built here; the rest of each class is plain code.
template double EngineRHAVX<float>::compute(int, const char*, int, const char*, bool);
template double EngineRHAVX<double>::compute(int, const char*, int, const char*, bool);
template double EngineHRAVX<float>::compute(int, const char*, int, const char*, bool);
template double EngineHRAVX<double>::compute(int, const char*, int, const char*, bool);
