/*
 * Carries a region from its reads to the evidence a caller judges: reads are cut into clips,
 * scored against the haplotypes, realigned and flagged where a haplotype explains them.
 * gatherRegionEvidence fixes that order, since each step reads what the one before it wrote.
 * Clips, realigned clips, clipstatus and the rows of the flat likelihood matrix share one index,
 * so no step may drop or reorder a clip. A NaN at the head of a row marks a clip kept out of the
 * scoring. The other functions set up a shard's state before its regions and write the evidence
 * out afterwards.
 */
#include "algo/onco/core/somatic_region_engine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "algo/assembler/haplotype.h"
#include "algo/onco/core/somatic_frame.h"
#include "algo/onco/core/somatic_hap_bam.h"
#include "algo/onco/core/somatic_read_evidence.h"
#include "algo/onco/core/somatic_read_evidence.h"
#include "algo/vcalgo/active_region_finder.h"
#include "algo/vcalgo/activity_replay.h"
#include "algo/vcalgo/position_window.h"
#include "algo/vcall/hap_bam_writer.h"
#include "algo/vcall/realigned_read_placement.h"
#include "readdata/read/read.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_cache.h"

void startRegionShard(const AlgoContext& context, int32_t resampleReadLen, const RegionShardState& s) {
  const Shard& shard = context.shard;
  s.finder.reset(static_cast<int32_t>(shard.interval != nullptr ? shard.interval->start : shard.start));
  // The window is worked out from the finder's extent, so the finder has to be reset first.
  somaticReadWindow(context, s.finder.extent(), s.windowStart, s.windowEnd);
  // Region cuts must not depend on where the shard starts: the activity is
  // replayed over a look-back before it.
  s.windowStart = s.replay.start(s.windowStart);
  // An empty last region at the shard's own start, even where the finder starts from the
  // interval's.
  s.lastRegionStart = s.lastRegionEnd = shard.start;
  // Comes last because it needs windowStart as the replay has already moved it back.
  s.window.reset(static_cast<int32_t>(s.windowStart), resampleReadLen);
}

void KnownSiteReaders::setContig(const char* contig) const {
  if (dbsnp != nullptr) dbsnp->setContig(contig);
  for (auto& r : cosmic) r->setContig(contig);
  for (auto& r : pon) r->setContig(contig);
}

void KnownSiteReaders::load(int32_t start, int32_t stop) const {
  if (dbsnp != nullptr) dbsnp->load(start, stop);
  for (auto& r : cosmic) r->load(start, stop);
  for (auto& r : pon) r->load(start, stop);
}

void openRegionSideParts(const Algo::Engine& engine, const std::string& areaInfo, FILE*& areaFile,
                         std::string& areaPart, HapBamWriter* writer, const std::string& bamOutput,
                         std::string& bamPart) {
  // Cleared first, so that after the call an empty name means no such part was made, even when the
  // strings are reused.
  areaPart.clear();
  bamPart.clear();
  if (!areaInfo.empty()) areaFile = openAreaInfoPart(engine, areaInfo, areaPart);
  if (writer != nullptr) {
    bamPart = engine.tempfile(bamOutput, sidePartSuffixLength(bamOutput));
    writer->open(bamPart.c_str());
  }
}

// Runs during exception unwinding too. A copied struct would hand the same reads to two
// destructors, so keep one owner and pass it by reference.
RealignedClips::~RealignedClips() { deleteRealignedReads(list); }

void regionClipsAndMates(const GenomeLoc& H, const std::list<Read*>& reads, bool byMinBaseQual, int minBaseQual,
                         int options, int32_t debug, int32_t normalSample, std::vector<ReadClip>& clips,
                         std::vector<int>& mates) {
  const uint32_t hs = static_cast<uint32_t>(H.start), he = static_cast<uint32_t>(H.stop);
  if (byMinBaseQual) {
    collectReadClips(hs, he, minBaseQual, reads, clips, options);
    mateIndexes(clips, mates);
  } else {
    // This path uses neither minBaseQual nor options.
    findMateClips(hs, he, reads, clips, mates);
  }
  if ((debug & 32) != 0)
    for (size_t i = 0; i < clips.size(); ++i) {
      const ReadClip& c = clips[i];
      dumpReadClip(stderr, static_cast<int>(i), *c.read, c.refStart, c.queryStart, c.queryEnd, c.read->getQual(),
                   normalSample);
    }
}

bool passesBaseRule(const ReadClip& clip, int32_t normalSample, int32_t minMapQual) {
  // The length test comes before the exemption for normal reads: a normal clip of 29 bases fails,
  // one of 30 passes at any mapping quality.
  if (clip.queryEnd - clip.queryStart < 30) return false;
  const Read& read = *clip.read;
  // A read without a read group counts as not normal, and so do all reads when normalSample is -1;
  // they must pass the mapping tests.
  const bool normal = normalSample != -1 && read.readGroup != nullptr && read.readGroup->sampleIndex == normalSample;
  if (normal) return true;
  return read.mapq >= minMapQual && (read.extraFlags & 1) == 0;  // extra bit 0: badmate
}

void admitClips(const std::vector<ReadClip>& clips, const std::function<bool(const ReadClip&)>& admitted,
                std::vector<int32_t>& clipstatus, std::vector<double>& likelihoods, size_t rowWidth) {
  // The sign set, as the pair-HMM's callers test it.
  const double excluded = -std::numeric_limits<double>::quiet_NaN();
  // Flags are ORed in, so bits already set survive. With three haplotypes per row, a rejected clip
  // 2 gets its NaN at index 6. A rowWidth of 0 means there is no matrix, and rejection then shows
  // only as the missing flag.
  for (size_t i = 0; i < clips.size(); ++i) {
    if (admitted(clips[i]))
      clipstatus[i] |= CLIP_PASS_BASE_FILTER;
    else if (rowWidth > 0)
      likelihoods[i * rowWidth] = excluded;
  }
}

void scoreRegionClips(const GenomeLoc& A, const std::vector<Allele>& views, const std::vector<ReadClip>& clips,
                      int32_t debug, const ClipAdmission& admit, const RegionScoring& how,
                      std::vector<int32_t>& clipstatus, std::vector<double>& likelihoods) {
  // resize fills new entries only and keeps old values, so each region should come with empty
  // vectors.
  clipstatus.resize(clips.size(), 0);
  likelihoods.resize(clips.size() * views.size(), 0.0);
  if (views.empty()) return;
  // Admission has to precede the scoring, which is handed the flags and the NaN marks it leaves.
  admit(views, clips, clipstatus, likelihoods);
  scoreAdmittedReads(A, views, clips, debug, clipstatus, likelihoods, how.hmm, how.chunkSize, how.pool,
                     how.normalSample);
}

void realignRegionClips(const Haplotype& refHaplotype, const std::vector<Haplotype*>& haplotypes,
                        const std::vector<Allele>& views, const std::vector<double>& likelihoods, int32_t debug,
                        thread_coop* pool, std::vector<Haplotype*>& ordered, std::vector<ReadClip>& realigned) {
  // Set before the early return, so the outputs still list the haplotypes when nothing is
  // realigned.
  ordered = haplotypes;
  // Every clip needs a full row: 5 clips and 4 views take 20 values, and with fewer the clips keep
  // their reads.
  if (views.empty() || likelihoods.size() < realigned.size() * views.size()) return;
  // Every indel left-aligned, the clip's bases only, insertions kept; a later
  // haplotype must lead by more than 0.0001 to take a read.
  ReadRealignment how;
  how.lead = 0.0001;
  how.checkLengths = (debug & 16) != 0;
  // No row width goes along with the pointer, so views must match haplotypes entry for entry.
  realignReads(haplotypes, likelihoods.data(), refHaplotype, realigned, how, pool);
}

void markExplainedClips(const std::vector<ReadClip>& clips, const std::vector<double>& likelihoods, size_t nHap,
                        double maxErrorPerRead, std::vector<int32_t>& clipstatus) {
  // Without haplotypes the loop never starts, which keeps the row pointer from being formed on an
  // empty matrix.
  for (size_t i = 0; i < clips.size() && nHap > 0; ++i) {
    const double* row = &likelihoods[i * nHap];
    // Testing the first value is enough, as admitClips writes its mark there and nowhere else in
    // the row.
    if (!std::isnan(row[0]) && wellModelled(row, nHap, clips[i].length(), maxErrorPerRead))
      clipstatus[i] |= CLIP_PASS_LIKELIHOOD;
  }
}

void gatherRegionEvidence(const GenomeLoc& A, const GenomeLoc& H, const Haplotype& refHaplotype,
                          const std::vector<Haplotype*>& haplotypes, const std::list<Read*>& reads,
                          const std::vector<Allele>& views, int32_t debug, const RegionEvidenceRules& rules,
                          RegionEvidence& out) {
  regionClipsAndMates(H, reads, rules.clipByMinBaseQual, rules.minBaseQual, rules.clipOptions, debug,
                      rules.scoring.normalSample, out.clips, out.mates);
  scoreRegionClips(A, views, out.clips, debug, rules.admit, rules.scoring, out.clipstatus, out.likelihoods);
  // Copied before the realignment, so out.clips keeps the original reads while index i names the
  // same clip in both lists.
  out.realigned.list = out.clips;
  realignRegionClips(refHaplotype, haplotypes, views, out.likelihoods, debug, rules.scoring.pool, out.ordered,
                     out.realigned.list);
  markExplainedClips(out.clips, out.likelihoods, views.size(), rules.maxErrorPerRead, out.clipstatus);
}

std::vector<int> haplotypeOrder(const std::vector<Haplotype*>& haplotypes) {
  std::vector<int> order(haplotypes.size());
  std::iota(order.begin(), order.end(), 0);
  // Scores 2, 5, 5 give the order 1, 2, 0. The comparison must stay strict, because the sort
  // requires that equal elements compare false both ways.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return haplotypes[static_cast<size_t>(a)]->score > haplotypes[static_cast<size_t>(b)]->score;
  });
  return order;
}

void writeRegionEvidence(const RegionHapBam& out, int32_t pieceStart, const Haplotype& refHaplotype,
                         const std::vector<Haplotype*>& ordered, const std::vector<ReadClip>& clips,
                         const std::vector<ReadClip>& realigned, const std::vector<int32_t>& clipstatus,
                         const std::vector<double>& likelihoods, int32_t debug, int32_t tumorSample,
                         int32_t normalSample) {
  if (out.writer != nullptr && !clips.empty()) {
    // A vector of Haplotype* does not convert to one of const Haplotype*, hence the copy of the
    // pointers.
    const std::vector<const Haplotype*> list(ordered.begin(), ordered.end());
    queueRegionHapBam(*out.writer, out.who, out.path, pieceStart, refHaplotype, list, clips, realigned, clipstatus,
                      likelihoods, out.rules);
  }
  if ((debug & 16) != 0)
    dumpRealignedRegion(stderr, ordered, realigned, clipstatus, likelihoods, tumorSample, normalSample);
}
