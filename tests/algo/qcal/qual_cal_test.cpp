#include "algo/qcal/qual_cal.h"

#include <gtest/gtest.h>
#include <getopt.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/algo_builder.h"
#include "base/exception.h"

namespace {

std::unique_ptr<Algo> build(AlgoContext* ctx, std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  optind = 0;
  return std::unique_ptr<Algo>(createAlgo(ctx, static_cast<int>(words.size()), argv.data()));
}

}  // namespace

TEST(QualCal, ReadFlagMaskKeepsItsLockedBits) {
  AlgoContext ctx;
  ctx.mode = kModeNonTraversal;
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
    auto algo = build(&ctx, {"QualCal", "--plot", "--after", "t", "--read_flag_mask", c.mask, "plot.csv"});
    EXPECT_EQ(static_cast<QualCal*>(algo.get())->readFlagMask(), c.expected) << c.mask;
  }
  EXPECT_EQ(QualCal::kDefaultReadFlagMask, 0x3E0704u);
  EXPECT_EQ(QualCal::kLockedFlagBits, 0x3E0204u);
}

TEST(QualCal, EveryRunModeIsSupported) {
  AlgoContext ctx;
  ctx.mode = kModeNonTraversal;
  auto algo = build(&ctx, {"QualCal", "--plot", "--before", "a", "--qcal", "b", "out"});
  EXPECT_EQ(algo->supportedModes() & 7u, 7u);
}
