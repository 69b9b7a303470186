#include "algo/assembler/sw/sw_engine_base.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "algo/assembler/sw/sw_engine_internal.h"

namespace SMITHWATERMAN {
namespace detail {

template <bool kAR>
void directAlign(SWResult& result, const char* ref, int32_t ref_len, const char* alt,
                 int32_t alt_len, const SWParameters& param, int32_t mode, DirectScratch& s) {
  assert(mode >= SW_MODE_CLIP && mode <= SW_MODE_LOCAL);
  assert(scoreRangeFits(param, ref_len, alt_len));
  const char* rowSeq = kAR ? alt : ref;
  const char* colSeq = kAR ? ref : alt;
  const int32_t R = kAR ? alt_len : ref_len;
  const int32_t C = kAR ? ref_len : alt_len;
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
                                 const SWParameters&, int32_t, DirectScratch&);
template void directAlign<true>(SWResult&, const char*, int32_t, const char*, int32_t,
                                const SWParameters&, int32_t, DirectScratch&);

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
