/*
 * Checks the counting cell of the recalibration tables: its quality estimate, its parsing from
 * table text and the merging of two cells. Errors are held as whole numbers in units of 1/2^24, so
 * fractional errors can be added up exactly as integers. An estimate is also stored in the cell,
 * which is why new counts have to clear it.
 */
#include "algo/qcal/qcal_data_unit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace {

QCalDataUnit cell(int64_t observations, double errors, double reported = 0) {
  QCalDataUnit u;
  u.observations = observations;
  u.errors = static_cast<uint64_t>(std::rint(errors * kErrorScale));
  u.reportedQuality = reported;
  return u;
}

}  // namespace

TEST(QCalDataUnit, EmpiricalQuality) {
  // The estimate balances the observed rate against the prior. In the fourth-last kind of balance,
  // 50 errors in 100 are about quality 3, yet a prior of 30 holds the result at 27; 1000 in
  // 1000000 are quality 30, and a prior of 20 lowers it to 29.
  const struct {
    int64_t observations;
    double errors;
    double maxQ;
    double prior;
    double expected;
  } cases[] = {
      {0, 0, 93, 30, 30},          // no data: the prior wins
      {1000, 10, 93, 30, 29},
      {1000000, 1000, 93, 20, 29},
      {1000000000, 0, 93, 45, 60},
      {100, 50, 93, 30, 27},       // the prior still pulls
      {0, 0, 40, 45, 40},           // capped at maxQ
      {3000000000LL, 3000, 93, 30, 49},  // scaled down past 2^31
  };
  for (const auto& c : cases) {
    QCalDataUnit u = cell(c.observations, c.errors);
    EXPECT_EQ(u.empiricalQuality(c.maxQ, c.prior), c.expected) << c.observations << " " << c.errors;
    EXPECT_EQ(u.empiricalCache, c.expected);
  }
}

TEST(QCalDataUnit, HalfAnErrorRoundsUp) {
  // 0.5 x 2^24 errors count as 1 before the pseudo-count (k = 2), like 1 error.
  QCalDataUnit half = cell(100, 0.5);
  QCalDataUnit one = cell(100, 1);
  QCalDataUnit below = cell(100, 0.49);
  EXPECT_EQ(half.empiricalQuality(93, 10), 10);
  EXPECT_EQ(one.empiricalQuality(93, 10), 10);
  EXPECT_EQ(below.empiricalQuality(93, 10), 11);
}

TEST(QCalDataUnit, ParseCountsAndExpectedErrors) {
  QCalDataUnit u;
  // A leftover estimate must not survive parsing; -1 marks the cache as empty.
  u.empiricalCache = 7;
  u.parseCounts("27.0494", "23471", "49.13");
  EXPECT_DOUBLE_EQ(u.reportedQuality, 27.0494);
  EXPECT_EQ(u.empiricalCache, -1.0);
  EXPECT_EQ(u.observations, 23471);
  EXPECT_EQ(u.errors, static_cast<uint64_t>(std::rint(49.13 * 16777216)));
  EXPECT_NEAR(u.errorCount(), 49.13, 1e-7);
  // The quality passed in decides, not the reported one: 23471 * 10^(-20/10) = 234.71.
  EXPECT_DOUBLE_EQ(u.expectedErrors(20), 234.71);
  u.parseCounts("1", "2", "-3");  // a foreign negative count
  EXPECT_EQ(u.errors, 0u);
}

TEST(QCalDataUnit, Merge) {
  QCalDataUnit t;
  t.mergeFrom(cell(100, 1, 30));
  EXPECT_EQ(t.reportedQuality, 30);
  EXPECT_EQ(t.observations, 100);
  t.mergeFrom(cell(100, 2, 20));
  // Error probabilities are averaged by observations, not the qualities themselves. Qualities 30
  // and 20 at equal weight give 0.0055, about 22.6 instead of 25.
  EXPECT_NEAR(t.reportedQuality, -10 * std::log10((0.01 + 0.001) / 2), 1e-12);
  EXPECT_NEAR(t.reportedQuality, 22.6, 0.01);
  EXPECT_EQ(t.observations, 200);
  EXPECT_EQ(t.errors, static_cast<uint64_t>(3 * kErrorScale));
}

TEST(QCalDataUnit, EstimatesFromManyThreadsAgree) {
  // Large counts go through lgamma, which must not share state between threads.
  std::vector<double> results(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&results, t] {
      for (int i = 0; i < 200; ++i) {
        QCalDataUnit u = cell(5000000 + i, 5000 + t);
        // Each thread writes only its own element of a vector that is already full size, so no
        // lock is needed.
        results[static_cast<size_t>(t)] = u.empiricalQuality(93, 30);
      }
    });
  for (auto& th : threads) th.join();
  for (double r : results) EXPECT_EQ(r, 30);
}
