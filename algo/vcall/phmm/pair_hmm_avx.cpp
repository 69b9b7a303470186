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
  static Vec zero() { return _mm256_setzero_ps(); }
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
  static void transpose(Vec* r) {
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    constexpr int kLow = _MM_SHUFFLE(1, 0, 1, 0), kHigh = _MM_SHUFFLE(3, 2, 3, 2);
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, kLow), s1 = _mm256_shuffle_ps(t0, t2, kHigh);
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, kLow), s3 = _mm256_shuffle_ps(t1, t3, kHigh);
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, kLow), s5 = _mm256_shuffle_ps(t4, t6, kHigh);
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, kLow), s7 = _mm256_shuffle_ps(t5, t7, kHigh);
    r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
    r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
    r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
    r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
    r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
    r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
    r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
    r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
  }
  // Within each half, [a3 b0 b1 b2] from a = [t t t t | v0..v3] and b = v.
  static Vec shiftUp(float t, Vec v) {
    const __m256 a = _mm256_permute2f128_ps(_mm256_set1_ps(t), v, 0x21);
    const __m256 u = _mm256_shuffle_ps(a, v, _MM_SHUFFLE(0, 0, 3, 3));
    return _mm256_shuffle_ps(u, v, _MM_SHUFFLE(2, 1, 2, 0));
  }
  // Within each half, [a1 a2 a3 b0] from a = v and b = [v4..v7 | t t t t].
  static Vec shiftDown(Vec v, float t) {
    const __m256 b = _mm256_permute2f128_ps(v, _mm256_set1_ps(t), 0x21);
    const __m256 u = _mm256_shuffle_ps(v, b, _MM_SHUFFLE(0, 0, 3, 3));
    return _mm256_shuffle_ps(v, u, _MM_SHUFFLE(2, 0, 2, 1));
  }
};

template <>
struct Avx<double> {
  using T = double;
  using Vec = __m256d;
  static constexpr int kLanes = 4;
  static Vec load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, Vec v) { _mm256_storeu_pd(p, v); }
  static Vec zero() { return _mm256_setzero_pd(); }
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
  static void transpose(Vec* r) {
    const __m256d t0 = _mm256_unpacklo_pd(r[0], r[1]), t1 = _mm256_unpackhi_pd(r[0], r[1]);
    const __m256d t2 = _mm256_unpacklo_pd(r[2], r[3]), t3 = _mm256_unpackhi_pd(r[2], r[3]);
    r[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    r[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    r[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    r[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
  }
  static Vec shiftUp(double t, Vec v) {
    return _mm256_shuffle_pd(_mm256_permute2f128_pd(_mm256_set1_pd(t), v, 0x21), v, 5);
  }
  static Vec shiftDown(Vec v, double t) {
    return _mm256_shuffle_pd(v, _mm256_permute2f128_pd(v, _mm256_set1_pd(t), 0x21), 5);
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
