// Breakend calls: breakend pairs written as two mated breakend records,
// scored, and retired so that no breakpoint is called twice; strong calls of
// the strict pass are registered for the insertion rescue.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/sv/bnd_index.h"
#include "algo/sv/called_position_maps.h"
#include "algo/sv/sv_record_lines.h"
#include "algo/sv/sv_score_table.h"

class FAHandle;

namespace sv {

// The names of the pair's two contigs. False, after a warning, when either
// number lies outside the list.
bool pairContigNames(const BNDIndex& pair, const SvContigList& contigs, const char** nameFirst,
                     const char** nameSecond);

// |posFirst - posSecond| on one contig, 2147483647 across contigs.
double breakpointDistance(const BNDIndex& pair);

// scoreBreakendPair over the pair's features (smaller mean mapping quality,
// shorter anchor, smaller match extent, breakpoint distance, smaller support,
// shift) with the caller's read-pair counts x3, x4 and call distance x5.
double scoreBreakendCall(const SvScoreTable& table, int32_t fullWeight, const BNDIndex& pair, double x3, double x4,
                         double x5);

// Registers posFirst in the first record's side map and posSecond in the
// second's.
void registerBreakendCall(CalledPositionMaps& calledPositions, const BNDIndex& pair, const char* nameFirst,
                          const char* nameSecond);

// Writes the pair with writeBndPair: reference bases at both positions (the
// records' own bases without a reference), sample counts from the records'
// supports and depths.
void writeBreakendCall(SvOutput& out, const BNDIndex& pair, const char* nameFirst, const char* nameSecond, double score,
                       double filterQual, FAHandle* reference, int32_t* counter);

// Calls the pairs of pairMap whose records are both active. Strict: a local
// pair (one contig, an 'L' and an 'R' record, posL - posR within [minGap -
// isizeMargin, maxGap + isizeMargin]) is called unregistered; any other pair
// needs tumor read pairs (countA > 0) and is registered when it scores at
// least registerQual (rounded). Not strict: every active pair, unregistered.
// Pairs on contigs outside the list are skipped with a warning.
void callBreakends(BndPairMap& pairMap, std::vector<PMUGroup>& groups, int32_t minGap, int32_t maxGap,
                   int32_t isizeMargin, int32_t fullWeight, double registerQual, double filterQual,
                   const SvScoreTable& scoreTable, CalledPositionMaps& calledPositions, SvOutput& out,
                   FAHandle* reference, bool strict, const SvContigList& contigs, int32_t* counter);

}  // namespace sv
