// The steps of the region callers built on the active-locus scan
// (RErovivududa and the Somavix small-variant caller), one code path for
// both: a scan window's activity and depth, the reference and reads of a
// region, its read clips, the region dumps under the process-wide dump lock,
// local assembly by assemble_mode and depth, and the trim to the span the
// haplotypes change.
//
// Positions are 0-based, ends exclusive; dbgloc levels are somatic_tables.h's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/assembler/feature_graph_assembler.h"
#include "algo/assembler/genome_loc.h"
#include "algo/onco/core/somatic_event.h"
#include "algo/onco/core/somatic_read_evidence.h"
#include "algo/onco/core/somatic_scan.h"
#include "readdata/read/read_clip.h"

class ActiveLocusScan;
class ActivityReplay;
class AssemblyResultSet;
class FAHandle;
class Haplotype;
class PositionWindow;
class Read;
class ReadFilterChain;
struct TrimmerParams;

// The scan windows of one walker step [start, end) of shard: chain's window
// moved to windowStart, the look-back replay before the shard's first step,
// then [start - 100, end - 100) and, at the shard's last step, on to
// windowEnd (the read window's end past the shard), each to scan.
void scanWalkerStep(const Shard& shard, uint32_t start, uint32_t end, uint32_t windowStart, uint32_t windowEnd,
                    ActivityReplay& replay, ReadFilterChain& chain,
                    const std::function<void(uint32_t, uint32_t)>& scan);

// Reads [start, end) of contig into bases (resized to what was read); the
// number of bases, 0 when the span is empty or past the contig's end. Throws
// RuntimeError "<algo>: failed to read contig <contig> of reference <path>"
// when the reference cannot be read.
int readRegionReference(FAHandle& reference, const std::string& algo, const char* contig, uint32_t start,
                        uint32_t end, std::vector<char>& bases);

// One scan window [start, end) of the shard's contig, whose bases ref holds,
// over reads: the scan's passes (when there are reads), activity 1.0 at the
// active positions inside the shard's targets (its interval and the earlier
// ones on its contig that reach into the window; the whole contig without
// intervals), every position's depth in target or not, and the "At locus"
// lines of the in-target positions with dbgloc bit 64. quiet: no debug text.
void scanLocusWindow(const AlgoContext& context, ActiveLocusScan& scan, uint32_t start, uint32_t end, const char* ref,
                     const std::vector<Read*>& reads, bool quiet, LocusWindowArrays& out);

// Reads [start, end) of the shard's contig into bases and chain's reads over
// what was read into reads, and scans them (scanLocusWindow). Returns the end
// of what was read: start when nothing was (nothing scanned). Throws as
// readRegionReference.
uint32_t scanReferenceWindow(const AlgoContext& context, const std::string& algo, ActiveLocusScan& scan,
                             ReadFilterChain& chain, uint32_t start, uint32_t end, bool quiet,
                             std::vector<char>& bases, std::vector<Read*>& reads, LocusWindowArrays& out);

// The reference bases of region into bases and the reads of chain over what
// was read into reads; the number of bases (0: nothing fetched). Throws as
// readRegionReference.
int loadRegionReads(FAHandle& reference, const std::string& algo, ReadFilterChain& chain, const GenomeLoc& region,
                    std::vector<char>& bases, std::list<Read*>& reads);

// The clips of reads over X (collectReadClips with minBaseQual and options),
// keeping in order those whose read has a mapping quality of minMapQual or more.
void collectRegionClips(const GenomeLoc& X, int minBaseQual, int options, int32_t minMapQual,
                        const std::list<Read*>& reads, std::vector<ReadClip>& clips);

// What a region piece starts from: its padded window (somaticRegionWindow
// within the contig, cut to the bases read), its reads and their clips.
struct RegionInputs {
  GenomeLoc window;
  int bases = 0;  // reference bases read over the window (0: none, no reads)
  std::list<Read*> reads;
  std::vector<ReadClip> clips;
};
// Loads a padded window's reference bases and reads; the bases read.
using RegionFetchFn = std::function<int(const GenomeLoc&, std::list<Read*>&)>;
// The inputs of piece [start, end) of contig: the window of the context's
// contig, fetch over it, and the clips of minMapQual (collectRegionClips).
void openRegion(const AlgoContext& context, const char* contig, uint32_t start, uint32_t end,
                const RegionFetchFn& fetch, int minBaseQual, int clipOptions, int32_t minMapQual, RegionInputs& in);

// The smallest mean depth of piece [start, end) over the window's width;
// the window then drops the depths the pieces after it no longer need.
int32_t takeRegionDepth(PositionWindow& window, uint32_t start, uint32_t end);

// When dbgloc matches X: takes the process-wide region-dump lock and prints
// "@<piece> <X>", then with bit 2 "org reads", the reads and the clips. The
// lock is held until the returned object goes, so an exception inside the
// region never leaves it locked; without a match nothing is printed or locked.
[[nodiscard]] std::unique_lock<std::mutex> lockRegionDump(const GenomeLoc& piece, const GenomeLoc& X,
                                                          const std::list<Read*>& reads,
                                                          const std::vector<ReadClip>& clips, int32_t normalSample);

// How one region is assembled.
struct RegionAssembly {
  int32_t assembleMode = 1;
  int32_t resampleDepth = 10000;
  const std::vector<int32_t>* kmerSizes = nullptr;  // not owned; none: no read threading
  int32_t pruneFactor = 2;
  int32_t minBaseQual = 10;
  // Read threading's pruning; the assembler's standard values by default.
  bool adaptivePruning = false;
  double pruneInitialErrorRate = 0.001;
  double pruneMinLod = 1.0;
  double pruneMinSeedLod = 4.0;
  int32_t pruneMaxVariants = 100;
  FeatureGraphParam featureGraph;
  // The reference haplotype's dump of dbgloc bit 4 with the verbose flag.
  bool verboseRefDump = false;
};

// The candidate haplotypes of X into result: the assemblers that
// chooseAssemblers picks from the assemble mode and depth (read threading
// only when given holds alleles, each given allele also a haplotype read
// threading starts from), the read-threading one (HCLocalAssembler over the
// k-mer sizes, or with mode bit 8 the multi-k-mer one at the smallest size),
// then the feature-graph one (also in mode 4 when under two haplotypes).
// dbgloc bit 4 over X: the assembly dumps and the "Onco2Algo" log lines.
void assembleSomaticRegion(const RegionAssembly& settings, const GenomeLoc& X, const Haplotype& refHaplotype,
                           const std::vector<ReadClip>& clips, AssemblyResultSet& result, int32_t depth,
                           const SomaticEventMap& given);

// R cut to the span the haplotypes change (trimActiveRegion, padding 100):
// the trimmed active region A, the haplotype region H (both R when nothing is
// trimmed) and new trimmed haplotypes (the caller's). dbgloc bit 32 over R:
// the trimmer's dump.
void trimSomaticRegion(const TrimmerParams& trimmer, const GenomeLoc& R, const AssemblyResultSet& result,
                       const Haplotype& refHaplotype, GenomeLoc& A, GenomeLoc& H, std::vector<Haplotype*>& trimmed);

// Deletes a region's trimmed haplotypes however the region ends.
struct TrimmedHaplotypes {
  std::vector<Haplotype*> list;
  TrimmedHaplotypes() = default;
  TrimmedHaplotypes(const TrimmedHaplotypes&) = delete;
  TrimmedHaplotypes& operator=(const TrimmedHaplotypes&) = delete;
  ~TrimmedHaplotypes();
};
