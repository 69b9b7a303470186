// Per-read calibration counting: reduces a read's alignment to the part
// that is counted, marks its mismatches, insertions and deletions against
// the reference, spreads the errors over uncertainly aligned bases by BAQ,
// leaves out known sites, low-quality and unknown bases, and adds
// observations and errors to its read group's cells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "algo/qcal/align_qual_base/align_qual_base.h"

class Read;

// Reduced CIGAR operation codes.
enum ReducedOp : int32_t {
  kOpGap = -1,  // reference skipped between two aligned blocks (N)
  kOpMatch = 1,
  kOpInsertion = 2,
  kOpDeletion = 4,
  kOpSoftClip = 16,
};

struct PreparedCigar {
  bool leadAdjust = false;   // leading bases dropped or soft-clipped
  bool trailAdjust = false;  // trailing bases dropped or soft-clipped
  bool firstOpSoft = false;
  bool gap = false;          // a reference gap between two blocks
  uint32_t baqStart = 0;     // the reference window the read's BAQ needs
  uint32_t baqEnd = 0;
  uint32_t firstRef = 0;     // the aligned span, past a leading deletion
  uint32_t lastRef = 0;      // exclusive
  int32_t leadDrop = 0;      // read bases dropped before the first block
  int32_t queryLength = 0;   // read bases after the drops
  int32_t opCount = 0;
  int32_t leadSkip = 0;      // 1 when a leading deletion or gap is skipped
};

// Reduces the read's CIGAR inside its window (its aligned span, cut at the
// mate's end or start for pairs whose fragment is shorter than the read)
// into ops and lens (room for 2 x its CIGAR count + 2 entries; both may be
// null) and returns the number of operations (0: nothing aligned).
int prepareReadCigar(const Read& read, PreparedCigar& out, uint32_t refBound, int32_t* ops = nullptr,
                     int32_t* lens = nullptr);

// What the reads of one chunk share.
struct CountChunk {
  uint32_t start = 0;              // A, the smallest read start
  uint32_t end = 0;                // C, the counting end
  const char* reference = nullptr; // bases from referenceStart on
  uint32_t referenceStart = 0;
  uint32_t referenceEnd = 0;       // exclusive end of the fetched bases
  const std::pair<int32_t, int32_t>* knownSites = nullptr;  // [start, end) relative to A
  size_t knownSiteCount = 0;
  int32_t maxOps = 0;              // K, the largest operation count of the chunk
  uint32_t refBound = 0;           // the contig length
  const std::vector<int32_t>* readGroupMap = nullptr;  // header read-group index -> count id
};

// Counts every read of [reads, reads + n) into counts. Throws
// InvalidArgument for a discrete-platform read longer than the maximum cycle.
bool countChunkReads(AlignQualBase& counts, const CountChunk& chunk, Read* const* reads, size_t n);

// Fractional errors of one event over a read: positions without a quality
// drop keep their flag; a run of dropped positions, with the position before
// it and the first one after it, takes the mean flag of that range.
void spreadErrors(const int32_t* flags, const uint8_t* drops, int length, double* out);
