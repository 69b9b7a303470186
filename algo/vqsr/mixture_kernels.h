// The per-chunk loops of the mixture model, with the components in the lanes
// of short vectors so one pass over a datum's values serves every component.
// Each lane runs exactly the scalar operations of MultivariateGaussian
// (same operands, same order, no fused multiply-add), so the results are
// bit-identical to the per-component code; data are rows of D doubles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

class MultivariateGaussian;
struct MixtureKernels;

// std::allocator whose value-less construct leaves a number uninitialised, so
// a resize of a pass's output buffer does not zero it on the calling thread
// (the pass's tasks write, and first touch, every element in parallel).
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  DefaultInitAllocator() = default;
  template <class U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// 64-byte aligned values, zeroed; the size is rounded up to whole cache lines
// so buffers of different tasks never share one. T is a plain number type.
template <class T>
class AlignedArray {
 public:
  AlignedArray() = default;
  explicit AlignedArray(size_t n) { reset(n); }
  void reset(size_t n) {
    const size_t bytes = (n * sizeof(T) + 63) / 64 * 64;
    p_.reset(static_cast<T*>(alignedZeroed(bytes)));
    n_ = n;
  }
  T* data() { return p_.get(); }
  const T* data() const { return p_.get(); }
  T& operator[](size_t i) { return p_.get()[i]; }
  size_t size() const { return n_; }

 private:
  struct Free {
    void operator()(T* p) const { freeAligned(p); }
  };
  static void* alignedZeroed(size_t bytes);
  static void freeAligned(void* p);
  std::unique_ptr<T, Free> p_;
  size_t n_ = 0;
};

// Null for zero bytes; throws std::bad_alloc.
void* alignedZeroedBytes(size_t bytes);
void freeAlignedBytes(void* p);
template <class T>
void* AlignedArray<T>::alignedZeroed(size_t bytes) {
  return alignedZeroedBytes(bytes);
}
template <class T>
void AlignedArray<T>::freeAligned(void* p) {
  freeAlignedBytes(p);
}
using AlignedDoubles = AlignedArray<double>;

// Components packed group by group, four components a group, each value with
// the component in the lane: mu[g][j][lane], sigmaInverse[g][a][b][lane],
// cachedDenomLog10[g][lane]. Lanes past K hold zeros and are never read.
// Packing also picks the loops for the processor (once, for every pass that
// uses the pack).
class ComponentLanes {
 public:
  static constexpr int kLanes = 4;

  // Means only (k-means and the scatter pass).
  void packMeans(const std::vector<const MultivariateGaussian*>& components);
  // Means, inverses and normalisers as they stand (density passes).
  void packDensity(const std::vector<const MultivariateGaussian*>& components);
  bool empty() const { return k_ == 0; }

  int components() const { return k_; }
  int dimension() const { return d_; }
  int groups() const { return groups_; }
  const double* mu(int g) const { return mu_.data() + static_cast<size_t>(g) * d_ * kLanes; }
  const double* inverse(int g) const { return inv_.data() + static_cast<size_t>(g) * d_ * d_ * kLanes; }
  const double* denom(int g) const { return denom_.data() + static_cast<size_t>(g) * kLanes; }
  const MixtureKernels& kernels() const { return *kernels_; }

 private:
  void shape(int k, int d);

  const MixtureKernels* kernels_ = nullptr;
  int k_ = 0, d_ = 0, groups_ = 0;
  AlignedDoubles mu_, inv_, denom_;
};

// Scratch of one chunk task, sized for its lanes.
struct LaneScratch {
  explicit LaneScratch(const ComponentLanes& lanes);
  AlignedDoubles diff;   // D x lanes
  AlignedDoubles value;  // groups x lanes
  std::vector<double> p;
};

// out[k] := densityLog10 of component k at x, for every k (K values).
void densitiesLog10(const ComponentLanes& lanes, const double* x, LaneScratch& s, double* out);

// The E-step of rows [0, n): resp[k][i] := the responsibility of component k
// for row i (resp already offset to the chunk).
void expectationRows(const ComponentLanes& lanes, const double* rows, size_t n, double* const* resp);

// log10 of the mixture density at x: log-sum-exp of weightLog10[k] plus the
// density of component k, largest term first found.
double mixtureLikelihoodLog10(const ComponentLanes& lanes, const double* weightLog10, const double* x,
                              LaneScratch& s);
// 10^m times the sum of the shifted terms, for the Monte-Carlo average.
double mixtureLikelihood(const ComponentLanes& lanes, const double* weightLog10, const double* x, LaneScratch& s);

// M-step pass 1 of rows [0, n) (K and D of the lanes): probSum[k] := Σ r and
// weighted[k * D + j] := Σ r x_j, the sums run in row order from zero.
void weightedSumRows(const ComponentLanes& lanes, const double* rows, size_t n, const double* const* resp,
                     double* probSum, double* weighted);

// M-step pass 2 of rows [0, n) around the packed means: scatter[k][j][l]
// (D x D, row-major) := Σ (r e_j) e_l over the rows, l >= j only.
void scatterRows(const ComponentLanes& means, const double* rows, size_t n, const double* const* resp,
                 double* scatter);

// k-means assignment of rows [0, n): assigned[i] := the nearest mean (strict
// less-than from the largest double, so the lowest index wins and a row with
// no finite distance gets -1); counts[k] and sums[k * D + j] add up each
// component's rows in row order. True when some assignment changed.
bool kmeansRows(const ComponentLanes& means, const double* rows, size_t n, int32_t* assigned, int64_t* counts,
                double* sums);
