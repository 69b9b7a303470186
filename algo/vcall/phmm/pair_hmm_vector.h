// The vector pair-HMM engines: the scalar engines' computation with SSE4.1
// (128-bit) or AVX (256-bit) lanes over haplotype columns (read-major) or
// read positions (haplotype-major). Each keeps its scalar base's storage,
// boundaries, read loading and prefix cache and replaces only compute.
//
// Constructing one checks the processor (RuntimeError "SSE4.1 instructions
// are not supported" / "AVX instructions are not supported") and sets
// flush-to-zero in the calling thread's MXCSR for the rest of its life.
// The kernels are defined in files built with their instruction sets.
#pragma once

#include "algo/vcall/phmm/pair_hmm_engine.h"

template <typename T>
class EngineRHSSE : public EngineRH<T> {
 public:
  EngineRHSSE();
  double compute(int readLength, const char* read, int hapLength, const char* hap,
                 bool debug) override;
};

template <typename T>
class EngineHRSSE : public EngineHR<T> {
 public:
  EngineHRSSE();
  double compute(int readLength, const char* read, int hapLength, const char* hap,
                 bool debug) override;
};

template <typename T>
class EngineRHAVX : public EngineRH<T> {
 public:
  EngineRHAVX();
  double compute(int readLength, const char* read, int hapLength, const char* hap,
                 bool debug) override;
};

template <typename T>
class EngineHRAVX : public EngineHR<T> {
 public:
  EngineHRAVX();
  double compute(int readLength, const char* read, int hapLength, const char* hap,
                 bool debug) override;
};

extern template class EngineRHSSE<float>;
extern template class EngineRHSSE<double>;
extern template class EngineHRSSE<float>;
extern template class EngineHRSSE<double>;
extern template class EngineRHAVX<float>;
extern template class EngineRHAVX<double>;
extern template class EngineHRAVX<float>;
extern template class EngineHRAVX<double>;
