/*
 * Scores read clips against haplotypes with the pair HMM and turns the likelihoods into per-read
 * evidence. The functions share a row-major table, one row per clip and one column per haplotype
 * or allele, and a word of status bits per clip. Clips that are too short get NaN in their first
 * cell, which marks the row as unscored for the listing and the fragment merge. The scores then
 * steer realignment, the merging of mates and the choice of reads that contamination downsampling
 * drops. Clips, status words and rows share one index, so none may be reordered alone.
 */
#include "algo/onco/core/somatic_read_evidence.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "algo/annotator/read_support.h"
#include "algo/assembler/haplotype.h"
#include "algo/vcall/hap_bam_writer.h"
#include "algo/vcall/phmm/pair_hmm.h"
#include "algo/vcall/read_clip_hmm_reads.h"
#include "algo/vcall/realigned_read_placement.h"
#include "base/cigar_text.h"
#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "readdata/read/read.h"
#include "readdata/sam_header.h"

namespace {

int32_t sampleOf(const ReadClip& c) { return c.read != nullptr ? readSampleNumber(*c.read) : -1; }

// min(S - max, S - 2 x second) of a count vector.
int32_t downsampleScore(const std::vector<int32_t>& c) {
  std::vector<int32_t> sorted = c;
  std::sort(sorted.begin(), sorted.end(), std::greater<int32_t>());
  int64_t sum = 0;
  for (int32_t v : c) sum += v;
  const int64_t top = sorted.empty() ? 0 : sorted[0];
  const int64_t second = sorted.size() < 2 ? 0 : sorted[1];
  return static_cast<int32_t>(std::min(sum - top, sum - 2 * second));
}

// 32-bit signed arithmetic with wrapping products and sums.
int32_t wrap(uint32_t v) { return static_cast<int32_t>(v); }

void printClipLine(FILE* out, size_t i, const ReadClip& c) {
  fprintf(out, "R%zu %s\t%u\t%d\t%s", i, c.read->name, c.refStart + 1, c.length(), c.read->cigarString().c_str());
}

}  // namespace

void bestTwoColumns(const double* row, size_t n, int& best, int& second, double tolerance) {
  best = second = -1;
  for (size_t i = 0; i < n; ++i) {
    const double v = row[i];
    if (best < 0 || v > row[best] + tolerance) {
      second = best;
      best = static_cast<int>(i);
    } else if (second < 0 || v > row[second] + tolerance) {
      second = static_cast<int>(i);
    }
  }
}

// A CIGAR of one element costs nothing and each further one takes a point, while the reference
// gains one: the reference with one element gets 1, another haplotype with three gets -2.
int haplotypePriority(const Haplotype& h) {
  return (h.isRef ? 1 : 0) + (h.cigar.empty() ? 0 : 1 - static_cast<int>(h.cigar.size()));
}

int chooseRealignHaplotype(const double* row, size_t n, const std::vector<int>& priority) {
  int best = 0, second = 0;
  bestTwoColumns(row, n, best, second);
  if (best < 0 || second < 0 || !(row[second] > row[best] - 0.2)) return best;
  // Only a strictly higher priority displaces the best, so equal priority keeps it. A best of -1.0
  // with priority -2 gives way to the reference at -1.1 with priority 1.
  int chosen = best;
  for (size_t i = 0; i < n; ++i)
    if (row[i] >= row[best] - 0.2 && priority[i] > priority[static_cast<size_t>(chosen)]) chosen = static_cast<int>(i);
  return chosen;
}

// chunkSize counts pairs of read and haplotype; the result is reads per task, rounded up, and 0
// means no split. With chunkSize 1000, 300 reads and 16 haplotypes, the 4800 pairs exceed one
// chunk and a task gets 63 reads.
size_t pairHmmChunkReads(int32_t chunkSize, size_t nRead, size_t nHap, bool hasPool) {
  if (chunkSize <= 0 || !hasPool || nHap == 0 || static_cast<size_t>(chunkSize) >= nRead * nHap) return 0;
  return (static_cast<size_t>(chunkSize) + nHap - 1) / nHap;
}

bool wellModelled(const double* row, size_t n, int32_t clipLength, double maxErrorPerRead) {
  // Allows one error per started 50 bases, up to the cap, at 4 log10 units each: a clip of 130
  // bases gives ceil(2.6) = 3 and a limit of -12. One haplotype at or above it is enough.
  const double limit = -4.0 * std::min(std::ceil(0.02 * clipLength), maxErrorPerRead);
  for (size_t i = 0; i < n; ++i)
    if (row[i] >= limit) return true;
  return false;
}

uint8_t realignedMapq(const double* row, size_t n, bool singleIsZero) {
  if (n == 0 || std::isnan(row[0]) || (n == 1 && singleIsZero)) return 0;
  double best = 0, second = 0;
  topTwoValues(row, n, best, second);
  // The gap is scaled to Phred units, so 3.2 gives 32.
  const double q = std::round(10.0 * (best - second));
  // 255 means unavailable; a gap past 25.4 (or an infinite one) is as sure as it gets.
  if (!(q > 0)) return 0;
  return static_cast<uint8_t>(std::min(q, 254.0));
}

// A template's result sits at its first scored clip; its other members, and unscored clips, keep a
// null row and a {0, 0} span. Rows of lone clips point into likelihoods and summed ones into
// out.sums, so both must stay alive and unresized while out.rows is in use.
void buildFragments(const std::vector<ReadClip>& clips, const std::vector<double>& likelihoods, size_t nHap,
                    FragmentRows& out) {
  const size_t n = clips.size();
  out.rows.assign(n, nullptr);
  out.spans.assign(n, {0, 0});
  out.sums.clear();
  auto scored = [&](size_t i) { return nHap > 0 && (i + 1) * nHap <= likelihoods.size() && !std::isnan(likelihoods[i * nHap]); };
  auto single = [&](size_t i) {
    const ReadClip& c = clips[i];
    // Clipped ends are counted as if aligned without gaps, plus a margin of 2: refStart 100 with
    // queryStart 5 gives 93. The 64-bit type lets a start near 0 go negative instead of wrapping.
    return std::pair<int64_t, int64_t>{int64_t{c.refStart} - c.queryStart - 2,
                                       int64_t{c.refEnd} + (c.read->seqLen - c.queryEnd) + 2};
  };
  // Leaves out secondary (0x100), duplicate (0x400) and supplementary (0x800) records.
  auto primary = [&](size_t i) { return (clips[i].read->flag & (0x100 | 0x400 | 0x800)) == 0; };
  // Members per template (name and sample), in clip order.
  std::unordered_map<MateKey, size_t, MateKeyHash> groupOf;
  std::vector<std::vector<size_t>> groups;
  for (size_t i = 0; i < n; ++i) {
    if (!scored(i)) continue;
    const auto [it, fresh] = groupOf.emplace(mateKey(*clips[i].read), groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  for (const std::vector<size_t>& g : groups) {
    const size_t first = g.front();
    if (g.size() == 1) {
      out.rows[first] = &likelihoods[first * nHap];
      out.spans[first] = single(first);
      continue;
    }
    std::vector<double>& sum = out.sums.emplace_back(nHap, 0.0);
    // Adding log likelihoods multiplies the members' probabilities under the same haplotype.
    for (size_t i : g)
      for (size_t h = 0; h < nHap; ++h) sum[h] += likelihoods[i * nHap + h];
    out.rows[first] = sum.data();
    std::vector<size_t> primaries;
    for (size_t i : g)
      if (primary(i) && primaries.size() < 2) primaries.push_back(i);
    // Two primaries span from the leftmost to the rightmost unclipped end, including the gap
    // between mates; otherwise the first primary, or failing that the first member, stands for the
    // template.
    if (primaries.size() == 2) {
      const Read& a = *clips[primaries[0]].read;
      const Read& b = *clips[primaries[1]].read;
      out.spans[first] = {std::min<int64_t>(a.unclippedStart(), b.unclippedStart()) - 2,
                          std::max<int64_t>(a.unclippedEnd(), b.unclippedEnd()) + 2};
    } else {
      out.spans[first] = single(primaries.empty() ? first : primaries.front());
    }
  }
}

// Both vectors must already have their full size. A clip needs at least 10 bases; a shorter one
// gets NaN in the first cell of its row, the cell that buildFragments and scoreAdmittedReads test.
void markPairHmmReads(const std::vector<ReadClip>& clips, std::vector<int32_t>& clipstatus,
                      std::vector<double>& likelihoods, size_t nHap) {
  const double excluded = -std::numeric_limits<double>::quiet_NaN();
  for (size_t i = 0; i < clips.size(); ++i) {
    if (clips[i].length() > 9)
      clipstatus[i] |= CLIP_PASS_BASE_FILTER;
    else if (nHap > 0)
      likelihoods[i * nHap] = excluded;
  }
}

size_t scoreReadClips(const PairHMM* hmm, const std::vector<ReadClip>& clips, const std::vector<Allele>& hapAlleles,
                      std::vector<double>& likelihoods, int32_t chunkSize, thread_coop* pool, int dump) {
  const size_t nRead = clips.size(), nHap = hapAlleles.size();
  if (nRead == 0 || nHap == 0) return 0;
  if (likelihoods.size() != nRead * nHap)
    throw RuntimeError("pairhmm: internal error: readLikelihoods.size() == nRead * nHap");
  std::vector<PairHMMAllele> alleles;
  alleles.reserve(nHap);
  for (const Allele& a : hapAlleles) alleles.push_back(PairHMMAllele{a.bases, a.length, a.isRef});
  const ReadClipHmmReads reads(clips);
  const size_t per = pairHmmChunkReads(chunkSize, nRead, nHap, pool != nullptr);
  // The whole set is scored on the calling thread, and 0 tells the caller that nothing was split.
  if (per == 0) {
    computeReadLikelihoods(hmm, reads, alleles, likelihoods.data(), 0, static_cast<unsigned>(nRead), dump);
    return 0;
  }
  std::vector<std::future<void>> tasks;
  for (size_t first = 0; first < nRead; first += per) {
    const size_t last = std::min(nRead, first + per);
    // The tasks hold references to locals of this function, so it must not leave before they have
    // finished. Their read ranges do not overlap.
    tasks.push_back(pool->submit([hmm, &reads, &alleles, &likelihoods, first, last, dump] {
      computeReadLikelihoods(hmm, reads, alleles, likelihoods.data(), static_cast<unsigned>(first),
                             static_cast<unsigned>(last), dump);
    }));
  }
  // Help while waiting; every task is waited for before any error leaves,
  // since they all write into likelihoods.
  for (std::future<void>& t : tasks) {
    pool->runTasks(0);
    t.wait();
  }
  // get rethrows a task's exception; done in the loop above, that would destroy reads and alleles
  // while other tasks still use them.
  for (std::future<void>& t : tasks) t.get();
  return tasks.size();
}

void scoreAdmittedReads(const GenomeLoc& A, const std::vector<Allele>& views, const std::vector<ReadClip>& clips,
                        int32_t debug, const std::vector<int32_t>& clipstatus, std::vector<double>& likelihoods,
                        const PairHMM* hmm, int32_t chunkSize, thread_coop* pool, int32_t normalSample) {
  const size_t m = clips.size(), n = views.size();
  if ((debug & 16) != 0) {
    fprintf(stderr, "reads after filtering:\n");
    for (size_t i = 0; i < m && n > 0; ++i) {
      // NaN marks a clip that markPairHmmReads refused, so its filter bit must be clear. This is
      // checked only while the listing is on.
      if (std::isnan(likelihoods[i * n])) {
        if ((clipstatus[i] & CLIP_PASS_BASE_FILTER) != 0)
          throw RuntimeError("pairhmm: internal error: !(clipstatus[ir] & CLIP_PASS_BASE_FILTER)");
        continue;
      }
      const ReadClip& c = clips[i];
      dumpReadClip(stderr, static_cast<int>(i), *c.read, c.refStart, c.queryStart, c.queryEnd, c.read->getQual(),
                   normalSample);
    }
  }
  const bool trace = (debug & 8) != 0;
  if (trace)
    fprintf(stderr, "+%s:%u-%u R%luxH%lu\n", A.contigName, A.start, A.stop, static_cast<unsigned long>(m),
            static_cast<unsigned long>(n));
  const size_t tasks = scoreReadClips(hmm, clips, views, likelihoods, chunkSize, pool, trace ? -1 : 0);
  if (trace && tasks > 0)
    fprintf(stderr, "CHUNK %s:%u-%u R%luxH%lu split into %lu chunks\n", A.contigName, A.start, A.stop,
            static_cast<unsigned long>(m), static_cast<unsigned long>(n), static_cast<unsigned long>(tasks));
}

void dumpRealignedRegion(FILE* out, const std::vector<Haplotype*>& haplotypes, const std::vector<ReadClip>& realigned,
                         const std::vector<int32_t>& clipstatus, const std::vector<double>& likelihoods,
                         int32_t tumorSample, int32_t normalSample) {
  const size_t n = haplotypes.size();
  for (const Haplotype* h : haplotypes) {
    fprintf(out, "%s\t%d\t%lu\t%s\t", h->isRef ? "REF" : "HAP", h->genomeLoc.start + 1,
            static_cast<unsigned long>(h->len), cigarToString(h->cigar).c_str());
    fwrite(h->bases, 1, h->len, out);
    fputc('\n', out);
  }
  // Two passes print the tumor reads first and the other samples after them.
  for (const bool tumor : {true, false}) {
    for (size_t i = 0; i < realigned.size(); ++i) {
      if ((clipstatus[i] & CLIP_PASS_LIKELIHOOD) == 0) continue;
      const int32_t sample = sampleOf(realigned[i]);
      if ((sample == tumorSample) != tumor) continue;
      printClipLine(out, i, realigned[i]);
      fprintf(out, "\t%c\n", sample == normalSample ? 'N' : 'T');
      for (size_t h = 0; h < n; ++h) fprintf(out, "\t%f", likelihoods[i * n + h]);
      fputc('\n', out);
    }
  }
}

const SMITHWATERMAN::SWParameters kRealignSwParameters = {10, -15, -30, -5, nullptr, nullptr, nullptr, 0};

namespace {

// Left-aligned only with a single indel, the bases outside the clip as hard
// clips, end insertions kept.
constexpr RealignedReadStyle kSomaticRealignedStyle{true, true, false};

}  // namespace

void realignClips(const Haplotype& refHaplotype, const std::vector<Haplotype*>& haplotypes,
                  const std::vector<double>& likelihoods, std::vector<ReadClip>& clips,
                  std::vector<const Haplotype*>& ordered, bool checkLengths, thread_coop* pool,
                  size_t readsPerTask) {
  const size_t nHap = haplotypes.size(), nRead = clips.size();
  ordered.assign(haplotypes.begin(), haplotypes.end());
  if (nHap == 0 || likelihoods.size() < nRead * nHap) return;
  std::vector<int> priority(nHap);
  // Indexed like the columns of likelihoods, since choose looks priorities up by column.
  for (size_t h = 0; h < nHap; ++h) priority[h] = haplotypePriority(*haplotypes[h]);
  const ReadRealignment how{
      .style = kSomaticRealignedStyle,
      .checkLengths = checkLengths,
      .choose = [&priority](const double* row, size_t n) { return chooseRealignHaplotype(row, n, priority); },
      .sw = &kRealignSwParameters,
      .readsPerTask = readsPerTask};
  realignReads(haplotypes, likelihoods.data(), refHaplotype, clips, how, readsPerTask == 0 ? nullptr : pool);
}

void deleteRealignedReads(std::vector<ReadClip>& clips) {
  for (ReadClip& c : clips) {
    // Deletes only reads of the realigned type. The null pointer lets a second call skip them, but
    // two clips must not share a realigned read, as it would be deleted twice.
    if (auto* r = dynamic_cast<RealignedRead*>(c.read)) {
      delete r;
      c.read = nullptr;
    }
  }
}

// Assigns eligible reads to a clear best allele, picks the removal that brings the counts closest
// to one allele or an even pair, and withholds CLIP_PASS_DOWNSAMPLE from the removed reads. The
// bit is added but not cleared here, so it must be clear on entry.
void contaminationDownsample(const std::vector<ReadClip>& clips, std::vector<int32_t>& clipstatus, int32_t mask,
                             bool isTumor, int32_t tumorSample, const std::vector<double>& likelihoods,
                             double fraction, int32_t mode, const std::vector<AlleleName>& names, FILE* debug,
                             const char* sampleName, double lead) {
  const size_t nAllele = names.size();
  const size_t nRead = clipstatus.size();
  if (likelihoods.size() != nRead * nAllele || clips.size() < nRead)
    throw RuntimeError("contaminationDownsample: internal error: (int)readLikelihoods.size() == nRead * nAllele");
  auto eligible = [&](size_t r) {
    return (clipstatus[r] & mask) == mask && (sampleOf(clips[r]) == tumorSample) == isTumor;
  };
  std::vector<int32_t> assigned(nRead, -1), counts(nAllele, 0);
  int32_t total = 0;
  for (size_t r = 0; r < nRead; ++r) {
    if (!eligible(r)) continue;
    const double* row = &likelihoods[r * nAllele];
    int best = -1, second = -1;
    bestTwoColumns(row, nAllele, best, second, lead);
    // Reads without a clear best stay at -1; they do not count toward total and are kept.
    if (best >= 0 && second >= 0 && row[best] - row[second] > 0.2) {
      assigned[r] = best;
      ++counts[static_cast<size_t>(best)];
      ++total;
    }
  }
  // Truncated, so 25 assigned reads at a fraction of 0.1 lose at most 2.
  const int32_t numReadsToRemove = static_cast<int32_t>(total * fraction);
  // The unchanged counts are the first candidate and only a strictly lower score replaces them, so
  // nothing is removed unless it helps. For {40, 3} and 4 reads, emptying the second allele takes
  // the score from 3 to 0 and drops 3 reads, not 4.
  std::vector<int32_t> target = counts;
  int32_t bestScore = downsampleScore(counts);
  for (const AlleleName& ai : names) {
    for (const AlleleName& aj : names) {
      std::vector<int32_t> c = counts;
      const size_t i = static_cast<size_t>(ai.index), j = static_cast<size_t>(aj.index);
      if (i == j) {
        c[i] = std::max(0, c[i] - numReadsToRemove);
      } else {
        const int32_t half = numReadsToRemove / 2;
        c[i] = std::max(0, c[i] - half);
        c[j] = std::max(0, c[j] - half);
      }
      const int32_t score = downsampleScore(c);
      if (score < bestScore) {
        bestScore = score;
        target = c;
      }
    }
  }
  std::vector<int32_t> toRemove(nAllele), removed(nAllele, 0), seed(nAllele), remaining(nAllele);
  for (size_t a = 0; a < nAllele; ++a) {
    toRemove[a] = counts[a] - target[a];
    // The seed depends only on the counts, so the same input drops the same reads. The arithmetic
    // is unsigned because signed overflow would be undefined.
    seed[a] = wrap(static_cast<uint32_t>(counts[a]) * 32719u + static_cast<uint32_t>(toRemove[a]));
    remaining[a] = counts[a];
  }
  for (size_t r = 0; r < nRead; ++r) {
    if (!eligible(r)) continue;
    const int32_t a = assigned[r];
    bool keep = true;
    if (a >= 0) {
      const size_t k = static_cast<size_t>(a);
      if (mode == 0) {
        // Mode 0 drops the allele's first reads in clip order.
        if (removed[k] < toRemove[k]) {
          ++removed[k];
          keep = false;
        }
      } else if (toRemove[k] <= 0) {
        --remaining[k];
      } else {
        const int32_t m = wrap(static_cast<uint32_t>(seed[k]) * 32719u + 32722u) % 32749;
        // remaining counts this allele's reads not yet visited, this one included, so the divisor
        // is at least 1.
        const int32_t pick = m % remaining[k];
        seed[k] = pick;
        --remaining[k];
        // Exactly toRemove reads go, whatever the generator yields: once as many remain as must be
        // removed, pick is below toRemove for each of them, and at 0 the branch above keeps the
        // rest.
        if (pick < toRemove[k]) {
          --toRemove[k];
          keep = false;
        }
      }
    }
    if (keep) clipstatus[r] |= CLIP_PASS_DOWNSAMPLE;
  }
  if (debug == nullptr) return;
  fprintf(debug, "contaminationDownsampling for sample %s with frac %f nAllele=%d\n", sampleName, fraction,
          static_cast<int>(nAllele));
  for (const AlleleName& n : names) {
    fprintf(debug, "reads for allele %s%s", n.text.c_str(), n.index == 0 ? "*\n" : "\n");
    for (size_t r = 0; r < nRead; ++r) {
      if (assigned[r] != n.index) continue;
      printClipLine(debug, r, clips[r]);
      fputc('\n', debug);
    }
  }
  fprintf(debug, "totalValidRead %d numReadsToRemove %d\n", total, numReadsToRemove);
  fprintf(debug, "Allele:");
  for (const AlleleName& n : names) fprintf(debug, "\t%s%s", n.text.c_str(), n.index == 0 ? "*" : "");
  fprintf(debug, "\ncounts:");
  for (const AlleleName& n : names) fprintf(debug, "\t%d", counts[static_cast<size_t>(n.index)]);
  fprintf(debug, "\ntarget:");
  for (const AlleleName& n : names) fprintf(debug, "\t%d", target[static_cast<size_t>(n.index)]);
  fprintf(debug, "\n");
}

void downsampleForContamination(const std::vector<ReadClip>& clips, const std::vector<AlleleName>& names,
                                const std::vector<double>& likelihoods, const ContaminationSettings& s,
                                std::vector<int32_t>& clipstatus, FILE* debug) {
  for (const bool tumor : {false, true}) {
    const double fraction = tumor ? s.tumorFraction : s.normalFraction;
    if (fraction > 0) {
      contaminationDownsample(clips, clipstatus, 7, tumor, s.tumorSample, likelihoods, fraction, s.mode, names, debug,
                              tumor ? s.tumorName : s.normalName, s.lead);
      continue;
    }
    // With no fraction to remove, reads that have the first three bits get the fourth directly,
    // since call_region_removeOverlap skips reads without it.
    for (size_t r = 0; r < clipstatus.size(); ++r)
      if ((clipstatus[r] & 7) == 7 && (sampleOf(clips[r]) == s.tumorSample) == tumor)
        clipstatus[r] |= CLIP_PASS_DOWNSAMPLE;
  }
  if (debug == nullptr) return;
  fprintf(debug, "read filtered by contamination downsample\n");
  for (size_t r = 0; r < clipstatus.size(); ++r) {
    // Bits 1, 2 and 4 set but 8 missing picks out the reads that the downsampling dropped.
    if ((clipstatus[r] & 0xf) != 7) continue;
    printClipLine(debug, r, clips[r]);
    fprintf(debug, "\t%c\n", sampleOf(clips[r]) == s.tumorSample ? 'T' : 'N');
  }
}

void dumpReadClip(FILE* out, int index, Read& read, uint32_t refStart, int32_t queryStart, int32_t queryEnd,
                  const uint8_t* quals, int32_t normalSample) {
  const int32_t sample = read.readGroup != nullptr ? read.readGroup->sampleIndex : -1;
  fprintf(out, "R%d\t%c\t%s\t%u\t%d\t%d\t", index, sample == normalSample ? 'N' : 'T', read.name, refStart + 1,
          read.mapq, static_cast<int>(read.flagWord()));
  const char* seq = read.getSeq();
  if (queryEnd > queryStart) fwrite(seq + queryStart, 1, static_cast<size_t>(queryEnd - queryStart), out);
  if (quals != nullptr) {
    fputc('\t', out);
    // Printed as Phred+33 characters; quals is indexed from the read's first base, not from the
    // clip's.
    for (int32_t q = queryStart; q < queryEnd; ++q) fputc(quals[q] + 33, out);
  }
  fputc('\n', out);
}
