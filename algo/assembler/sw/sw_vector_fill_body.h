// The one body of the vector fill, over an instruction-set policy V. Included
// only by the kernel files, each of which supplies V in an unnamed namespace,
// so every instantiation stays inside the file built with its flags. For the
// same reason this body calls nothing defined outside it.
//
// V provides: Vec; load, store (16-byte aligned), set1, lanes (0, 1, .., 7
// times a value), add, adds (saturating), sub, max, cmpgt, cmpeq, and_,
// andnot (~a & b), or_, xor_, select(mask, a, b), shiftIn(v, lane0) (lanes up
// by one, lane0 into lane 0), shiftNeg<N>(v) (lanes up by N, -32768 into the
// lowest N), lane0, lane7, storeBytes (8 bytes, signed saturation),
// laneMask(v) (bit k set when lane k is non-zero).
#pragma once

#include <cstdint>

#include "algo/assembler/sw/sw_vector_fill.h"

namespace SMITHWATERMAN::detail {
namespace vfill {

static inline int32_t absDiff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

// Border score of the k-th cell of row 0 or column 0.
static inline int32_t border(const VectorFillJob& job, int32_t k) {
  return k == 0 || !job.chargedBorders ? 0 : job.open + (k - 1) * job.extend;
}

static inline int16_t clamp16(int32_t v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

template <class V, bool kAR, bool kLocal>
void fillRows(VectorFillJob& job) {
  using Vec = typename V::Vec;
  const int32_t R = job.rows, C = job.cols, B = job.blocks;
  const int32_t o = job.open, x = job.extend;
  int16_t* H = job.h;
  int16_t* F = job.f;
  int32_t* base = job.base;

  // Row 0: every block relative to its first column.
  for (int32_t b = 0; b < B; ++b) {
    const int32_t b0 = border(job, kLanes * b + 1);
    base[b] = b0;
    for (int32_t k = 0; k < kLanes; ++k) {
      const int32_t rel = border(job, kLanes * b + 1 + k) - b0;
      H[kLanes * b + k] = static_cast<int16_t>(rel);
      F[kLanes * b + k] = static_cast<int16_t>(rel + o);
    }
  }
  job.lastCol[0] = border(job, C);

  const Vec vo = V::set1(static_cast<int16_t>(o));
  const Vec vx = V::set1(static_cast<int16_t>(x));
  const Vec vx2 = V::set1(static_cast<int16_t>(2 * x));
  const Vec vx4 = V::set1(static_cast<int16_t>(4 * x));
  const Vec kx = V::lanes(static_cast<int16_t>(x));
  const Vec one = V::set1(1), two = V::set1(2), seven = V::set1(7), fifteen = V::set1(15);
  const Vec thirtyOne = V::set1(31);
  // The last block's lanes past the last column take part in the arithmetic
  // but never in the best-cell search.
  const int32_t lastLanes = C - kLanes * (B - 1);

  for (int32_t i = 1; i <= R; ++i) {
    const int16_t* prof =
        job.profile + static_cast<size_t>(job.code[static_cast<uint8_t>(job.rowSeq[i - 1])]) *
                          kLanes * B;
    uint8_t* dir = job.dirs + job.dirStride * static_cast<size_t>(i - 1) + 1;
    int32_t diagAbs = border(job, i - 1);  // previous row, column before the block
    int32_t eAbs = border(job, i) + o;     // horizontal value entering the block
    for (int32_t b = 0; b < B; ++b) {
      const int32_t b0 = base[b];
      const Vec hp = V::load(H + kLanes * b);
      const Vec f = V::load(F + kLanes * b);
      const int32_t nextDiag = b0 + V::lane7(hp);
      const Vec diag =
          V::add(V::shiftIn(hp, static_cast<int16_t>(diagAbs - b0)), V::load(prof + kLanes * b));
      diagAbs = nextDiag;
      Vec floor = V::set1(0);
      if constexpr (kLocal) floor = V::set1(clamp16(-b0));

      // Horizontal values: opened from a cell's diagonal or vertical value
      // (or the floor), extended along the block by a prefix scan.
      Vec v = V::max(diag, f);
      if constexpr (kLocal) v = V::max(v, floor);
      v = V::add(v, vo);
      Vec w = V::max(v, V::adds(V::template shiftNeg<1>(v), vx));
      w = V::max(w, V::adds(V::template shiftNeg<2>(w), vx2));
      w = V::max(w, V::adds(V::template shiftNeg<4>(w), vx4));
      const Vec e = V::max(V::add(V::set1(static_cast<int16_t>(eAbs - b0)), kx),
                           V::template shiftNeg<1>(w));
      const int32_t eNext = b0 + V::lane7(w);
      eAbs = eAbs + kLanes * x > eNext ? eAbs + kLanes * x : eNext;

      Vec h = V::max(diag, V::max(e, f));
      if constexpr (kLocal) h = V::max(h, floor);
      const Vec iv = kAR ? f : e;
      const Vec dv = kAR ? e : f;
      // src 0 diagonal, 1 I direction, 2 D direction, ties in that order.
      const Vec toD = V::cmpgt(dv, V::max(diag, iv));
      const Vec toI = V::and_(V::cmpgt(iv, diag), one);
      const Vec src = V::select(toD, two, toI);
      const Vec ho = V::add(h, vo);
      const Vec fx = V::add(f, vx);
      const Vec open1 = V::cmpgt(ho, fx);
      const Vec open2 = V::cmpgt(ho, V::add(e, vx));
      Vec byte = V::xor_(src, V::xor_(V::and_(open1, seven), V::and_(open2, fifteen)));
      if constexpr (kLocal) byte = V::xor_(byte, V::and_(V::cmpeq(h, floor), thirtyOne));
      V::storeBytes(dir + kLanes * b, byte);

      if constexpr (kLocal) {
        // Lanes that may replace the best cell: above it, or equal once
        // the best is a positive cell (a zero never displaces cell (0, 0)).
        const int32_t bar = job.best - b0 - (job.best > 0 ? 1 : 0);
        if (bar < 32767) {
          unsigned mask = V::laneMask(V::cmpgt(h, V::set1(clamp16(bar))));
          if (b == B - 1) mask &= (1u << lastLanes) - 1;
          if (mask != 0) {
            alignas(16) int16_t lanes[kLanes];
            V::store(lanes, h);
            for (int32_t k = 0; k < kLanes; ++k) {
              if (!((mask >> k) & 1)) continue;
              const int32_t j = kLanes * b + 1 + k;
              const int32_t score = b0 + lanes[k];
              const int32_t ri = kAR ? j : i, ai = kAR ? i : j;
              const int32_t d = absDiff(ri, ai), bd = absDiff(job.bestRef, job.bestAlt);
              if (score > job.best ||
                  (score == job.best && (d < bd || (kAR && d == bd && ri < job.bestRef)))) {
                job.best = score;
                job.bestRef = ri;
                job.bestAlt = ai;
              }
            }
          }
        }
      }

      // Rebase on the new first lane.
      const int16_t h0 = V::lane0(h);
      base[b] = b0 + h0;
      const Vec hb = V::set1(h0);
      V::store(H + kLanes * b, V::sub(h, hb));
      V::store(F + kLanes * b, V::sub(V::max(ho, fx), hb));
    }
    job.lastCol[i] = base[B - 1] + H[C - 1];
  }
  job.lastRow[0] = border(job, R);
  for (int32_t j = 1; j <= C; ++j) job.lastRow[j] = base[(j - 1) / kLanes] + H[j - 1];
}

template <class V, bool kAR>
void fill(VectorFillJob& job) {
  if (job.local) {
    fillRows<V, kAR, true>(job);
  } else {
    fillRows<V, kAR, false>(job);
  }
}

}  // namespace vfill
}  // namespace SMITHWATERMAN::detail
