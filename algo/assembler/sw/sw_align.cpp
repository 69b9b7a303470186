/*
 * Aligns nearly identical sequences by stripping the ends they share and running a full alignment
 * only on what differs. The public align calls trimmedAlign, which either hands the whole problem
 * to the thread's engine, writes a simple CIGAR itself, or aligns the middle and merges the
 * removed bases back as M. Before merging, the shiftable tests look at the indels that touch a
 * removed end. If a flag is set and the options ask for it, align discards the result and runs the
 * engine on the full sequences.
 */
#include "algo/assembler/sw/sw_align.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "algo/assembler/sw/sw_engine_internal.h"
#include "algo/assembler/sw/sw_engine_orig.h"

namespace SMITHWATERMAN {
namespace {

using detail::kOpD;
using detail::kOpI;
using detail::kOpM;

uint32_t opOf(uint32_t e) { return e & 0xf; }
int32_t lenOf(uint32_t e) { return static_cast<int32_t>(e >> 4); }
// Length sits above the four op bits, so a deletion of 5 bases is 5 << 4 | 2 = 82.
uint32_t element(uint32_t op, int32_t len) { return static_cast<uint32_t>(len) << 4 | op; }

// Could the indel right after a removed prefix of p bases start one base
// earlier?
bool prefixShiftable(const char* ref, const char* alt, int32_t p, uint32_t e) {
  if (p == 0) return false;
  const int32_t L = lenOf(e);
  // Moving the deletion one base left pairs its last base with alt[p - 1]. For CAAT against CAT, p
  // is 2 and L is 1; ref[2] and alt[1] are both A, so the gap can move.
  if (opOf(e) == kOpD) return ref[p + L - 1] == alt[p - 1];
  if (opOf(e) == kOpI) return ref[p - 1] == alt[p + L - 1];
  return false;
}

// Could the indel right before a removed suffix of s bases end one base later?
bool suffixShiftable(const char* ref, int32_t ref_len, const char* alt, int32_t alt_len, int32_t s,
                     uint32_t e) {
  // Without a removed suffix the index alt_len - s would lie past the end.
  if (s == 0) return false;
  const int32_t L = lenOf(e);
  if (opOf(e) == kOpD) return ref[ref_len - s - L] == alt[alt_len - s];
  if (opOf(e) == kOpI) return alt[alt_len - s - L] == ref[ref_len - s];
  return false;
}

// M(p) before the elements from start on, merged with a leading M.
void prependMatch(std::vector<uint32_t>& cigar, size_t start, int32_t p) {
  if (p <= 0) return;
  if (cigar.size() > start && opOf(cigar[start]) == kOpM) {
    // Adding above the op bits changes only the length: 3M is 48, and 2 more bases make it 80,
    // which is 5M.
    cigar[start] += static_cast<uint32_t>(p) << 4;
  } else {
    cigar.insert(cigar.begin() + static_cast<std::ptrdiff_t>(start), element(kOpM, p));
  }
}

void appendMatch(std::vector<uint32_t>& cigar, size_t start, int32_t s) {
  if (s <= 0) return;
  if (cigar.size() > start && opOf(cigar.back()) == kOpM) {
    cigar.back() += static_cast<uint32_t>(s) << 4;
  } else {
    cigar.push_back(element(kOpM, s));
  }
}

void trimmedAlign(const SWAlignOptions& options, SWResult& result, const char* ref, int32_t ref_len,
                  const char* alt, int32_t alt_len, const SWParameters& param) {
  SWEngine* engine = create();
  const bool tie = options.tie_flags[0] || options.tie_flags[1] || options.tie_flags[2];
  auto alignMiddle = [&](const char* r, int32_t rl, const char* a, int32_t al, int32_t mode) {
    // Passing the address of mode selects the overload that marks ties; the engine takes mode by
    // value.
    if (tie) {
      align(&mode, result, r, rl, a, al, param);
    } else {
      engine->calculateMatrix(result, r, rl, a, al, param, mode);
    }
  };
  std::vector<uint32_t>& cigar = *result.cigar;
  const size_t start = cigar.size();

  bool padded = true;
  if (options.mode == SW_MODE_LEADING_GAP) {
    padded = false;
  } else if (options.mode != SW_MODE_GLOBAL &&
             (ref_len < 10 || std::memcmp(ref, "NNNNNNNNNN", 10) != 0)) {
    engine->calculateMatrix(result, ref, ref_len, alt, alt_len, param, options.mode);
    return;
  }

  const int32_t shorter = std::min(ref_len, alt_len);
  int32_t prefix = 0;
  while (prefix < shorter && ref[prefix] == alt[prefix]) ++prefix;
  if (prefix == alt_len) {
    cigar.push_back(element(kOpM, alt_len));
    result.alignment_offset = 0;
    return;
  }
  // The alternate has bases left over, so the insertion is at least one long. ACG against ACGTG
  // gives 3M2I, flagged because alt[4] equals ref[2].
  if (prefix == ref_len) {
    const uint32_t ins = element(kOpI, alt_len - ref_len);
    cigar.push_back(element(kOpM, ref_len));
    cigar.push_back(ins);
    result.ambiguous_indel = prefixShiftable(ref, alt, ref_len, ins);
    result.alignment_offset = 0;
    return;
  }
  int32_t usable = prefix;
  // Gives back as many matched bases as the lengths differ, leaving the middle room to place the
  // gap. Lengths 100 and 97 with a prefix of 50 leave 47 usable.
  if (options.trim_by_length_difference) usable = std::max(0, prefix - std::abs(ref_len - alt_len));

  if (!padded || usable == 0 || ref[ref_len - 1] != alt[alt_len - 1]) {
    if (usable == 0) {
      engine->calculateMatrix(result, ref, ref_len, alt, alt_len, param, options.mode);
      return;
    }
    // Both remainders are non-empty, as the aligners require: usable is at most prefix, which is
    // below both lengths here.
    alignMiddle(ref + usable, ref_len - usable, alt + usable, alt_len - usable,
                SW_MODE_LEADING_GAP);
    // Test before merging, because afterwards cigar[start] is the M and no longer the indel.
    result.ambiguous_indel =
        cigar.size() > start && prefixShiftable(ref, alt, usable, cigar[start]);
    prependMatch(cigar, start, usable);
    result.alignment_offset = 0;
    // Scoring each removed pair as w_match holds only without a weight matrix, which align
    // refuses.
    result.score += usable * param.w_match;
    return;
  }

  int32_t suffix = 0;
  while (suffix < shorter && ref[ref_len - 1 - suffix] == alt[alt_len - 1 - suffix]) ++suffix;
  // The suffix has priority where both ends claim the same bases. With a shorter length of 20, a
  // usable prefix of 15 and a suffix of 8, p drops to 12 and the shorter middle is empty.
  const int32_t p = std::min(shorter - suffix, usable);
  const int32_t refMid = ref_len - p - suffix;
  const int32_t altMid = alt_len - p - suffix;
  if (refMid == 0 || altMid == 0) {
    const uint32_t indel = refMid == 0 ? element(kOpI, altMid) : element(kOpD, refMid);
    if (lenOf(indel) > 0) cigar.push_back(indel);
    result.ambiguous_indel = prefixShiftable(ref, alt, p, indel) ||
                             suffixShiftable(ref, ref_len, alt, alt_len, suffix, indel);
    prependMatch(cigar, start, p);
    appendMatch(cigar, start, suffix);
  } else {
    alignMiddle(ref + p, refMid, alt + p, altMid, SW_MODE_GLOBAL);
    result.ambiguous_indel =
        cigar.size() > start && (prefixShiftable(ref, alt, p, cigar[start]) ||
                                 suffixShiftable(ref, ref_len, alt, alt_len, suffix, cigar.back()));
    prependMatch(cigar, start, p);
    appendMatch(cigar, start, suffix);
    result.score += (p + suffix) * param.w_match;
  }
  result.alignment_offset = 0;
}

}  // namespace

void align(const SWAlignOptions& options, SWResult& result, const char* ref, int32_t ref_len,
           const char* alt, int32_t alt_len, const SWParameters& param) {
  assert(!param.w_matrix);
  assert(ref_len > 0);
  assert(alt_len > 0);
  trimmedAlign(options, result, ref, ref_len, alt, alt_len, param);
  if (options.realign_ambiguous &&
      (result.ambiguous_gap || result.ambiguous_path || result.ambiguous_indel)) {
    // The engine appends to the CIGAR, so the trimmed result has to be cleared first.
    resetResult(result);
    create()->calculateMatrix(result, ref, ref_len, alt, alt_len, param, options.mode);
  }
}

void align(const int32_t* modeRef, SWResult& result, const char* ref, int32_t ref_len,
           const char* alt, int32_t alt_len, const SWParameters& param) {
  assert(ref_len > 0);
  assert(alt_len > 0);
  thread_local detail::TwoMatrixScratch scratch;
  detail::twoMatrixAlign(result, ref, ref_len, alt, alt_len, param, *modeRef, true, scratch);
}

}  // namespace SMITHWATERMAN
