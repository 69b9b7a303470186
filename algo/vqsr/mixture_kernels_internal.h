// The chunk loops of mixture_kernels.h, one table per instruction set.
#pragma once

#include <cstddef>
#include <cstdint>

class ComponentLanes;
struct LaneScratch;

struct MixtureKernels {
  void (*densities)(const ComponentLanes& lanes, const double* x, LaneScratch& s, double* out);
  void (*expectation)(const ComponentLanes& lanes, const double* rows, size_t n, double* const* resp);
  // Sum of 10^(v(k) - m) with v(k) = weightLog10[k] + density k; m is stored.
  double (*shiftedTerms)(const ComponentLanes& lanes, const double* weightLog10, const double* x, LaneScratch& s,
                         double* m);
  void (*weightedSums)(const ComponentLanes& lanes, const double* rows, size_t n, const double* const* resp,
                       double* probSum, double* weighted);
  void (*scatter)(const ComponentLanes& means, const double* rows, size_t n, const double* const* resp,
                  double* scatter);
  bool (*kmeans)(const ComponentLanes& means, const double* rows, size_t n, int32_t* assigned, int64_t* counts,
                 double* sums);
};

// Two lanes a vector (plain x86-64) and four (AVX, only when the processor
// has it).
const MixtureKernels& mixtureKernelsSse2();
const MixtureKernels& mixtureKernelsAvx();
