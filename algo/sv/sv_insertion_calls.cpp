/*
 * Builds insertion pairs from two clipped breakpoint records, then scores and writes them in two
 * passes. callInsertions takes pairs on their own reads and registers the better ones by position;
 * rescueInsertions takes pairs whose weak strands lie near a registered call, so it has to run
 * after those calls are registered. Both passes check that a pair is still active and retire it
 * before writing, and that state carries over from one pass to the next.
 */
#include "algo/sv/sv_insertion_calls.h"

#include <algorithm>

namespace sv {

namespace {

constexpr uint64_t kFar = kNoCallDistance;

// Positions are unsigned, so the smaller is taken from the larger: 100 and 103 give 3 in either
// order.
uint32_t posDistance(const PointMtStruct& a, const PointMtStruct& b) {
  return a.pos > b.pos ? a.pos - b.pos : b.pos - a.pos;
}

// The contig name of the pair, or null after the warning.
const char* pairContig(const BNDIndex& pair, const SvContigList& contigs) {
  const char* name = svContigName(contigs, pair.contigFirst);
  if (name == nullptr) warnUnknownPairContig(pair.contigFirst);
  return name;
}

void writeScored(SvOutput& out, const BNDIndex& pair, const char* contig, double score, double filterQual,
                 FAHandle* reference, int32_t* counter) {
  const uint32_t pos = static_cast<uint32_t>(pair.posFirst);
  writeInsertionRecord(out, pair, contig, breakpointRefBase(reference, contig, pos, *pair.first), score, filterQual,
                       counter);
}

}  // namespace

bool makeInsertionPair(PointMtStruct* x, PointMtStruct* y, int32_t contig, int32_t minReadSupport,
                       std::vector<BNDIndex>& pairs) {
  // Only x's side is looked at, so the caller must offer one record of each side to get 'L' before
  // 'R'.
  PointMtStruct* first = x->side == 'R' ? y : x;
  PointMtStruct* second = first == x ? y : x;
  // Strictly more than the minimum: with minReadSupport 2 a record needs 3 supporting reads.
  const auto supported = [&](const PointMtStruct* r) { return int64_t{r->support} > int64_t{minReadSupport}; };
  if (!supported(first) || !supported(second) || first->clipLen < 20 || second->clipLen < 20) return false;
  // Appended only after all tests, so a refusal leaves the list as it was. The pair keeps pointers
  // to the records, which must therefore stay in place as long as the pair is used.
  BNDIndex& pair = pairs.emplace_back();
  pair.first = first;
  pair.second = second;
  pair.contigFirst = contig;
  // With 'L' at 105 and 'R' at 100 this is min(100, 104) = 100; with 'L' at 100 and 'R' at 103 it
  // is min(103, 99) = 99.
  pair.posFirst = static_cast<int32_t>(std::min(second->pos, first->pos - 1));
  return true;
}

double scoreInsertionPair(const SvScoreTable& table, const BNDIndex& pair, const uint64_t counts[2],
                          const uint64_t supports[2], const uint64_t distances[2]) {
  const PointMtStruct& a = *pair.first;
  const PointMtStruct& b = *pair.second;
  // The weaker record sets each feature: mean mapping qualities 60 and 20 score as 20, supports 8
  // and 5 as 5.
  return scoreInsertion(table, counts, supports, distances, std::min(meanMappingQuality(a), meanMappingQuality(b)),
                        std::min(a.anchorLen, b.anchorLen), std::min(a.clipLen, b.clipLen),
                        std::min(a.support, b.support), posDistance(a, b));
}

void registerInsertionCall(CalledPositionMaps& calledPositions, const BNDIndex& pair, std::string_view contig) {
  // Both sides are registered at posFirst, not at the records' own positions, because
  // nearestCallDistances also measures from posFirst.
  const uint32_t pos = static_cast<uint32_t>(pair.posFirst);
  calledPositions.registerCall(pair.first->side, contig, pos);
  calledPositions.registerCall(pair.second->side, contig, pos);
}

void writeInsertionRecord(SvOutput& out, const BNDIndex& pair, std::string_view contig, char refBase, double score,
                          double filterQual, int32_t* counter) {
  const PointMtStruct& a = *pair.first;
  const PointMtStruct& b = *pair.second;
  const int64_t alt = int64_t{a.support} + b.support;
  // Depths 30 and 28 with supports 8 and 6 give alt = 14 and ref = 44.
  const int64_t ref = std::max<int64_t>(int64_t{a.depth} + b.depth - alt, 0);
  writeInsertionLine(out, contig, static_cast<uint32_t>(pair.posFirst), refBase, score, filterQual,
                     static_cast<int32_t>(ref), static_cast<int32_t>(alt), counter);
}

void callInsertions(InsertionPairMap& pairMap, SvOutput& out, std::vector<PMUGroup>& groups,
                    CalledPositionMaps& calledPositions, const SvScoreTable& scoreTable, double filterQual,
                    double registerQual, int32_t* counter, int32_t minReadPairSupport, FAHandle* reference, bool strict,
                    const SvContigList& contigs) {
  for (auto& [contigName, byKey] : pairMap) {
    for (auto& [key, pairs] : byKey) {
      for (BNDIndex& pair : pairs) {
        // Tested when the pair is reached, since an earlier pair may have retired a shared record;
        // the order of the map thus decides which of two such pairs is called.
        if (!pairActive(pair, groups)) continue;
        // Outside strict mode the read counts keep no pair out and only enter the score. In strict
        // mode countA 1 with countB 0 passes, 1 with 1 does not.
        if (strict && !(int64_t{pair.countA} + pair.countB <= 1 && pair.extentA >= minReadPairSupport &&
                        pair.extentB >= minReadPairSupport))
          continue;
        const char* contig = pairContig(pair, contigs);
        if (contig == nullptr) continue;
        // Retired only once the contig name is known, so a pair skipped above keeps its records
        // active.
        retirePair(pair, groups);
        const uint64_t counts[2] = {static_cast<uint64_t>(pair.countB), static_cast<uint64_t>(pair.countA)};
        const uint64_t supports[2] = {static_cast<uint64_t>(pair.extentB), static_cast<uint64_t>(pair.extentA)};
        const uint64_t distances[2] = {kFar, kFar};
        const double score = scoreInsertionPair(scoreTable, pair, counts, supports, distances);
        // A pair below registerQual is still written and stays retired, but it cannot help a later
        // rescue.
        if (roundedQual(score) >= roundedQual(registerQual)) registerInsertionCall(calledPositions, pair, contig);
        writeScored(out, pair, contig, score, filterQual, reference, counter);
      }
    }
  }
}

void rescueInsertions(InsertionPairMap& pairMap, const CalledPositionMaps& calledPositions, SvOutput& out,
                      uint32_t maxDistance, std::vector<PMUGroup>& groups, const SvScoreTable& scoreTable,
                      double filterQual, int32_t* counter, int32_t minReadPairSupport, FAHandle* reference,
                      const SvContigList& contigs) {
  for (auto& [contigName, byKey] : pairMap) {
    for (auto& [key, pairs] : byKey) {
      for (BNDIndex& pair : pairs) {
        if (!pairActive(pair, groups)) continue;
        if (pairContig(pair, contigs) == nullptr) continue;
        const auto distances = nearestCallDistances(pair, calledPositions, contigs);
        // Each strand is judged alone. With minReadPairSupport 2 and maxDistance 500, extentA 0
        // passes if an 'L' call lies 120 bases before, and extentB 3 passes by itself; a distance
        // of exactly 500 is too far. Rescued pairs are not registered, so one rescue cannot lead
        // to another.
        if ((pair.extentA >= minReadPairSupport || distances.first < maxDistance) &&
            (pair.extentB >= minReadPairSupport || distances.second < maxDistance))
          writeInsertionCall(pair, out, distances, groups, scoreTable, filterQual, counter, reference, contigs);
      }
    }
  }
}

std::pair<uint64_t, uint64_t> nearestCallDistances(const BNDIndex& pair, const CalledPositionMaps& calledPositions,
                                                   const SvContigList& contigs) {
  const char* contig = svContigName(contigs, pair.contigFirst);
  if (contig == nullptr) return {kFar, kFar};
  const uint32_t pos = static_cast<uint32_t>(pair.posFirst);
  return {distanceFromPreviousCall(calledPositions.left, contig, pos),
          distanceToNextCall(calledPositions.right, contig, pos)};
}

void writeInsertionCall(BNDIndex& pair, SvOutput& out, std::pair<uint64_t, uint64_t> distances,
                        std::vector<PMUGroup>& groups, const SvScoreTable& scoreTable, double filterQual,
                        int32_t* counter, FAHandle* reference, const SvContigList& contigs) {
  const char* contig = pairContig(pair, contigs);
  if (contig == nullptr) return;
  retirePair(pair, groups);
  // The score gets zero counts here whatever countA and countB hold, but the measured distances,
  // where callInsertions passes kFar.
  const uint64_t counts[2] = {0, 0};
  const uint64_t supports[2] = {static_cast<uint64_t>(pair.extentA), static_cast<uint64_t>(pair.extentB)};
  const uint64_t dist[2] = {distances.first, distances.second};
  writeScored(out, pair, contig, scoreInsertionPair(scoreTable, pair, counts, supports, dist), filterQual, reference,
              counter);
}

}  // namespace sv
