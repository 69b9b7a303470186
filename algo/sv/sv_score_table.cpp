#include "algo/sv/sv_score_table.h"

#include <algorithm>

namespace sv {

SvScoreTable makeSvScoreTable() {
  SvScoreTable t;
  t.rows = {{
      {6, 40, 11.0 / 34.0},   // mean mapping quality
      {20, 40, 0.1},          // anchor length
      {10, 20, 1.4},          // match extent
      {0, 2, -15},            // normal read pairs
      {0, 10, 3.2},           // tumor read pairs
      {-600, 0, 1.0 / 60.0},  // negated distance to a call
      {-1000, -500, 0.02},    // negated distance between the breakpoints
      {5, 10, 0.2},           // support
      {0, 20, -1.5},          // junction shift
      {20, 50, 1.0 / 3.0},    // clip length of an insertion
  }};
  return t;
}

double segmentTerm(const SvScoreSegment& segment, double x) {
  if (!(x > segment.lo)) return 0;
  return (std::min(x, segment.hi) - segment.lo) * segment.weight;
}

double scoreBreakendPair(const SvScoreTable& table, int32_t fullWeight, double x0, double x1, double x2, double x3,
                         double x4, double x5, double x6, double x7, double x8) {
  const auto& r = table.rows;
  double sum = segmentTerm(r[0], x0) + segmentTerm(r[1], x1) + segmentTerm(r[2], x2) + segmentTerm(r[3], x3) +
               segmentTerm(r[4], x4);
  sum += segmentTerm(r[5], -x5) + segmentTerm(r[6], -x6);
  sum += segmentTerm(r[7], x7);
  sum += segmentTerm(r[8], x8) / (fullWeight != 0 ? 1.0 : 10.0);
  return sum < 0 ? 0 : sum;
}

double scoreInsertion(const SvScoreTable& table, const uint64_t counts[2], const uint64_t supports[2],
                      const uint64_t distances[2], double x0, double x1, double x2, double x3, double x4) {
  const auto& r = table.rows;
  double sum = segmentTerm(r[0], x0) + segmentTerm(r[1], x1) + segmentTerm(r[9], x2);
  sum += segmentTerm(r[3], static_cast<double>(counts[0])) + segmentTerm(r[3], static_cast<double>(counts[1]));
  double ends[2];
  for (int i = 0; i < 2; ++i) {
    const double bySupport = segmentTerm(r[4], static_cast<double>(supports[i] / 10));
    // The distance is taken as a signed number; negated in double so that no
    // value overflows.
    const double byDistance = segmentTerm(r[5], -static_cast<double>(static_cast<int64_t>(distances[i])));
    ends[i] = std::max(bySupport, byDistance);
  }
  sum += std::min(ends[0], ends[1]);
  sum += segmentTerm(r[7], x3);
  sum += segmentTerm(r[8], x4) / 10.0;
  return sum < 0 ? 0 : sum;
}

}  // namespace sv
