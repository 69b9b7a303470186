#include "algo/annotator/read_support.h"

#include <gtest/gtest.h>

#include <vector>

#include "annotator_test_util.h"

namespace annotator_test {
namespace {

TEST(ReadSupport, AdaptorWindow) {
  struct Case {
    ReadSpec read;
    uint32_t start, end;
  };
  const uint16_t paired = 0x1;
  const Case cases[] = {
      // Not paired, long insert, zero insert, same strands, unmapped mate: the alignment.
      {{.pos = 100, .isize = 50, .mpos = 120}, 100, 110},
      {{.pos = 100, .flag = paired | 0x20, .isize = 101, .mpos = 100}, 100, 110},
      {{.pos = 100, .flag = paired | 0x20, .isize = 0, .mpos = 100}, 100, 110},
      {{.pos = 100, .flag = paired, .isize = 5, .mpos = 100}, 100, 110},
      {{.pos = 100, .flag = paired | 0x8 | 0x20, .isize = 5, .mpos = 100}, 100, 110},
      // Forward read of a 6-base fragment: end cut to start + |t|.
      {{.pos = 100, .flag = paired | 0x20, .isize = 6, .mpos = 100}, 100, 106},
      // Mate start + t before the alignment start: not cut.
      {{.pos = 100, .flag = paired | 0x20, .isize = 6, .mpos = 90}, 100, 110},
      // Reverse read: start raised to a mate start inside the alignment.
      {{.pos = 100, .flag = paired | 0x10, .isize = -8, .mpos = 104}, 104, 110},
      {{.pos = 100, .flag = paired | 0x10, .isize = -8, .mpos = 109}, 100, 110},
  };
  for (const Case& c : cases) {
    ReadStore store;
    Read* r = store.add(c.read);
    uint32_t start, end;
    adaptorWindow(*r, start, end);
    EXPECT_EQ(start, c.start) << c.read.flag << " " << c.read.isize << " " << c.read.mpos;
    EXPECT_EQ(end, c.end) << c.read.flag << " " << c.read.isize << " " << c.read.mpos;
  }
}

TEST(ReadSupport, SupportedAlleleNeedsAMarginAboveTwoTenths) {
  const std::string c = "C", g = "G";
  std::vector<Allele> alts = {Allele{c.data(), 1, 0}, Allele{nullptr, 0, 0}, Allele{g.data(), 1, 0}};
  struct Case {
    std::vector<double> row;
    int all, kept;
  };
  const Case cases[] = {
      {{0, -1, -5, -5}, 0, 0},
      {{-1, 0, -5, -5}, 1, 1},
      {{0, -0.2, -5, -5}, -1, -1},         // exactly 0.2 is not enough
      {{-5, -5, 0, -1}, -1, 3},            // a dropped ALT wins: nothing, unless only kept ones rank
      {{-5, -1, 0, -5}, -1, 1},
      {{-3, -3, -9, -9}, -1, -1},          // a tie
  };
  for (const Case& k : cases) {
    EXPECT_EQ(supportedAllele(k.row.data(), alts, false), k.all);
    EXPECT_EQ(supportedAllele(k.row.data(), alts, true), k.kept);
  }
}

TEST(ReadSupport, PileupTraversalStopsPastTheSiteAndSkipsEndedReads) {
  ReadStore store;
  std::list<Read*> pileup = {store.add({.pos = 80}), store.add({.pos = 91}), store.add({.pos = 100}),
                             store.add({.pos = 101}), store.add({.pos = 95})};
  std::vector<uint32_t> seen;
  forEachPileupRead(pileup, 100, [&](const Read& r) { seen.push_back(r.pos); });
  EXPECT_EQ(seen, (std::vector<uint32_t>{91, 100}));
}

}  // namespace
}  // namespace annotator_test
