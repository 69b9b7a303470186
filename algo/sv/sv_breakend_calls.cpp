/*
 * Walks the breakend pairs and turns the usable ones into scored calls of two mated records.
 * callBreakends drives the other functions: a pair needs active records and two known contigs, and
 * in the strict pass must also be local or have read-pair backing. It is then retired, scored,
 * registered where due and written. Retiring one pair affects the pairs after it, so the order of
 * pairMap decides which of two pairs sharing a record gets called.
 */
#include "algo/sv/sv_breakend_calls.h"

#include <algorithm>
#include <cstdlib>

namespace sv {

namespace {

// The largest int32_t, used as "no usable distance": for breakpoints on different contigs, and as
// the x5 that callBreakends passes.
constexpr double kFar = 2147483647.0;

// Strict pass: a short event between an 'L' and an 'R' record of one contig.
bool isLocalPair(const BNDIndex& pair, int32_t minGap, int32_t maxGap, int32_t isizeMargin) {
  if (pair.contigFirst != pair.contigSecond) return false;
  const PointMtStruct& a = *pair.first;
  const PointMtStruct& b = *pair.second;
  // An L and an R record pass in either order; two L records or two R records fail.
  if ((b.side == 'R') != (a.side == 'L')) return false;
  const PointMtStruct& l = a.side == 'L' ? a : b;
  const PointMtStruct& r = a.side == 'L' ? b : a;
  // L at 1500 and R at 1000 give 500, which still passes with maxGap 450 and isizeMargin 50. The
  // 64-bit arithmetic keeps the difference and the widened limits from overflowing.
  const int64_t gap = int64_t{l.pos} - int64_t{r.pos};
  return gap >= int64_t{minGap} - isizeMargin && gap <= int64_t{maxGap} + isizeMargin;
}

}  // namespace

bool pairContigNames(const BNDIndex& pair, const SvContigList& contigs, const char** nameFirst,
                     const char** nameSecond) {
  *nameFirst = svContigName(contigs, pair.contigFirst);
  *nameSecond = svContigName(contigs, pair.contigSecond);
  if (*nameFirst != nullptr && *nameSecond != nullptr) return true;
  // When both names are missing, only the first contig is reported.
  warnUnknownPairContig(*nameFirst == nullptr ? pair.contigFirst : pair.contigSecond);
  return false;
}

double breakpointDistance(const BNDIndex& pair) {
  if (pair.contigFirst != pair.contigSecond) return kFar;
  return static_cast<double>(std::llabs(int64_t{pair.posFirst} - int64_t{pair.posSecond}));
}

double scoreBreakendCall(const SvScoreTable& table, int32_t fullWeight, const BNDIndex& pair, double x3, double x4,
                         double x5) {
  const PointMtStruct& a = *pair.first;
  const PointMtStruct& b = *pair.second;
  // Each paired feature enters as the smaller of its two values, so the weaker record limits the
  // score.
  return scoreBreakendPair(table, fullWeight, std::min(meanMappingQuality(a), meanMappingQuality(b)),
                           std::min(a.anchorLen, b.anchorLen), std::min(pair.extentA, pair.extentB), x3, x4, x5,
                           breakpointDistance(pair), std::min(a.support, b.support), pair.shift);
}

void registerBreakendCall(CalledPositionMaps& calledPositions, const BNDIndex& pair, const char* nameFirst,
                          const char* nameSecond) {
  calledPositions.registerCall(pair.first->side, nameFirst, static_cast<uint32_t>(pair.posFirst));
  calledPositions.registerCall(pair.second->side, nameSecond, static_cast<uint32_t>(pair.posSecond));
}

void writeBreakendCall(SvOutput& out, const BNDIndex& pair, const char* nameFirst, const char* nameSecond, double score,
                       double filterQual, FAHandle* reference, int32_t* counter) {
  const PointMtStruct& a = *pair.first;
  const PointMtStruct& b = *pair.second;
  const uint32_t posFirst = static_cast<uint32_t>(pair.posFirst);
  const uint32_t posSecond = static_cast<uint32_t>(pair.posSecond);
  writeBndPair(out, a.side == 'L', b.side == 'R', pair.insertFirst, pair.insertSecond, nameFirst, score, filterQual,
               nameSecond, posFirst, posSecond, breakpointRefBase(reference, nameFirst, posFirst, a),
               breakpointRefBase(reference, nameSecond, posSecond, b), static_cast<int>(a.support), a.depth,
               static_cast<int>(b.support), b.depth, counter);
}

void callBreakends(BndPairMap& pairMap, std::vector<PMUGroup>& groups, int32_t minGap, int32_t maxGap,
                   int32_t isizeMargin, int32_t fullWeight, double registerQual, double filterQual,
                   const SvScoreTable& scoreTable, CalledPositionMaps& calledPositions, SvOutput& out,
                   FAHandle* reference, bool strict, const SvContigList& contigs, int32_t* counter) {
  for (auto& [contig, byKey] : pairMap) {
    for (auto& [key, pairs] : byKey) {
      for (const auto& p : pairs) {
        BNDIndex& pair = *p;
        // Tested afresh for each pair, because a call made earlier in these loops may have retired
        // one of its records.
        if (!pairActive(pair, groups)) continue;
        const char *nameFirst, *nameSecond;
        if (!pairContigNames(pair, contigs, &nameFirst, &nameSecond)) continue;
        bool mayRegister = false;
        if (strict && !isLocalPair(pair, minGap, maxGap, isizeMargin)) {
          // Leaves before retirePair, so the records stay available to later pairs.
          if (pair.countA == 0) continue;
          mayRegister = true;
        }
        retirePair(pair, groups);
        const double score = scoreBreakendCall(scoreTable, fullWeight, pair, pair.countB, pair.countA, kFar);
        // Both sides are rounded alike, so a score slightly below registerQual still registers
        // when the two round to the same value.
        if (mayRegister && roundedQual(score) >= roundedQual(registerQual))
          registerBreakendCall(calledPositions, pair, nameFirst, nameSecond);
        writeBreakendCall(out, pair, nameFirst, nameSecond, score, filterQual, reference, counter);
      }
    }
  }
}

}  // namespace sv
