// The haplotype-BAM records of one region of the haplotype-based somatic
// callers: the region's haplotypes and its reads, realigned or cut to their
// clips, tagged with the region and haplotype they belong to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readdata/read/read_clip.h"

class HapBamWriter;
class Haplotype;

// Which reads of a region keep their realignment and a likelihood MAPQ.
struct HapBamReadRules {
  // Only the well-modelled ones (CLIP_PASS_LIKELIHOOD in clipstatus); the
  // other scored reads are written as clipped, with MAPQ 0. Otherwise every
  // realigned read, every scored read with the likelihood MAPQ.
  bool wellModelledOnly = false;
  // A read left out of the likelihood stage keeps its MAPQ (else 0).
  bool leftOutKeepsMapq = false;
  // A region of one haplotype gives its reads MAPQ 0 (else 254).
  bool singleHaplotypeMapqZero = false;
};
inline constexpr HapBamReadRules kSomavixHapBamReads{true, true};
inline constexpr HapBamReadRules kRErovivududaHapBamReads{false, true, true};

// One region's records for writer: first the queued records before
// max(pieceStart - 100, 0) are written; then one HAPLOTYPE record per
// haplotype (the first clip's read as template) tagged ZH "A<s>_<e>_H<i>",
// s and e the reference haplotype's span; then one record per clip: its
// RealignedRead from realigned (the haplotype it carries) when rules let it,
// else the clip's read cut to the clip (clips, before realignment; haplotype
// -1), tagged ZH "A<s>_<e>_H<h>" and ZR "A<s>_<e>_H<h>_R<i>". The likelihood
// MAPQ is realignedMapq (0 to 254) of the clip's row of likelihoods (clips x
// haplotypes). Records join the writer's queue. Throws RuntimeError: a record
// before s, "<who>: internal error writing ... of <path>: b->core.pos >=
// (int)s"; a record that cannot be made, "<who>: Failed to write ...".
void queueRegionHapBam(HapBamWriter& writer, const std::string& who, const std::string& path, int32_t pieceStart,
                       const Haplotype& refHaplotype, const std::vector<const Haplotype*>& haplotypes,
                       const std::vector<ReadClip>& clips, const std::vector<ReadClip>& realigned,
                       const std::vector<int32_t>& clipstatus, const std::vector<double>& likelihoods,
                       const HapBamReadRules& rules);
