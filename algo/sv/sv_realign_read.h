// Reading the external mapper's SAM output back: every alignment line goes,
// by the class prefix of its read name, to the breakpoint record's ClipHit or
// to the candidate whose positions, coverage and contig it may improve.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "algo/sv/sv_candidate.h"
#include "algo/sv/sv_clip_realign.h"
#include "algo/sv/sv_coverage.h"

namespace sv {

// Read-name class prefixes and their class numbers: "RS" 0 (clip of a
// breakpoint record), "DS" 1, "IS" 2, "DD" 3, "ID" 4, "FS" 5, "FD" 6.
const std::map<std::string, int, std::less<>>& realignPrefixTable();

// A read name split at its first and last '_': prefix, middle (which may hold
// '_', as contig names do) and index. False when it has fewer than two '_'.
bool splitRealignName(std::string_view name, std::string_view& prefix, std::string_view& middle,
                      std::string_view& index);

// Reads samPath to its end. Returns 0, or -1 at a line with fewer than 11
// fields or a read name with fewer than two '_' (reported as "Wrong line
// from: " or "Wrong Qname:"; what was updated stays). Unmapped lines, unknown
// prefixes and names whose middle field or index designate nothing are
// skipped (the last with one warning per call). A file that cannot be opened
// counts as no alignments (a warning, 0).
int readRealignedSam(const std::string& samPath, const RealignRecordMap& recordMap,
                     std::vector<CoverageFileCache>& caches, const std::vector<std::string>& prefixes,
                     ClipHitTable& hitTable, std::vector<SvCandidate>& isCandidates,
                     std::vector<SvCandidate>& idCandidates, std::vector<SvCandidate>& dsCandidates,
                     std::vector<SvCandidate>& ddCandidates, int32_t maxSvSize);

}  // namespace sv
