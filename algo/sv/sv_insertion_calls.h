// Insertion calls: a right-clipped and a left-clipped breakpoint a few bases
// apart make an insertion pair; the callers score the pairs that survive and
// write them as "ins_" records with a symbolic <INS> ALT, retiring both
// records of each pair so that no breakpoint is called twice.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "algo/sv/bnd_index.h"
#include "algo/sv/called_position_maps.h"
#include "algo/sv/sv_record_lines.h"
#include "algo/sv/sv_score_table.h"

class FAHandle;

namespace sv {

// Appends the insertion pair of x and y (first the side 'L' record unless x is
// the 'R' one, posFirst = min(second.pos, first.pos - 1)) when both supports
// exceed minReadSupport and both clips are at least 20 bases. Returns whether
// a pair was appended.
bool makeInsertionPair(PointMtStruct* x, PointMtStruct* y, int32_t contig, int32_t minReadSupport,
                       std::vector<BNDIndex>& pairs);

// The insertion score of a pair from its records' features and the per-end
// counts, supports and distances given.
double scoreInsertionPair(const SvScoreTable& table, const BNDIndex& pair, const uint64_t counts[2],
                          const uint64_t supports[2], const uint64_t distances[2]);

// Registers an insertion at posFirst of contig in both records' side maps.
void registerInsertionCall(CalledPositionMaps& calledPositions, const BNDIndex& pair, std::string_view contig);

// The "ins_" record of a pair at posFirst: sample counts from both records
// (reference reads = depths less supports, at least 0); adds 1 to *counter.
void writeInsertionRecord(SvOutput& out, const BNDIndex& pair, std::string_view contig, char refBase, double score,
                          double filterQual, int32_t* counter);

// Writes every pair of pairMap whose records are both active, retiring them;
// in strict mode only pairs with at most one normal read (countA + countB)
// and at least minReadPairSupport tumor reads on each strand (extentA,
// extentB). Calls scoring at least registerQual (rounded) are registered at
// posFirst. A pair whose contig number is not in contigs is skipped with a
// warning.
void callInsertions(InsertionPairMap& pairMap, SvOutput& out, std::vector<PMUGroup>& groups,
                    CalledPositionMaps& calledPositions, const SvScoreTable& scoreTable, double filterQual,
                    double registerQual, int32_t* counter, int32_t minReadPairSupport, FAHandle* reference, bool strict,
                    const SvContigList& contigs);

// Writes the active pairs whose each strand either has minReadPairSupport
// tumor reads or a registered call closer than maxDistance on its side
// (extentA with the 'L' calls at or before the pair, extentB with the 'R'
// calls at or after it).
void rescueInsertions(InsertionPairMap& pairMap, const CalledPositionMaps& calledPositions, SvOutput& out,
                      uint32_t maxDistance, std::vector<PMUGroup>& groups, const SvScoreTable& scoreTable,
                      double filterQual, int32_t* counter, int32_t minReadPairSupport, FAHandle* reference,
                      const SvContigList& contigs);

// (leftDistance, rightDistance): from the nearest 'L' call at or before
// posFirst and to the nearest 'R' call at or after it, kNoCallDistance when
// there is none (or the contig is unknown).
std::pair<uint64_t, uint64_t> nearestCallDistances(const BNDIndex& pair, const CalledPositionMaps& calledPositions,
                                                   const SvContigList& contigs);

// Retires, scores (with the distances, no read counts) and writes one pair;
// registers nothing. The pair's contig must be in contigs.
void writeInsertionCall(BNDIndex& pair, SvOutput& out, std::pair<uint64_t, uint64_t> distances,
                        std::vector<PMUGroup>& groups, const SvScoreTable& scoreTable, double filterQual,
                        int32_t* counter, FAHandle* reference, const SvContigList& contigs);

}  // namespace sv
