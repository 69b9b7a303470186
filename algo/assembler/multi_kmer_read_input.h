// The read input of the multi-k-mer assembler: downsampling of a region's
// read clips by start position, and the read set built with read bases that
// disagree with the reference outside the active loci masked out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "algo/assembler/read_sequence_set.h"
#include "readdata/read/read_clip.h"

class Haplotype;

// The 31-bit multiplicative congruential generator of the downsampling:
// state' = 48271 x state mod (2^31 - 1).
class DownsampleRandom {
 public:
  explicit DownsampleRandom(uint32_t seed = 1) : state_(seed) {}
  uint32_t next() {
    state_ = static_cast<uint32_t>(uint64_t{48271} * state_ % 2147483647u);
    return state_;
  }
  // An index below s (s >= 1), unbiased by rejection.
  uint32_t below(uint32_t s);

 private:
  uint32_t state_;
};

// Copies into out (cleared first) about depth x (refLength + longest read)
// / longest read of the clips (the target), capping every start position at
// the same count and choosing within a start position at random (the
// generator starts at 1 on every call, so equal input gives equal output).
// At or below the target every clip is kept in input order; otherwise the
// result is grouped by start position and holds at most the target, or one
// clip per start position when there are more positions than that.
void downsampleReadClips(const std::vector<ReadClip>& clips, std::vector<ReadClip>& out, int refLength, int depth);

// buildReadSequenceSet with masking: when maskMismatches is set, every aligned
// read base that differs from the reference haplotype at a position whose
// activity (entry 0 at the haplotype's start) is at least activityThreshold
// gets quality 0, so that read runs end there. Positions outside activity or
// the reference are left alone. With debugFile set the active loci are listed
// first. The set points into clips, their reads and the haplotypes.
ReadSequenceSet buildMaskedReadSequenceSet(int minBaseQuality, double activityThreshold, bool maskMismatches,
                                           const std::vector<ReadClip>& clips, const Haplotype& refHaplotype,
                                           const std::vector<Haplotype*>& activeAlleles, FILE* debugFile,
                                           int minKmerSize, const std::vector<double>& activity);
