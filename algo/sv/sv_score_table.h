// SV candidate scores: sums of clipped linear terms over a candidate's
// features, read from one table of ten segments shared by the breakend-pair
// and the insertion scorer. A call's QUAL is its rounded score.
#pragma once

#include <array>
#include <cstdint>

namespace sv {

// Term of a feature x: 0 when x is not above lo, else (min(x, hi) - lo) * weight.
struct SvScoreSegment {
  double lo = 0;
  double hi = 0;
  double weight = 0;
};

struct SvScoreTable {
  std::array<SvScoreSegment, 10> rows{};
};

// The table every core run scores with.
SvScoreTable makeSvScoreTable();

double segmentTerm(const SvScoreSegment& segment, double x);

// A breakend pair: rows 0-4 over x0-x4, rows 5 and 6 over the negated
// distances x5 and x6, row 7 over x7, row 8 over x8 (a tenth of it unless
// fullWeight). Never below 0.
double scoreBreakendPair(const SvScoreTable& table, int32_t fullWeight, double x0, double x1, double x2, double x3,
                         double x4, double x5, double x6, double x7, double x8);

// An insertion: rows 0, 1 and 9 over x0-x2, row 3 over both counts, for each
// end the better of row 4 over support / 10 (integer division) and row 5 over
// the negated distance, the worse end counting; row 7 over x3, a tenth of
// row 8 over x4. Each array holds one value per end. Never below 0.
double scoreInsertion(const SvScoreTable& table, const uint64_t counts[2], const uint64_t supports[2],
                      const uint64_t distances[2], double x0, double x1, double x2, double x3, double x4);

}  // namespace sv
