/*
 * Builds and rewrites packed CIGARs. An alignment runs on copies padded with ten N per side;
 * afterwards the padding is trimmed off, a short reference span is filled up with a deletion and
 * indels are moved left. That order matters, because the trim works in padded positions and the
 * left shift in unpadded ones. Single and batch alignment share this finishing step and the test
 * for unusable results. Composition walks a read CIGAR and a haplotype CIGAR side by side.
 * Parsing, trimming, left-aligning and composing append through one merging helper, so neighbours
 * of the same operation become one element.
 */
#include "algo/assembler/cigar_utils.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "algo/assembler/sw/sw_align.h"

namespace {

// Lengths sit above the four operation bits of a 32-bit element, which leaves 28 bits, so the
// limit is 268435455.
constexpr uint32_t kMaxCigarLen = (1u << 28) - 1;

bool hasSoftClip(const Cigar& cigar) {
  return std::any_of(cigar.begin(), cigar.end(), [](uint32_t e) { return cigarOp(e) == kCigarS; });
}

// Steps 6-8 of a usable alignment of padded sequences: drop the padding,
// complete a short reference span with a deletion, left-align.
void finishPaddedCigar(Cigar& cigar, const char* ref, int32_t refLen, const char* alt,
                       int32_t altLen) {
  // In the padded query the bases of alt occupy [10, 10 + altLen). With altLen 4, 14M2D10M becomes
  // 4M2D: the deletion at the window's end survives and the trailing padding goes.
  trimCigar(cigar, 10, 10 + altLen);
  const int64_t refSpan = cigar.getReferenceLength();
  // For a reference window of 10, 8M gets 2D appended, while 8M1D grows to 8M2D so that the
  // closing deletion stays one element.
  if (refSpan < refLen) {
    const auto d = static_cast<uint32_t>(refLen - refSpan);
    if (!cigar.empty() && cigarOp(cigar.back()) == kCigarD) {
      cigar.back() += d << 4;
    } else {
      cigar.push_back(cigarElement(kCigarD, d));
    }
  }
  // The same object is input and output here, which works because the function builds into a
  // separate vector.
  leftAlignCigarSequentially(cigar, ref, alt, 0, 0, cigar, false);
}

// swPadding + seq + swPadding in a buffer that keeps its capacity: haplotypes
// reach tens of kilobases, too much for a stack array.
const char* padSequence(std::string& buffer, const char* seq, int32_t len) {
  // The returned pointer is valid until the buffer is assigned again, so the reference and alt
  // need separate buffers.
  buffer.assign(swPadding, 10);
  buffer.append(seq, static_cast<size_t>(len));
  buffer.append(swPadding, 10);
  return buffer.data();
}

bool unusable(const SMITHWATERMAN::SWResult& result, const Cigar& cigar) {
  return result.alignment_offset > 0 || hasSoftClip(cigar);
}

}  // namespace

const SMITHWATERMAN::SWParameters haplotypeSwParameters = {200,     -150,    -260,    -11,
                                                           nullptr, nullptr, nullptr, 0};
const char swPadding[11] = "NNNNNNNNNN";

Cigar::Cigar(const char* text) {
  const char* p = text;
  while (*p) {
    char* after = nullptr;
    errno = 0;
    const long count = std::strtol(p, &after, 10);
    // strchr would also find the terminating zero, so a count at the end of the text is caught
    // before the lookup. The letter's index in the table is its operation code.
    const char* letter = after && *after ? std::strchr(kCigarLetters, *after) : nullptr;
    // A count of 2^28 or more would spill into the operation bits.
    if (after == p || errno == ERANGE || count < 1 || count > static_cast<long>(kMaxCigarLen) ||
        !letter) {
      clear();
      return;
    }
    const auto op = static_cast<uint32_t>(letter - kCigarLetters);
    // Merging can overflow even when both counts are in range: 200000000M100000000M would need
    // 300000000, so the whole text is rejected.
    if (!empty() && cigarOp(back()) == op &&
        cigarLen(back()) + static_cast<uint64_t>(count) > kMaxCigarLen) {
      clear();
      return;
    }
    mergeCigarElement(*this, cigarElement(op, static_cast<uint32_t>(count)));
    p = after + 1;
  }
}

int64_t Cigar::getReferenceLength() const {
  int64_t n = 0;
  for (uint32_t e : *this) {
    if (cigarConsumesRef(cigarOp(e))) n += cigarLen(e);
  }
  return n;
}

int64_t Cigar::getReadLength() const {
  int64_t n = 0;
  for (uint32_t e : *this) {
    if (cigarConsumesQuery(cigarOp(e))) n += cigarLen(e);
  }
  return n;
}

void mergeCigarElement(Cigar& cigar, uint32_t element) {
  if (!cigar.empty() && cigarOp(cigar.back()) == cigarOp(element)) {
    // Masking off the operation leaves the length shifted by four, so plain addition sums the
    // lengths: 5M is 80, 3M is 48, and 128 is 8M. The sum must stay below 2^28 to fit the element.
    cigar.back() += element & ~0xfu;
  } else {
    cigar.push_back(element);
  }
}

// Elements collect in pending until an indel closes the group, and a group made of exactly an M
// run and its indel is the kind that can shift. An indel straight after another indel, or after =
// or X, stays put. An indel moves at most through its own M run, so it cannot pass the one before
// it.
void leftAlignCigarSequentially(const Cigar& cigar, const char* ref, const char* read,
                                int32_t refIndex, int32_t readIndex, Cigar& result,
                                bool requireReferenceMatch) {
  Cigar built;
  Cigar pending;
  for (uint32_t e : cigar) {
    mergeCigarElement(pending, e);
    const uint32_t op = cigarOp(e);
    if (op != kCigarI && op != kCigarD) continue;
    if (pending.size() == 2 && cigarOp(pending[0]) == kCigarM && cigarLen(pending[0]) >= 1) {
      const int64_t m = cigarLen(pending[0]);
      const int64_t L = cigarLen(pending[1]);
      int64_t shift = 0;
      // One more step left is allowed while the base entering the indel equals the one leaving it.
      // With ref ACAAAT and 4M1D1M, ref[3] equals ref[4] and ref[2] equals ref[3], then C differs
      // from A, so shift is 2 and the result is 2M1D3M.
      for (int64_t k = 0; shift < m; ++k) {
        bool same;
        if (op == kCigarD) {
          const int64_t i = refIndex + m - 1 - k;
          same = ref[i] == ref[i + L];
        } else {
          const int64_t i = readIndex + m - 1 - k;
          same = read[i] == read[i + L];
          if (same && requireReferenceMatch) same = read[i] == ref[refIndex + m - 1 - k];
        }
        if (!same) break;
        ++shift;
      }
      if (shift > 0) {
        const uint32_t indel = pending[1];
        pending.clear();
        // When the indel moves through the whole run, nothing is left in front of it, and a
        // zero-length M must not be written.
        if (m - shift > 0)
          pending.push_back(cigarElement(kCigarM, static_cast<uint32_t>(m - shift)));
        pending.push_back(indel);
        pending.push_back(cigarElement(kCigarM, static_cast<uint32_t>(shift)));
      }
    }
    for (uint32_t a : pending) mergeCigarElement(built, a);
    // Shifting keeps both spans of the group, so these sums lead to the first bases of the next
    // group whether or not the indel moved.
    refIndex += static_cast<int32_t>(pending.getReferenceLength());
    readIndex += static_cast<int32_t>(pending.getReadLength());
    pending.clear();
  }
  for (uint32_t a : pending) mergeCigarElement(built, a);
  {
    // Checked before the move: result may be cigar itself.
    const Cigar& result = built;
    assert(result.getReferenceLength() == cigar.getReferenceLength());
  }
  result = std::move(built);
}

void trimCigar(Cigar& cigar, int32_t start, int32_t end) {
  Cigar kept;
  int64_t pos = 0;
  for (uint32_t e : cigar) {
    const uint32_t op = cigarOp(e);
    const int64_t L = cigarLen(e);
    // A deletion has no query length, so at pos == end it still belongs to the window; the next
    // query element ends the scan.
    if (pos >= end && op != kCigarD) break;
    switch (op) {
      case kCigarM:
      case kCigarI:
      case kCigarS:
      case kCigarEq:
      case kCigarX: {
        // An element is cut to its overlap with the window: 30M at position 0 with the window [10,
        // 20) leaves 10M.
        const int64_t from = std::max<int64_t>(pos, start);
        const int64_t to = std::min<int64_t>(pos + L, end);
        if (to > from) mergeCigarElement(kept, cigarElement(op, static_cast<uint32_t>(to - from)));
        pos += L;
        break;
      }
      case kCigarD:
        if (L >= 1 && pos >= start) mergeCigarElement(kept, e);
        break;
      default:
        assert(0);
    }
  }
  cigar = std::move(kept);
}

bool alignToReference(const char* ref, int32_t refLen, const char* alt, int32_t altLen,
                      Cigar& cigar) {
  assert(refLen >= 0 && altLen >= 0);
  if (altLen == 0) {
    cigar.assign(1, cigarElement(kCigarD, static_cast<uint32_t>(refLen)));
    return true;
  }
  // The buffers are per thread, so concurrent calls do not overwrite each other's sequences.
  thread_local std::string paddedRef, paddedAlt;
  const char* pRef = padSequence(paddedRef, ref, refLen);
  const char* pAlt = padSequence(paddedAlt, alt, altLen);

  cigar.clear();
  SMITHWATERMAN::SWResult result;
  result.cigar = &cigar;
  SMITHWATERMAN::SWAlignOptions options;
  options.mode = SMITHWATERMAN::SW_MODE_CLIP;
  options.tie_flags[0] = options.tie_flags[1] = options.tie_flags[2] = 1;
  options.realign_ambiguous = 0;
  options.trim_by_length_difference = 1;
  SMITHWATERMAN::align(options, result, pRef, refLen + 20, pAlt, altLen + 20,
                       haplotypeSwParameters);
  if (unusable(result, cigar)) return false;

  // A padded CIGAR of four or more elements, such as 12M1I5M2D10M, is computed afresh by the
  // pairwise aligner and the first answer is dropped. The new one must pass the same test, so an
  // alt accepted above can still fail here.
  if (cigar.size() >= 4) {
    cigar.clear();
    SMITHWATERMAN::resetResult(result);
    SMITHWATERMAN::SWPairwiseAlignment aligner(SMITHWATERMAN::SW_MODE_CLIP);
    aligner.align(result, pRef, refLen + 20, pAlt, altLen + 20, haplotypeSwParameters);
    if (unusable(result, cigar)) return false;
  }
  finishPaddedCigar(cigar, ref, refLen, alt, altLen);
  return true;
}

std::vector<Cigar> alignAllToReference(const char* ref, int32_t refLen,
                                       const std::vector<std::string_view>& seqs) {
  const size_t n = seqs.size();
  std::vector<Cigar> cigars(n);
  // Small sets take the single-sequence path, whose cigar means nothing after a failure and
  // therefore has to be emptied.
  if (n <= 15) {
    for (size_t i = 0; i < n; ++i) {
      if (!alignToReference(ref, refLen, seqs[i].data(), static_cast<int32_t>(seqs[i].size()),
                            cigars[i])) {
        cigars[i].clear();
      }
    }
    return cigars;
  }

  // The engine keeps a pointer to the padded reference until the last align.
  thread_local std::string paddedRef, paddedAlt;
  const char* pRef = padSequence(paddedRef, ref, refLen);
  size_t longest = 0;
  for (const auto& s : seqs) longest = std::max(longest, s.size());
  SMITHWATERMAN::SWMultipleAlignment aligner(SMITHWATERMAN::SW_MODE_CLIP);
  aligner.setReference(pRef, refLen + 20, static_cast<int32_t>(longest) + 20,
                       haplotypeSwParameters);

  // Sorting indices instead of sequences lets each result go straight to cigars[i], so the input
  // order survives.
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return seqs[a] < seqs[b]; });

  for (size_t k = 0; k < n; ++k) {
    const size_t i = order[k];
    const std::string_view seq = seqs[i];
    const auto len = static_cast<int32_t>(seq.size());
    int32_t splitHint = -1;
    if (k + 1 < n) {
      // Where this sequence stops sharing its suffix with the next one.
      const std::string_view next = seqs[order[k + 1]];
      const size_t shorter = std::min(seq.size(), next.size());
      size_t same = 0;
      while (same < shorter && seq[seq.size() - 1 - same] == next[next.size() - 1 - same]) ++same;
      // For ACGT followed by AGGT two trailing bases are shared, so the hint is 10 + (4 - 1 - 2) +
      // 1 = 12, counted in the padded sequence. The last sequence has no successor and keeps -1.
      splitHint = same < shorter ? 10 + static_cast<int32_t>(seq.size() - 1 - same) + 1
                                 : 10 + len - static_cast<int32_t>(shorter) + 1;
    }
    const char* pAlt = padSequence(paddedAlt, seq.data(), len);
    Cigar& cigar = cigars[i];
    cigar.clear();
    SMITHWATERMAN::SWResult result;
    result.cigar = &cigar;
    aligner.align(pAlt, len + 20, result, splitHint);
    if (unusable(result, cigar)) {
      cigar.clear();
      continue;
    }
    finishPaddedCigar(cigar, ref, refLen, seq.data(), len);
  }
  return cigars;
}

// Finds the haplotype element that holds hapOffset, then consumes both CIGARs in step. The end of
// the read is tested before the end of the haplotype, so haplotype deletions after the read's last
// element are not written.
int32_t composeCigars(const Cigar& readCigar, const Cigar& hapCigar, Cigar& out,
                      int32_t hapOffset) {
  int64_t refPos = 0;
  int64_t hapPos = 0;
  size_t hi = 0;
  uint32_t hOp = 0;
  int64_t hRem = 0;
  for (; hi < hapCigar.size(); ++hi) {
    const uint32_t op = cigarOp(hapCigar[hi]);
    const int64_t len = cigarLen(hapCigar[hi]);
    if (cigarConsumesRef(op)) refPos += len;
    if (!cigarConsumesQuery(op)) continue;
    if (hapPos + len > hapOffset) {
      hOp = op;
      hRem = hapPos + len - hapOffset;
      // The whole element was counted above, so the part from hapOffset on is taken back. For
      // 5M2D5M and offset 7, refPos reaches 12, hRem is 3 and the read starts at 9.
      if (cigarConsumesRef(op)) refPos -= hRem;
      break;
    }
    hapPos += len;
  }
  if (hi == hapCigar.size()) {
    // The read starts at or past the haplotype's end.
    out = readCigar;
    return static_cast<int32_t>(refPos + (hapOffset - hapPos));
  }
  if (readCigar.empty()) return static_cast<int32_t>(refPos);

  // A deletion before anything is written moves the start instead.
  auto emit = [&](uint32_t op, int64_t len) {
    if (op == kCigarD && out.empty()) {
      refPos += len;
    } else {
      mergeCigarElement(out, cigarElement(op, static_cast<uint32_t>(len)));
    }
  };
  auto isMatch = [](uint32_t op) { return op == kCigarM || op == kCigarEq || op == kCigarX; };

  size_t ri = 0;
  uint32_t rOp = cigarOp(readCigar[0]);
  int64_t rRem = cigarLen(readCigar[0]);
  for (;;) {
    if (rRem == 0) {
      if (++ri == readCigar.size()) return static_cast<int32_t>(refPos);
      rOp = cigarOp(readCigar[ri]);
      rRem = cigarLen(readCigar[ri]);
      continue;
    }
    if (hRem == 0) {
      if (++hi == hapCigar.size()) break;
      hOp = cigarOp(hapCigar[hi]);
      hRem = cigarLen(hapCigar[hi]);
      continue;
    }
    const int64_t g = std::min(rRem, hRem);
    // Read insertions and clips use no haplotype bases, so they go out whole, ahead of a haplotype
    // deletion at the same place.
    if (rOp == kCigarI || rOp == kCigarS) {
      emit(rOp, rRem);
      rRem = 0;
    } else if (!isMatch(rOp) && rOp != kCigarD) {
      rRem = 0;  // N, H, P and codes above X carry nothing onto the reference
    } else if (hOp == kCigarD) {
      emit(kCigarD, hRem);
      hRem = 0;
    } else if (!isMatch(hOp) && hOp != kCigarI && hOp != kCigarS) {
      hRem = 0;
    } else if (isMatch(rOp)) {
      // Read bases matched to inserted haplotype bases are insertions against the reference: a
      // read of 10M over a haplotype of 4M2I6M gives 4M2I4M.
      emit(isMatch(hOp) ? kCigarM : kCigarI, g);
      rRem -= g;
      hRem -= g;
    } else {
      // A read deletion of inserted haplotype bases leaves nothing.
      if (isMatch(hOp)) emit(kCigarD, g);
      rRem -= g;
      hRem -= g;
    }
  }
  // The haplotype ran out first: the rest of the read goes on unchanged.
  emit(rOp, rRem);
  for (++ri; ri < readCigar.size(); ++ri) {
    if (cigarLen(readCigar[ri]) == 0) break;
    emit(cigarOp(readCigar[ri]), cigarLen(readCigar[ri]));
  }
  return static_cast<int32_t>(refPos);
}
