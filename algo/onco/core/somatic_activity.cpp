/*
 * Turns the reads of one window into candidate somatic positions. The CIGAR of each read is walked
 * into depth counts and alternate evidence, tumor apart from normal; the evidence at a position is
 * then reduced to its strongest allele and the terms of a quick log-odds, and a last pass turns
 * these into rejection flags. The order is resize, lociCalcSingleRead1, lociCheckActive, with the
 * same start a, because the tables are indexed by position minus a. Tallies add up until the next
 * resize, so a window takes one tally call.
 */
#include "algo/onco/core/somatic_activity.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <algorithm>

#include "base/special_functions.h"
#include "base/string_util.h"
#include "readdata/read/read.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_cache.h"

namespace {

constexpr double kLn10 = 2.302585092994046;
constexpr double kLog10E = 0.4342944819032518;
// BAM operation numbers. Hard clip (5) and padding (6) have no constant because they move neither
// the reference nor the query position.
constexpr uint32_t kMatch = 0, kIns = 1, kDel = 2, kSkip = 3, kSoft = 4, kEqual = 7, kDiff = 8;

// Thread-safe: glibc's lgamma writes the global signgam.
double lnGamma(double x) {
  int sign = 0;
  return lgamma_r(x, &sign);
}

// Takes an int so that -1, used for a missing neighbour operation, compares as not aligned.
bool isAlign(int op) { return op == static_cast<int>(kMatch) || op == static_cast<int>(kEqual) || op == static_cast<int>(kDiff); }

}  // namespace

int somaticAlleleCode(char base) {
  switch (base) {
    case 'A': case 'a': return 0;
    case 'C': case 'c': return 1;
    case 'G': case 'g': return 2;
    case 'T': case 't': return 3;
    default: return 4;
  }
}

void SomaticActivity::resize(uint32_t a, uint32_t h) {
  a_ = a;
  const size_t n = h > a ? h - a : 0;
  tumor_.assign(n, SomaticLocusStats());
  normal_.assign(n, SomaticLocusStats());
  flags_.assign(n, 0);
  // The evidence lists are cleared but not shrunk, to reuse their memory across windows. evidence_
  // can therefore be longer than flags_, whose size is the true number of positions.
  if (evidence_.size() < n) evidence_.resize(n);
  for (size_t i = 0; i < n; ++i) evidence_[i].clear();
  normalTally_.assign(n, NormalTally{{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}});
}

// The diagnostic bits lie above 0xff, so they do not count as rejections in lociCheckActive.
void SomaticActivity::mark(int32_t bits) {
  for (int32_t& f : flags_) f |= bits;
}

// Walks the CIGAR until one operation can speak for pos. With 10M2I at position 100 and pos 109,
// the match block leaves its last base alone, and the insertion, met at refPos 110, prints seq[9]
// with N.
void dumpPileupForRead(FILE* out, Read& read, uint32_t pos, char refBase) {
  const char* seq = read.getSeq();
  const uint8_t* quals = read.getQual();
  uint32_t refPos = read.pos;
  int32_t q = 0;
  for (int c = 0; c < read.nCigar; ++c) {
    const uint32_t op = read.cigarOp(c), len = read.cigarLen(c);
    const int prevOp = c > 0 ? static_cast<int>(read.cigarOp(c - 1)) : -1;
    const int nextOp = c + 1 < read.nCigar ? static_cast<int>(read.cigarOp(c + 1)) : -1;
    if (isAlign(static_cast<int>(op))) {
      if (refPos <= pos && pos < refPos + len) {
        const int32_t qj = q + static_cast<int32_t>(pos - refPos);
        const bool last = pos + 1 == refPos + len, first = pos == refPos;
        if (last && (nextOp == static_cast<int>(kIns) || nextOp == static_cast<int>(kDel))) {
          // The indel that follows prints this base.
        } else {
          // A base next to a soft clip prints N even when it equals the reference, as tally counts
          // such a boundary as alternate evidence.
          const bool clip = (last && nextOp == static_cast<int>(kSoft)) || (first && prevOp == static_cast<int>(kSoft));
          const bool same = asciiUpper(seq[qj]) == asciiUpper(refBase);
          fprintf(out, "%s %d %c %d %c\n", read.name, read.mapq, seq[qj], quals[qj], !clip && same ? 'R' : 'N');
          return;
        }
      }
      refPos += len;
      q += static_cast<int32_t>(len);
    } else if (op == kIns || op == kDel) {
      // An indel belongs to the base before it, so it matches when refPos is one past pos and an
      // aligned block came just before.
      if (refPos == pos + 1 && isAlign(prevOp) && q > 0) {
        fprintf(out, "%s %d %c %d %c\n", read.name, read.mapq, seq[q - 1], quals[q - 1], 'N');
        return;
      }
      if (op == kDel && refPos <= pos && pos < refPos + len) {
        fprintf(out, "%s %d %c %d %c\n", read.name, read.mapq, 'D', 16, 'N');
        return;
      }
      if (op == kDel) refPos += len; else q += static_cast<int32_t>(len);
    } else if (op == kSoft) {
      q += static_cast<int32_t>(len);
    } else if (op == kSkip) {
      refPos += len;
    }
  }
}

// Tumor evidence is kept read by read because the log-odds needs the single qualities; for the
// normal, counts and quality sums are enough.
void SomaticActivity::addEvidence(bool isTumor, int64_t index, int allele, int quality) {
  if (index < 0 || static_cast<size_t>(index) >= flags_.size()) return;
  if (isTumor) {
    evidence_[index].push_back(static_cast<uint32_t>(allele) << 16 | static_cast<uint32_t>(quality & 0xffff));
  } else {
    normalTally_[index].count[allele] += 1;
    normalTally_[index].qual[allele] += quality;
  }
}

void SomaticActivity::lociCalcSingleRead1(uint32_t a, uint32_t h, const std::list<Read*>& reads, const char* ref,
                                          int32_t tumorSampleNumber) {
  tally(a, h, reads, ref, tumorSampleNumber);
}

void SomaticActivity::lociCalcSingleRead1(uint32_t a, uint32_t h, const std::vector<Read*>& reads, const char* ref,
                                          int32_t tumorSampleNumber) {
  tally(a, h, reads, ref, tumorSampleNumber);
}

// Adds the reads to the tables, then summarises each position. A matching base raises depth alone;
// a mismatch, indel or clip boundary also adds evidence. The summary adds to entropySum and
// readSum, so a second call without resize would count the first call's evidence again.
template <class Reads>
void SomaticActivity::tally(uint32_t a, uint32_t h, const Reads& reads, const char* ref, int32_t tumorSampleNumber) {
  for (Read* read : reads) {
    // A read without a read group, or from another sample, goes to the normal tables.
    const bool isTumor = read->readGroup != nullptr && read->readGroup->sampleIndex == tumorSampleNumber;
    std::vector<SomaticLocusStats>& stats = isTumor ? tumor_ : normal_;
    const uint8_t* quals = read->getQual();
    const char* seq = read->getSeq();
    const bool reverse = (read->flag & 0x10) != 0;
    const bool pairedMapped = (read->flag & 0x1) != 0 && (read->flag & 0x8) == 0;
    // Overlapping mates of a short fragment would count the same bases twice.
    uint32_t walkFrom = 0, walkTo = UINT32_MAX;
    // Limits the walk to the fragment: a forward read at 1000 with isize 80 stops before 1080, and
    // a reverse read starts at its mate's position.
    if (read->isize != 0 && read->isize <= 100 && pairedMapped && reverse != ((read->flag & 0x20) != 0)) {
      if (!reverse) {
        if (static_cast<int64_t>(read->mpos) + read->isize >= static_cast<int64_t>(read->pos))
          walkTo = read->pos + static_cast<uint32_t>(std::abs(read->isize));
      } else if (read->end > read->mpos + 1) {
        walkFrom = read->mpos;
      }
    }
    uint32_t refPos = read->pos;
    int32_t q = 0;
    for (int c = 0; c < read->nCigar; ++c) {
      const uint32_t op = read->cigarOp(c);
      const uint32_t len = read->cigarLen(c);
      const int prevOp = c > 0 ? static_cast<int>(read->cigarOp(c - 1)) : -1;
      const int nextOp = c + 1 < read->nCigar ? static_cast<int>(read->cigarOp(c + 1)) : -1;
      if (op == kSoft) {
        q += static_cast<int32_t>(len);
        continue;
      }
      if (op == kSkip) {
        refPos += len;
        continue;
      }
      if (op != kIns && op != kDel && !isAlign(static_cast<int>(op))) continue;  // H, P
      // The test is > and not >=, because an indel starting exactly at h is evidence for h - 1,
      // the last position of the window.
      if (refPos > h) break;
      if (op == kIns) {
        // The insertion is booked on the base before it, which already raised depth. Its quality
        // grows with length: 1 base gives 30, 3 give 50, and 11 or more give 127.
        if (refPos > a && refPos >= walkFrom && refPos <= walkTo && isAlign(prevOp))
          addEvidence(isTumor, static_cast<int64_t>(refPos) - a - 1, 5, std::min<int>(10 * len + 20, 127));
        q += static_cast<int32_t>(len);
        continue;
      }
      const uint32_t s = refPos, e = refPos + len;
      refPos = e;
      // When the ranges do not meet, from is not below to and the loops below do nothing.
      const uint32_t from = std::max({s, a, walkFrom}), to = std::min({e, h, walkTo});
      if (op == kDel) {
        if (e <= a || s < walkFrom || s > walkTo) continue;
        const int quality = std::min<int>(10 * len + 20, 127);
        // A deletion is evidence both at the base before it and at each deleted position; depth
        // rises just at the deleted ones, since the base before was counted with its own block.
        if (s > a && isAlign(prevOp)) addEvidence(isTumor, static_cast<int64_t>(s) - a - 1, 5, quality);
        for (uint32_t j = from; j < to; ++j) {
          stats[j - a].depth += 1;
          addEvidence(isTumor, j - a, 5, quality);
        }
        continue;
      }
      if (e > a) {
        for (uint32_t j = from; j < to; ++j) {
          const int32_t qj = q + static_cast<int32_t>(j - s);
          stats[j - a].depth += 1;
          // The indel that follows supplies the evidence for this base, so here it counts for
          // depth only.
          if (j + 1 == e && (nextOp == static_cast<int>(kIns) || nextOp == static_cast<int>(kDel))) continue;
          // A clip boundary counts as allele 5 with quality 30 if the bases on both sides have
          // quality 7 or more; otherwise the base is judged like any other.
          if (j + 1 == e && nextOp == static_cast<int>(kSoft) && qj + 1 < read->seqLen) {
            if (quals[qj] >= 7 && quals[qj + 1] >= 7) {
              addEvidence(isTumor, j - a, 5, 30);
              continue;
            }
          }
          if (j == s && prevOp == static_cast<int>(kSoft) && qj > 0) {
            if (quals[qj] >= 7 && quals[qj - 1] >= 7) {
              addEvidence(isTumor, j - a, 5, 30);
              continue;
            }
          }
          const char base = seq[qj];
          const int Q = quals[qj];
          if (asciiUpper(base) != asciiUpper(ref[j - a])) {
            if (Q < 7) continue;
            int capped = Q;
            // Where the mate probably covers the same position, the quality is capped at 20 so
            // that one fragment does not weigh as two. The mate is taken to be as long as this
            // read.
            if (pairedMapped && read->mpos <= j && j < read->mpos + static_cast<uint32_t>(read->seqLen))
              capped = std::min(capped, 20);
            const int allele = somaticAlleleCode(base);
            // A quality of 35 is stored as 40, or as 25 under the mate cap. No stored quality is
            // below 7, which keeps the logarithms of the summary finite.
            addEvidence(isTumor, j - a, allele, allele == 4 ? capped : capped + 5);
          }
        }
      }
      q += static_cast<int32_t>(len);
    }
  }

  for (size_t n = 0; n < flags_.size(); ++n) {
    int32_t count[6] = {0, 0, 0, 0, 0, 0};
    int64_t qsum[6] = {0, 0, 0, 0, 0, 0};
    for (uint32_t code : evidence_[n]) {
      count[code >> 16] += 1;
      qsum[code >> 16] += code & 0xffff;
    }
    int best = 0;
    // The allele with the largest quality sum wins, not the most frequent one; on a tie the lower
    // code stays.
    for (int k = 1; k < 6; ++k)
      if (qsum[k] > qsum[best]) best = k;
    SomaticLocusStats& t = tumor_[n];
    t.altAllele = best;
    t.altCount = count[best];
    // Without alternate evidence the sums stay 0, and so does tumorLod. The normal summary is then
    // left at its zeros too.
    if (t.altCount <= 0 || t.depth <= 0) continue;
    const double A = t.altCount;
    // altCount can exceed depth: an insertion at walkFrom is booked on the position before, whose
    // base was left out. The floor of 1 keeps lnGamma and digamma off their poles.
    const double R = std::max(1, t.depth - t.altCount + 1);
    // Log of the Beta function at (A + 1, R). For depth 30 with 3 alternates of quality 40 it is
    // about -11.7, readSum is about 27.6, and tumorLod comes to about 6.9.
    t.logBeta = lnGamma(A + 1) + lnGamma(R) - lnGamma(R + A + 1);
    const double f = 1 - std::exp(digamma(R) - digamma(A + 1));
    for (uint32_t code : evidence_[n]) {
      if (static_cast<int>(code >> 16) != best) continue;
      const int quality = static_cast<int>(code & 0xffff);
      const double eps = std::exp(-quality * kLn10 * 0.1);
      // With f as above, the denominator equals (1 - eps) + eps * exp(digamma(R) - digamma(A +
      // 1)), so z is a weight between 0 and 1 that the read is a true alternate.
      const double z = (1 - eps) / (1 - f * eps);
      const double tt = z * (1 - z);
      // A rational approximation of the entropy of z: at z = 0.5 it gives 0.6875, against ln 2 =
      // 0.693.
      t.entropySum += tt * (33 * tt + 11) / (20 * tt + 2);
      t.readSum += z * (std::log1p(-eps) - std::log(eps));
      t.altQualSum += quality;
    }
    const NormalTally& nt = normalTally_[n];
    // The normal picks its strongest allele by itself; lociCheckActive compares it with the
    // tumor's.
    int nb = 0;
    for (int k = 1; k < 6; ++k)
      if (nt.qual[k] > nt.qual[nb]) nb = k;
    normal_[n].altAllele = nb;
    normal_[n].altQualSum = nt.qual[nb];
    normal_[n].altCount = nt.count[nb];
  }
}

double SomaticActivity::tumorLod(size_t n) const {
  const SomaticLocusStats& t = tumor_[n];
  return (t.logBeta + t.readSum + t.entropySum) * kLog10E;
}

// Runs the tests in a fixed order and stops at the first that rejects, so a position carries one
// rejection bit per call. Flags are added, not cleared. Thresholds are in log10 units, while the
// debug lines print natural logs.
void SomaticActivity::lociCheckActive(uint32_t a, const CheckParam& param, FILE* debug) {
  std::vector<VCFCache::Event*> events;
  for (size_t n = 0; n < flags_.size(); ++n) {
    const SomaticLocusStats& t = tumor_[n];
    const SomaticLocusStats& nr = normal_[n];
    const uint32_t pos = a + static_cast<uint32_t>(n);
    if (t.depth == 0) {
      flags_[n] |= NO_TUMOR_DEPTH;
      continue;
    }
    const double lod = tumorLod(n);
    if (debug != nullptr)
      fprintf(debug, "At locus %d tumorAltCount=%d tumorRefCount=%d tumorQualSum=%d tumorLOD=%.6f\n", pos + 1,
              t.altCount, t.depth - t.altCount, t.altQualSum, lod * kLn10);
    if (lod < param.minInitTumorLod) {
      flags_[n] |= LOW_TUMOR_LOD;
      if (debug != nullptr)
        fprintf(debug, "Locus %d is not active due to tumorLod(%.6f) < %.6f\n", pos + 1, lod * kLn10,
                param.minInitTumorLod * kLn10);
      continue;
    }
    if (param.hasNormal) {
      if (debug != nullptr)
        fprintf(debug, "At locus %d normalAltCount=%d normalQualSum=%d\n", pos + 1, nr.altCount, nr.altQualSum);
      // All three conditions must hold. At normal depth 20, 7 alternates with quality sum 105
      // reject the position; 6 do not, as 6 is not above 0.3 * 20.
      if (nr.altAllele == t.altAllele && nr.altCount > 0.3 * nr.depth && nr.altQualSum > 100) {
        flags_[n] |= NORMAL_EVIDENCE;
        if (debug != nullptr)
          fprintf(debug, "Locus %d is not active due to normalAltCount(%d) > %.6f && normalQualSum %d > %d\n",
                  pos + 1, nr.altCount, 0.3 * nr.depth, nr.altQualSum, 100);
        continue;
      }
    } else if (param.germline != nullptr) {
      events.clear();
      param.germline->query(static_cast<int32_t>(pos), static_cast<int32_t>(pos) + 1, events);
      for (const VCFCache::Event* ev : events) {
        if (!(ev->pos <= static_cast<int32_t>(pos) && static_cast<int32_t>(pos) < ev->end)) continue;
        double af = 0;
        for (VCFFieldIterator it(ev, -1); it.state >= 0; it.next()) {
          // strtod stops at the first comma, so the first value of an AF list decides. An event
          // without AF counts as 0.
          if (it.keyLength == 2 && strncmp(it.key, "AF", 2) == 0 && it.value != nullptr) {
            af = strtod(it.value, nullptr);
            break;
          }
        }
        if (af > param.maxGermlineAf) {
          flags_[n] |= GERMLINE_AF;
          if (debug != nullptr)
            fprintf(debug, "Locus %d is not active due to germline af %.6f > %.6f \n", pos + 1, af,
                    param.maxGermlineAf);
          break;
        }
      }
      if ((flags_[n] & 0xff) != 0) continue;
    }
    if (!param.callPonSites) {
      // No allele is compared: one event returned by a panel for this position is enough.
      for (VCFCache* pon : param.pons) {
        events.clear();
        pon->query(static_cast<int32_t>(pos), static_cast<int32_t>(pos) + 1, events);
        if (!events.empty()) {
          flags_[n] |= IN_PON;
          break;
        }
      }
      if ((flags_[n] & 0xff) != 0) {
        if (debug != nullptr) fprintf(debug, "Locus %d is not active due to pon\n", pos + 1);
        continue;
      }
    }
    if (debug != nullptr) fprintf(debug, "Locus %d is active\n", pos + 1);
  }
}
