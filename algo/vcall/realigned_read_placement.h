// Where a read realigned to a haplotype sits on the reference: the one rule
// every haplotype caller (germline and somatic) places such reads by, and
// the realignment of a region's scored reads through their best haplotype
// that the haplotype callers share (Zovidudiru, VEverazerava2, Somavix).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "algo/assembler/cigar_utils.h"
#include "readdata/read/read_clip.h"

class Haplotype;
class RealignedRead;
class thread_coop;

// How a caller presents the reads it places (each caller's own choice; the
// placement itself does not depend on it).
struct RealignedReadStyle {
  // Left-align only a CIGAR with exactly one insertion or deletion; else
  // every projected CIGAR is left-aligned.
  bool leftAlignSingleIndelOnly = false;
  // The read's bases outside the clip become hard clips of the CIGAR.
  bool hardClipOutsideClip = false;
  // An insertion at either end of the CIGAR becomes a soft clip.
  bool softClipEndInsertions = false;
};

// Places the clip's read, aligned to hap by swCigar from haplotype position
// swOffset (the clip's bases [queryStart, queryEnd) against hap's bases), on
// the reference: the CIGAR is projected through hap's own CIGAR, its indels
// are left-aligned against refHap's bases (the reference window), and a
// deletion that ends up first stays in the CIGAR handed to RealignedRead,
// which starts the read past it. Returns the new read, owned by the caller,
// tagged with hapIndex; the clip then describes it (RealignedRead).
// Every CIGAR must cover the clip's bases, else null (the clip keeps its
// read); with checkLengths RuntimeError "realign: internal error: " and the
// failed check instead ("swCigar.getReadLength() == len", "cigar1..." for
// the projection, "cigar2..." after left-alignment).
RealignedRead* placeRealignedRead(ReadClip& clip, const Haplotype& hap, int hapIndex, const Cigar& swCigar,
                                  int32_t swOffset, const Haplotype& refHap, const RealignedReadStyle& style,
                                  bool checkLengths);

// How a caller realigns its scored reads: the presentation of the placed
// reads, the margin by which a later haplotype must beat the best so far to
// take a read (0: any higher likelihood; ties stay with the earlier one), and
// whether the CIGAR lengths are checked (placeRealignedRead); a caller with a
// rule of its own gives choose (row, haplotypes) -> index or -1 instead of the
// lead, and its Smith-Waterman scores; readsPerTask 0 takes realignChunkReads.
struct ReadRealignment {
  RealignedReadStyle style;
  double lead = 0;
  bool checkLengths = false;
  std::function<int(const double*, size_t)> choose;
  const SMITHWATERMAN::SWParameters* sw = &haplotypeSwParameters;
  size_t readsPerTask = 0;
};

// The haplotype a read with likelihood row[0, n) is realigned to: scanning in
// order, one whose value minus lead exceeds the best value so far (minus
// infinity at first); -1 when none does (a row of -inf or NaN).
int leadingHaplotype(const double* row, size_t n, double lead);

// Realigns clips [first, end) through the haplotype leadingHaplotype (or the
// caller's choose) picks from the reads x haplotypes likelihoods, with the
// caller's Smith-Waterman scores: each gets a RealignedRead carrying that index,
// placed by placeRealignedRead (owned by the caller). Rows starting with NaN,
// rows without a pick, clips the aligner cannot place (a negative offset, or
// no base aligned) and clips whose CIGAR would not cover them keep their read.
void realignReadChunk(const std::vector<Haplotype*>& haplotypes, const double* likelihoods, const Haplotype& refHaplotype,
                      std::vector<ReadClip>& clips, size_t first, size_t end, const ReadRealignment& how);

// Reads per realignment task, 0 when the region realigns in one call.
constexpr size_t kRealignChunkReads = 200;
inline size_t realignChunkReads(size_t reads) { return reads > kRealignChunkReads ? kRealignChunkReads : 0; }

// realignReadChunk over every clip: in tasks of how.readsPerTask (or
// realignChunkReads) reads on pool when it has two threads or more, else on
// the calling thread (the result is the same). Every task is waited for before what one threw is rethrown.
void realignReads(const std::vector<Haplotype*>& haplotypes, const double* likelihoods, const Haplotype& refHaplotype,
                  std::vector<ReadClip>& clips, const ReadRealignment& how, thread_coop* pool);
