/*
 * Calls pairs with countA 0 on the strength of a neighbouring call. Each pair goes through
 * nearestCallDistance for one breakpoint, then the other, and the first distance under the limit
 * is handed to writePairNearCall, where it enters the score. Writing a pair retires it, and
 * activity is tested pair by pair, so map order decides which of several pairs sharing a record or
 * group is written.
 */
#include "algo/sv/sv_pairs_near_calls.h"

#include "algo/sv/sv_breakend_calls.h"

namespace sv {

void callPairsNearCalls(BndPairMap& pairMap, const CalledPositionMaps& calledPositions, SvOutput& out,
                        uint32_t maxDistance, std::vector<PMUGroup>& groups, const SvScoreTable& scoreTable,
                        double minQual, int32_t fullWeight, FAHandle* reference, const SvContigList& contigs,
                        int32_t* counter) {
  for (auto& [contig, byKey] : pairMap) {
    for (auto& [key, pairs] : byKey) {
      for (const auto& p : pairs) {
        BNDIndex& pair = *p;
        if (!pairActive(pair, groups) || pair.countA != 0) continue;
        const char *nameFirst, *nameSecond;
        if (!pairContigNames(pair, contigs, &nameFirst, &nameSecond)) continue;
        for (int which = 0; which < 2; ++which) {
          const uint32_t d = nearestCallDistance(pair, calledPositions, contigs, which);
          // The limit is exclusive: with maxDistance 50, distances of 50 and then 49 lead to a
          // call scored with 49. The break keeps a pair from being written twice.
          if (d < maxDistance) {
            writePairNearCall(pair, out, d, groups, scoreTable, fullWeight, minQual, reference, contigs, counter);
            break;
          }
        }
      }
    }
  }
}

uint32_t nearestCallDistance(const BNDIndex& pair, const CalledPositionMaps& calledPositions,
                             const SvContigList& contigs, int which) {
  const PointMtStruct& record = which == 0 ? *pair.first : *pair.second;
  const uint32_t pos = static_cast<uint32_t>(which == 0 ? pair.posFirst : pair.posSecond);
  const char* contig = svContigName(contigs, which == 0 ? pair.contigFirst : pair.contigSecond);
  if (contig == nullptr) return kNoCallDistance;
  return record.side == 'L' ? distanceToNextCall(calledPositions.right, contig, pos)
                            : distanceFromPreviousCall(calledPositions.left, contig, pos);
}

void writePairNearCall(BNDIndex& pair, SvOutput& out, uint32_t distance, std::vector<PMUGroup>& groups,
                       const SvScoreTable& scoreTable, int32_t fullWeight, double minQual, FAHandle* reference,
                       const SvContigList& contigs, int32_t* counter) {
  const char *nameFirst, *nameSecond;
  if (!pairContigNames(pair, contigs, &nameFirst, &nameSecond)) return;
  // The names are resolved first, so a pair on an unknown contig returns without being retired.
  retirePair(pair, groups);
  const double score = scoreBreakendCall(scoreTable, fullWeight, pair, 0, 0, distance);
  writeBreakendCall(out, pair, nameFirst, nameSecond, score, minQual, reference, counter);
}

}  // namespace sv
