/*
 * Computes the pair-HMM likelihood of a read given a haplotype, in arrays that hold one haplotype
 * column after another, read positions side by side. A forward pass fills columns left of a cut, a
 * backward pass those right of it, and compute adds up the paths that end before, cross or start
 * after the cut. initialize lays the borders that suit any read; setRead must then run for the
 * read's positions, 0 included, before compute. Columns outlive a call, so the next haplotype for
 * the same read can reuse those at its two ends.
 */
#include <cassert>
#include <cmath>
#include <cstdio>
#include <limits>

#include "algo/vcall/phmm/pair_hmm_engine.h"
#include "base/phred_tables.h"

namespace {
// The six transition arrays, one after another, R values each.
enum { kMM, kGM, kMX, kXX, kMY, kYY };
}  // namespace

template <typename T>
void EngineHR<T>::initialize(int maxRead, int maxHap, size_t scratchBytes) {
  PairHMM::Engine::initialize(maxRead, maxHap, scratchBytes);
  this->allocate();
  const size_t stride = static_cast<size_t>(maxRead) + 1;
  const T start = this->startWeight();
  for (size_t c = 0; c <= static_cast<size_t>(maxHap); ++c) {
    const size_t at = c * stride;
    this->fM_[at] = this->fX_[at] = 0;
    this->fY_[at] = start;
  }
  for (size_t r = 1; r < stride; ++r) this->fM_[r] = this->fX_[r] = this->fY_[r] = 0;
}

template <typename T>
void EngineHR<T>::setRead(int readLength, int i, uint8_t baseQual, uint8_t insQual,
                          uint8_t delQual, uint8_t gapContinuation) {
  assert(readLength <= this->maxRead_ && i >= 0 && i < readLength);
  assert(baseQual < 128 && insQual < 128 && delQual < 128 && gapContinuation < 128);
  const T* eps = qualToErrorProbTable<T>;
  const unsigned hi = insQual > delQual ? insQual : delQual;
  const unsigned lo = insQual > delQual ? delQual : insQual;
  const size_t R = static_cast<size_t>(this->maxRead_);
  T* t = this->trans_;
  // The table is a triangle indexed by the larger quality first, so the two gap qualities may come
  // in either order: 45 and 40 give 45 * 46 / 2 + 40 = 1075 both ways.
  t[kMM * R + i] = matchToMatchProbTable<T>[hi * (hi + 1) / 2 + lo];
  t[kGM * R + i] = T(1) - eps[gapContinuation];
  t[kMX * R + i] = eps[insQual];
  t[kXX * R + i] = eps[gapContinuation];
  t[kMY * R + i] = eps[delQual];
  t[kYY * R + i] = eps[gapContinuation];
  this->pM_[i] = T(1) - eps[baseQual];
  this->pX_[i] = eps[baseQual] / T(3);

  const size_t stride = R + 1;
  // Backward cells are stored by position from the read's start, so the end border moves with
  // readLength and is laid again for each read. Clearing prevHap_ keeps compute from reusing
  // columns built with the last read's qualities.
  if (i == 0) {
    this->prevHap_ = nullptr;
    // Every path ends after the read's last base.
    const T start = this->startWeight();
    for (size_t c = 0; c <= static_cast<size_t>(this->maxHap_); ++c) {
      const size_t at = c * stride + readLength;
      this->bM_[at] = this->bX_[at] = start;
      this->bY_[at] = 0;
    }
  }
  this->bM_[i] = this->bX_[i] = this->bY_[i] = 0;
}

template <typename T>
double EngineHR<T>::compute(int L, const char* x, int H, const char* y, bool debug) {
  this->forwardColumns_ = this->backwardColumns_ = 0;
  if (L == 0) return 0.0;  // nothing to emit
  if (H == 0) return -std::numeric_limits<double>::infinity();
  assert(L <= this->maxRead_ && H <= this->maxHap_);

  int p, q;
  this->splitHaplotype(H, y, p, q);
  const int s = this->split_;
  const int w = this->width_;
  // The first p forward and q backward columns are already in place. When they span the haplotype
  // between them, both passes are skipped and only the sums are taken.
  const bool fresh = p + q < H;
  const size_t R = static_cast<size_t>(this->maxRead_);
  const size_t stride = R + 1;
  T* fM = this->fM_;
  T* fX = this->fX_;  // per column, its value at read position L
  T* fY = this->fY_;
  T* bM = this->bM_;
  T* bY = this->bY_;
  const T* mm = this->trans_ + kMM * R;
  const T* gm = this->trans_ + kGM * R;
  const T* mx = this->trans_ + kMX * R;
  const T* xx = this->trans_ + kXX * R;
  const T* my = this->trans_ + kMY * R;
  const T* yy = this->trans_ + kYY * R;
  const T* pM = this->pM_;
  const T* pX = this->pX_;

  if (fresh) {
    // Forward: columns p + 1 .. s; each also runs the insertion chain of the
    // column before it.
    for (int j = p + 1; j <= s; ++j) {
      const T* mPrev = fM + (j - 1) * stride;
      const T* yPrev = fY + (j - 1) * stride;
      T* mCur = fM + j * stride;
      T* yCur = fY + j * stride;
      const char yj = y[j - 1];
      T ins = 0;
      for (int r = 1; r <= L; ++r) {
        const int i = r - 1;
        const T e = this->emission(x[i], yj, pM[i], pX[i]);
        // ins still belongs to position r - 1 here and moves on to r in the next line; the other
        // order would let a path use read base r twice.
        mCur[r] = e * (mm[i] * mPrev[r - 1] + gm[i] * (ins + yPrev[r - 1]));
        ins = mx[i] * mPrev[r - 1] + xx[i] * ins;
        yCur[r] = my[i] * mPrev[r] + yy[i] * yPrev[r];
      }
      fX[(j - 1) * stride + L] = ins;
    }
    this->forwardColumns_ = s - p;
  }

  double sum = 0;
  // An insertion that ends the read at column s is left out: bM already holds it, and the sum over
  // the cut adds it.
  for (int j = 0; j < s; ++j) {
    sum += static_cast<double>(static_cast<T>(fX[j * stride + L] + fM[(j + 1) * stride + L]));
  }

  if (fresh) {
    // Backward: columns q + 1 .. w, and column 0 for a read's first haplotype;
    // read positions from the end towards the start.
    const int c0 = q == 0 ? 0 : q + 1;
    for (int c = c0; c <= w; ++c) {
      T* mCur = bM + c * stride;
      T* yCur = bY + c * stride;
      T ins = this->bX_[c * stride + L];
      if (c == 0) {
        for (int r = L - 1; r >= 0; --r) {
          mCur[r] = mx[r] * ins;
          ins = xx[r] * ins;
          yCur[r] = 0;
        }
        continue;
      }
      const T* mPrev = bM + (c - 1) * stride;
      const T* yPrev = bY + (c - 1) * stride;
      const char yc = y[H - c];
      for (int r = L - 1; r >= 0; --r) {
        const T e = this->emission(x[r], yc, pM[r], pX[r]);
        T m = mx[r] * ins + mm[r] * e * mPrev[r + 1];
        T d = gm[r] * e * mPrev[r + 1];
        // A deletion is charged at the qualities of the last read base used, r - 1, as in the
        // forward pass; at r = 0 there is none.
        if (r > 0) {
          m += my[r - 1] * yPrev[r];
          d += yy[r - 1] * yPrev[r];
        }
        ins = xx[r] * ins + gm[r] * e * mPrev[r + 1];
        mCur[r] = m;
        yCur[r] = d;
      }
    }
    this->backwardColumns_ = w - c0 + 1;
  }

  // Paths that cross the cut between columns s and s + 1.
  const double start = static_cast<double>(fY[0]);
  const int back = H - s;
  const T* fMs = fM + s * stride;
  const T* fYs = fY + s * stride;
  const T* bMb = bM + back * stride;
  const T* bYb = bY + back * stride;
  // A path is counted once, by the match or deletion with which it enters column s after i read
  // bases; i = L and i = 0 fall to the other sums. Both factors carry the start weight, so one is
  // divided out.
  for (int k = 1; k < L; ++k) {
    const int i = L - k;
    const double m = static_cast<double>(fMs[i]) * static_cast<double>(bMb[i]);
    const double d = static_cast<double>(fYs[i]) * static_cast<double>(bYb[i]);
    sum += (m + d) / start;
  }
  // Paths entirely right of the cut.
  for (int c = 1; c <= back; ++c) sum += static_cast<double>(bY[c * stride]);

  if (debug) {
    for (int j = 0; j < s; ++j) {
      fprintf(stderr, "fx[%d,%d] = %f\n", L, j, static_cast<double>(fX[j * stride + L]));
      fprintf(stderr, "fm[%d,%d] = %f\n", L, j + 1, static_cast<double>(fM[(j + 1) * stride + L]));
    }
    for (int k = 1; k < L; ++k) {
      const int i = L - k;
      fprintf(stderr, "fm[%d,%d] = %f\tbm[%d,%d] = %f\n", i, s, static_cast<double>(fMs[i]), k, back,
              static_cast<double>(bMb[i]));
      fprintf(stderr, "fy[%d,%d] = %f\tby[%d,%d] = %f\n", i, s, static_cast<double>(fYs[i]), k, back,
              static_cast<double>(bYb[i]));
    }
    for (int c = 1; c <= back; ++c) {
      fprintf(stderr, "by[%d,%d] = %f\n", L, c, static_cast<double>(bY[c * stride]));
    }
    fprintf(stderr, "sum = %f\n", sum);
  }
  return this->finish(sum, H);
}

template class EngineHR<float>;
template class EngineHR<double>;
