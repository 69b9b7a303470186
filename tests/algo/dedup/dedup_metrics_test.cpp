#include "algo/dedup/dedup_metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "algo/algo.h"
#include "base/exception.h"
#include "tests/algo/dedup/dedup_test_util.h"

TEST(LibrarySize, KnownValuesAndRandomRoots) {
  EXPECT_EQ(estimateLibrarySize(1000, 900), 4661);
  EXPECT_EQ(estimateLibrarySize(10, 5), 6);
  EXPECT_EQ(estimateLibrarySize(0, 0), 0);
  EXPECT_EQ(estimateLibrarySize(100, 100), 0);  // no duplicates
  EXPECT_EQ(estimateLibrarySize(100, 120), 0);  // only optical ones: U above n
  EXPECT_EQ(estimateLibrarySize(100, 0), 0);    // every pair a duplicate
  std::mt19937 rng(3);
  for (int i = 0; i < 200; ++i) {
    const int64_t n = 10 + static_cast<int64_t>(rng() % 1000000);
    const int64_t u = 1 + static_cast<int64_t>(rng() % static_cast<uint64_t>(n - 1));
    const double c = static_cast<double>(u) / static_cast<double>(n);
    // Another form of the equation: U = X (1 - exp(-n / X)) for the library
    // size X, increasing in X; plain bisection over [U, 1e7 U].
    const double nn = static_cast<double>(n);
    const double uu = static_cast<double>(u);
    double lo = uu;
    double hi = 1e7 * uu;
    for (int k = 0; k < 400; ++k) {
      const double mid = (lo + hi) / 2;
      (mid * (1 - std::exp(-nn / mid)) < uu ? lo : hi) = mid;
    }
    const double y = (lo + hi) / 2 / nn;
    (void)c;
    EXPECT_NEAR(static_cast<double>(estimateLibrarySize(n, u)), static_cast<double>(n) * y, 1.0) << n << " " << u;
  }
}

TEST(LocusStat, AddAndMerge) {
  LocusStat s;
  s.add(3);
  ASSERT_EQ(s.bins.size(), 3u);
  EXPECT_EQ(s.bins[2], 1);
  EXPECT_EQ(s.highest, 3);
  s.add(0.5);  // below min: bin 0
  EXPECT_EQ(s.bins[0], 1);
  LocusStat t;
  t.add(5);
  s += t;
  EXPECT_EQ(s.bins.size(), 5u);
  EXPECT_EQ(s.total(), 3u);
  EXPECT_EQ(s.highest, 5);
  s.reset();
  EXPECT_TRUE(s.bins.empty());
  EXPECT_EQ(s.highest, 1);
}

namespace {

DedupCounters counts(uint64_t paired, uint64_t unpaired, uint64_t dupedPaired, uint64_t optical, uint64_t qcfail = 0) {
  DedupCounters c;
  c[DedupCounters::kPaired] = paired;
  c[DedupCounters::kUnpaired] = unpaired;
  c[DedupCounters::kDupedPaired] = dupedPaired;
  c[DedupCounters::kDuped] = dupedPaired;
  c[DedupCounters::kOpticalDup] = optical;
  c[DedupCounters::kQcfail] = qcfail;
  c[DedupCounters::kReads] = paired + unpaired + qcfail;
  return c;
}

std::vector<std::string> fileLines(const std::string& path) {
  std::vector<std::string> out;
  std::stringstream s(slurp(path));
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

}  // namespace

TEST(DedupMetrics, TablesAndPartialFiles) {
  ScratchDir dir;
  const std::string cl = "driver -i https://user:secret@host/in.bam --algo Dedup out.bam";
  // One library: ten columns, its histogram; the command line masked.
  writeDedupMetrics(dir.file("one.txt"), {counts(2000, 10, 200, 0)}, {""}, kModeTraversal, cl);
  auto one = fileLines(dir.file("one.txt"));
  EXPECT_EQ(one[0].find("secret"), std::string::npos);
  EXPECT_EQ(one[0].rfind("#QuorvaleCommandLine: driver -i ", 0), 0u);
  EXPECT_EQ(std::count(one[1].begin(), one[1].end(), '\t'), 9);
  EXPECT_EQ(one[2], "Unknown Library\t10\t1000\t0\t0\t0\t100\t0\t0.099502\t4661");
  EXPECT_EQ(one[4], "#HISTOGRAM");
  EXPECT_EQ(one[6], "1.0\t" + std::to_string(4661 * (1 - std::exp(-1000.0 / 4661)) / 900).substr(0, 8));
  EXPECT_EQ(one.size(), 106u);
  // Two libraries, one QC-failed read: eleven columns, no histogram.
  writeDedupMetrics(dir.file("two.txt"), {counts(2000, 10, 200, 0), counts(20, 0, 0, 0, 1)}, {"L1", "L 2"},
                    kModeTraversal, cl);
  auto two = fileLines(dir.file("two.txt"));
  ASSERT_EQ(two.size(), 4u);
  EXPECT_EQ(std::count(two[1].begin(), two[1].end(), '\t'), 10);
  EXPECT_EQ(two[3], "L 2\t0\t10\t1\t0\t0\t0\t0\t0\t0.000000\t0");

  // Sharded: partial files; merged, they give the table of the summed counters.
  std::vector<DedupCounters> a = {counts(1200, 4, 100, 3), counts(10, 0, 0, 0)};
  std::vector<DedupCounters> b = {counts(800, 6, 100, 2), counts(10, 0, 0, 0)};
  writeDedupMetrics(dir.file("a.part"), a, {"L1", ""}, kModeShardedTraversal, cl);
  writeDedupMetrics(dir.file("b.part"), b, {"L1", ""}, kModeShardedTraversal, cl);
  auto part = fileLines(dir.file("a.part"));
  EXPECT_EQ(part[1], "#LIBRARY L1");
  EXPECT_EQ(part[2], "#LIBRARY ");
  EXPECT_EQ(part[3], "0 duped 100");
  for (const std::string& l : part) EXPECT_EQ(l.find(" isize_errors "), std::string::npos);  // zeros not written
  std::vector<DedupCounters> sum;
  std::vector<std::string> names;
  readPartialCounts(dir.file("a.part"), sum, names);
  readPartialCounts(dir.file("b.part"), sum, names);
  EXPECT_EQ(names, (std::vector<std::string>{"L1", ""}));
  std::vector<DedupCounters> direct = a;
  direct[0] += b[0];
  direct[1] += b[1];
  writeDedupMetrics(dir.file("merged.txt"), sum, names, kModeNonTraversal, cl);
  writeDedupMetrics(dir.file("direct.txt"), direct, names, kModeNonTraversal, cl);
  EXPECT_EQ(slurp(dir.file("merged.txt")), slurp(dir.file("direct.txt")));
  EXPECT_EQ(sum[0][DedupCounters::kIsizeErrors], 0u);

  // An index beyond the known libraries grows the totals.
  std::ofstream(dir.file("grow.part")) << "#QuorvaleCommandLine: x\n#LIBRARY a b\n3 reads 7\n";
  std::vector<DedupCounters> grown;
  std::vector<std::string> grownNames;
  readPartialCounts(dir.file("grow.part"), grown, grownNames);
  ASSERT_EQ(grown.size(), 4u);
  EXPECT_EQ(grown[3][DedupCounters::kReads], 7u);
  EXPECT_EQ(grownNames, std::vector<std::string>{"a b"});

  struct Bad {
    const char* text;
    const char* message;
  } bad[] = {
      {"0 reads\n", "Dedup: cannot read file "},
      {"0 bogus 5\n", "Dedup: cannot merge file "},
      {"-1 reads 5\n", "Dedup: cannot read file "},
      {"70000 reads 5\n", "Dedup: cannot read file "},
  };
  for (const Bad& x : bad) {
    std::ofstream(dir.file("bad.part")) << x.text;
    try {
      readPartialCounts(dir.file("bad.part"), grown, grownNames);
      ADD_FAILURE() << x.text;
    } catch (const InvalidArgument& e) {
      EXPECT_EQ(std::string(e.what()), x.message + dir.file("bad.part")) << x.text;
    }
  }
  try {
    readPartialCounts(dir.file("none.part"), grown, grownNames);
    ADD_FAILURE();
  } catch (const InvalidArgument& e) {
    EXPECT_EQ(std::string(e.what()), "Dedup: cannot open file " + dir.file("none.part") + ", No such file or directory");
  }
  try {
    writeDedupMetrics(dir.file("no/such/m.txt"), a, names, kModeTraversal, cl);
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Failed to open file " + dir.file("no/such/m.txt") + " for write, No such file or directory\n");
  }
}
