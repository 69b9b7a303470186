/*
 * Turns reads scored against haplotypes into reads aligned to the reference. realignReads splits
 * the clips into ranges, and realignReadChunk picks a haplotype per clip, aligns the clip's bases
 * to it and passes the alignment to placeRealignedRead, which carries it over to reference
 * coordinates. A placed read replaces the clip's read pointer in place; a clip that fails at some
 * step keeps the one it had. The likelihoods are one flat array, a row per clip and a column per
 * haplotype, indexed by the clip's position in the whole vector even inside a chunk.
 */
#include "algo/vcall/realigned_read_placement.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include "algo/assembler/haplotype.h"
#include "algo/assembler/sw/sw_engine.h"
#include "algo/vcall/hap_bam_writer.h"
#include "base/coop/thread_coop.h"
#include "base/exception.h"

RealignedRead* placeRealignedRead(ReadClip& clip, const Haplotype& hap, int hapIndex, const Cigar& swCigar,
                                  int32_t swOffset, const Haplotype& refHap, const RealignedReadStyle& style,
                                  bool checkLengths) {
  const int32_t len = clip.length();
  const char* bases = clip.read->getSeq() + clip.queryStart;
  // A CIGAR that does not consume the clip would make an invalid record: the
  // clip then keeps its read, or with checkLengths the region stops.
  auto fits = [&](const Cigar& c, const char* what) {
    if (c.getReadLength() == len) return true;
    if (checkLengths) throw RuntimeError(std::string("realign: internal error: ") + what);
    return false;
  };
  if (!fits(swCigar, "swCigar.getReadLength() == len")) return nullptr;
  Cigar projected;
  // composeCigars yields a start relative to the haplotype, so the haplotype's genome start is
  // added.
  const int32_t start = composeCigars(swCigar, hap.cigar, projected, swOffset) + hap.genomeLoc.start;
  if (!fits(projected, "cigar1.getReadLength() == len")) return nullptr;
  int indels = 0;
  for (uint32_t e : projected) indels += (cigarOp(e) == kCigarI || cigarOp(e) == kCigarD) ? 1 : 0;
  // Index into the reference window: start 1000 with a window from 900 gives 100. Left alignment
  // reads the window's bases, so it runs only if the whole projected span lies inside.
  const int64_t refIndex = static_cast<int64_t>(start) - refHap.genomeLoc.start;
  const bool inside =
      refIndex >= 0 && refIndex + projected.getReferenceLength() <= static_cast<int64_t>(refHap.len);
  Cigar cigar;
  if (inside && (!style.leftAlignSingleIndelOnly || indels == 1))
    leftAlignCigarSequentially(projected, refHap.bases, bases, static_cast<int32_t>(refIndex), 0, cigar, false);
  else
    cigar = projected;
  if (!fits(cigar, "cigar2.getReadLength() == len")) return nullptr;
  // A leading deletion stays: RealignedRead moves the start past it, so the
  // first base lands where the haplotype puts it.
  if (style.hardClipOutsideClip) {
    // Hard clips go on after the last length check. A clip [5, 95) of a 100-base read gets 5H on
    // both sides.
    if (clip.queryStart > 0) cigar.insert(cigar.begin(), cigarElement(kCigarH, static_cast<uint32_t>(clip.queryStart)));
    if (clip.queryEnd < clip.read->seqLen)
      mergeCigarElement(cigar, cigarElement(kCigarH, static_cast<uint32_t>(clip.read->seqLen - clip.queryEnd)));
  }
  return new RealignedRead(clip, start, cigar, hapIndex, style.softClipEndInsertions);
}

int leadingHaplotype(const double* row, size_t n, double lead) {
  int best = -1;
  double value = -std::numeric_limits<double>::infinity();
  for (size_t h = 0; h < n; ++h) {
    // The lead is taken off the challenger but the raw value is stored. With lead 0.5, the row
    // -10, -9.8, -9.4 picks index 2: -10.3 does not beat -10, but -9.9 does. NaN fails the
    // comparison and is passed over.
    if (row[h] - lead > value) {
      best = static_cast<int>(h);
      value = row[h];
    }
  }
  return best;
}

void realignReadChunk(const std::vector<Haplotype*>& haplotypes, const double* likelihoods, const Haplotype& refHaplotype,
                      std::vector<ReadClip>& clips, size_t first, size_t end, const ReadRealignment& how) {
  const size_t H = haplotypes.size();
  if (H == 0) return;
  // The aligner and CIGAR buffers are local to the call, so concurrent chunks share neither, and
  // clips within a chunk reuse them.
  SMITHWATERMAN::SWPairwiseAlignment sw(0);
  std::vector<uint32_t> swCigarOps;
  Cigar swCigar;
  for (size_t i = first; i < end; ++i) {
    ReadClip& clip = clips[i];
    const double* row = likelihoods + i * H;
    if (std::isnan(row[0])) continue;
    const int best = how.choose ? how.choose(row, H) : leadingHaplotype(row, H, how.lead);
    if (best < 0) continue;
    const Haplotype& hap = *haplotypes[static_cast<size_t>(best)];
    swCigarOps.clear();
    SMITHWATERMAN::SWResult result;
    result.cigar = &swCigarOps;
    SMITHWATERMAN::resetResult(result);
    sw.align(result, hap.bases, static_cast<int32_t>(hap.len), clip.read->getSeq() + clip.queryStart, clip.length(),
             *how.sw);
    if (result.alignment_offset < 0) continue;
    swCigar.assign(swCigarOps.begin(), swCigarOps.end());
    // Nothing aligned (all soft clip, as for a read of N) is no alignment either.
    if (swCigar.getReferenceLength() == 0) continue;
    if (RealignedRead* placed = placeRealignedRead(clip, hap, best, swCigar, result.alignment_offset, refHaplotype,
                                                   how.style, how.checkLengths))
      clip.read = placed;
  }
}

void realignReads(const std::vector<Haplotype*>& haplotypes, const double* likelihoods, const Haplotype& refHaplotype,
                  std::vector<ReadClip>& clips, const ReadRealignment& how, thread_coop* pool) {
  const size_t n = clips.size();
  // With 450 clips and 200 per task the ranges are [0, 200), [200, 400) and [400, 450). An empty
  // clip list takes the serial path, where the loop does nothing.
  const size_t per = how.readsPerTask != 0 ? how.readsPerTask : realignChunkReads(n);
  if (per == 0 || per >= n || pool == nullptr || pool->threadCount() < 2) {
    realignReadChunk(haplotypes, likelihoods, refHaplotype, clips, 0, n, how);
    return;
  }
  // Clips are independent, so tasks over disjoint ranges give the serial result.
  std::vector<std::future<void>> tasks;
  for (size_t first = 0; first < n; first += per) {
    const size_t last = std::min(n, first + per);
    tasks.push_back(pool->submit([&, first, last] {
      realignReadChunk(haplotypes, likelihoods, refHaplotype, clips, first, last, how);
    }));
  }
  // They all write into clips: none may still run when an error leaves.
  for (std::future<void>& t : tasks) {
    pool->runTasks(0);
    t.wait();
  }
  // wait() above does not throw, so this first get() comes after all tasks have ended. With
  // several failures, the one from the lowest range is rethrown.
  for (std::future<void>& t : tasks) t.get();
}
