// Pair-HMM compute engines: the forward/backward computation of one read
// against the haplotypes of a call, in two matrix layouts and two precisions.
//
// Consecutive haplotypes of one read share work: forward columns of a shared
// prefix and backward columns of a shared suffix stay stored, only the columns
// in between are computed, half from each side, and the likelihood is
// assembled across the cut. Values are scaled by 2^120 so that single
// precision underflows only for very unlikely reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "algo/vcall/phmm/pair_hmm.h"

class PairHMM::Engine {
 public:
  virtual ~Engine() = default;

  // Sizes the engine for reads up to maxRead bases and haplotypes up to
  // maxHap bases, with `scratchBytes` of scratch for the model. Storage only
  // grows in capacity. A read must be loaded again afterwards.
  virtual void initialize(int maxRead, int maxHap, size_t scratchBytes);

  // Loads position i (0 .. readLength - 1) of a read: base, insertion and
  // deletion qualities and the gap-continuation penalty, each 0..127.
  // Position 0 starts a new read and forgets the previous haplotype.
  virtual void setRead(int readLength, int i, uint8_t baseQual, uint8_t insQual, uint8_t delQual,
                       uint8_t gapContinuation) = 0;

  // log10 P(read | haplotype) for the loaded read. The haplotype's bases must
  // stay valid until the next call. A read of length 0 gives 0; a haplotype
  // of length 0 under a non-empty read gives -infinity.
  virtual double compute(int readLength, const char* read, int hapLength, const char* hap,
                         bool debug) = 0;

  uint8_t* scratch() { return scratch_.data(); }
  size_t scratchSize() const { return scratch_.size(); }
  int maxRead() const { return maxRead_; }
  int maxHap() const { return maxHap_; }

  // The split of the last computation (forward columns up to split(), backward
  // width()), and the number of matrix columns it computed in each pass.
  int split() const { return split_; }
  int width() const { return width_; }
  int forwardColumns() const { return forwardColumns_; }
  int backwardColumns() const { return backwardColumns_; }

 protected:
  std::vector<unsigned char> storage_;
  std::vector<uint8_t> scratch_;
  int maxRead_ = 0;
  int maxHap_ = 0;

  // Prefix cache: the previous haplotype of this read (null: none).
  int split_ = 0;
  int width_ = 0;
  int prevLength_ = 0;
  const char* prevHap_ = nullptr;

  int forwardColumns_ = 0;
  int backwardColumns_ = 0;
};

// Shared state and steps of both layouts (T is float or double).
template <typename T>
class EngineBase : public PairHMM::Engine {
 public:
  // Scale of every probability: 2^120.
  static constexpr T kInit = static_cast<T>(0x1p120);

 protected:
  // Grows storage to the layout's size and points the matrices into it.
  void allocate();
  // Steps 1 and 2: common prefix p and suffix q with the previous haplotype,
  // the new split, stored in the prefix cache.
  void splitHaplotype(int hapLength, const char* hap, int& p, int& q);
  // The start and end weight of every path: INIT / Hmax.
  T startWeight() const;
  // Step 8.
  double finish(double sum, int hapLength) const;

  static T emission(char x, char y, T pM, T pX) {
    return (x == y || x == 'N' || y == 'N') ? pM : pX;
  }

  T* fM_ = nullptr;
  T* fX_ = nullptr;
  T* fY_ = nullptr;
  T* bM_ = nullptr;
  T* bX_ = nullptr;
  T* bY_ = nullptr;
  T* pM_ = nullptr;
  T* pX_ = nullptr;
  T* trans_ = nullptr;  // layout-specific transition parameters
};

// Read-major: matrix cell (row r, column c) at r * (Hmax + 1) + c; the outer
// loop runs over read positions. Transitions per position as mm, gm, mx, xx,
// my, yy.
template <typename T>
class EngineRH : public EngineBase<T> {
 public:
  void initialize(int maxRead, int maxHap, size_t scratchBytes) override;
  void setRead(int readLength, int i, uint8_t baseQual, uint8_t insQual, uint8_t delQual,
               uint8_t gapContinuation) override;
  double compute(int readLength, const char* read, int hapLength, const char* hap,
                 bool debug) override;
};

// Haplotype-major: cell (haplotype column c, read position r) at
// c * (R + 1) + r; the outer loop runs over haplotype positions. Transitions
// as six separate arrays mm, gm, mx, xx, my, yy of R values.
template <typename T>
class EngineHR : public EngineBase<T> {
 public:
  void initialize(int maxRead, int maxHap, size_t scratchBytes) override;
  void setRead(int readLength, int i, uint8_t baseQual, uint8_t insQual, uint8_t delQual,
               uint8_t gapContinuation) override;
  double compute(int readLength, const char* read, int hapLength, const char* hap,
                 bool debug) override;
};

extern template class EngineBase<float>;
extern template class EngineBase<double>;
extern template class EngineRH<float>;
extern template class EngineRH<double>;
extern template class EngineHR<float>;
extern template class EngineHR<double>;
