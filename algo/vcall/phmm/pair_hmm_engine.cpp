/*
 * Holds the engine steps shared by both matrix layouts. Sizes are recorded first, because allocate
 * carves storage up from them. For each haplotype the split then decides which stored columns are
 * reused, and finish turns the scaled sum into a log10 likelihood. The cached split, width and
 * haplotype pointer carry over to the next haplotype.
 */
#include "algo/vcall/phmm/pair_hmm_engine.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>

void PairHMM::Engine::initialize(int maxRead, int maxHap, size_t scratchBytes) {
  assert(maxRead >= 0 && maxHap >= 0);
  maxRead_ = maxRead;
  maxHap_ = maxHap;
  scratch_.resize(scratchBytes);
}

template <typename T>
void EngineBase<T>::allocate() {
  const size_t rows = static_cast<size_t>(this->maxRead_) + 1;
  const size_t cols = static_cast<size_t>(this->maxHap_) + 1;
  const size_t cells = rows * cols;
  // Six matrices with a border row and column, plus pM_, pX_ and six transition values per read
  // position. The 15 extra bytes below leave room to round base up to a multiple of 16.
  const size_t values = 6 * cells + 8 * static_cast<size_t>(this->maxRead_);
  this->storage_.resize(values * sizeof(T) + 15);
  auto addr = reinterpret_cast<uintptr_t>(this->storage_.data());
  T* base = reinterpret_cast<T*>((addr + 15) & ~static_cast<uintptr_t>(15));
  fM_ = base;
  fX_ = fM_ + cells;
  fY_ = fX_ + cells;
  bM_ = fY_ + cells;
  bX_ = bM_ + cells;
  bY_ = bX_ + cells;
  pM_ = bY_ + cells;
  pX_ = pM_ + this->maxRead_;
  trans_ = pX_ + this->maxRead_;
}

template <typename T>
T EngineBase<T>::startWeight() const {
  // An engine sized for empty haplotypes never computes; keep the weight finite.
  return kInit / static_cast<T>(std::max(this->maxHap_, 1));
}

template <typename T>
void EngineBase<T>::splitHaplotype(int hapLength, const char* hap, int& p, int& q) {
  p = 0;
  q = 0;
  if (this->prevHap_ != nullptr) {
    // The stored columns reach no further than the previous split and width,
    // and both are at most the previous length.
    const char* prev = this->prevHap_;
    const int prevLength = this->prevLength_;
    const int pmax = std::min(hapLength, this->split_);
    while (p < pmax && hap[p] == prev[p]) ++p;
    const int qmax = std::min(hapLength, this->width_);
    while (q < qmax && hap[hapLength - 1 - q] == prev[prevLength - 1 - q]) ++q;
  }
  int s, w;
  if (p + q < hapLength) {
    // The uncached middle is halved, with an odd column going forward: length 10 with p = 3 and q
    // = 2 gives s = 6 and w = 4, so 3 forward and 2 backward columns are new.
    s = p + (hapLength - p - q + 1) / 2;
    w = hapLength - s;
  } else {
    s = p;
    w = q;
  }
  this->prevHap_ = hap;
  this->prevLength_ = hapLength;
  this->split_ = s;
  this->width_ = w;
}

template <typename T>
double EngineBase<T>::finish(double sum, int hapLength) const {
  // Multiplying by maxHap_ cancels the divisor in startWeight, dividing by hapLength normalizes
  // for this haplotype's own length, and subtracting logInit removes the 2^120 scale.
  const double logInit = static_cast<double>(std::log10(kInit));
  return std::log10(static_cast<double>(this->maxHap_) * sum / hapLength) - logInit;
}

template class EngineBase<float>;
template class EngineBase<double>;
