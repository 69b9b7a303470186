#include "algo/assembler/sw/sw_engine_base.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "algo/assembler/sw/sw_engine_internal.h"

namespace SMITHWATERMAN {
namespace detail {

namespace {

// What the end-cell search and the traceback read of a fill.
struct Filled {
  const uint8_t* dirs = nullptr;  // row i (from 0) at dirs + i * stride, column j at [j]
  size_t stride = 0;
  const int32_t* lastRow = nullptr;  // columns 0..C of the last row
  const int32_t* lastCol = nullptr;  // rows 0..R of the last column
  int32_t best = 0, bestRef = 0, bestAlt = 0;  // mode 4
};

template <bool kAR>
Filled scalarFill(const char* rowSeq, const char* colSeq, int32_t R, int32_t C,
                  const SWParameters& param, int32_t mode, DirectScratch& s) {
  const size_t W = static_cast<size_t>(C) + 1;
  const ScoreTables tables(param);
  const int32_t o = param.w_open, x = param.w_extend;
  const bool local = mode == SW_MODE_LOCAL;

  // Scratch: H row, F row, profile, then the per-row values at the last column.
  const size_t nInts = W * (2 + static_cast<size_t>(tables.rows)) + static_cast<size_t>(R) + 1;
  if (s.ints.size() < nInts) s.ints.resize(nInts);
  if (s.dirs.size() < W * static_cast<size_t>(R)) s.dirs.resize(W * static_cast<size_t>(R));
  int32_t* H = s.ints.data();
  int32_t* F = H + W;
  int32_t* prof = F + W;
  int32_t* lastCol = prof + W * static_cast<size_t>(tables.rows);
  uint8_t* dirs = s.dirs.data();
  buildProfile(param, tables, colSeq, C, prof, static_cast<int32_t>(W));

  for (int32_t j = 0; j <= C; ++j) {
    H[j] = borderScore(param, mode, j);
    F[j] = H[j] + o;
  }
  lastCol[0] = H[C];
  // Mode 4: best cell as (reference index, alternate index).
  int32_t best = 0, bestRef = 0, bestAlt = 0;
  for (int32_t i = 1; i <= R; ++i) {
    const uint8_t base = static_cast<uint8_t>(rowSeq[i - 1]);
    uint8_t* dir = dirs + W * static_cast<size_t>(i - 1);
    fillRow<kAR>(H, H, F, F, prof + W * tables.code[base], C, borderScore(param, mode, i), o, x,
                 local, dir);
    lastCol[i] = H[C];
    if (local) {
      for (int32_t j = 1; j <= C; ++j) {
        const int32_t ri = kAR ? j : i, ai = kAR ? i : j;
        const int32_t d = std::abs(ri - ai), bd = std::abs(bestRef - bestAlt);
        if (H[j] > best || (H[j] == best && (d < bd || (kAR && d == bd && ri < bestRef)))) {
          best = H[j];
          bestRef = ri;
          bestAlt = ai;
        }
      }
    }
  }
  return {dirs, W, H, lastCol, best, bestRef, bestAlt};
}

}  // namespace

// Relative to the first lane of its block, a value of the vector fill is at
// most a row and eight columns away, and neighbouring cells differ by at most
// step = |largest substitution| + |w_open| + |w_extend|; with the gap terms on
// top, 25 steps stay inside int16. The prefix scan also needs opening to be
// no better than extending.
bool vectorBlockFits(const SWParameters& param) {
  const int64_t o = param.w_open, x = param.w_extend;
  if (o > x) return false;
  int64_t top = std::max(std::abs(int64_t{param.w_match}), std::abs(int64_t{param.w_mismatch}));
  if (param.w_matrix) {
    const ScoreTables t(param);
    top = 0;
    for (int64_t k = 0; k < int64_t{t.rows} * t.stride; ++k) {
      top = std::max(top, std::abs(int64_t{param.w_matrix[k]}));
    }
  }
  return 25 * (top + std::abs(o) + std::abs(x)) <= 32767;
}

namespace {

// The 16-bit fill of a block that vectorBlockFits.
template <bool kAR>
void vectorFill(const char* rowSeq, const char* colSeq, int32_t R, int32_t C,
                const SWParameters& param, int32_t mode, DirectScratch& s, VectorFillFn kernel,
                Filled& out) {
  const size_t W = static_cast<size_t>(C) + 1;
  const ScoreTables tables(param);
  const int32_t B = (C + kLanes - 1) / kLanes;
  const size_t laneW = static_cast<size_t>(B) * kLanes;
  const size_t rowsW = static_cast<size_t>(R) + 1;
  // int32: profile, last column, last row, block bases.
  const size_t nInts = W * static_cast<size_t>(tables.rows) + rowsW + W + static_cast<size_t>(B);
  if (s.ints.size() < nInts) s.ints.resize(nInts);
  int32_t* prof32 = s.ints.data();
  int32_t* lastCol = prof32 + W * static_cast<size_t>(tables.rows);
  int32_t* lastRow = lastCol + rowsW;
  int32_t* bases = lastRow + W;
  buildProfile(param, tables, colSeq, C, prof32, static_cast<int32_t>(W));

  // int16 lanes, 16-byte aligned: H, F, profile.
  const size_t nLanes = laneW * (2 + static_cast<size_t>(tables.rows)) + kLanes;
  if (s.lanes.size() < nLanes) s.lanes.resize(nLanes);
  const auto addr = reinterpret_cast<uintptr_t>(s.lanes.data());
  int16_t* lanes = s.lanes.data() + ((16 - addr % 16) % 16) / sizeof(int16_t);
  int16_t* prof16 = lanes + 2 * laneW;
  for (int32_t r = 0; r < tables.rows; ++r) {
    int16_t* row = prof16 + laneW * static_cast<size_t>(r);
    const int32_t* from = prof32 + W * static_cast<size_t>(r) + 1;
    for (size_t c = 0; c < laneW; ++c) {
      row[c] = c < static_cast<size_t>(C) ? static_cast<int16_t>(from[c]) : 0;
    }
  }
  const size_t stride = laneW + 1;
  const size_t nDirs = stride * static_cast<size_t>(R);
  if (s.dirs.size() < nDirs) s.dirs.resize(nDirs);

  VectorFillJob job;
  job.rowSeq = rowSeq;
  job.code = tables.code;
  job.rows = R;
  job.cols = C;
  job.blocks = B;
  job.open = param.w_open;
  job.extend = param.w_extend;
  job.chargedBorders = mode == SW_MODE_GLOBAL || mode == SW_MODE_LEADING_GAP;
  job.local = mode == SW_MODE_LOCAL;
  job.profile = prof16;
  job.h = lanes;
  job.f = lanes + laneW;
  job.base = bases;
  job.dirs = s.dirs.data();
  job.dirStride = stride;
  job.lastCol = lastCol;
  job.lastRow = lastRow;
  kernel(job);
  out = {s.dirs.data(), stride, lastRow, lastCol, job.best, job.bestRef, job.bestAlt};
}

}  // namespace

template <bool kAR>
void directAlign(SWResult& result, const char* ref, int32_t ref_len, const char* alt,
                 int32_t alt_len, const SWParameters& param, int32_t mode, DirectScratch& s,
                 VectorFillFn kernel) {
  assert(mode >= SW_MODE_CLIP && mode <= SW_MODE_LOCAL);
  assert(scoreRangeFits(param, ref_len, alt_len));
  const char* rowSeq = kAR ? alt : ref;
  const char* colSeq = kAR ? ref : alt;
  const int32_t R = kAR ? alt_len : ref_len;
  const int32_t C = kAR ? ref_len : alt_len;
  const bool local = mode == SW_MODE_LOCAL;
  Filled filled;
  if (kernel && vectorBlockFits(param)) {
    vectorFill<kAR>(rowSeq, colSeq, R, C, param, mode, s, kernel, filled);
  } else {
    filled = scalarFill<kAR>(rowSeq, colSeq, R, C, param, mode, s);
  }
  const int32_t* H = filled.lastRow;
  const int32_t* lastCol = filled.lastCol;
  const uint8_t* dirs = filled.dirs;
  const size_t W = filled.stride;
  const int32_t best = filled.best, bestRef = filled.bestRef, bestAlt = filled.bestAlt;

  // End cell in reference/alternate terms. The alternate-end line is the last
  // column of RA and the last row of AR; the reference-end line the other.
  int32_t endRef = ref_len, endAlt = alt_len, endScore = 0;
  if (local) {
    endRef = bestRef;
    endAlt = bestAlt;
    endScore = best;
  } else if (mode == SW_MODE_GLOBAL) {
    endScore = H[C];
  } else {
    // Alternate-end line over reference positions 0..ref_len; ties: later.
    int32_t aScore = 0, aRef = 0;
    for (int32_t r = 0; r <= ref_len; ++r) {
      const int32_t v = kAR ? H[r] : lastCol[r];
      if (r == 0 || v >= aScore) {
        aScore = v;
        aRef = r;
      }
    }
    endRef = aRef;
    endAlt = alt_len;
    endScore = aScore;
    if (mode != SW_MODE_LEADING_GAP) {
      // Reference-end line over alternate positions; ties: nearer the
      // diagonal, then earlier.
      int32_t rScore = 0, rAlt = 0;
      for (int32_t a = 0; a <= alt_len; ++a) {
        const int32_t v = kAR ? lastCol[a] : H[a];
        if (a == 0 || v > rScore ||
            (v == rScore && std::abs(ref_len - a) < std::abs(ref_len - rAlt))) {
          rScore = v;
          rAlt = a;
        }
      }
      if (rScore > aScore ||
          (rScore == aScore && std::abs(ref_len - rAlt) < std::abs(aRef - alt_len))) {
        endRef = ref_len;
        endAlt = rAlt;
        endScore = rScore;
      }
    }
  }
  result.score = endScore;
  result.ref_end = endRef;
  result.alt_end = endAlt;

  // Traceback over the direction bytes, state 0 M, 1 vertical, 2 horizontal.
  const uint8_t* decode = kAR ? decodeTableAR() : decodeTableRA();
  static constexpr uint32_t kOpOfState[2][3] = {{kOpM, kOpD, kOpI}, {kOpM, kOpI, kOpD}};
  CigarCollector cigar(result.cigar);
  const int32_t overhang = alt_len - endAlt;
  if (mode == SW_MODE_CLIP || mode == SW_MODE_LOCAL) cigar.push(kOpS, overhang);
  if (mode == SW_MODE_OVERHANG_MATCH) cigar.push(kOpM, overhang);
  int32_t i = kAR ? endAlt : endRef, j = kAR ? endRef : endAlt;
  int state = 0;
  const bool trace = kAR && debugLevel() != 0;
  while (i > 0 && j > 0) {
    const uint8_t b = dirs[W * static_cast<size_t>(i - 1) + static_cast<size_t>(j)];
    if (b & 16) break;
    const uint8_t e = decode[b];
    if (trace) {
      static constexpr char kLetters[] = "MID.";
      std::fprintf(stderr, "  %3d,%3d %d %c|%c|%c\n", i - 1, j - 1, state, kLetters[(e >> 4) & 3],
                   kLetters[(e >> 2) & 3], kLetters[e & 3]);
    }
    int next = e & 3;
    if (state != 0) {
      const int f = (e >> (2 * state)) & 3;
      if (f != 0) next = f;
    }
    cigar.push(kOpOfState[kAR][next], 1);
    if (next == 0) {
      --i;
      --j;
    } else if (next == 1) {
      --i;
    } else {
      --j;
    }
    state = next;
  }
  const int32_t r = kAR ? j : i, a = kAR ? i : j;
  if (mode == SW_MODE_CLIP || mode == SW_MODE_LOCAL) {
    cigar.push(kOpS, a);
    result.alignment_offset = r;
  } else if (mode == SW_MODE_OVERHANG_MATCH) {
    cigar.push(kOpM, a);
    result.alignment_offset = r - a;
  } else {
    cigar.push(kOpD, r);
    cigar.push(kOpI, a);
    result.alignment_offset = 0;
  }
  cigar.finish();
}

template void directAlign<false>(SWResult&, const char*, int32_t, const char*, int32_t,
                                 const SWParameters&, int32_t, DirectScratch&, VectorFillFn);
template void directAlign<true>(SWResult&, const char*, int32_t, const char*, int32_t,
                                const SWParameters&, int32_t, DirectScratch&, VectorFillFn);

}  // namespace detail

void SWEngineBase::setReference(const char* ref, int32_t ref_len, int32_t,
                                const SWParameters& param, int32_t mode) {
  ref_ = ref;
  refLen_ = ref_len;
  param_ = &param;
  mode_ = mode;
}

void SWEngineBase::align(const char* alt, int32_t alt_len, SWResult& result, int32_t) {
  calculateMatrix(result, ref_, refLen_, alt, alt_len, *param_, mode_);
}

}  // namespace SMITHWATERMAN
