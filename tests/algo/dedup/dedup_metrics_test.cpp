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
  PartRanges ranges;
  ASSERT_TRUE(parseRanges("chr1:1-100,chr2:1-50,NO_COOR", "chr1:200,chr2:50", ranges));
  writeDedupMetrics(dir.file("a.part"), a, {"L1", ""}, kModeShardedTraversal, cl, ranges);
  writeDedupMetrics(dir.file("b.part"), b, {"L1", ""}, kModeShardedTraversal, cl);
  auto part = fileLines(dir.file("a.part"));
  EXPECT_EQ(part[1], "#SHARDS chr1:1-100,chr2:1-50,NO_COOR");
  EXPECT_EQ(part[2], "#CONTIGS chr1:200,chr2:50");
  EXPECT_EQ(part[3], "#LIBRARY L1");
  EXPECT_EQ(part[4], "#LIBRARY ");
  EXPECT_EQ(part[5], "0 duped 100");
  EXPECT_EQ(part.back(), "#END");
  for (const std::string& l : part) EXPECT_EQ(l.find(" isize_errors "), std::string::npos);  // zeros not written
  // Unknown ranges: no range lines, the same end.
  EXPECT_EQ(fileLines(dir.file("b.part"))[1], "#LIBRARY L1");
  EXPECT_EQ(fileLines(dir.file("b.part")).back(), "#END");
  const PartialCounts pa = readPartialCounts(dir.file("a.part"));
  const PartialCounts pb = readPartialCounts(dir.file("b.part"));
  EXPECT_TRUE(pa.ranges.known);
  EXPECT_EQ(pa.ranges.text(), ranges.text());
  EXPECT_EQ(pa.ranges.contigsText(), ranges.contigsText());
  EXPECT_FALSE(pb.ranges.known);
  EXPECT_TRUE(pa.holdsData);
  EXPECT_NE(pa.digest, pb.digest);
  std::vector<DedupCounters> sum;
  std::vector<std::string> names;
  addPartialCounts(pa, sum, names);
  addPartialCounts(pb, sum, names);
  EXPECT_EQ(names, (std::vector<std::string>{"L1", ""}));
  std::vector<DedupCounters> direct = a;
  direct[0] += b[0];
  direct[1] += b[1];
  writeDedupMetrics(dir.file("merged.txt"), sum, names, kModeNonTraversal, cl);
  writeDedupMetrics(dir.file("direct.txt"), direct, names, kModeNonTraversal, cl);
  EXPECT_EQ(slurp(dir.file("merged.txt")), slurp(dir.file("direct.txt")));
  EXPECT_EQ(sum[0][DedupCounters::kIsizeErrors], 0u);
  // A shard without reads: its libraries and nothing counted.
  writeDedupMetrics(dir.file("empty.part"), {DedupCounters()}, {"L1"}, kModeShardedTraversal, cl, ranges);
  EXPECT_FALSE(readPartialCounts(dir.file("empty.part")).holdsData);

  // A file of an earlier version (no range lines, no end line); an index
  // beyond the known libraries grows the totals.
  std::ofstream(dir.file("grow.part")) << "#QuorvaleCommandLine: x\n#LIBRARY a b\n3 reads 7\n";
  const PartialCounts grow = readPartialCounts(dir.file("grow.part"));
  EXPECT_FALSE(grow.ranges.known);
  EXPECT_EQ(grow.digest, "#LIBRARY a b\n3 reads 7\n");
  std::vector<DedupCounters> grown;
  std::vector<std::string> grownNames;
  addPartialCounts(grow, grown, grownNames);
  ASSERT_EQ(grown.size(), 4u);
  EXPECT_EQ(grown[3][DedupCounters::kReads], 7u);
  EXPECT_EQ(grownNames, std::vector<std::string>{"a b"});
  try {
    writeDedupMetrics(dir.file("no/such/m.txt"), a, names, kModeTraversal, cl);
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Failed to open file " + dir.file("no/such/m.txt") + " for write, No such file or directory\n");
  }
}

namespace {

void spill(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string refusal(const std::string& path) {
  try {
    (void)readPartialCounts(path);
  } catch (const InvalidArgument& e) {
    return e.what();
  }
  return "accepted";
}

// A job's part: two libraries, over chr1:1-100.
void writeJobPart(const std::string& path) {
  PartRanges ranges;
  ASSERT_TRUE(parseRanges("chr1:1-100", "chr1:200,chr2:50", ranges));
  writeDedupMetrics(path, {counts(20, 2, 4, 0), counts(6, 0, 0, 0)}, {"L1", "L2"}, kModeShardedTraversal,
                    "driver --algo Dedup o.bam", ranges);
}

}  // namespace

TEST(DedupMetrics, PartialCountsAddUpByLibraryName) {
  // Jobs that named their inputs in other orders number the libraries
  // otherwise: the counts add up by name, in the first part's order; a
  // library the first part lacks, and one without counter lines, follow.
  ScratchDir dir;
  const std::string cl = "driver --algo Dedup out.bam";
  writeDedupMetrics(dir.file("a.part"), {counts(100, 1, 10, 0), counts(20, 0, 0, 0)}, {"libA", "libB"},
                    kModeShardedTraversal, cl);
  writeDedupMetrics(dir.file("b.part"), {counts(40, 2, 0, 0), counts(300, 3, 30, 1), counts(0, 0, 0, 0)},
                    {"libB", "libA", "libD"}, kModeShardedTraversal, cl);
  writeDedupMetrics(dir.file("c.part"), {counts(6, 0, 0, 0)}, {"libC"}, kModeShardedTraversal, cl);
  std::vector<DedupCounters> sum;
  std::vector<std::string> names;
  for (const char* part : {"a.part", "b.part", "c.part"}) addPartialCounts(readPartialCounts(dir.file(part)), sum, names);
  EXPECT_EQ(names, (std::vector<std::string>{"libA", "libB", "libD", "libC"}));
  ASSERT_EQ(sum.size(), 4u);
  EXPECT_EQ(sum[0][DedupCounters::kPaired], 400u);
  EXPECT_EQ(sum[0][DedupCounters::kOpticalDup], 1u);
  EXPECT_EQ(sum[1][DedupCounters::kPaired], 60u);
  EXPECT_EQ(sum[1][DedupCounters::kUnpaired], 2u);
  EXPECT_EQ(sum[2][DedupCounters::kReads], 0u);
  EXPECT_EQ(sum[3][DedupCounters::kPaired], 6u);
}

TEST(DedupMetrics, DamagedPartialFilesAreRefused) {
  ScratchDir dir;
  writeJobPart(dir.file("whole.part"));
  const std::string whole = slurp(dir.file("whole.part"));
  const std::vector<std::string> lines = fileLines(dir.file("whole.part"));
  ASSERT_EQ(lines.back(), "#END");
  // Cut after each line but the last, and inside the last one.
  std::string text;
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string path = dir.file("cut" + std::to_string(n));
    std::ofstream(path) << text;
    const std::string cause = n == 0   ? "the file is empty; a partial counter file begins with its "
                                         "\"#QuorvaleCommandLine: \" line"
                              : n <= 3 ? "it has no \"#LIBRARY\" line"
                                       : "its last line is not \"#END\": the file is cut short";
    EXPECT_EQ(refusal(path), "Dedup: cannot read file " + path + ": " + cause) << n;
    text += lines[n] + "\n";
  }
  ASSERT_EQ(text, whole);
  spill(dir.file("noend"), whole.substr(0, whole.size() - 2));
  spill(dir.file("after"), whole + "0 reads 5\n");
  spill(dir.file("first"), whole.substr(whole.find('\n') + 1));
  spill(dir.file("value"), "#QuorvaleCommandLine: x\n#LIBRARY a\n0 reads -5\n");
  spill(dir.file("glued"), "#QuorvaleCommandLine: x\n#LIBRARY a\n0 reads 50 duped 4\n");
  spill(dir.file("shards"), "#QuorvaleCommandLine: x\n#SHARDS chr9:1-5\n#CONTIGS chr1:200\n#LIBRARY a\n#END\n");
  std::filesystem::create_directory(dir.file("folder"));
  const struct {
    const char* file;
    std::string message;
  } cases[] = {
      {"noend", "cannot read file " + dir.file("noend") + ": line " + std::to_string(lines.size()) +
                    " has no line end: the file is cut short"},
      {"after", "cannot read file " + dir.file("after") + ": line " + std::to_string(lines.size() + 1) +
                    " follows the \"#END\" line"},
      {"first", "cannot read file " + dir.file("first") +
                    ": its first line is not the \"#QuorvaleCommandLine: \" line a partial counter file begins with"},
      {"value", "cannot read file " + dir.file("value") +
                    ": line 3 is not a counter line \"<library index> <counter> <value>\""},
      {"glued", "cannot read file " + dir.file("glued") +
                    ": line 3 is not a counter line \"<library index> <counter> <value>\""},
      {"shards", "cannot read file " + dir.file("shards") + ": its \"#SHARDS\" and \"#CONTIGS\" lines give no shard ranges"},
      {"folder", "cannot open file " + dir.file("folder") + ", Is a directory"},
  };
  for (const auto& k : cases) EXPECT_EQ(refusal(dir.file(k.file)), "Dedup: " + k.message) << k.file;
}

// A part changed in any one place (a bit flipped, a line removed, two lines
// glued) is refused by name, or reads as the part it was; one without ranges
// or checksum (an earlier version's) still reads; a final table is named as one.
TEST(DedupMetrics, ChecksumGuardsEveryByte) {
  ScratchDir dir;
  writeJobPart(dir.file("whole.part"));
  const std::string whole = slurp(dir.file("whole.part"));
  const std::vector<std::string> lines = fileLines(dir.file("whole.part"));
  ASSERT_EQ(lines[lines.size() - 2].rfind("#CRC32 ", 0), 0u);
  const PartialCounts good = readPartialCounts(dir.file("whole.part"));
  const std::string prefix = "Dedup: cannot read file " + dir.file("changed") + ": ";
  // What a changed part gives: "same", or its refusal without the prefix.
  auto outcome = [&](const std::string& text) -> std::string {
    spill(dir.file("changed"), text);
    try {
      const PartialCounts p = readPartialCounts(dir.file("changed"));
      // An earlier version's part reads without its ranges.
      const bool same = p.names == good.names && p.digest == good.digest &&
                        (!p.ranges.known || p.ranges.text() == good.ranges.text());
      return same ? "same" : "accepted with other counts";
    } catch (const InvalidArgument& e) {
      const std::string m = e.what();
      return m.rfind(prefix, 0) == 0 ? m.substr(prefix.size()) : "no name: " + m;
    }
  };
  const std::string mismatch = "its bytes do not match its \"#CRC32\" line: the file was changed after its job wrote it";
  size_t byChecksum = 0;
  for (size_t at = 0; at < whole.size(); ++at)
    for (int bit = 0; bit < 8; ++bit) {
      std::string text = whole;
      text[at] = static_cast<char>(text[at] ^ (1 << bit));
      const std::string got = outcome(text);
      EXPECT_NE(got, "same") << "byte " << at << " bit " << bit;
      EXPECT_EQ(got.find("accepted"), std::string::npos) << "byte " << at << " bit " << bit;
      EXPECT_EQ(got.find("no name"), std::string::npos) << got;
      byChecksum += got == mismatch;
    }
  EXPECT_GT(byChecksum, whole.size() * 4);
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string removed, glued;
    for (size_t k = 0; k < lines.size(); ++k) {
      if (k != n) removed += lines[k] + "\n";
      glued += lines[k] + (k == n && n + 1 < lines.size() ? "" : "\n");
    }
    for (const std::string& text : {removed, glued}) {
      if (text == whole) continue;  // the last line glued to none
      const std::string got = outcome(text);
      EXPECT_TRUE(got != "same" && got.find("accepted") == std::string::npos && got.find("no name") == std::string::npos)
          << "line " << n + 1 << ": " << got;
    }
  }
  // Without its checksum line, or with it elsewhere.
  std::string noChecksum, early;
  for (size_t k = 0; k < lines.size(); ++k) {
    if (k + 2 != lines.size()) noChecksum += lines[k] + "\n";
    if (k == 3) early += lines[lines.size() - 2] + "\n";
    if (k + 2 != lines.size()) early += lines[k] + "\n";
  }
  EXPECT_EQ(outcome(noChecksum), "it has no \"#CRC32\" line before its \"#END\" line: the file was changed after its "
                                 "job wrote it, or written by an earlier version that wrote none; run its job again");
  EXPECT_EQ(outcome(early), mismatch);
  // An earlier version's part: no range, checksum or end line.
  std::string old;
  for (const std::string& l : lines)
    if (l[0] != '#' || l.starts_with("#LIBRARY") || l.starts_with("#Quorvale")) old += l + "\n";
  EXPECT_EQ(outcome(old), "same");

  // The final table, of a merge or of a run without --shard.
  writeDedupMetrics(dir.file("changed"), {counts(20, 2, 4, 0)}, {"L1"}, kModeNonTraversal, "driver --algo Dedup");
  EXPECT_EQ(refusal(dir.file("changed")),
            prefix + "line 2 is not a counter line \"<library index> <counter> <value>\": the file is a final "
                     "metrics table (a merge's output or a run without --shard), not a part of a sharded run; merge "
                     "the parts of all jobs in one step");
}
