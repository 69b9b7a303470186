/*
 * Aligns an alternate sequence to a reference with affine gaps: it fills a full score matrix and a
 * matching trace matrix, picks an end cell by mode, then walks the trace back into a CIGAR. A
 * trace entry holds a whole step: 0 is one diagonal base, -n an insertion of n bases, n a deletion
 * of n bases. setReference must run before align, which reads through the stored pointers. Calls
 * on one engine share its scratch buffers, so they must not overlap.
 */
#include "algo/assembler/sw/sw_engine_orig.h"

#include <cassert>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "algo/assembler/sw/sw_engine_internal.h"

namespace SMITHWATERMAN {
namespace detail {
namespace {

int32_t distance(int32_t a, int32_t b) { return std::abs(a - b); }

// Mode 4: the stored score is floored at 0 and the walk stops on a 0 cell.
void fill(const char* ref, int32_t ref_len, const char* alt, int32_t alt_len,
          const SWParameters& param, int32_t mode, bool tieMarks, TwoMatrixScratch& s) {
  const ScoreTables tables(param);
  const size_t w = static_cast<size_t>(alt_len) + 1;
  const int32_t o = param.w_open, x = param.w_extend;
  int32_t* S = s.score.data();
  int32_t* T = s.trace.data();
  uint8_t* tie = tieMarks ? s.tie.data() : nullptr;
  const bool local = mode == SW_MODE_LOCAL;
  if (mode == SW_MODE_GLOBAL || mode == SW_MODE_LEADING_GAP) {
    // A gap of k bases scores o + (k - 1) * x, so o = -10 and x = -1 give borders of -10, -11,
    // -12. The other modes keep zeroed borders, which makes leading gaps free.
    S[1] = o;
    for (int32_t j = 2; j <= alt_len; ++j) S[j] = S[j - 1] + x;
    S[w] = o;
    for (int32_t i = 2; i <= ref_len; ++i) S[i * w] = S[(i - 1) * w] + x;
  }
  int32_t* gv = s.colGap.data();
  int32_t* lv = s.colLen.data();
  for (int32_t j = 0; j <= alt_len + 1; ++j) {
    gv[j] = kNegInf;
    lv[j] = 0;
  }
  for (int32_t i = 1; i <= ref_len; ++i) {
    const uint8_t a = static_cast<uint8_t>(ref[i - 1]);
    int32_t gh = kNegInf, lh = 0;
    int32_t* row = S + i * w;
    const int32_t* up = row - w;
    int32_t* trow = T + i * w;
    for (int32_t j = 1; j <= alt_len; ++j) {
      const int32_t diag =
          up[j - 1] + pairScore(param, tables, a, static_cast<uint8_t>(alt[j - 1]));
      gv[j] += x;
      // Opening must beat extending strictly, so on a tie the longer gap stays and its length
      // keeps counting. That length lets the traceback cross the gap in one step.
      if (up[j] + o > gv[j]) {
        gv[j] = up[j] + o;
        lv[j] = 1;
      } else {
        ++lv[j];
      }
      gh += x;
      if (row[j - 1] + o > gh) {
        gh = row[j - 1] + o;
        lh = 1;
      } else {
        ++lh;
      }
      const int32_t down = gv[j], right = gh;
      int32_t v;
      // Ties go to the diagonal, then the insertion, then the deletion. The traceback follows what
      // is stored here, so another order would change CIGARs even where the scores are equal.
      if (diag >= down && diag >= right) {
        v = diag;
        trow[j] = 0;
        if (tie) tie[i * w + j] = diag == down || diag == right;
      } else if (right >= down) {
        v = right;
        trow[j] = -lh;
        if (tie) tie[i * w + j] = 1;  // every insertion counts as ambiguous
      } else {
        v = down;
        trow[j] = lv[j];
        if (tie) tie[i * w + j] = 0;
      }
      // The trace keeps its direction even when the score is floored; the local walk tests the
      // score first and so stops before using it.
      row[j] = local && v < 0 ? 0 : v;
    }
  }
}

}  // namespace

void twoMatrixAlign(SWResult& result, const char* ref, int32_t ref_len, const char* alt,
                    int32_t alt_len, const SWParameters& param, int32_t mode, bool tieMarks,
                    TwoMatrixScratch& s) {
  assert(mode >= SW_MODE_CLIP && mode <= SW_MODE_LOCAL);
  assert(scoreRangeFits(param, ref_len, alt_len));
  const int64_t cells = (int64_t{ref_len} + 1) * (int64_t{alt_len} + 1);
  if (cells > std::numeric_limits<int32_t>::max()) {
    throw std::length_error("Smith-Waterman matrix larger than 2^31 cells");
  }
  if (mode == SW_MODE_LOCAL) tieMarks = false;
  const size_t n = static_cast<size_t>(cells);
  // Buffers only grow and can still hold a matrix of another shape, since the row stride w follows
  // alt_len. Hence the borders are zeroed again on each call.
  if (s.score.size() < n) {
    s.score.resize(n);
    s.trace.resize(n);
  }
  if (tieMarks && s.tie.size() < n) s.tie.resize(n);
  if (s.colGap.size() < static_cast<size_t>(alt_len) + 2) {
    s.colGap.resize(static_cast<size_t>(alt_len) + 2);
    s.colLen.resize(static_cast<size_t>(alt_len) + 2);
  }
  // Only the borders are read before being written.
  const size_t w = static_cast<size_t>(alt_len) + 1;
  for (size_t j = 0; j < w; ++j) s.score[j] = 0;
  for (int32_t i = 1; i <= ref_len; ++i) s.score[i * w] = 0;
  fill(ref, ref_len, alt, alt_len, param, mode, tieMarks, s);
  const int32_t* S = s.score.data();
  const int32_t* T = s.trace.data();

  // End cell.
  int32_t er = ref_len, ec = alt_len;
  // Each cell competes. Equal scores go to the cell nearer the main diagonal, then to the first in
  // row order; without a positive score the end stays at (0, 0).
  if (mode == SW_MODE_LOCAL) {
    er = 0;
    ec = 0;
    int32_t best = S[0];
    for (int32_t i = 0; i <= ref_len; ++i) {
      for (int32_t j = 0; j <= alt_len; ++j) {
        const int32_t v = S[i * w + j];
        if (v > best || (v == best && distance(i, j) < distance(er, ec))) {
          best = v;
          er = i;
          ec = j;
        }
      }
    }
  } else if (mode != SW_MODE_GLOBAL) {
    int32_t best = S[alt_len];
    er = 0;
    for (int32_t i = 1; i <= ref_len; ++i) {
      // Using >= lets the largest row index win a tie in the last column. The last-row search
      // below replaces it on a tie only when nearer the diagonal.
      if (S[i * w + alt_len] >= best) {
        best = S[i * w + alt_len];
        er = i;
      }
    }
    if (mode != SW_MODE_LEADING_GAP) {
      for (int32_t j = 0; j <= alt_len; ++j) {
        const int32_t v = S[ref_len * w + j];
        if (v > best || (v == best && distance(ref_len, j) < distance(er, ec))) {
          best = v;
          er = ref_len;
          ec = j;
        }
      }
    }
  }
  result.score = S[er * w + ec];
  result.ref_end = er;
  result.alt_end = ec;
  if (tieMarks) result.reserved = 0;

  // Traceback, collected from the end.
  CigarCollector cigar(result.cigar);
  int32_t row = er, col = ec;
  const int32_t overhang = alt_len - ec;
  uint32_t runOp = kOpM;
  int64_t runLen = 0;
  if (mode == SW_MODE_CLIP || mode == SW_MODE_LOCAL) cigar.push(kOpS, overhang);
  // Alternate bases past the end cell seed the first M run: an overhang of 3 followed by 20
  // diagonal steps gives 23M.
  if (mode == SW_MODE_OVERHANG_MATCH) runLen = overhang;
  int32_t clipped = 0;
  while (row > 0 && col > 0) {
    // The step back in col is undone by adding clipped to the final S, so stopping at column 3
    // clips 3 bases.
    if (mode == SW_MODE_LOCAL && S[row * w + col] == 0) {
      clipped = 1;
      --col;
      break;
    }
    const int32_t t = T[row * w + col];
    if (tieMarks && (t < 0 || (t == 0 && s.tie[row * w + col]))) result.ambiguous_path = 1;
    uint32_t op;
    int32_t len;
    if (t == 0) {
      op = kOpM;
      len = 1;
      --row;
      --col;
    } else if (t < 0) {
      op = kOpI;
      len = -t;
      col -= len;
    } else {
      op = kOpD;
      len = t;
      row -= len;
    }
    if (op == runOp) {
      runLen += len;
    } else {
      cigar.push(runOp, runLen);
      runOp = op;
      runLen = len;
    }
  }
  if (mode == SW_MODE_CLIP || mode == SW_MODE_LOCAL) {
    cigar.push(runOp, runLen);
    cigar.push(kOpS, col + clipped);
    result.alignment_offset = row;
  } else if (mode == SW_MODE_OVERHANG_MATCH) {
    if (runOp == kOpM) {
      cigar.push(kOpM, runLen + col);
    } else {
      cigar.push(runOp, runLen);
      cigar.push(kOpM, col);
    }
    // The col leftover bases were counted as M, so the start moves left by that many and can be
    // negative: row 0 with col 2 gives -2.
    result.alignment_offset = row - col;
  } else {
    cigar.push(runOp, runLen);
    // The walk ended on a border, so at most one of row and col is still positive; the rest
    // becomes a leading gap and the alignment starts at reference base 0.
    if (row > 0) {
      cigar.push(kOpD, row);
    } else {
      cigar.push(kOpI, col);
    }
    result.alignment_offset = 0;
  }
  cigar.finish();
}

}  // namespace detail

std::unique_ptr<SWEngine> SWEngineOrig::create() const { return std::make_unique<SWEngineOrig>(); }

void SWEngineOrig::calculateMatrix(SWResult& result, const char* ref, int32_t ref_len,
                                   const char* alt, int32_t alt_len, const SWParameters& param,
                                   int32_t mode) {
  assert(ref_len > 0);
  assert(alt_len > 0);
  detail::twoMatrixAlign(result, ref, ref_len, alt, alt_len, param, mode, false, scratch_);
  // align passes exactly the stored values, so this test fails for it and its own dump is not
  // written twice. Parameters are compared by address, not by content.
  if (ref != ref_ || ref_len != refLen_ || &param != param_ || mode != mode_) {
    if (detail::dumpReference(ref, ref_len, alt_len, param, mode)) {
      detail::dumpAlignment(result, alt, alt_len);
    }
  }
}

void SWEngineOrig::setReference(const char* ref, int32_t ref_len, int32_t max_alt_len,
                                const SWParameters& param, int32_t mode) {
  // Only pointers are kept, so the sequence and the parameter set must outlive the align calls
  // that follow.
  ref_ = ref;
  refLen_ = ref_len;
  param_ = &param;
  mode_ = mode;
  detail::dumpReference(ref, ref_len, max_alt_len, param, mode);
}

void SWEngineOrig::align(const char* alt, int32_t alt_len, SWResult& result, int32_t) {
  calculateMatrix(result, ref_, refLen_, alt, alt_len, *param_, mode_);
  detail::dumpAlignment(result, alt, alt_len);
}

}  // namespace SMITHWATERMAN
