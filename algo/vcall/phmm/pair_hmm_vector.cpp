#include "algo/vcall/phmm/pair_hmm_vector.h"

#include <xmmintrin.h>

#include "base/cpu_features.h"
#include "base/exception.h"

namespace {

// Denormal results become zero in this thread from now on: they would slow
// the float kernels down, and a result that small is recomputed in double.
void flushToZero() { _mm_setcsr(_mm_getcsr() | 0x8000); }

void requireSse41() {
  if (!cpuFeatures().sse41)
    throw RuntimeError(formatErrorMessage("SSE4.1 instructions are not supported\n"));
  flushToZero();
}

void requireAvx() {
  if (!cpuFeatures().avx)
    throw RuntimeError(formatErrorMessage("AVX instructions are not supported\n"));
  flushToZero();
}

}  // namespace

template <typename T>
EngineRHSSE<T>::EngineRHSSE() {
  requireSse41();
}
template <typename T>
EngineHRSSE<T>::EngineHRSSE() {
  requireSse41();
}
template <typename T>
EngineRHAVX<T>::EngineRHAVX() {
  requireAvx();
}
template <typename T>
EngineHRAVX<T>::EngineHRAVX() {
  requireAvx();
}

// Everything but compute, which the kernel files build.
template class EngineRHSSE<float>;
template class EngineRHSSE<double>;
template class EngineHRSSE<float>;
template class EngineHRSSE<double>;
template class EngineRHAVX<float>;
template class EngineRHAVX<double>;
template class EngineHRAVX<float>;
template class EngineHRAVX<double>;
