// The region-level steps of the somatic caller that need no engine: chimeric
// read pruning, the padded window of a region, the given alleles of a region
// (read from the given VCF and trimmed), the assembler choice and the
// haplotypes that carry given alleles the assembly missed.
//
// Positions are 0-based, ends exclusive.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "algo/assembler/haplotype.h"
#include "algo/onco/core/somatic_event.h"
#include "algo/onco/core/somatic_given.h"
#include "algo/onco/core/somatic_read_evidence.h"
#include "readdata/allele.h"

class ActiveRegionFinder;
class AssemblyResultSet;
class Read;
class VCFCache;
struct Shard;

// Removes the chimeric reads (paired, mate mapped, mate on another contig or
// |insert| >= 1,000,000) from reads, except one read per (sample, signed
// unclipped start) and mate contig when that contig holds more than half of
// the key's chimeric reads.
void pruneChimericReads(std::list<Read*>& reads);

// Whether the shard [shardStart, shardEnd) processes the region piece that
// starts at pieceStart: exactly one shard holds a start, and the piece is
// finished there whatever its end, so no piece is done twice or lost.
inline bool shardOwnsPiece(uint32_t shardStart, uint32_t shardEnd, uint32_t pieceStart) {
  return shardStart <= pieceStart && pieceStart < shardEnd;
}

// Receives one region piece [start, end) of contig.
using RegionPieceFn = std::function<void(const char* contig, uint32_t start, uint32_t end)>;

// The pieces of the finder region [s, e) that the shard owns, to piece in
// order. The region is cut by the run's target intervals (the shard's
// interval and the ones before it on its contig that end after s); each part
// inside one interval belongs to the shard holding its start, which takes it
// whole, cut from its start into pieces of at most 300 bases.
void cutOwnedPieces(const Shard& shard, uint32_t s, uint32_t e, const RegionPieceFn& piece);

// Takes the finished regions of finder (50 to 300 bases) and hands on the
// pieces the shard owns (cutOwnedPieces). Returns the end position of the
// activity the finder has consumed, as its last nextRegion left it.
uint32_t scheduleOwnedRegions(ActiveRegionFinder& finder, const Shard& shard, const RegionPieceFn& piece);

// Bases of reference around a region in its window.
inline constexpr uint32_t kSomaticWindowPad = 100;

// The reference window of region [start, end): kSomaticWindowPad bases each
// side, within [0, contigLength).
void somaticRegionWindow(uint32_t start, uint32_t end, uint32_t contigLength, uint32_t& windowStart,
                         uint32_t& windowEnd);

// The entries a trimmed given record with alternates makes. VEverazerava2:
// one per alternate, where a REF and an alternate of two bases or more and
// of different lengths keep only their agreeing tail's first base (an
// alternate whose tail disagrees is dropped). Somavix: one entry without
// alternate, then one per alternate as trimmed together.
struct GivenAlleleRules {
  bool leadingRefEntry = false;
  bool trimEachAlternate = true;
};
inline constexpr GivenAlleleRules kSomavixGivenRules{true, false};

// Trims one given record (0-based pos, REF and ALT column texts) and adds
// its entries to out; entries reaching past windowEnd are left out. The
// entries point into ref and alt, which must outlive out. False when the
// record adds nothing.
bool addGivenRecord(int32_t pos, const char* ref, const char* alt, int64_t windowEnd, SomaticEventMap& out,
                    const GivenAlleleRules& rules = GivenAlleleRules());

// The given records of contig with POS in [start, end) (FILTER PASS or "."
// unless includeAll) into out; the entries point into given.
void readGivenAlleles(const SomaticGivenAlleles& given, const char* contig, uint32_t start, uint32_t end,
                      int64_t windowEnd, bool includeAll, SomaticEventMap& out,
                      const GivenAlleleRules& rules = GivenAlleleRules());

// Which assemblers a region runs, from assemble_mode and its depth figure.
struct AssemblerChoice {
  bool readThreading = false;
  bool multiKmer = false;
  bool featureGraph = false;
  bool featureGraphIfFew = false;  // also the feature-graph one when under two haplotypes
};
// readThreadingOnly (the Somavix rule for a region with given alleles): read
// threading, or the multi-k-mer assembler with bit 8, and no feature graph
// but mode 4's when under two haplotypes.
AssemblerChoice chooseAssemblers(int32_t assembleMode, int32_t depth, int32_t resampleDepth,
                                 bool readThreadingOnly = false);

// The reference haplotype with alt in place of the ref bases at pos (within
// the haplotype's span), upper case, and its CIGAR against the reference:
// M, then I or D at the allele's end, then M. Null when alt is empty or the
// allele does not fit.
std::unique_ptr<Haplotype> givenAlleleHaplotype(const Haplotype& refHaplotype, int32_t pos, const Allele& ref,
                                                const Allele& alt);

// Adds to result a haplotype for every given allele that no assembled event
// represents, grafted into each of the first five haplotypes of result that
// cover it without an event in the way. Returns how many were added.
int addGivenAlleleHaplotypes(const Haplotype& refHaplotype, const SomaticEventMap& given, int mnpDistance,
                             AssemblyResultSet& result);

// "R%d\t%c\t%s\t%u\t%d\t" bases, qualities + 33 and CIGAR per read ('N' for
// the normal sample, else 'T').
void dumpRegionReads(FILE* out, const std::list<Read*>& reads, int32_t normalSample);
