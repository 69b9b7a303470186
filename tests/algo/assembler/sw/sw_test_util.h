// Test helpers: an independent three-state (Gotoh) scorer, a CIGAR re-scorer
// and random sequence pairs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/sw/sw_engine.h"
#include "base/cigar_text.h"

namespace swtest {

using SMITHWATERMAN::SWParameters;
using SMITHWATERMAN::SWResult;

inline constexpr int64_t kNeg = -(int64_t{1} << 50);

// Scores one base pair as byte equality or by the matrix of the codes.
inline int64_t pairScore(const SWParameters& p, char a, char b) {
  if (p.w_matrix) {
    const uint8_t* code = p.code_table ? p.code_table : SMITHWATERMAN::standardCodeTable();
    const int n = p.n_symbols > 0 ? p.n_symbols : 5;
    return p.w_matrix[code[static_cast<uint8_t>(a)] * n + code[static_cast<uint8_t>(b)]];
  }
  return a == b ? p.w_match : p.w_mismatch;
}

// Best score of alt against ref under the mode's end rules, from three full
// matrices: M (pair), I (alternate base against a gap), D (reference base
// against a gap). Rows are reference positions.
inline int64_t gotohScore(const std::string& ref, const std::string& alt, const SWParameters& p,
                          int mode) {
  const size_t n = ref.size(), m = alt.size(), w = m + 1;
  // Reused between calls: the seeded sweep makes a great many.
  thread_local std::vector<int64_t> M, I, D;
  M.assign((n + 1) * w, kNeg);
  I.assign((n + 1) * w, kNeg);
  D.assign((n + 1) * w, kNeg);
  const bool charged = mode == 1 || mode == 2;
  M[0] = 0;
  for (size_t j = 1; j <= m; ++j) {
    if (charged) {
      I[j] = p.w_open + int64_t(j - 1) * p.w_extend;
    } else {
      M[j] = 0;
    }
  }
  for (size_t i = 1; i <= n; ++i) {
    if (charged) {
      D[i * w] = p.w_open + int64_t(i - 1) * p.w_extend;
    } else {
      M[i * w] = 0;
    }
  }
  // Plain comparisons: std::max stays an out-of-line call in test code built
  // for debugging, and was a sixth of the seeded sweep's time.
  auto larger = [](int64_t a, int64_t b) { return a < b ? b : a; };
  auto best = [&](size_t k) { return larger(larger(M[k], I[k]), D[k]); };
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      const size_t k = i * w + j;
      M[k] = best(k - w - 1) + pairScore(p, ref[i - 1], alt[j - 1]);
      I[k] = larger(best(k - 1) + p.w_open, I[k - 1] + p.w_extend);
      D[k] = larger(best(k - w) + p.w_open, D[k - w] + p.w_extend);
      if (mode == 4 && best(k) < 0) M[k] = 0;
    }
  }
  int64_t top = kNeg;
  if (mode == 1) return best(n * w + m);
  for (size_t i = 0; i <= n; ++i) top = larger(top, best(i * w + m));
  if (mode == 0 || mode == 3) {
    for (size_t j = 0; j <= m; ++j) top = larger(top, best(n * w + j));
  }
  if (mode == 4) {
    top = 0;
    for (size_t k = 0; k < M.size(); ++k) top = larger(top, best(k));
  }
  return top;
}

// Walks the CIGAR from the offset; returns the empty text when it is
// consistent with the sequences, the ends and the mode, else what is wrong.
// Pairs outside the reference (overhangs written as M) score nothing.
inline std::string checkCigar(const std::string& ref, const std::string& alt, const SWParameters& p,
                              int mode, const SWResult& r, int64_t* score) {
  int64_t refPos = r.alignment_offset, altPos = 0, sum = 0;
  const int64_t n = static_cast<int64_t>(ref.size());
  int64_t trailingClip = 0;
  for (size_t e = 0; e < r.cigar->size(); ++e) {
    const uint32_t op = (*r.cigar)[e] & 0xf;
    const int64_t len = (*r.cigar)[e] >> 4;
    if (len == 0) return "zero-length element";
    if (e > 0 && op == ((*r.cigar)[e - 1] & 0xf)) return "unmerged elements";
    switch (op) {
      case 0:
        for (int64_t k = 0; k < len; ++k, ++refPos, ++altPos) {
          if (refPos >= 0 && refPos < n)
            sum += pairScore(p, ref[refPos], alt[altPos]);
          else if (mode != 3)
            return "M outside the reference";
        }
        break;
      case 1:
        sum += p.w_open + (len - 1) * p.w_extend;
        altPos += len;
        break;
      case 2:
        sum += p.w_open + (len - 1) * p.w_extend;
        refPos += len;
        break;
      case 4:
        if (e != 0 && e + 1 != r.cigar->size()) return "inner soft clip";
        if (e != 0 || r.cigar->size() == 1) trailingClip = len;
        altPos += len;
        break;
      default:
        return "unexpected op";
    }
  }
  if (altPos != static_cast<int64_t>(alt.size())) return "alternate not consumed";
  const int64_t overhang = static_cast<int64_t>(alt.size()) - r.alt_end;
  if (mode == 1 && (refPos != n || r.alignment_offset != 0)) return "global not to the corner";
  if (mode == 2 && (refPos != r.ref_end || r.alignment_offset != 0)) return "bad leading-gap end";
  if ((mode == 0 || mode == 4) && refPos != r.ref_end) return "reference end mismatch";
  if ((mode == 0 || mode == 4) && trailingClip != overhang && r.cigar->size() > 1) {
    return "trailing clip is not the overhang";
  }
  if (mode == 3 && refPos != r.ref_end + overhang) return "overhang end mismatch";
  *score = sum;
  return "";
}

inline std::string randomBases(std::mt19937& rng, size_t len, const char* alphabet = "ACGT") {
  const size_t k = std::char_traits<char>::length(alphabet);
  std::string s(len, 'A');
  for (auto& c : s) c = alphabet[rng() % k];
  return s;
}

// A copy of a stretch of src with substitutions and short indels.
inline std::string mutate(std::mt19937& rng, const std::string& src, size_t maxLen) {
  size_t from = src.empty() ? 0 : rng() % src.size();
  size_t len = 1 + rng() % std::max<size_t>(1, src.size() - from);
  std::string out;
  for (size_t i = from; i < from + len && i < src.size(); ++i) {
    const unsigned r = rng() % 100;
    if (r < 4) {
      out += "ACGT"[rng() % 4];
    } else if (r < 6) {
      out += randomBases(rng, 1 + rng() % 6);
      out += src[i];
    } else if (r < 8) {
      i += rng() % 5;
    } else {
      out += src[i];
    }
  }
  if (out.empty()) out = "A";
  if (out.size() > maxLen) out.resize(maxLen);
  return out;
}

inline std::string describe(const SWResult& r) {
  return cigarToString(*r.cigar) + " score " + std::to_string(r.score) + " offset " +
         std::to_string(r.alignment_offset) + " end " + std::to_string(r.ref_end) + "," +
         std::to_string(r.alt_end);
}

}  // namespace swtest
