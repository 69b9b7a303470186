// The SNP segmentation on series simulated from the allele-fraction model
// with planted changes of the minor fraction and LOH blocks; the pass loop,
// its debug tables, and inputs without sites.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "algo/copynumber/allelic_fraction.h"
#include "algo/copynumber/segments.h"
#include "base/mt_random.h"
#include "algo/copynumber/cnv_debug.h"

namespace {

struct Series {
  std::vector<HetSiteCount> sites;
  std::vector<int> changes;                      // first site index of every block after the first
  std::vector<std::pair<int, int>> longBlocks;   // [first, end) of blocks of 200 sites or more
};

// Blocks of 50 to 300 sites, each at another minor fraction than the one
// before (0 is a loss of heterozygosity); depth 40 to 80; a gamma bias of
// mean 1.05 and variance 0.01; either allele minor with probability 1/2.
Series simulate(unsigned seed, int blocks, const char* contig = "chr1") {
  std::mt19937_64 g(seed);
  const double fractions[] = {0.5, 1.0 / 3, 0.25, 0.1, 0.0};
  std::uniform_int_distribution<int> length(50, 300), depth(40, 80), pick(0, 4);
  std::gamma_distribution<double> bias(1.05 * 1.05 / 0.01, 0.01 / 1.05);
  std::bernoulli_distribution side(0.5);
  Series s;
  int previous = -1;
  uint32_t position = 1000;
  for (int b = 0; b < blocks; ++b) {
    int which;
    do which = pick(g);
    while (which == previous);
    previous = which;
    const double f = fractions[which];
    const int n = length(g);
    const int first = static_cast<int>(s.sites.size());
    if (b > 0) s.changes.push_back(first);
    if (n >= 200) s.longBlocks.push_back({first, first + n});
    for (int k = 0; k < n; ++k) {
      const int d = depth(g);
      const double lam = bias(g);
      const double pOther = side(g) ? f / (f + (1 - f) * lam) : (1 - f) / ((1 - f) + f * lam);
      const int o = std::binomial_distribution<int>(d, pOther)(g);
      position += 50 + static_cast<uint32_t>(g() % 400);
      s.sites.push_back({contig, position, d - o, o});
    }
  }
  return s;
}

std::vector<int> breakpoints(const AllelicFraction& model) {
  std::vector<int> out;
  const auto& list = model.segmentation()->segments();
  for (size_t i = 0; i + 1 < list.size(); ++i) out.push_back(list[i]->end);
  return out;
}

void prepare(AllelicFraction& model, const std::vector<HetSiteCount>& sites) {
  model.setInputSites(sites);
  model.sortHetSites();
  model.buildSiteRecords();
}

TEST(SnpSegmentation, PlantedChangesAndConstantStretches) {
  // The permutation draws come from the process-wide generator: start it
  // afresh so the figures do not hang on which tests ran before.
  segmentationRandom().seed(-1);
  int planted = 0, found = 0, series = 0, clean = 0, longBlocks = 0;
  for (unsigned seed = 1; seed <= 20; ++seed) {
    const Series s = simulate(seed, 6);
    AllelicFraction model;
    prepare(model, s.sites);
    model.segmentSnps(25);
    ASSERT_EQ(model.segmentation()->probeCount(), static_cast<int>(s.sites.size()));
    const std::vector<int> got = breakpoints(model);
    for (int c : s.changes) {
      ++planted;
      for (int b : got)
        if (std::abs(b - c) <= 3) {
          ++found;
          break;
        }
    }
    bool inside = false;
    for (const auto& [first, end] : s.longBlocks) {
      ++longBlocks;
      for (int b : got) inside = inside || (b > first + 3 && b < end - 3);
    }
    ++series;
    clean += !inside;
  }
  std::printf("planted changes found within 3 sites: %d of %d; series without a breakpoint inside a stretch of 200+ "
              "(%d stretches): %d of %d\n",
              found, planted, longBlocks, clean, series);
  EXPECT_GE(found, 0.95 * planted);
  EXPECT_GE(clean, 0.95 * series);
}

int countFiles(const std::string& dir, const std::string& prefix) {
  int n = 0;
  DIR* d = opendir(dir.c_str());
  if (!d) return -1;
  while (dirent* e = readdir(d)) n += std::string(e->d_name).rfind(prefix + "_", 0) == 0;
  closedir(d);
  return n;
}

void removeDir(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") unlink((dir + "/" + name).c_str());
  }
  closedir(d);
  rmdir(dir.c_str());
}

// A constant series: pass 0 segments, pass 1 refits and finds the same
// (empty) list, one more segmentation follows and the loop ends. The debug
// tables (two per segmentation) show the count and change nothing.
TEST(SnpSegmentation, PassLoopEndsOnRepeatedBreakpoints) {
  std::mt19937_64 g(7);
  std::vector<HetSiteCount> sites;
  for (uint32_t k = 0; k < 300; ++k) {
    const int o = std::binomial_distribution<int>(60, 0.5)(g);
    sites.push_back({"chr3", 100 * k, 60 - o, o});
  }
  char templ[] = "/tmp/snpseg_XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  const std::string dir = templ;
  struct Case {
    int passes, debug, segmentations;
  } cases[] = {{25, 1, 3}, {1, 1, 1}, {25, 0, 0}};
  std::vector<int> plain;
  for (const Case& c : cases) {
    removeDir(dir);
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    AllelicFraction model;
    model.setDiagnosticPlace(dir, "");
    prepare(model, sites);
    tncnvDebug = c.debug;
    testing::internal::CaptureStderr();
    model.segmentSnps(c.passes);
    const std::string err = testing::internal::GetCapturedStderr();
    tncnvDebug = 0;
    EXPECT_EQ(countFiles(dir, "segmentation_signal"), c.segmentations) << c.passes;
    EXPECT_EQ(countFiles(dir, "segments"), c.segmentations);
    EXPECT_EQ(err.find("SNP segmentation result:\n0: chr3 0 -> 29901\n") != std::string::npos, c.debug != 0) << err;
    EXPECT_EQ(model.segmentation()->segments().size(), 1u);
    EXPECT_TRUE(c.passes == 1 || model.fitIterations() > 0);
  }
  removeDir(dir);
  AllelicFraction none;
  prepare(none, sites);
  none.segmentSnps(0);
  EXPECT_EQ(none.segmentation(), nullptr);
}

// No site at all, only sites without reads, and an LOH stretch with only
// reference reads: a defined segmentation, no site dropped, nothing NaN.
TEST(SnpSegmentation, DegenerateInputs) {
  AllelicFraction empty;
  prepare(empty, {});
  empty.segmentSnps(25);
  ASSERT_NE(empty.segmentation(), nullptr);
  EXPECT_TRUE(empty.segmentation()->segments().empty());

  AllelicFraction unread;
  prepare(unread, {{"chr1", 5, 0, 0}, {"chr1", 9, 0, 0}});
  unread.segmentSnps(25);
  EXPECT_EQ(unread.droppedSites(), 2);
  EXPECT_TRUE(unread.segmentation()->segments().empty());

  std::vector<HetSiteCount> sites;
  for (uint32_t k = 0; k < 150; ++k) sites.push_back({"chr1", 10 * k, 30, k < 50 || k >= 100 ? 30 : 0});
  AllelicFraction loh;
  prepare(loh, sites);
  loh.segmentSnps(25);
  EXPECT_EQ(loh.segmentation()->probeCount(), 150);
  EXPECT_EQ(breakpoints(loh), (std::vector<int>{50, 100}));
  for (double e : loh.siteEstimates(loh.meanBias)) EXPECT_TRUE(e >= 1e-10 && e <= 0.5);
  for (double f : loh.minorFractions()) EXPECT_FALSE(std::isnan(f));
}

}  // namespace
