// Breakend pairs near registered calls: pairs without spanning tumor read
// pairs whose breakpoint lies right next to a strong call already written are
// called too.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/sv/bnd_index.h"
#include "algo/sv/called_position_maps.h"
#include "algo/sv/sv_record_lines.h"
#include "algo/sv/sv_score_table.h"

class FAHandle;

namespace sv {

// Writes every pair of pairMap whose records are both active and that has no
// tumor read pair (countA 0) when its first, else its second, breakpoint lies
// closer than maxDistance to a registered call. Pairs on contigs outside the
// list are skipped with a warning.
void callPairsNearCalls(BndPairMap& pairMap, const CalledPositionMaps& calledPositions, SvOutput& out,
                        uint32_t maxDistance, std::vector<PMUGroup>& groups, const SvScoreTable& scoreTable,
                        double minQual, int32_t fullWeight, FAHandle* reference, const SvContigList& contigs,
                        int32_t* counter);

// Distance from the pair's first (which 0) or second (1) breakpoint to the
// registered call it faces: for a side 'L' record the next 'R' call at or
// after it, for a side 'R' record the last 'L' call at or before it;
// kNoCallDistance when there is none or the contig is unknown.
uint32_t nearestCallDistance(const BNDIndex& pair, const CalledPositionMaps& calledPositions,
                             const SvContigList& contigs, int which);

// Retires, scores (distance as the call distance) and writes one pair,
// unregistered. The pair's contigs must be in contigs.
void writePairNearCall(BNDIndex& pair, SvOutput& out, uint32_t distance, std::vector<PMUGroup>& groups,
                       const SvScoreTable& scoreTable, int32_t fullWeight, double minQual, FAHandle* reference,
                       const SvContigList& contigs, int32_t* counter);

}  // namespace sv
