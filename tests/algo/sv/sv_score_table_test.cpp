/*
 * Checks the piecewise linear scoring of breakend pairs and insertions, first one table segment at
 * a time, then in whole sums worked out by hand, and last against 10000 precomputed rows. A
 * segment's term grows from its lower end to its upper end and stays flat outside them. The two
 * scoring functions add such terms and turn a negative sum into 0.
 */
#include "algo/sv/sv_score_table.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "test_paths.h"

namespace sv {
namespace {

// The largest int32 value, used as a distance so great that its term is 0.
constexpr double kFar = 2147483647.0;

TEST(SvScoreTable, SegmentEnds) {
  const SvScoreTable t = makeSvScoreTable();
  for (const SvScoreSegment& s : t.rows) {
    EXPECT_EQ(segmentTerm(s, s.lo), 0);
    EXPECT_EQ(segmentTerm(s, s.lo - 1), 0);
    // Past the upper end the term stays at segment length times weight, whatever the sign of the
    // weight.
    EXPECT_DOUBLE_EQ(segmentTerm(s, s.hi + 100), (s.hi - s.lo) * s.weight);
  }
  EXPECT_DOUBLE_EQ(segmentTerm(t.rows[0], 40), 11);
  // Rows 5 and 6 take distances with the sign turned, so a smaller distance scores higher.
  // Distance 0 arrives as -0.0 and must still earn the full 10.
  EXPECT_DOUBLE_EQ(segmentTerm(t.rows[5], -0.0), 10);
  EXPECT_DOUBLE_EQ(segmentTerm(t.rows[5], -300), 5);
  EXPECT_DOUBLE_EQ(segmentTerm(t.rows[6], -500), 10);
  EXPECT_DOUBLE_EQ(segmentTerm(t.rows[6], -750), 5);
}

TEST(SvScoreTable, BreakendPair) {
  const SvScoreTable t = makeSvScoreTable();
  // Distances of 2147483647 earn nothing from rows 5 and 6.
  EXPECT_EQ(scoreBreakendPair(t, 0, 0, 0, 0, 0, 0, kFar, kFar, 0, 0), 0);
  EXPECT_DOUBLE_EQ(scoreBreakendPair(t, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 20);
  // Every term at its best: 11 + 2 + 14 + 32 + 10 + 10 + 1.
  EXPECT_DOUBLE_EQ(scoreBreakendPair(t, 0, 60, 60, 60, 0, 60, 0, 0, 60, 0), 80);
  // Row 8 (the shift) takes a tenth of its term unless fullWeight.
  const double base = scoreBreakendPair(t, 0, 60, 60, 60, 0, 60, 0, 0, 60, 0);
  // The shift costs 1.5 a unit at full weight: 8 costs 12 and 20 costs 30. Without fullWeight
  // these become 1.2 and 3.
  EXPECT_DOUBLE_EQ(base - scoreBreakendPair(t, 0, 60, 60, 60, 0, 60, 0, 0, 60, 20), 3);
  EXPECT_DOUBLE_EQ(base - scoreBreakendPair(t, 1, 60, 60, 60, 0, 60, 0, 0, 60, 20), 30);
  EXPECT_DOUBLE_EQ(base - scoreBreakendPair(t, 1, 60, 60, 60, 0, 60, 0, 0, 60, 8), 12);
  EXPECT_NEAR(base - scoreBreakendPair(t, 0, 60, 60, 60, 0, 60, 0, 0, 60, 8), 1.2, 1e-12);
  // A negative sum scores 0.
  EXPECT_EQ(scoreBreakendPair(t, 1, 0, 0, 0, 5, 0, kFar, kFar, 0, 20), 0);
}

TEST(SvScoreTable, Insertion) {
  const SvScoreTable t = makeSvScoreTable();
  const uint64_t none[2] = {0, 0}, far[2] = {2147483647, 2147483647};
  // Far distances earn nothing, so the result comes from the supports alone. distanceOnly below
  // does the reverse with zero supports.
  auto supportOnly = [&](uint64_t a, uint64_t b) {
    const uint64_t s[2] = {a, b};
    return scoreInsertion(t, none, s, far, 0, 0, 0, 0, 0);
  };
  EXPECT_EQ(supportOnly(9, 100), 0);             // 9 / 10 is 0
  EXPECT_DOUBLE_EQ(supportOnly(100, 1000), 32);  // 100 or more earns the full 32
  // 55 / 10 is 5 in whole numbers, which earns half of 32.
  EXPECT_DOUBLE_EQ(supportOnly(55, 100), 16);    // the weaker end counts
  EXPECT_DOUBLE_EQ(supportOnly(2147483647, 2147483647), 32);
  auto distanceOnly = [&](uint64_t a, uint64_t b) {
    const uint64_t d[2] = {a, b};
    return scoreInsertion(t, none, none, d, 0, 0, 0, 0, 0);
  };
  EXPECT_DOUBLE_EQ(distanceOnly(0, 0), 10);
  EXPECT_EQ(distanceOnly(0, 600), 0);
  EXPECT_EQ(distanceOnly(2147483647, 0), 0);
  // The larger distance, 300, belongs to the weaker end and sets the score.
  EXPECT_DOUBLE_EQ(distanceOnly(300, 60), 5);
  // Each end takes the better of its support and distance terms.
  const uint64_t s[2] = {40, 0}, d[2] = {599, 0};
  // Support carries the first end and distance 0 the second, which earns 10. Taking the weaker end
  // of each kind first would leave almost nothing.
  EXPECT_DOUBLE_EQ(scoreInsertion(t, none, s, d, 0, 0, 0, 0, 0), 10);
  // Normal reads: -15 each, up to 2 per end; a negative sum scores 0.
  const uint64_t counts[2] = {2, 5};  // -30 each
  // The other terms add up to 56 and the two ends take off 60, so the sum is -4 and scores 0.
  EXPECT_EQ(scoreInsertion(t, counts, far, far, 40, 40, 50, 10, 0), 0);
  EXPECT_DOUBLE_EQ(scoreInsertion(t, none, far, far, 40, 40, 50, 10, 0), 11 + 2 + 10 + 32 + 1);
  EXPECT_DOUBLE_EQ(scoreInsertion(t, none, far, far, 40, 40, 50, 10, 20), 53);
}

// Rows of a table an independent script computed (data/sv_score_cases.py).
std::vector<std::string> gzipLines(const std::string& path) {
  std::vector<std::string> lines;
  // A file that can't be opened gives an empty list, which the caller's check on the row count
  // reports.
  gzFile f = gzopen(path.c_str(), "rb");
  if (f == nullptr) return lines;
  std::string line;
  char buf[4096];
  // gzgets returns at most 4095 characters a call, so a longer line comes in pieces that are
  // joined until the newline appears.
  while (gzgets(f, buf, sizeof buf) != nullptr) {
    line += buf;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      lines.push_back(line);
      line.clear();
    }
  }
  gzclose(f);
  return lines;
}

TEST(SvScoreTable, EqualsIndependentTable) {
  const auto lines = gzipLines(QV_TEST_DATA + "/sv_score_cases.tsv.gz");
  ASSERT_EQ(lines.size(), 10000u);
  const SvScoreTable t = makeSvScoreTable();
  double worst = 0;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    int32_t fullWeight;
    double x[9], ins[5], wantBreakend, wantInsertion;
    uint64_t counts[2], supports[2], distances[2];
    in >> fullWeight;
    // The reads must follow the column order of the table: weight flag, nine breakend inputs,
    // three pairs of counts, five insertion inputs, then the two expected scores.
    for (double& v : x) in >> v;
    in >> counts[0] >> counts[1] >> supports[0] >> supports[1] >> distances[0] >> distances[1];
    for (double& v : ins) in >> v;
    in >> wantBreakend >> wantInsertion;
    // A failed read leaves the stream failed, so one check after the last column covers the whole
    // row.
    ASSERT_FALSE(in.fail()) << line;
    const double b = scoreBreakendPair(t, fullWeight, x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7], x[8]);
    const double i = scoreInsertion(t, counts, supports, distances, ins[0], ins[1], ins[2], ins[3], ins[4]);
    // The tolerance leaves room for sums whose terms were added in another order.
    ASSERT_LE(std::fabs(b - wantBreakend), 1e-9) << line;
    ASSERT_LE(std::fabs(i - wantInsertion), 1e-9) << line;
    worst = std::max({worst, std::fabs(b - wantBreakend), std::fabs(i - wantInsertion)});
  }
  RecordProperty("worst_difference", std::to_string(worst));
}

}  // namespace
}  // namespace sv
