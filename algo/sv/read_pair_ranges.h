// Read-pair search ranges around breakend and insertion pairs: where the
// reads and mates of a read pair spanning the rearrangement are expected, for
// the third stage to count. Without read pairs the same walk calls every pair
// at once instead.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "algo/sv/bnd_index.h"
#include "algo/sv/called_position_maps.h"
#include "algo/sv/sv_record_lines.h"
#include "algo/sv/sv_score_table.h"

class FAHandle;

namespace sv {

// One range pair, filed under the lower bound of its own range. Ranges are
// [lo, up) in the coordinate of the records' pos.
struct RPRangeStruct {
  uint32_t ownUp = 0;
  uint32_t partnerLo = 0;
  uint32_t partnerUp = 0;
  BNDIndex* pair = nullptr;  // owned by its pair map
};

// Kinds: pairs of records with different side letters, with the same side
// letter, insertion pairs. Each kind has a side 'L' (0) and a side 'R' (1)
// map from contig number to own lower bound to entries.
struct ReadPairRanges {
  enum Kind { kOppositeSides = 0, kSameSide = 1, kInsertion = 2 };
  using ContigRanges = std::map<uint32_t, std::map<uint32_t, std::vector<RPRangeStruct>>>;
  std::array<std::array<ContigRanges, 2>, 3> kinds;

  static int sideIndex(char side) { return side == 'L' ? 0 : 1; }
};

// Range around a breakpoint at x: [x - 21, x + 499) for side 'L', where the
// aligned part lies right of it, [x - (margin + 500), x + 20) for side 'R';
// lower bounds stop at 0.
struct BreakpointRange {
  uint32_t lo = 0;
  uint32_t up = 0;
};
BreakpointRange breakpointRange(char side, uint32_t x, uint32_t margin);

// Breakend pairs. With pairendMode the ranges of every pair whose records are
// both active (the first record's range filed with the second's, the records
// at pos, less 1 for side 'R') and *maxRangeWidth the widest own range filed;
// the records stay active and nothing is written. Without it every such pair
// is retired, scored, registered when it scores at least registerQual
// (rounded, with registerCalls) and written, and the ranges stay empty; pairs
// on contigs outside the list are then skipped with a warning.
ReadPairRanges GenerateIntervalsFromConnectedBNDs(BndPairMap& pairMap, std::vector<PMUGroup>& groups,
                                                  int32_t pairendMode, uint32_t margin, bool registerCalls,
                                                  double registerQual, double filterQual, int32_t fullWeight,
                                                  const SvScoreTable& scoreTable, CalledPositionMaps& calledPositions,
                                                  SvOutput& out, FAHandle* reference, uint32_t* maxRangeWidth,
                                                  const SvContigList& contigs, int32_t* counter);

// Insertion pairs, both ends at posFirst. With pairendMode each active pair
// files two kInsertion entries in ranges, one under each end's range, and
// raises *maxRangeWidth; without it each active pair is retired, scored,
// registered (as above) and written as an "ins_" record on its map contig.
void GenerateIntervalsFromConnectedBNDs(InsertionPairMap& pairMap, int32_t pairendMode, SvOutput& out,
                                        std::vector<PMUGroup>& groups, CalledPositionMaps& calledPositions,
                                        bool registerCalls, double filterQual, double registerQual,
                                        ReadPairRanges& ranges, const SvScoreTable& scoreTable, int32_t* counter,
                                        uint32_t margin, FAHandle* reference, uint32_t* maxRangeWidth);

}  // namespace sv
