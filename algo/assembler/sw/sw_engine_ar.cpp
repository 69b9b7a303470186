#include "algo/assembler/sw/sw_engine_ar.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "algo/assembler/sw/sw_engine_internal.h"

// Stitched alignment, in forward coordinates: cell (p, q) has consumed p
// alternate and q reference bases. Forward rows 0..split hold the scores H
// and direction bytes of the direct fill. The backward matrix holds, for every
// cell below the split, G = the best score still to come after the cell's
// value H, and GI (GD) = the best still to come inside an insertion
// (deletion) that has just reached the cell. The optimum is the best crossing
// of the split; walking the moves that keep it optimal marks, for each cell
// and state below the split, the state it is reached from, under the
// tie-breaks of the direct traceback, which the backtrack then follows.

namespace SMITHWATERMAN {

namespace {

using detail::kNegInf;

enum State { kM = 0, kI = 1, kD = 2 };
// Mark field values: the state before the cell.
enum From { kFromM = 1, kFromI = 2, kFromD = 3 };
// Kinds of candidates.
enum Kind { kDiag = 0, kIns = 1, kEnd = 2, kBorder = 3 };

// Tie bits of a backward cell.
constexpr uint8_t kTieDiag = 1, kTieOpenI = 2, kTieOpenD = 4;
constexpr uint8_t kTieEndI = 8, kTieExtI = 16, kTieEndD = 32, kTieExtD = 64, kTieEnd = 128;

bool isEnd(int32_t mode, bool lastRow, bool lastCol) {
  switch (mode) {
    case SW_MODE_CLIP:
    case SW_MODE_OVERHANG_MATCH:
      return lastRow || lastCol;
    case SW_MODE_LEADING_GAP:
      return lastRow;
    default:
      return lastRow && lastCol;
  }
}

}  // namespace

std::unique_ptr<SWEngine> SWEngineAR::create() const { return std::make_unique<SWEngineAR>(); }

void SWEngineAR::calculateMatrix(SWResult& result, const char* ref, int32_t ref_len,
                                 const char* alt, int32_t alt_len, const SWParameters& param,
                                 int32_t mode) {
  assert(ref_len > 0);
  assert(alt_len > 0);
  detail::directAlign<true>(result, ref, ref_len, alt, alt_len, param, mode, scratch_);
}

void SWEngineAR::setReference(const char* ref, int32_t ref_len, int32_t max_alt_len,
                              const SWParameters& param, int32_t mode) {
  SWEngineBase::setReference(ref, ref_len, max_alt_len, param, mode);
  stitching_ = detail::stitchSetting() != 0 && mode != SW_MODE_LOCAL;
  if (!stitching_) return;
  assert(ref_len > 0);
  assert(max_alt_len > 0);
  assert(detail::scoreRangeFits(param, ref_len, max_alt_len));
  maxLen_ = max_alt_len;
  fwdRows_ = bwdRows_ = prevLen_ = 0;
  width_ = ref_len + 1;
  const size_t W = static_cast<size_t>(width_);
  const detail::ScoreTables tables(param);
  if (profile_.size() < W * tables.rows) profile_.resize(W * tables.rows);
  detail::buildProfile(param, tables, ref, ref_len, profile_.data(), width_);
  const size_t n = W * (static_cast<size_t>(maxLen_) + 1);
  if (fwdH_.size() < n) {
    fwdH_.resize(n);
    fwdF_.resize(n);
    fwdDir_.resize(n);
    bwdG_.resize(n);
    bwdGI_.resize(n);
    bwdTie_.resize(n);
    marks_.resize(n);
  }
  if (fwdAlt_.size() < static_cast<size_t>(maxLen_)) {
    fwdAlt_.resize(maxLen_);
    bwdAlt_.resize(maxLen_);
  }
  for (int32_t q = 0; q <= ref_len; ++q) {
    fwdH_[q] = detail::borderScore(param, mode, q);
    fwdF_[q] = fwdH_[q] + param.w_open;
  }
  backwardRow(0, 0);
  candidates_.reserve(static_cast<size_t>(maxLen_) + 2 * W + 2);
}

void SWEngineAR::align(const char* alt, int32_t alt_len, SWResult& result, int32_t split_hint) {
  if (stitching_) {
    stitchedAlign(alt, alt_len, result, split_hint);
  } else {
    SWEngineBase::align(alt, alt_len, result, split_hint);
  }
}

void SWEngineAR::forwardRow(int32_t p, const char* alt) {
  const size_t W = static_cast<size_t>(width_);
  const detail::ScoreTables tables(*param_);
  const uint8_t base = static_cast<uint8_t>(alt[p - 1]);
  const size_t cur = W * static_cast<size_t>(p), prev = cur - W;
  detail::fillRow<true>(&fwdH_[prev], &fwdH_[cur], &fwdF_[prev], &fwdF_[cur],
                        &profile_[W * tables.code[base]], refLen_,
                        detail::borderScore(*param_, mode_, p), param_->w_open, param_->w_extend,
                        false, &fwdDir_[cur]);
}

// Backward row b (b alternate bases still to come), from row b - 1. base is
// the alternate base of the row's cell (unused for the last row, b = 0).
// Rows here always lie below row 0 of the forward matrix, so deletions may
// start from them.
void SWEngineAR::backwardRow(int32_t b, char base) {
  const size_t W = static_cast<size_t>(width_);
  const int32_t R = refLen_;
  const int32_t o = param_->w_open, x = param_->w_extend;
  const bool lastRow = b == 0;
  int32_t* G = &bwdG_[W * b];
  int32_t* GI = &bwdGI_[W * b];
  uint8_t* tie = &bwdTie_[W * b];
  const int32_t* Gn = lastRow ? nullptr : G - W;
  const int32_t* GIn = lastRow ? nullptr : GI - W;
  const int32_t* prof = nullptr;
  if (!lastRow) {
    const detail::ScoreTables tables(*param_);
    prof = &profile_[W * tables.code[static_cast<uint8_t>(base)]];
  }
  int32_t gdRight = kNegInf;
  for (int32_t q = R; q >= 0; --q) {
    const bool end = isEnd(mode_, lastRow, q == R);
    const int32_t dm = !lastRow && q < R ? prof[q + 1] + Gn[q + 1] : kNegInf;
    const int32_t im = !lastRow && q >= 1 ? o + GIn[q] : kNegInf;
    const int32_t dd = q < R ? o + gdRight : kNegInf;
    int32_t g = std::max({end ? 0 : kNegInf, dm, im, dd});
    uint8_t t = 0;
    if (end && g == 0) t |= kTieEnd;
    if (q < R && !lastRow && dm == g) t |= kTieDiag;
    if (q >= 1 && !lastRow && im == g) t |= kTieOpenI;
    if (q < R && dd == g) t |= kTieOpenD;
    if (q >= 1) {
      const int32_t ext = lastRow ? kNegInf : x + GIn[q];
      const int32_t gi = std::max(g, ext);
      if (gi == g) t |= kTieEndI;
      if (!lastRow && ext == gi) t |= kTieExtI;
      GI[q] = gi;
    } else {
      GI[q] = kNegInf;
    }
    const int32_t extD = q < R ? x + gdRight : kNegInf;
    const int32_t gd = std::max(g, extD);
    if (gd == g) t |= kTieEndD;
    if (q < R && extD == gd) t |= kTieExtD;
    gdRight = gd;
    G[q] = g;
    tie[q] = t;
  }
}

void SWEngineAR::arrive(int32_t p, int32_t q, int state, int from) {
  const size_t at = static_cast<size_t>(width_) * p + q;
  uint8_t& m = marks_[at];
  if (m == 0) touched_.push_back(at);
  const int shift = 2 * state;
  const int field = (m >> shift) & 3;
  if (field == 0) stack_.push_back({p, q, state});
  // Diagonal before insertion before deletion; extension before opening.
  const bool better = field == 0 || (state == kM ? from < field : from > field);
  if (better) m = static_cast<uint8_t>((m & ~(3 << shift)) | (from << shift));
}

void SWEngineAR::stitchedAlign(const char* alt, int32_t alt_len, SWResult& result,
                               int32_t split_hint) {
  const int32_t max_len = maxLen_;
  assert(alt_len > 0);
  assert(alt_len <= max_len);
  if (mode_ < SW_MODE_CLIP || mode_ > SW_MODE_OVERHANG_MATCH) assert(0);
  const int32_t A = alt_len, R = refLen_;
  const size_t W = static_cast<size_t>(width_);
  const bool dbg = detail::debugLevel() != 0;

  // Rows shared with the cached alternates.
  int32_t P = 0, Q = 0;
  if (detail::stitchSetting() == 1 && prevLen_ > 0) {
    const int32_t pl = std::min(fwdRows_, A), ql = std::min(bwdRows_, A);
    while (P < pl && alt[P] == fwdAlt_[P]) ++P;
    while (Q < ql && alt[A - 1 - Q] == bwdAlt_[Q]) ++Q;
  }
  int32_t s;
  if (P + Q < A) {
    s = split_hint < 0 || split_hint >= A - Q ? A - Q : std::max(P, split_hint);
    for (int32_t p = P + 1; p <= s; ++p) {
      fwdAlt_[p - 1] = alt[p - 1];
      forwardRow(p, alt);
    }
    // Cells below the split need backward rows 0..A-s-1.
    const int32_t top = A - s - 1;
    for (int32_t b = Q + 1; b <= top; ++b) {
      bwdAlt_[b - 1] = alt[A - b];
      backwardRow(b, alt[A - b]);
    }
    fwdRows_ = s;
    bwdRows_ = std::max(Q, top);
    prevLen_ = A;
  } else {
    s = P;
  }

  // Candidates: every way an alignment crosses from row s to row s + 1, starts
  // on the left border below the split, or ends at or above the split.
  const detail::ScoreTables tables(*param_);
  const int32_t* H = &fwdH_[W * s];
  int32_t best = kNegInf;
  candidates_.clear();
  auto add = [&](int32_t v, int32_t p, int32_t q, int32_t kind) {
    if (v > best) {
      best = v;
      candidates_.clear();
    }
    if (v == best) candidates_.push_back({p, q, kind});
  };
  if (s < A) {
    const int32_t* prof = &profile_[W * tables.code[static_cast<uint8_t>(alt[s])]];
    const int32_t* Gn = &bwdG_[W * (A - s - 1)];
    const int32_t* GIn = &bwdGI_[W * (A - s - 1)];
    const int32_t* F = &fwdF_[W * s];
    for (int32_t q = 0; q < R; ++q) add(H[q] + prof[q + 1] + Gn[q + 1], s + 1, q + 1, kDiag);
    for (int32_t q = 1; q <= R; ++q) add(F[q] + GIn[q], s + 1, q, kIns);
    for (int32_t p = s + 1; p <= A; ++p) {
      add(detail::borderScore(*param_, mode_, p) + bwdG_[W * (A - p)], p, 0, kBorder);
    }
  }
  for (int32_t p = 0; p <= s; ++p) {
    if (isEnd(mode_, p == A, true)) add(fwdH_[W * p + R], p, R, kEnd);
  }
  if (s == A) {
    for (int32_t q = 0; q < R; ++q) {
      if (isEnd(mode_, true, false)) add(H[q], A, q, kEnd);
    }
  }
  if (dbg) {
    for (const Step& c : candidates_) {
      std::fprintf(stderr, "> %3d %3d %d %d\n", c.row, c.col, c.kind, best);
    }
  }

  // Walk every optimal continuation below the split. Marks are all clear
  // here: each alignment clears the ones it set.
  stack_.clear();
  ends_.clear();
  for (const Step& c : candidates_) {
    switch (c.kind) {
      case kDiag:
        arrive(c.row, c.col, kM, kFromM);
        break;
      case kIns: {
        // Whether the insertion entering the row was opened is the forward's.
        const bool ext = s >= 1 && !detail::byteOpen1(fwdDir_[W * s + c.col]);
        arrive(c.row, c.col, kI, ext ? kFromI : kFromM);
        break;
      }
      case kBorder:
        stack_.push_back({c.row, 0, kM});
        break;
      default:
        ends_.push_back(c);
        break;
    }
  }
  static constexpr char kTieChars[7][3] = {".M", ".I", ".D", ".M", ".I", ".M", ".D"};
  while (!stack_.empty()) {
    const Step st = stack_.back();
    stack_.pop_back();
    const int32_t p = st.row, q = st.col;
    const uint8_t b = bwdTie_[W * (A - p) + q];
    if (dbg) {
      std::fprintf(stderr, "  %3d,%3d %d %c%c|%c%c|%c%c%c\n", p, q, st.kind,
                   kTieChars[6][(b >> 6) & 1], kTieChars[5][(b >> 5) & 1],
                   kTieChars[4][(b >> 4) & 1], kTieChars[3][(b >> 3) & 1],
                   kTieChars[2][(b >> 2) & 1], kTieChars[1][(b >> 1) & 1], kTieChars[0][b & 1]);
    }
    if (st.kind == kM) {
      if (b & kTieEnd) {
        ends_.push_back({p, q, kEnd});
        if (dbg) std::fprintf(stderr, "* %3d,%3d %d\n", p, q, kM);
      } else {
        assert(b & 7);
      }
      if (b & kTieDiag) arrive(p + 1, q + 1, kM, kFromM);
      if (b & kTieOpenI) arrive(p + 1, q, kI, kFromM);
      if (b & kTieOpenD) arrive(p, q + 1, kD, kFromM);
    } else if (st.kind == kI) {
      assert(b & 24);
      if (b & kTieEndI) arrive(p, q, kM, kFromI);
      if (b & kTieExtI) arrive(p + 1, q, kI, kFromI);
    } else {
      assert(b & 96);
      if (b & kTieEndD) arrive(p, q, kM, kFromD);
      if (b & kTieExtD) arrive(p, q + 1, kD, kFromD);
    }
  }

  // End cell, by the direct engine's rules: on the last alternate row the
  // largest reference position; on the last reference column the cell nearest
  // the diagonal, then the earliest; the latter only when strictly nearer.
  int32_t altEndCol = -1, refEndRow = -1;
  for (const Step& e : ends_) {
    if (e.row == A) altEndCol = std::max(altEndCol, e.col);
    if (e.col == R && (mode_ == SW_MODE_CLIP || mode_ == SW_MODE_OVERHANG_MATCH)) {
      const int32_t d = std::abs(R - e.row);
      if (refEndRow < 0 || d < std::abs(R - refEndRow) ||
          (d == std::abs(R - refEndRow) && e.row < refEndRow)) {
        refEndRow = e.row;
      }
    }
  }
  int32_t endRow, endCol;
  if (refEndRow >= 0 && (altEndCol < 0 || std::abs(R - refEndRow) < std::abs(altEndCol - A))) {
    endRow = refEndRow;
    endCol = R;
  } else {
    endRow = A;
    endCol = altEndCol;
  }
  assert(endCol >= 0);
  if (dbg) std::fprintf(stderr, "< %3d %3d %d %d\n", endRow, endCol, kM, best);
  result.score = best;
  backtrack(alt_len, s, endRow, endCol, result);
  for (size_t at : touched_) marks_[at] = 0;
  touched_.clear();
}

void SWEngineAR::backtrack(int32_t alt_len, int32_t split, int32_t endRow, int32_t endCol,
                           SWResult& result) {
  const size_t W = static_cast<size_t>(width_);
  const bool dbg = detail::debugLevel() != 0;
  detail::CigarCollector cigar(result.cigar);
  const int32_t overhang = alt_len - endRow;
  if (mode_ == SW_MODE_CLIP) cigar.push(detail::kOpS, overhang);
  if (mode_ == SW_MODE_OVERHANG_MATCH) cigar.push(detail::kOpM, overhang);
  int32_t p = endRow, q = endCol;
  int state = kM;
  while (p > 0 && q > 0) {
    const bool below = p > split;
    const uint8_t m = below ? marks_[W * p + q] : 0;
    if (dbg) {
      if (below) {
        static constexpr char kMarkChars[] = ".MID";
        std::fprintf(stderr, "  %3d,%3d %d %c|%c|%c\n", p, q, state, kMarkChars[(m >> 4) & 3],
                     kMarkChars[(m >> 2) & 3], kMarkChars[m & 3]);
      } else {
        static constexpr char kLetters[] = "MID.";
        const uint8_t e = detail::decodeTableAR()[fwdDir_[W * p + q] & 15];
        std::fprintf(stderr, "  %3d,%3d %d %c|%c|%c\n", p, q, state, kLetters[(e >> 4) & 3],
                     kLetters[(e >> 2) & 3], kLetters[e & 3]);
      }
    }
    if (state == kM) {
      int new_state;
      if (below) {
        new_state = (m & 3) - 1;
        assert(new_state >= 0);
      } else {
        const int src = detail::byteSrc(fwdDir_[W * p + q]);
        new_state = src == 0 ? kM : src == 1 ? kI : kD;
      }
      if (new_state == kM) {
        cigar.push(detail::kOpM, 1);
        --p;
        --q;
      } else {
        state = new_state;
      }
    } else if (state == kI) {
      cigar.push(detail::kOpI, 1);
      bool ext;
      if (below) {
        const int f = (m >> 2) & 3;
        const int new_state = f - 1;
        assert(new_state >= 0);
        ext = f == kFromI;
      } else {
        ext = p >= 2 && !detail::byteOpen1(fwdDir_[W * (p - 1) + q]);
      }
      --p;
      state = ext ? kI : kM;
    } else {
      cigar.push(detail::kOpD, 1);
      bool ext;
      if (below) {
        const int f = (m >> 4) & 3;
        const int new_state = f - 1;
        assert(new_state >= 0);
        ext = f == kFromD;
      } else {
        ext = q >= 2 && !detail::byteOpen2(fwdDir_[W * p + q - 1]);
      }
      --q;
      state = ext ? kD : kM;
    }
  }
  if (mode_ == SW_MODE_CLIP) {
    cigar.push(detail::kOpS, p);
    result.alignment_offset = q;
  } else if (mode_ == SW_MODE_OVERHANG_MATCH) {
    cigar.push(detail::kOpM, p);
    result.alignment_offset = q - p;
  } else {
    cigar.push(detail::kOpD, q);
    cigar.push(detail::kOpI, p);
    result.alignment_offset = 0;
  }
  cigar.finish();
  result.ref_end = endCol;
  result.alt_end = endRow;
}

}  // namespace SMITHWATERMAN
