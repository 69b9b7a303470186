// The engine steps RErovivududa and the Somavix small-variant caller share,
// one code path for both: a shard's start (region finder, read window,
// known-site readers, side parts) and the steps of calcRegion (the clips of
// a region and their mates, the pair-HMM admission and matrix, the
// realignment, the explained reads, the haplotype order and the outputs
// before the call).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/assembler/genome_loc.h"
#include "readdata/allele.h"
#include "readdata/read/read_clip.h"

class ActiveRegionFinder;
class ActivityReplay;
class Haplotype;
class HapBamWriter;
class PairHMM;
class PositionWindow;
class Read;
class VCFCache;
class thread_coop;
struct HapBamReadRules;

// --- A shard's start --------------------------------------------------------------------

// The region state of a shard: finder from the start of its interval (else
// the shard's), the read window (somaticReadWindow) widened back over the
// activity look-back replay, the last region at the shard start and the
// position window from the read window's start.
struct RegionShardState {
  ActiveRegionFinder& finder;
  PositionWindow& window;
  ActivityReplay& replay;
  uint32_t& windowStart;
  uint32_t& windowEnd;
  uint32_t& lastRegionStart;
  uint32_t& lastRegionEnd;
};
void startRegionShard(const AlgoContext& context, int32_t resampleReadLen, const RegionShardState& state);

// The known-site readers of a caller (dbSNP, COSMIC, panels of normals).
struct KnownSiteReaders {
  VCFCache* dbsnp;
  const std::vector<std::unique_ptr<VCFCache>>& cosmic;
  const std::vector<std::unique_ptr<VCFCache>>& pon;
  void setContig(const char* contig) const;
  void load(int32_t start, int32_t stop) const;
};

// A shard's side parts, none made until named: the area-info part of the
// table at areaInfo (openAreaInfoPart) and, with a writer, the haplotype-BAM
// part of bamOutput opened on it. The part names go to areaPart and bamPart.
void openRegionSideParts(const Algo::Engine& engine, const std::string& areaInfo, FILE*& areaFile,
                         std::string& areaPart, HapBamWriter* writer, const std::string& bamOutput,
                         std::string& bamPart);

// --- calcRegion's steps -----------------------------------------------------------------

// The realigned clip list, whose RealignedRead objects go however the region ends.
struct RealignedClips {
  std::vector<ReadClip> list;
  ~RealignedClips();
};

// The clips over H and their mate indices: with byMinBaseQual the clips
// collectReadClips cuts at minBaseQual (options) and mateIndexes, else
// findMateClips. With debug bit 32 each clip is dumped (dumpReadClip).
void regionClipsAndMates(const GenomeLoc& H, const std::list<Read*>& reads, bool byMinBaseQual, int minBaseQual,
                         int options, int32_t debug, int32_t normalSample, std::vector<ReadClip>& clips,
                         std::vector<int>& mates);

// The base rule of the pair-HMM admission: 30 bases or more, and for a read
// not of the normal sample a mapping quality of minMapQual or more and no
// badmate bit.
bool passesBaseRule(const ReadClip& clip, int32_t normalSample, int32_t minMapQual);
// Marks each clip admitted (CLIP_PASS_BASE_FILTER) or excluded: the NaN with
// its sign set (bits 0xfff8000000000000) as the first value of its row of
// rowWidth likelihoods, the rest untouched.
void admitClips(const std::vector<ReadClip>& clips, const std::function<bool(const ReadClip&)>& admitted,
                std::vector<int32_t>& clipstatus, std::vector<double>& likelihoods, size_t rowWidth);

// A region's matrix: clipstatus sized to the clips and likelihoods to clips
// x views (new entries 0), admit(views, clips, clipstatus, likelihoods), then
// scoreAdmittedReads in chunkSize cells per task on pool.
struct RegionScoring {
  const PairHMM* hmm;
  int32_t chunkSize;
  thread_coop* pool;
  int32_t normalSample;
};
using ClipAdmission = std::function<void(const std::vector<Allele>&, const std::vector<ReadClip>&,
                                         std::vector<int32_t>&, std::vector<double>&)>;
void scoreRegionClips(const GenomeLoc& A, const std::vector<Allele>& views, const std::vector<ReadClip>& clips,
                      int32_t debug, const ClipAdmission& admit, const RegionScoring& how,
                      std::vector<int32_t>& clipstatus, std::vector<double>& likelihoods);

// Realigns every scored clip of realigned (a copy of the region's clips)
// through the haplotype whose likelihood leads the earlier ones by more
// than 0.0001 (realignReads on pool); ordered gets the haplotypes. With
// debug bit 16 a CIGAR short of its clip stops the region (RuntimeError
// "realign: internal error: ..."); else that clip keeps its read.
void realignRegionClips(const Haplotype& refHaplotype, const std::vector<Haplotype*>& haplotypes,
                        const std::vector<Allele>& views, const std::vector<double>& likelihoods, int32_t debug,
                        thread_coop* pool, std::vector<Haplotype*>& ordered, std::vector<ReadClip>& realigned);

// CLIP_PASS_LIKELIHOOD for each scored clip some haplotype explains (wellModelled).
void markExplainedClips(const std::vector<ReadClip>& clips, const std::vector<double>& likelihoods, size_t nHap,
                        double maxErrorPerRead, std::vector<int32_t>& clipstatus);

// One region's evidence up to its area statistics, and how a caller gathers it.
struct RegionEvidence {
  std::vector<ReadClip> clips;
  std::vector<int> mates;
  std::vector<int32_t> clipstatus;
  std::vector<double> likelihoods;  // clips x views, log10
  RealignedClips realigned;         // a copy of clips, realigned
  std::vector<Haplotype*> ordered;
};
struct RegionEvidenceRules {
  bool clipByMinBaseQual;
  int minBaseQual;
  int clipOptions;
  ClipAdmission admit;
  RegionScoring scoring;
  double maxErrorPerRead;
};
// The steps in order over region A with haplotype region H, views the
// haplotypes' alleles and debug A's dbgloc level: regionClipsAndMates,
// scoreRegionClips, realignRegionClips on a copy of the clips and
// markExplainedClips.
void gatherRegionEvidence(const GenomeLoc& A, const GenomeLoc& H, const Haplotype& refHaplotype,
                          const std::vector<Haplotype*>& haplotypes, const std::list<Read*>& reads,
                          const std::vector<Allele>& views, int32_t debug, const RegionEvidenceRules& rules,
                          RegionEvidence& out);

// The haplotype indices by decreasing score; equal scores keep index order.
std::vector<int> haplotypeOrder(const std::vector<Haplotype*>& haplotypes);

// The region's outputs before the call: with writer and clips, the
// haplotype-BAM records (queueRegionHapBam by rules, who naming the step in
// errors); with debug bit 16, the haplotypes and realigned reads
// (dumpRealignedRegion) to stderr.
struct RegionHapBam {
  HapBamWriter* writer;
  const std::string& who;
  const std::string& path;
  const HapBamReadRules& rules;
};
void writeRegionEvidence(const RegionHapBam& out, int32_t pieceStart, const Haplotype& refHaplotype,
                         const std::vector<Haplotype*>& ordered, const std::vector<ReadClip>& clips,
                         const std::vector<ReadClip>& realigned, const std::vector<int32_t>& clipstatus,
                         const std::vector<double>& likelihoods, int32_t debug, int32_t tumorSample,
                         int32_t normalSample);
