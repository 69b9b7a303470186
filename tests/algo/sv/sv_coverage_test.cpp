#include "algo/sv/sv_coverage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "base/exception.h"
#include "tests/readdata/scratch_dir.h"

namespace sv {
namespace {

// A coverage file of n positions, count(p) at 1-based p.
void writeCoverage(const std::string& path, uint32_t n, const std::function<uint32_t(uint32_t)>& count) {
  std::vector<uint32_t> v(n);
  for (uint32_t p = 1; p <= n; ++p) v[p - 1] = count(p);
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(v.data(), 4, n, f);
  std::fclose(f);
}

TEST(MeanCoverage, Windows) {
  ScratchDir dir;
  const std::string prefix = dir.file("s");
  writeCoverage(coverageFilePath(prefix, "chr1"), 1000, [](uint32_t p) { return p; });
  CoverageFileCache cache;
  struct Case {
    uint32_t a, b;
    float mean;
  };
  for (const Case& c : {Case{995, 1010, (995 + 996 + 997 + 998 + 999) / 15.0f}, Case{1000, 1010, 0},
                        Case{10, 10, 0}, Case{12, 10, 0}, Case{1, 4, 2}, Case{0, 3, 1}, Case{0, 1, 0}}) {
    SCOPED_TRACE(std::to_string(c.a) + "-" + std::to_string(c.b));
    EXPECT_FLOAT_EQ(meanCoverage(cache, prefix, c.a, c.b, "chr1"), c.mean);
  }
  // A missing file is zero coverage.
  EXPECT_EQ(meanCoverage(cache, prefix, 1, 100, "chr2"), 0.0f);
  EXPECT_EQ(cache.entry(prefix, "chr2").stream, nullptr);
}

TEST(MeanCoverage, TruncatedFileFails) {
  ScratchDir dir;
  const std::string prefix = dir.file("s");
  const std::string path = coverageFilePath(prefix, "chr1");
  writeCoverage(path, 3000, [](uint32_t) { return 1; });
  CoverageFileCache cache;
  EXPECT_EQ(meanCoverage(cache, prefix, 1, 11, "chr1"), 1.0f);
  ASSERT_EQ(truncate(path.c_str(), 100), 0);  // after its size was taken
  try {
    meanCoverage(cache, prefix, 2500, 2510, "chr1");
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to read coverage file " + path + ", corrupted/truncated file at offset"),
              std::string::npos)
        << e.what();
  }
}

TEST(MeanCoverage, ContigNamesThatLeaveTheDirectoryGetNone) {
  ScratchDir dir;
  const std::string prefix = dir.file("s");
  ASSERT_EQ(mkdir((prefix + "_a").c_str(), 0755), 0);
  writeCoverage(coverageFilePath(prefix, "a/b"), 100, [](uint32_t) { return 7; });
  CoverageFileCache cache;
  testing::internal::CaptureStderr();
  EXPECT_EQ(meanCoverage(cache, prefix, 1, 10, "a/b"), 0.0f);
  EXPECT_EQ(meanCoverage(cache, prefix, 1, 10, "a/b"), 0.0f);
  EXPECT_EQ(meanCoverage(cache, prefix, 1, 10, ".."), 0.0f);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  EXPECT_NE(err.find("Warning: no coverage for contig a/b"), std::string::npos) << err;
}

// Two samples over positions 1..6000: the first at 10, the second at hi
// before 3,000 and lo from there on.
struct TwoSamples {
  ScratchDir dir;
  std::vector<std::string> prefixes{dir.file("normal"), dir.file("tumor")};
  std::vector<CoverageFileCache> caches;
  TwoSamples(uint32_t hi, uint32_t lo) {
    caches.resize(2);
    writeCoverage(coverageFilePath(prefixes[0], "chr1"), 6000, [](uint32_t) { return 10; });
    writeCoverage(coverageFilePath(prefixes[1], "chr1"), 6000, [&](uint32_t p) { return p < 3000 ? hi : lo; });
  }
};

TEST(CoverageVector, SameContigOnly) {
  TwoSamples s(20, 5);
  EXPECT_EQ(coverageVector(s.caches, s.prefixes, 3000, 1000, "chr1", "chr1"), (std::vector<float>{10, 20}));
  EXPECT_EQ(coverageVector(s.caches, s.prefixes, 3000, 5000, "chr1", "="), (std::vector<float>{10, 5}));
  const std::vector<float> other = coverageVector(s.caches, s.prefixes, 1000, 3000, "chr1", "chr2");
  EXPECT_EQ(other, (std::vector<float>{-1, -1}));
  EXPECT_EQ(coverageRatio(other), 1.0f);  // neither above nor below 1: no restriction
  EXPECT_EQ(coverageRatio({10}), -1.0f);
  EXPECT_EQ(coverageRatio({10, 25}), 2.5f);
}

TEST(ChoosePartnerByDistance, RatiosDecideWhichSideMayBeTaken) {
  PartnerPositionLists lists;
  SvCandidate c;
  c.posA = 0, c.posB = 10000;
  {  // ratio 2.0 before b, 0.5 after it: both acceptable, equally near; the first is kept
    TwoSamples s(20, 5);
    lists["chr1"][0] = {1000, 5000};
    SvCandidate x = c;
    choosePartnerByDistance(x, lists, 3000, 0, s.caches, s.prefixes, "chr1");
    EXPECT_EQ(x.posA, 3000u);
    EXPECT_EQ(x.posB, 1000u);
    EXPECT_EQ(x.contig, "chr1");
    // Side 1 mirrors the positions and the sides.
    lists["chr1"][1] = {5000};
    SvCandidate y = c;
    choosePartnerByDistance(y, lists, 3000, 1, s.caches, s.prefixes, "chr1");
    EXPECT_EQ(y.posB, 10000u);  // 5,000 lies on side 1's near side with r < 1
    lists["chr1"][1] = {1000};
    choosePartnerByDistance(y, lists, 3000, 1, s.caches, s.prefixes, "chr1");
    EXPECT_EQ(y.posB, 10000u);  // 1,000 lies on its far side with r > 1
  }
  {  // ratio 2.0 after b: 5,000 is passed over whatever its distance
    TwoSamples s(10, 20);
    lists["chr1"][0] = {5000};
    SvCandidate x = c;
    choosePartnerByDistance(x, lists, 3000, 0, s.caches, s.prefixes, "chr1");
    EXPECT_EQ(x.posA, 0u);
    EXPECT_EQ(x.posB, 10000u);
    // Without coverage samples no ratio restricts the choice.
    std::vector<CoverageFileCache> none;
    choosePartnerByDistance(x, lists, 3000, 0, none, {}, "chr1");
    EXPECT_EQ(x.posB, 5000u);
  }
  SvCandidate z = c;
  std::vector<CoverageFileCache> none;
  choosePartnerByDistance(z, lists, 3000, 0, none, {}, "chr9");
  EXPECT_EQ(z.posB, 10000u);  // no list for the contig
}

TEST(ChoosePartnerByRatio, LowersBest) {
  PartnerEntries partners;
  partners["chr1"][0] = {{10, 5}, 5000};
  const std::vector<float> own{10, 10};  // ratio 1
  SvCandidate c;
  c.ratioB = 1.5f;
  float best = 2.0f;
  choosePartnerByRatio(c, partners, best, own, 3000, 0, "chr1");
  EXPECT_FLOAT_EQ(best, 1.5f);
  EXPECT_EQ(c.posA, 5000u);
  EXPECT_EQ(c.posB, 3000u);
  EXPECT_EQ(c.orientation, 0);
  EXPECT_EQ(c.coverageA, (std::vector<float>{10, 5}));
  EXPECT_EQ(c.coverageB, own);
  struct Case {
    const char* why;
    float ratioB;
    uint32_t a;
    int side;
    const char* contig;
  };
  for (const Case& k : {Case{"best not above y", 1.5f, 3000, 0, "chr1"}, Case{"own ratio not below ratioB", 1.0f, 0, 0, "chr1"},
                        Case{"partner on the near side", 1.5f, 6000, 0, "chr1"}, Case{"no partner", 1.5f, 3000, 1, "chr1"},
                        Case{"no entry", 1.5f, 3000, 0, "chr2"}}) {
    SCOPED_TRACE(k.why);
    SvCandidate d;
    d.ratioB = k.ratioB;
    float b = k.why[0] == 'b' ? 1.5f : 9.0f;
    choosePartnerByRatio(d, partners, b, own, k.a, k.side, k.contig);
    EXPECT_EQ(d.posA, 0u);
  }
}

}  // namespace
}  // namespace sv
