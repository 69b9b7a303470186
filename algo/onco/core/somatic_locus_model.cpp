// The per-locus model of the Somavix caller (see somatic_locus_model.h).
#include "algo/onco/core/somatic_locus_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "algo/annotator/read_support.h"
#include "algo/onco/core/somatic_read_evidence.h"
#include "base/exception.h"
#include "base/log10_math.h"
#include "readdata/read/read.h"
#include "readdata/read/read_clip.h"

namespace {

constexpr double kHalf = -0.30102999566398120;  // log10(0.5)

// Every bit of mask has to be set: a read with status 5 fails mask 7, and a mask of 0 admits all
// reads.
bool takesPart(const LocusReads& in, size_t i, int32_t mask) { return (in.clipstatus[i] & mask) == mask; }
bool isTumor(const LocusReads& in, size_t i) { return in.sample[i] == in.tumorIndex; }

// "%s\t%u\t%d\t%s\t%c" of read i (name, start + 1, span, CIGAR, N or T), then its row.
void printRead(FILE* out, const char* label, const LocusReads& in, size_t i) {
  if (in.clips == nullptr) return;
  const ReadClip& c = (*in.clips)[i];
  fprintf(out, "%s %s\t%u\t%d\t%s\t%c\n", label, c.read->name, c.refStart + 1, c.length(),
          c.read->cigarString().c_str(), in.sample[i] == in.normalIndex ? 'N' : 'T');
  for (size_t a = 0; a < in.nAllele; ++a) fprintf(out, "\t%f", in.L[i * in.nAllele + a]);
  fprintf(out, "\n");
}

// log10sum(log10(f) + alt, log10(1 - f) + background).
double mixture(double f, double alt, double background) {
  return approxLog10SumLog10(std::log10(f) + alt, std::log10(1 - f) + background);
}

void printList(FILE* out, const char* title, const std::vector<double>& v) {
  fprintf(out, "%s", title);
  for (double x : v) fprintf(out, "\t%.6f", x);
  fprintf(out, "\n");
}

}  // namespace

void TNInfo::reset(int n) {
  // A negative n counts as 0; the likelihood vectors still hold slot 0, the background that tlod,
  // nlod and nlodf compare against.
  const size_t k = n > 0 ? static_cast<size_t>(n) : 0;
  besti = bestj = -1;
  depth = 0;
  af.assign(k, 0.0);
  refCount.assign(k, 0);
  altCount.assign(k, 0);
  tumorGLs.assign(k + 1, 0.0);
  normalGLs.assign(k + 1, 0.0);
  normalGLFs.assign(k + 1, 0.0);
}

void readSamplesAndMapq(const std::vector<ReadClip>& clips, std::vector<int32_t>& sample, std::vector<uint8_t>& mapq) {
  sample.resize(clips.size());
  mapq.resize(clips.size());
  for (size_t i = 0; i < clips.size(); ++i) {
    sample[i] = clips[i].read != nullptr ? readSampleNumber(*clips[i].read) : -1;
    mapq[i] = clips[i].read != nullptr ? clips[i].read->mapq : 0;
  }
}

// Counts and sums are added onto out, so it has to be freshly reset; a second call on the same
// record would mix both sets of reads. The steps depend on their order: the normal's genotype sets
// the background, the background decides the tumor counts, the counts give the fractions, and the
// fractions weight the sums.
void computeTNInfo(const LocusReads& in, int32_t mask, TNInfo& out, bool triallelic, double tumorAfFloor,
                   double nlodfAfFloor, FILE* debug) {
  const size_t nA = in.nAllele;
  const size_t n = nA > 0 ? nA - 1 : 0;
  // 1. The normal's most likely diploid genotype.
  std::vector<double> M(nA * nA, 0.0);
  for (size_t i = 0; i < in.nRead; ++i) {
    // Every sample other than the tumor counts as normal here. Genotype j/k scores log10(0.5 x
    // 10^L[j] + 0.5 x 10^L[k]) per read, for j <= k: with L = {-1, -5}, 0/0 gets -1, 0/1 about
    // -1.3 and 1/1 -5.
    if (!takesPart(in, i, mask) || isTumor(in, i)) continue;
    const double* L = in.L + i * nA;
    for (size_t j = 0; j < nA; ++j)
      for (size_t k = j; k < nA; ++k) M[j * nA + k] += approxLog10SumLog10(L[j] + kHalf, L[k] + kHalf);
  }
  // Only a strictly higher sum replaces 0/0, so ties go to the earlier genotype, and without
  // usable normal reads the result is homozygous reference.
  size_t bi = 0, bj = 0;
  double bestL = nA > 0 ? M[0] : 0.0;
  for (size_t j = 0; j < nA; ++j)
    for (size_t k = j; k < nA; ++k)
      if (M[j * nA + k] > bestL) {
        bestL = M[j * nA + k];
        bi = j;
        bj = k;
      }
  out.besti = static_cast<int32_t>(bi);
  out.bestj = static_cast<int32_t>(bj);
  if (debug != nullptr) fprintf(debug, "besti=%d bestj=%d bestL=%f\n", out.besti, out.bestj, bestL);
  // 2. The background of every read.
  std::vector<double> D(in.nRead);
  const bool refBackground = bi == 0 && bj == 0;
  for (size_t i = 0; i < in.nRead; ++i) {
    const double* L = in.L + i * nA;
    // The reference likelihood is the default. Only participating tumor reads are measured against
    // the normal's genotype; normal reads keep L[0] even when the normal is not 0/0.
    D[i] = nA > 0 ? L[0] : 0.0;
    if (refBackground || !takesPart(in, i, mask) || !isTumor(in, i)) continue;
    D[i] = bi == bj ? L[bi] : approxLog10SumLog10(L[bi] + kHalf, L[bj] + kHalf);
  }
  // 3. Tumor counts.
  for (size_t i = 0; i < in.nRead; ++i) {
    if (!takesPart(in, i, mask) || !isTumor(in, i)) continue;
    const double* L = in.L + i * nA;
    // Each alternate is compared with the background on its own, so one read can count for
    // several. depth is left alone, which is how step 4 knows to divide by altCount + refCount.
    if (!triallelic) {
      for (size_t a = 1; a < nA; ++a) {
        if (!(std::fabs(D[i] - L[a]) >= 0.1)) continue;
        if (D[i] > L[a])
          ++out.refCount[a - 1];
        else
          ++out.altCount[a - 1];
      }
      continue;
    }
    int best, second;
    bestTwoColumns(L, nA, best, second, 1e-6);
    // A read adds to depth once its best allele leads by more than 0.2, whatever that allele is.
    // With a 1/1 normal, D equals L[1], so a tumor read preferring allele 1 raises depth but not
    // altCount.
    if (best < 0 || second < 0 || !(L[best] - L[second] > 0.2)) continue;
    ++out.depth;
    if (best > 0 && L[best] > D[i]) ++out.altCount[static_cast<size_t>(best) - 1];
  }
  // 4. Allele fractions.
  for (size_t a = 0; a < n; ++a) {
    if (out.depth > 0)
      out.af[a] = static_cast<double>(out.altCount[a]) / out.depth;
    else if (out.altCount[a] + out.refCount[a] > 0)
      out.af[a] = static_cast<double>(out.altCount[a]) / (out.altCount[a] + out.refCount[a]);
  }
  // 5. Likelihood sums.
  for (size_t i = 0; i < in.nRead; ++i) {
    if (!takesPart(in, i, mask)) continue;
    const double* L = in.L + i * nA;
    if (isTumor(in, i)) {
      // Slot 0 explains the read by the background alone, slot a by a mix of alternate and
      // background at the observed fraction. A positive floor keeps an alternate without counted
      // reads from having weight 0.
      out.tumorGLs[0] += D[i];
      for (size_t a = 1; a < nA; ++a)
        out.tumorGLs[a] += mixture(std::max(out.af[a - 1], tumorAfFloor), L[a], D[i]);
      continue;
    }
    // Normal reads of mapping quality 0 are left out of normalGLs but enter normalGLFs, so nlod
    // and nlodf can rest on different reads.
    const bool mapped = in.mapq[i] > 0;
    if (mapped) out.normalGLs[0] += D[i];
    out.normalGLFs[0] += D[i];
    for (size_t a = 1; a < nA; ++a) {
      // The alternate is tested at a fixed half here, and at the tumor's fraction in the next sum.
      // With L[a] = D = -1 the term is about -0.699 - 0.301 = -1, the same as the background, so
      // an undecided read moves nothing.
      if (mapped) out.normalGLs[a] += approxLog10SumLog10(L[a], D[i]) + kHalf;
      out.normalGLFs[a] += mixture(std::max(out.af[a - 1], nlodfAfFloor), L[a], D[i]);
    }
  }
  if (debug != nullptr) {
    printList(debug, "Calculated allelic fraction :", out.af);
    printList(debug, "Calculated tumorGLs :", out.tumorGLs);
    printList(debug, "Calculated normalGLs :", out.normalGLs);
    printList(debug, "Calculated normalGLFs :", out.normalGLFs);
  }
}

void calcAltRefCnt(const LocusReads& in, int32_t mask, int callAltIdx, int32_t counts[9], bool triallelic,
                   double hcSigFactor, FILE* debug) {
  // Slots 0, 1 and 6 hold the tumor's alternate, reference and depth; 2, 3 and 7 the same for the
  // normal at the fixed gap; 4, 5 and 8 for the normal at the signal threshold.
  std::fill(counts, counts + 9, 0);
  const size_t nA = in.nAllele;
  const int c = callAltIdx + 1;
  // 1. The signal threshold from the tumor's support of c.
  double sum = 0;
  int count = 0;
  for (size_t i = 0; i < in.nRead; ++i) {
    if (!isTumor(in, i)) continue;
    const double* L = in.L + i * nA;
    double g;
    if (triallelic) {
      int best, second;
      bestTwoColumns(L, nA, best, second, 1e-6);
      if (best != c || second < 0) continue;
      g = L[best] - L[second];
      if (!(g > 0.2)) continue;
    } else {
      g = L[c] - L[0];
      if (!(g >= 0.1)) continue;
    }
    sum += g;
    ++count;
  }
  // The threshold follows the mean gap of the tumor reads favouring c: gaps 2 and 4 with a factor
  // of 0.5 give 1.5. Without such reads it is 0.1, also its lowest value.
  const double sig = std::max(0.1, hcSigFactor * (count > 0 ? sum / count : 0.0));
  if (debug != nullptr) fprintf(debug, "call_alt_idx = %d sig_thresh = %f\n", callAltIdx, sig);
  // 2. Tumor counts.
  for (size_t i = 0; i < in.nRead; ++i) {
    if (!isTumor(in, i)) continue;
    const double* L = in.L + i * nA;
    bool alt = false;
    if (triallelic) {
      int best, second;
      bestTwoColumns(L, nA, best, second, 1e-6);
      if (best < 0 || second < 0 || !(L[best] - L[second] >= sig)) continue;
      // A read preferring a third allele counts toward depth, but neither as reference nor as
      // alternate.
      ++counts[6];
      if (best == 0) ++counts[1];
      if (best == c) alt = true;
    } else {
      if (!(std::fabs(L[c] - L[0]) >= sig)) continue;
      ++counts[6];
      if (L[c] > L[0])
        alt = true;
      else
        ++counts[1];
    }
    if (!alt) continue;
    ++counts[0];
    if (debug != nullptr) printRead(debug, "tumorAlt", in, i);
  }
  if (debug != nullptr) fprintf(debug, "high confidence tumor alt cnt = %d, depth = %d\n", counts[0], counts[6]);
  // 3. Normal counts.
  if (in.normalIndex == -1) return;
  for (size_t i = 0; i < in.nRead; ++i) {
    if (isTumor(in, i) || !takesPart(in, i, mask)) continue;
    const double* L = in.L + i * nA;
    if (triallelic) {
      int best, second;
      bestTwoColumns(L, nA, best, second, 1e-6);
      if (best < 0 || second < 0) continue;
      const double g = L[best] - L[second];
      if (!(g > 0.2)) continue;
      ++counts[7];
      if (best == 0) ++counts[3];
      if (best == c) {
        ++counts[2];
        if (debug != nullptr) printRead(debug, "normalAlt", in, i);
      }
      if (!(g >= sig)) continue;
      ++counts[8];
      if (best == 0) ++counts[5];
      if (best == c) ++counts[4];
      continue;
    }
    // The two thresholds are tested separately; as sig is at least 0.1, a read counted in slot 8
    // is in slot 7 too.
    if (std::fabs(L[0] - L[c]) >= 0.1) {
      ++counts[7];
      if (L[0] > L[c]) {
        ++counts[3];
      } else {
        ++counts[2];
        if (debug != nullptr) printRead(debug, "normalAlt", in, i);
      }
    }
    if (std::fabs(L[c] - L[0]) >= sig) {
      ++counts[8];
      if (L[c] > L[0])
        ++counts[4];
      else
        ++counts[5];
    }
  }
}

void call_region_removeOverlap(const LocusReads& in, int32_t pos, std::vector<int>& link,
                               std::vector<int32_t>& clipstatus, FILE* debug) {
  const size_t nRead = in.nRead, nA = in.nAllele;
  // The spans come from clips, so clips must be set here even without debug output.
  const std::vector<ReadClip>& clips = *in.clips;
  // Forward and self links are cleared next, so a pair is handled once, at its later read, when
  // the earlier one already has its mark.
  link.resize(nRead, -1);
  // 1. Backward links only.
  for (size_t i = 0; i < nRead; ++i)
    if (link[i] >= static_cast<int>(i)) link[i] = -1;
  const auto covers = [&](size_t r) {
    return clips[r].refStart <= static_cast<uint32_t>(pos) && static_cast<uint32_t>(pos) < clips[r].refEnd;
  };
  const auto bestAllele = [&](size_t r) {
    const double* L = in.L + r * nA;
    // A later allele must win by more than 2e-6, so near ties go to the lower index, the reference
    // first.
    size_t b = 0;
    for (size_t a = 1; a < nA; ++a)
      if (L[a] > L[b] + 2e-6) b = a;
    return b;
  };
  // 2. Marks, and one mate of each covering pair unmarked.
  for (size_t j = 0; j < nRead; ++j) {
    if ((clipstatus[j] & CLIP_PASS_DOWNSAMPLE) == 0) continue;
    if (std::isnan(in.L[j * nA])) throw RuntimeError("call_region_removeOverlap: internal error: !isnan(*t)");
    clipstatus[j] |= CLIP_ALLELE_PASS_OVERLAP;
    const int m = link[j];
    if (m < 0) {
      // A kept read without an earlier mate links to itself, which tells its later mate that it
      // was kept.
      link[j] = static_cast<int>(j);
      continue;
    }
    if (link[m] < 0) {
      // The earlier mate was not kept, so j has no competitor yet; the link now names j in case a
      // further read points at the same mate.
      link[m] = static_cast<int>(j);
      continue;
    }
    const size_t k = static_cast<size_t>(link[m]);
    if ((clipstatus[k] & CLIP_PASS_DOWNSAMPLE) == 0 || !covers(j) || !covers(k)) continue;
    const size_t bj = bestAllele(j), bk = bestAllele(k);
    size_t loser = k;
    if (bj == bk) {
      // With the same best allele the lower likelihood loses, or the earlier read on a tie.
      if (in.L[j * nA + bj] < in.L[k * nA + bk]) loser = j;
    } else if (in.sample[j] == in.tumorIndex) {
      // Tumor mates that disagree are both dropped: j here and k, still the loser, below.
      clipstatus[j] &= ~CLIP_ALLELE_PASS_OVERLAP;
    } else if (bk != 0) {
      // In other samples an alternate wins over the reference: k loses if it prefers the
      // reference, otherwise j does.
      loser = j;
    }
    clipstatus[loser] &= ~CLIP_ALLELE_PASS_OVERLAP;
  }
  // 3. Symmetric again.
  for (size_t i = 0; i < nRead; ++i)
    if (link[i] >= 0) link[static_cast<size_t>(link[i])] = static_cast<int>(i);
  if (debug == nullptr) return;
  for (const bool tumor : {true, false}) {
    fprintf(debug, "%s read filtered by overlapping reads\n", tumor ? "tumor" : "normal");
    for (size_t i = 0; i < nRead; ++i) {
      // 72 is 64 + 8: this finds reads kept by the downsampling but without the overlap mark.
      if ((clipstatus[i] & 72) != 8 || isTumor(in, i) != tumor) continue;
      const ReadClip& c = clips[i];
      fprintf(debug, "R%zu %s\t%u\t%d\t%s\t%c\n", i, c.read->name, c.refStart + 1, c.length(),
              c.read->cigarString().c_str(), in.sample[i] == in.normalIndex ? 'N' : 'T');
    }
  }
}

// Haplotypes with enough reads of their own go in first, then the best supported of the rest until
// none reaches pruneFactor among uncovered reads. With pruneFactor 2, two reads for H0 alone, one
// shared by H0 and H1 and one for H1 alone, H0 is taken, the shared read is covered, and H1 drops
// from 2 to 1 and stays out.
void selectSupportedHaplotypes(size_t nRead, size_t nHap, const std::vector<double>& likelihoods,
                               std::vector<int32_t>& selected, int32_t pruneFactor) {
  selected.assign(nHap, 0);
  if (nHap == 0 || likelihoods.size() < nRead * nHap) return;
  std::vector<std::vector<int>> bestOf(nRead), readsOf(nHap);
  std::vector<int> support(nHap, 0), unique(nHap, 0);
  std::vector<char> covered(nRead, 0);
  for (size_t r = 0; r < nRead; ++r) {
    const double* row = &likelihoods[r * nHap];
    if (std::isnan(row[0])) continue;
    double top = row[0];
    for (size_t h = 1; h < nHap; ++h)
      if (row[h] > top) top = row[h];
    // Haplotypes within 1e-6 of the top all count as best, so a read that cannot tell them apart
    // supports each of them.
    for (size_t h = 0; h < nHap; ++h)
      if (row[h] > top - 1e-6) {
        bestOf[r].push_back(static_cast<int>(h));
        readsOf[h].push_back(static_cast<int>(r));
        ++support[h];
      }
    if (bestOf[r].size() == 1) ++unique[static_cast<size_t>(bestOf[r][0])];
  }
  const auto take = [&](size_t h) {
    selected[h] = 1;
    for (int r : readsOf[h]) {
      // A read is withdrawn once, by the first chosen haplotype that explains it; without this
      // check it would lower the others' support again.
      if (covered[static_cast<size_t>(r)] != 0) continue;
      covered[static_cast<size_t>(r)] = 1;
      for (int o : bestOf[static_cast<size_t>(r)])
        if (selected[static_cast<size_t>(o)] == 0) --support[static_cast<size_t>(o)];
    }
  };
  for (size_t h = 0; h < nHap; ++h)
    if (unique[h] >= pruneFactor) take(h);
  for (;;) {
    int pick = -1;
    for (size_t h = 0; h < nHap; ++h)
      if (selected[h] == 0 && (pick < 0 || support[h] > support[static_cast<size_t>(pick)])) pick = static_cast<int>(h);
    if (pick < 0 || support[static_cast<size_t>(pick)] < pruneFactor) break;
    take(static_cast<size_t>(pick));
  }
}
