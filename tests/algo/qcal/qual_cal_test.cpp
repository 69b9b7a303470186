/*
 * Checks two properties of the QualCal algorithm built from command-line words: which read flags
 * it drops and which run modes it supports. No reads are processed.
 */
#include "algo/qcal/qual_cal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/algo/algo_build_util.h"
#include "base/exception.h"

TEST(QualCal, ReadFlagMaskKeepsItsLockedBits) {
  AlgoContext ctx;
  ctx.mode = kModeNonTraversal;
  // pass clears bits and drop sets them, but locked bits stay set. Passing DUP turns 0x3E0704 into
  // 0x3E0304, while UNMAP and QCFAIL are both locked and change nothing.
  const struct {
    const char* mask;
    uint32_t expected;
  } cases[] = {
      {"pass=DUP", QualCal::kDefaultReadFlagMask & ~0x400u},
      {"pass=all", QualCal::kLockedFlagBits},  // unmapped, QC-failed and the read checks stay dropped
      {"pass=UNMAP+QCFAIL", QualCal::kDefaultReadFlagMask},
      {"drop=SUPPLEMENTARY", QualCal::kDefaultReadFlagMask | 0x800u},
  };
  for (const auto& c : cases) {
    auto algo = buildAlgo(&ctx, {"QualCal", "--plot", "--after", "t", "--read_flag_mask", c.mask, "plot.csv"});
    EXPECT_EQ(static_cast<QualCal*>(algo.get())->readFlagMask(), c.expected) << c.mask;
  }
  EXPECT_EQ(QualCal::kDefaultReadFlagMask, 0x3E0704u);
  EXPECT_EQ(QualCal::kLockedFlagBits, 0x3E0204u);
}

TEST(QualCal, EveryRunModeIsSupported) {
  AlgoContext ctx;
  ctx.mode = kModeNonTraversal;
  auto algo = buildAlgo(&ctx, {"QualCal", "--plot", "--before", "a", "--qcal", "b", "out"});
  // The mask 7 selects the three lowest mode bits, and all must be set.
  EXPECT_EQ(algo->supportedModes() & 7u, 7u);
}
