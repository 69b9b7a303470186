/*
 * Packs the mixture's components into four-lane groups and forwards each chunk loop to a kernel
 * table chosen for the processor. A caller first packs a ComponentLanes, with means alone for
 * k-means and scatter or with inverses and normalisers too for densities, then passes it to the
 * free functions with its rows. The pack holds copies, so it must be rebuilt once the components
 * change.
 */
#include "algo/vqsr/mixture_kernels.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "algo/vqsr/mixture_kernels_internal.h"
#include "algo/vqsr/multivariate_gaussian.h"
#include "base/cpu_features.h"
#include "base/log10_math.h"

void* alignedZeroedBytes(size_t bytes) {
  if (bytes == 0) return nullptr;
  // aligned_alloc wants a size that is a multiple of the alignment; AlignedArray::reset rounds up
  // to 64 before calling.
  void* p = std::aligned_alloc(64, bytes);
  if (!p) throw std::bad_alloc();
  memset(p, 0, bytes);
  return p;
}

void freeAlignedBytes(void* p) { std::free(p); }

void ComponentLanes::shape(int k, int d) {
  kernels_ = cpuFeatures().avx ? &mixtureKernelsAvx() : &mixtureKernelsSse2();
  k_ = k;
  d_ = d;
  // Rounds up to whole groups: 5 components give (5 + 3) / 4 = 2 groups, the last three lanes
  // staying zero from reset.
  groups_ = (k + kLanes - 1) / kLanes;
  mu_.reset(static_cast<size_t>(groups_) * d * kLanes);
}

void ComponentLanes::packMeans(const std::vector<const MultivariateGaussian*>& components) {
  const int K = static_cast<int>(components.size());
  const int D = K > 0 ? components[0]->dimension() : 0;
  shape(K, D);
  for (int k = 0; k < K; ++k) {
    const int g = k / kLanes, lane = k % kLanes;
    const std::vector<double>& mu = components[k]->mu();
    // All components must share the first one's dimension. With D = 3, component 5 has g = 1, lane
    // = 1, so its mu[2] lands at (1 * 3 + 2) * 4 + 1 = 21.
    for (int j = 0; j < D; ++j) mu_.data()[(static_cast<size_t>(g) * D + j) * kLanes + lane] = mu[j];
  }
}

void ComponentLanes::packDensity(const std::vector<const MultivariateGaussian*>& components) {
  packMeans(components);
  const int K = k_, D = d_;
  inv_.reset(static_cast<size_t>(groups_) * D * D * kLanes);
  denom_.reset(static_cast<size_t>(groups_) * kLanes);
  for (int k = 0; k < K; ++k) {
    const int g = k / kLanes, lane = k % kLanes;
    const SquareMatrix& inv = components[k]->sigmaInverse();
    double* out = inv_.data() + static_cast<size_t>(g) * D * D * kLanes;
    for (int a = 0; a < D; ++a) {
      for (int b = 0; b < D; ++b) out[(static_cast<size_t>(a) * D + b) * kLanes + lane] = inv(a, b);
    }
    denom_.data()[static_cast<size_t>(g) * kLanes + lane] = components[k]->cachedDenomLog10();
  }
}

// The kernels store whole groups into value, so it covers the padding lanes, while p holds just K
// entries.
LaneScratch::LaneScratch(const ComponentLanes& lanes)
    : diff(static_cast<size_t>(lanes.dimension()) * ComponentLanes::kLanes),
      value(static_cast<size_t>(lanes.groups()) * ComponentLanes::kLanes),
      p(lanes.components()) {}

void densitiesLog10(const ComponentLanes& lanes, const double* x, LaneScratch& s, double* out) {
  lanes.kernels().densities(lanes, x, s, out);
}

void expectationRows(const ComponentLanes& lanes, const double* rows, size_t n, double* const* resp) {
  lanes.kernels().expectation(lanes, rows, n, resp);
}

double mixtureLikelihoodLog10(const ComponentLanes& lanes, const double* weightLog10, const double* x,
                              LaneScratch& s) {
  double m;
  const double sum = lanes.kernels().shiftedTerms(lanes, weightLog10, x, s, &m);
  // Terms -3 and -4 give m = -3 and sum = 1.1, so about -2.96; shifting by m keeps very small
  // densities from underflowing.
  return m + std::log10(sum);
}

double mixtureLikelihood(const ComponentLanes& lanes, const double* weightLog10, const double* x, LaneScratch& s) {
  double m;
  const double sum = lanes.kernels().shiftedTerms(lanes, weightLog10, x, s, &m);
  return powerOfTen(m) * sum;
}

void weightedSumRows(const ComponentLanes& lanes, const double* rows, size_t n, const double* const* resp,
                     double* probSum, double* weighted) {
  lanes.kernels().weightedSums(lanes, rows, n, resp, probSum, weighted);
}

void scatterRows(const ComponentLanes& means, const double* rows, size_t n, const double* const* resp,
                 double* scatter) {
  means.kernels().scatter(means, rows, n, resp, scatter);
}

// Compares with the assignments already in assigned, and adds to counts and sums without clearing
// them, so they must start at zero.
bool kmeansRows(const ComponentLanes& means, const double* rows, size_t n, int32_t* assigned, int64_t* counts,
                double* sums) {
  return means.kernels().kmeans(means, rows, n, assigned, counts, sums);
}
