/*
 * Walks the candidate pairs whose records are both still active and either files search ranges for
 * them or calls them on the spot, depending on pairendMode. Filed ranges point back at their
 * BNDIndex, so the pair maps must stay alive and unchanged while the ranges are in use. In calling
 * mode a pair is retired, scored, registered if good enough and written, and retiring it removes
 * later pairs that share one of its records. The order of the maps and lists therefore decides
 * which of the competing pairs is called.
 */
#include "algo/sv/read_pair_ranges.h"

#include <algorithm>
#include <cassert>

#include "algo/sv/sv_breakend_calls.h"
#include "algo/sv/sv_insertion_calls.h"

namespace sv {

namespace {

// Stands for "no call nearby" in the scores below, since this mode measures no distances.
constexpr uint64_t kFar = kNoCallDistance;

// Keyed by contig and own lower bound, so that a reader can walk the entries in position order;
// pairs with the same bound share one list.
void fileRange(ReadPairRanges::ContigRanges& ranges, uint32_t contig, const BreakpointRange& own,
               const BreakpointRange& partner, BNDIndex* pair) {
  ranges[contig][own.lo].push_back({own.up, partner.lo, partner.up, pair});
}

void callBreakendPair(BNDIndex& pair, std::vector<PMUGroup>& groups, bool registerCalls, double registerQual,
                      double filterQual, int32_t fullWeight, const SvScoreTable& scoreTable,
                      CalledPositionMaps& calledPositions, SvOutput& out, FAHandle* reference,
                      const SvContigList& contigs, int32_t* counter) {
  const char *nameFirst, *nameSecond;
  // The names are resolved before the pair is retired, so a pair on an unlisted contig leaves its
  // records active for other pairs.
  if (!pairContigNames(pair, contigs, &nameFirst, &nameSecond)) return;
  retirePair(pair, groups);
  const double score = scoreBreakendCall(scoreTable, fullWeight, pair, 0, kFar, kFar);
  // Both sides are rounded before they are compared. Registration does not affect the output: a
  // pair below registerQual is still passed to the writer.
  if (registerCalls && roundedQual(score) >= roundedQual(registerQual))
    registerBreakendCall(calledPositions, pair, nameFirst, nameSecond);
  writeBreakendCall(out, pair, nameFirst, nameSecond, score, filterQual, reference, counter);
}

void callInsertionPair(BNDIndex& pair, const std::string& contig, std::vector<PMUGroup>& groups, bool registerCalls,
                       double filterQual, double registerQual, const SvScoreTable& scoreTable,
                       CalledPositionMaps& calledPositions, SvOutput& out, FAHandle* reference, int32_t* counter) {
  retirePair(pair, groups);
  const uint64_t counts[2] = {0, 0};
  const uint64_t supports[2] = {kFar, kFar};
  const uint64_t distances[2] = {kFar, kFar};
  const double score = scoreInsertionPair(scoreTable, pair, counts, supports, distances);
  if (registerCalls && roundedQual(score) >= roundedQual(registerQual))
    registerInsertionCall(calledPositions, pair, contig);
  // The reference base is taken at posFirst, the position that also stands for both ends when
  // ranges are filed.
  const char ref = breakpointRefBase(reference, contig.c_str(), static_cast<uint32_t>(pair.posFirst), *pair.first);
  writeInsertionRecord(out, pair, contig, ref, score, filterQual, counter);
}

}  // namespace

// With margin 100, a breakpoint at 1000 gives [979, 1499) for side 'L' and [400, 1020) for side
// 'R'. Positions are unsigned, so the comparisons stop a breakpoint near the contig start from
// wrapping: side 'L' at 10 gives [0, 509).
BreakpointRange breakpointRange(char side, uint32_t x, uint32_t margin) {
  if (side == 'L') return {x > 21 ? x - 21 : 0, x + 499};
  const uint32_t before = margin + 500;
  return {x > before ? x - before : 0, x + 20};
}

ReadPairRanges GenerateIntervalsFromConnectedBNDs(BndPairMap& pairMap, std::vector<PMUGroup>& groups,
                                                  int32_t pairendMode, uint32_t margin, bool registerCalls,
                                                  double registerQual, double filterQual, int32_t fullWeight,
                                                  const SvScoreTable& scoreTable, CalledPositionMaps& calledPositions,
                                                  SvOutput& out, FAHandle* reference, uint32_t* maxRangeWidth,
                                                  const SvContigList& contigs, int32_t* counter) {
  // This overload resets *maxRangeWidth while the insertion overload only raises it, so it must
  // run first if one variable is to cover both.
  ReadPairRanges ranges;
  *maxRangeWidth = 0;
  for (auto& [contig, byKey] : pairMap) {
    for (auto& [key, pairs] : byKey) {
      for (const auto& p : pairs) {
        BNDIndex& pair = *p;
        if (!pairActive(pair, groups)) continue;
        if (pairendMode == 0) {
          callBreakendPair(pair, groups, registerCalls, registerQual, filterQual, fullWeight, scoreTable,
                           calledPositions, out, reference, contigs, counter);
          continue;
        }
        const PointMtStruct& s = *pair.first;
        const PointMtStruct& t = *pair.second;
        // The ranges are built from the records' own breakpoints and not from posFirst, which
        // includes the shift correction.
        const BreakpointRange own = breakpointRange(s.side, static_cast<uint32_t>(breakpointPosition(s)), margin);
        const BreakpointRange partner = breakpointRange(t.side, static_cast<uint32_t>(breakpointPosition(t)), margin);
        const int kind = s.side == t.side ? ReadPairRanges::kSameSide : ReadPairRanges::kOppositeSides;
        // Only the first record's range is filed, under contigFirst; the partner's contig is not
        // stored in the entry and has to be read from the pair's contigSecond.
        fileRange(ranges.kinds[kind][ReadPairRanges::sideIndex(s.side)], static_cast<uint32_t>(pair.contigFirst), own,
                  partner, &pair);
        assert(own.up >= own.lo && "UpBound1>=LoBound1");
        *maxRangeWidth = std::max(*maxRangeWidth, own.up - own.lo);
      }
    }
  }
  return ranges;
}

void GenerateIntervalsFromConnectedBNDs(InsertionPairMap& pairMap, int32_t pairendMode, SvOutput& out,
                                        std::vector<PMUGroup>& groups, CalledPositionMaps& calledPositions,
                                        bool registerCalls, double filterQual, double registerQual,
                                        ReadPairRanges& ranges, const SvScoreTable& scoreTable, int32_t* counter,
                                        uint32_t margin, FAHandle* reference, uint32_t* maxRangeWidth) {
  auto& kind = ranges.kinds[ReadPairRanges::kInsertion];
  for (auto& [contig, byKey] : pairMap) {
    for (auto& [key, pairs] : byKey) {
      for (BNDIndex& pair : pairs) {
        if (!pairActive(pair, groups)) continue;
        if (pairendMode == 0) {
          // filterQual comes before registerQual here, the reverse of callBreakendPair. Both are
          // doubles, so the compiler would not notice a swap.
          callInsertionPair(pair, contig, groups, registerCalls, filterQual, registerQual, scoreTable, calledPositions,
                            out, reference, counter);
          continue;
        }
        const char sSide = pair.first->side, tSide = pair.second->side;
        const uint32_t z = static_cast<uint32_t>(pair.posFirst);
        const uint32_t number = static_cast<uint32_t>(pair.contigFirst);
        // Both ranges surround the same position and differ only by side. With posFirst 1000,
        // margin 100 and sides 'L' and 'R', they are [979, 1499) and [400, 1020).
        const BreakpointRange s = breakpointRange(sSide, z, margin);
        const BreakpointRange t = breakpointRange(tSide, z, margin);
        fileRange(kind[ReadPairRanges::sideIndex(sSide)], number, s, t, &pair);
        assert(s.up >= s.lo && "UpBound1>=LoBound1");
        *maxRangeWidth = std::max(*maxRangeWidth, s.up - s.lo);
        // The second entry swaps own and partner but points to the same pair, so reads found at
        // either end reach the same counters.
        fileRange(kind[ReadPairRanges::sideIndex(tSide)], number, t, s, &pair);
        assert(t.up >= t.lo && "UpBound2>=LoBound2");
        *maxRangeWidth = std::max(*maxRangeWidth, t.up - t.lo);
      }
    }
  }
}

}  // namespace sv
