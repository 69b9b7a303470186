/*
 * Computes the same likelihood as EngineHR, by the same cut and the same three sums, with rows of
 * haplotype columns instead of columns of read positions. Forward rows count read bases from the
 * start, backward rows from the end, so row i meets row L - i at the cut. The insertion state is a
 * single row per direction, rewritten as the pass goes through the read. initialize, then setRead
 * from position 0, must come before compute, which reuses the columns at the haplotype's ends
 * where it can.
 */
#include <cassert>
#include <cmath>
#include <cstdio>
#include <limits>

#include "algo/vcall/phmm/pair_hmm_engine.h"
#include "base/phred_tables.h"

namespace {
// Per-position transitions, position-major.
enum { kMM, kGM, kMX, kXX, kMY, kYY, kTransitions };
}  // namespace

template <typename T>
void EngineRH<T>::initialize(int maxRead, int maxHap, size_t scratchBytes) {
  PairHMM::Engine::initialize(maxRead, maxHap, scratchBytes);
  this->allocate();
  const size_t stride = static_cast<size_t>(maxHap) + 1;
  const T start = this->startWeight();
  // Backward row 0 stands for a read with no base left, whatever its length, so the end border is
  // laid here once, where EngineHR has to lay it for each read. fY holds the start weight across
  // row 0 because a path may begin before any haplotype column.
  for (size_t c = 0; c < stride; ++c) {
    this->fM_[c] = this->fX_[c] = this->bY_[c] = 0;
    this->fY_[c] = this->bM_[c] = this->bX_[c] = start;
  }
  for (size_t r = 1; r <= static_cast<size_t>(maxRead); ++r) {
    const size_t at = r * stride;
    this->fM_[at] = this->fX_[at] = this->fY_[at] = 0;
    this->bM_[at] = this->bX_[at] = this->bY_[at] = 0;
  }
}

template <typename T>
void EngineRH<T>::setRead(int readLength, int i, uint8_t baseQual, uint8_t insQual,
                          uint8_t delQual, uint8_t gapContinuation) {
  assert(readLength <= this->maxRead_ && i >= 0 && i < readLength);
  assert(baseQual < 128 && insQual < 128 && delQual < 128 && gapContinuation < 128);
  const T* eps = qualToErrorProbTable<T>;
  const unsigned hi = insQual > delQual ? insQual : delQual;
  const unsigned lo = insQual > delQual ? delQual : insQual;
  T* t = this->trans_ + static_cast<size_t>(i) * kTransitions;
  t[kMM] = matchToMatchProbTable<T>[hi * (hi + 1) / 2 + lo];
  t[kGM] = T(1) - eps[gapContinuation];
  t[kMX] = eps[insQual];
  t[kXX] = eps[gapContinuation];
  t[kMY] = eps[delQual];
  t[kYY] = eps[gapContinuation];
  this->pM_[i] = T(1) - eps[baseQual];
  this->pX_[i] = eps[baseQual] / T(3);
  // The borders hold for any read, so only the kept cells, built from the last read's transitions,
  // have to be given up.
  if (i == 0) this->prevHap_ = nullptr;
}

template <typename T>
double EngineRH<T>::compute(int L, const char* x, int H, const char* y, bool debug) {
  this->forwardColumns_ = this->backwardColumns_ = 0;
  if (L == 0) return 0.0;  // nothing to emit
  if (H == 0) return -std::numeric_limits<double>::infinity();
  assert(L <= this->maxRead_ && H <= this->maxHap_);

  int p, q;
  this->splitHaplotype(H, y, p, q);
  const int s = this->split_;
  const int w = this->width_;
  const bool fresh = p + q < H;
  const size_t stride = static_cast<size_t>(this->maxHap_) + 1;
  T* fM = this->fM_;
  T* fX = this->fX_;  // one row: row L once the pass is done
  T* fY = this->fY_;
  T* bM = this->bM_;
  T* bX = this->bX_;  // one row, rewritten row by row
  T* bY = this->bY_;
  const T* tr = this->trans_;

  if (fresh) {
    // Forward: columns p + 1 .. s; fX of columns p .. s - 1 from row 0 again.
    for (int j = p; j < s; ++j) fX[j] = 0;
    // Below column p, fX already holds row L and goes straight to the sum. Column p has its other
    // cells kept, but column p + 1 needs its insertion state row by row, so that is run again:
    // with p = 4 and s = 6 the pass makes columns 5 and 6, and fX[4] and fX[5].
    for (int i = 1; i <= L; ++i) {
      const T* t = tr + static_cast<size_t>(i - 1) * kTransitions;
      const T mm = t[kMM], gm = t[kGM], mx = t[kMX], xx = t[kXX], my = t[kMY], yy = t[kYY];
      const T pm = this->pM_[i - 1], px = this->pX_[i - 1];
      const char xi = x[i - 1];
      const T* mPrev = fM + (i - 1) * stride;
      const T* yPrev = fY + (i - 1) * stride;
      T* mCur = fM + i * stride;
      T* yCur = fY + i * stride;
      for (int j = p + 1; j <= s; ++j) {
        const T e = this->emission(xi, y[j - 1], pm, px);
        mCur[j] = e * (mm * mPrev[j - 1] + gm * (fX[j - 1] + yPrev[j - 1]));
        // The match above has to read fX[j - 1] while it still belongs to the row before; only
        // then may it be overwritten. yCur[j - 1] in the next line is of this row, so j must rise.
        fX[j - 1] = mx * mPrev[j - 1] + xx * fX[j - 1];
        yCur[j] = my * mCur[j - 1] + yy * yCur[j - 1];
      }
    }
    this->forwardColumns_ = s - p;
  }

  const T* mLast = fM + static_cast<size_t>(L) * stride;
  double sum = 0;
  for (int j = 0; j < s; ++j) sum += static_cast<double>(static_cast<T>(fX[j] + mLast[j + 1]));

  if (fresh) {
    // Backward: columns q + 1 .. w, and column 0 for a read's first haplotype.
    const int c0 = q == 0 ? 0 : q + 1;
    const T start = this->startWeight();
    for (int c = c0; c <= w; ++c) bX[c] = start;
    for (int k = 1; k <= L; ++k) {
      const int i = L - k;
      const T* t = tr + static_cast<size_t>(i) * kTransitions;
      const T mm = t[kMM], gm = t[kGM], mx = t[kMX], xx = t[kXX];
      // Deletion transitions come from the read base before i, which the first base lacks.
      const T* u = i > 0 ? t - kTransitions : nullptr;
      const T pm = this->pM_[i], px = this->pX_[i];
      const char xi = x[i];
      const T* mPrev = bM + (k - 1) * stride;
      T* mCur = bM + k * stride;
      T* yCur = bY + k * stride;
      int c = c0;
      if (c == 0) {
        mCur[0] = mx * bX[0];
        bX[0] = xx * bX[0];
        yCur[0] = 0;
        ++c;
      }
      for (; c <= w; ++c) {
        const T e = this->emission(xi, y[H - c], pm, px);
        T m = mx * bX[c] + mm * e * mPrev[c - 1];
        T d = gm * e * mPrev[c - 1];
        if (u != nullptr) {
          m += u[kMY] * yCur[c - 1];
          d += u[kYY] * yCur[c - 1];
        }
        // m has already read bX[c] as the row before left it, so the overwrite can come now. The
        // sums below don't use bX, hence kept columns need no copy of it.
        bX[c] = xx * bX[c] + gm * e * mPrev[c - 1];
        mCur[c] = m;
        yCur[c] = d;
      }
    }
    this->backwardColumns_ = w - c0 + 1;
  }

  // Paths that cross the cut between columns s and s + 1.
  const double start = static_cast<double>(fY[0]);
  const int back = H - s;
  for (int k = 1; k < L; ++k) {
    const int i = L - k;
    const double m = static_cast<double>(fM[i * stride + s]) * static_cast<double>(bM[k * stride + back]);
    const double d = static_cast<double>(fY[i * stride + s]) * static_cast<double>(bY[k * stride + back]);
    sum += (m + d) / start;
  }
  // Paths entirely right of the cut.
  const T* yFirst = bY + static_cast<size_t>(L) * stride;
  // yFirst[c] is the weight of the paths that match the read's first base to y[H - c]. With H = 10
  // and back = 4 the terms run from y[9] down to y[6], starts that the sum over the cut leaves
  // out.
  for (int c = 1; c <= back; ++c) sum += static_cast<double>(yFirst[c]);

  if (debug) {
    for (int j = 0; j < s; ++j) {
      fprintf(stderr, "fx[%d,%d] = %f\n", L, j, static_cast<double>(fX[j]));
      fprintf(stderr, "fm[%d,%d] = %f\n", L, j + 1, static_cast<double>(mLast[j + 1]));
    }
    for (int k = 1; k < L; ++k) {
      const size_t f = (L - k) * stride + s, b = k * stride + back;
      fprintf(stderr, "fm[%d,%d] = %f\tbm[%d,%d] = %f\n", L - k, s, static_cast<double>(fM[f]), k,
              back, static_cast<double>(bM[b]));
      fprintf(stderr, "fy[%d,%d] = %f\tby[%d,%d] = %f\n", L - k, s, static_cast<double>(fY[f]), k,
              back, static_cast<double>(bY[b]));
    }
    for (int c = 1; c <= back; ++c) fprintf(stderr, "by[%d,%d] = %f\n", L, c, static_cast<double>(yFirst[c]));
    fprintf(stderr, "sum = %f\n", sum);
  }
  return this->finish(sum, H);
}

template class EngineRH<float>;
template class EngineRH<double>;
