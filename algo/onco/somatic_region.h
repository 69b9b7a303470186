// The region-level steps of the somatic caller that need no engine: chimeric
// read pruning, the padded window of a region, the given alleles of a region
// (read from the given VCF and trimmed), the assembler choice and the
// haplotypes that carry given alleles the assembly missed.
//
// Positions are 0-based, ends exclusive.
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <vector>

#include "algo/assembler/haplotype.h"
#include "algo/onco/tn_novo.h"
#include "readdata/allele.h"

class AssemblyResultSet;
class Read;
class VCFCache;

// A region's alleles by reference position. Given alleles have hap -1, a
// REF into the VCF record's text (or a symbolic code) and an ALT that is
// empty when the record has no usable alternate.
using SomaticEventMap = std::map<int32_t, std::vector<LocusEvent>>;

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

// Bases of reference around a region in its window.
inline constexpr uint32_t kSomaticWindowPad = 100;

// The reference window of region [start, end): kSomaticWindowPad bases each
// side, within [0, contigLength).
void somaticRegionWindow(uint32_t start, uint32_t end, uint32_t contigLength, uint32_t& windowStart,
                         uint32_t& windowEnd);

// Trims one given record (0-based pos, REF and ALT column texts) and adds
// its entries to out; entries reaching past windowEnd are left out. The
// entries point into ref and alt, which must outlive out. False when the
// record adds nothing.
bool addGivenRecord(int32_t pos, const char* ref, const char* alt, int64_t windowEnd, SomaticEventMap& out);

// The given records of cache with POS in [start, end) (FILTER PASS or "."
// unless includeAll) into out.
void readGivenAlleles(VCFCache& cache, uint32_t start, uint32_t end, int64_t windowEnd, bool includeAll,
                      SomaticEventMap& out);

// Which assemblers a region runs, from assemble_mode and its depth figure.
struct AssemblerChoice {
  bool readThreading = false;
  bool multiKmer = false;
  bool featureGraph = false;
  bool featureGraphIfFew = false;  // also the feature-graph one when under two haplotypes
};
AssemblerChoice chooseAssemblers(int32_t assembleMode, int32_t depth, int32_t resampleDepth);

// Adds to result a haplotype for every given allele that no assembled event
// represents, grafted into each of the first five haplotypes of result that
// cover it without an event in the way. Returns how many were added.
int addGivenAlleleHaplotypes(const Haplotype& refHaplotype, const SomaticEventMap& given, int mnpDistance,
                             AssemblyResultSet& result);

// "R%d\t%c\t%s\t%u\t%d\t" bases, qualities + 33 and CIGAR per read ('N' for
// the normal sample, else 'T').
void dumpRegionReads(FILE* out, const std::list<Read*>& reads, int32_t normalSample);
