// mergeVcfFiles and mergeVcfFilesByRegion: reader groups, byte ranges, the
// header source, the output index (read back by tabix) and bad inputs.
#include "readdata/vcf_file_merge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "readdata/iohandle/genome_index.h"
#include "readdata/scratch_dir.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_lines_fixture.h"
#include "readdata/vcf_test_util.h"

namespace {

using vcflines::Line;

// Tabix regions count from 1 and include both ends, so "chr2:3-3" asks for a single position. The
// list mixes a whole contig, wide ranges and narrow ones, and its order jumps between contigs so
// that no query follows on from the one before.
const char* kRegions[] = {"chr1", "chr2:1-5000", "chr1:9990-10020", "chr3:20000-20100", "chr2:3-3"};

// The same queries through tabix on our output and on a bgzip/tabix copy of
// the expected text.
void expectSameQueries(const ScratchDir& dir, const std::string& ours, const std::string& expectedText) {
  // An empty path means the reference could not be made. ASSERT leaves only this helper, so the
  // calling test goes on with its later checks.
  std::string ref = vcftest::bgzipAndIndex(dir, "reference", expectedText);
  ASSERT_FALSE(ref.empty());
  for (const char* region : kRegions) {
    // Standard error is folded into the compared text, so a warning or error that tabix prints for
    // one file and not for the other also fails the comparison.
    std::string a = vcftest::run("tabix " + ours + " " + region + " 2>&1");
    std::string b = vcftest::run("tabix " + ref + " " + region + " 2>&1");
    EXPECT_EQ(a, b) << region;
  }
}

// Deals n shuffled lines out to k files, each sorted on its own and with the full header. Members
// are initialised in the order they are declared, so contigs must stay above lines, whose
// initialiser reads it.
struct Pieces {
  ScratchDir dir;
  std::vector<Contig> contigs = vcflines::contigs(3);
  std::vector<Line> lines;
  std::vector<std::string> paths;

  Pieces(int k, int n) : lines(vcflines::shuffledLines(contigs, n)) {
    for (int i = 0; i < k; ++i) {
      std::vector<Line> part;
      for (size_t j = static_cast<size_t>(i); j < lines.size(); j += static_cast<size_t>(k)) part.push_back(lines[j]);
      paths.push_back(dir.file("piece" + std::to_string(i) + ".vcf"));
      spill(paths.back(), vcflines::header(contigs) + vcflines::sortedBody(part));
    }
  }
};

// 0, 4 and 9 threads (one, two and four reader groups; a pool for the output
// blocks) give the same bytes and the same index.
TEST(VcfFileMerge, ThreadCountsGiveTheSameOutput) {
  if (!vcftest::onPath("tabix")) GTEST_SKIP() << "tabix not on PATH";
  Pieces in(5, 30000);
  std::string expected = vcflines::header(in.contigs) + vcflines::sortedBody(in.lines);
  // The merge gets a bare pointer to this pool, so it has to outlive the loop and is joined only
  // after the last merge.
  thread_coop pool;
  for (int i = 0; i < 2; ++i) pool.spawn([] {});
  std::string first, firstIndex;
  // The run with 0 threads must come first: it fills first and firstIndex, which the other two
  // runs are compared with.
  for (int threads : {0, 4, 9}) {
    std::string out = in.dir.file("merged" + std::to_string(threads) + ".vcf.gz");
    mergeVcfFilesByRegion("merge", in.contigs, in.paths, out.c_str(), nullptr, threads, threads == 9 ? &pool : nullptr);
    EXPECT_EQ(vcflines::dataLines(vcflines::content(out)), vcflines::sortedBody(in.lines)) << threads;
    if (threads == 0) {
      first = slurp(out);
      firstIndex = slurp(out + ".tbi");
      // Only the first output goes through tabix. The later ones are byte for byte equal to it,
      // index included, so the answers hold for them too.
      expectSameQueries(in.dir, out, expected);
      EXPECT_EQ(vcftest::run("bcftools view -H " + out + " 2>&1 | wc -l"), "30000\n");
    } else {
      EXPECT_EQ(slurp(out), first) << threads;
      EXPECT_EQ(slurp(out + ".tbi"), firstIndex) << threads;
    }
  }
  pool.join();
}

// Sorted runs stored one after another in one file, given as byte ranges.
TEST(VcfFileMerge, ByteRangesOfOneFile) {
  ScratchDir dir;
  std::vector<Contig> contigs = vcflines::contigs(2);
  std::string run1 = "chr1\t1\t.\tA\tC\t.\t.\t.\nchr2\t5\t.\tA\tC\t.\t.\t.\n";
  std::string run2 = "chr1\t2\t.\tA\tC\t.\t.\t.\nchr1\t7\t.\tA\tC\t.\t.\t.\n";
  std::string path = dir.file("runs.vcf");
  spill(path, run1 + run2);
  VcfRangeMap ranges;
  // A range is a begin and an end offset, and an end of 0 means up to the end of the file. Both
  // runs are 38 bytes long (two lines of 19), so the ranges are {0, 38} and {38, 0}.
  ranges[path] = {{0, static_cast<int64_t>(run1.size())}, {static_cast<int64_t>(run1.size()), 0}};
  VCFHeader header;
  std::string out = dir.file("out.vcf");
  mergeVcfFiles("merge", contigs, ranges, out.c_str(), &header, 0, nullptr);
  // Contig order decides before position: chr2:5 from the first run has to wait until chr1:7 from
  // the second is out.
  EXPECT_EQ(vcflines::dataLines(slurp(out)),
            "chr1\t1\t.\tA\tC\t.\t.\t.\nchr1\t2\t.\tA\tC\t.\t.\t.\nchr1\t7\t.\tA\tC\t.\t.\t.\nchr2\t5\t.\tA\tC\t.\t.\t.\n");
  EXPECT_EQ(slurp(path), run1 + run2);  // inputs stay
  // Without an index (a device or FIFO output) the same lines, nothing beside.
  std::string bare = dir.file("bare.vcf");
  // The last argument switches the index off. The call above leaves it at its default and gets an
  // .idx file beside the output.
  mergeVcfFiles("merge", contigs, ranges, bare.c_str(), &header, 0, nullptr, false);
  EXPECT_EQ(slurp(bare), slurp(out));
  EXPECT_FALSE(std::filesystem::exists(bare + ".idx"));
  EXPECT_TRUE(std::filesystem::exists(out + ".idx"));
}

// No inputs and no header still give a complete result: a compressed file that unpacks to nothing
// and an index that loads and counts 0 records.
TEST(VcfFileMerge, EmptyMapWithoutHeader) {
  ScratchDir dir;
  std::vector<Contig> contigs = vcflines::contigs(2);
  std::string out = dir.file("out.vcf.gz");
  mergeVcfFiles("merge", contigs, {}, out.c_str(), nullptr, 0, nullptr);
  EXPECT_EQ(vcflines::content(out), "");
  std::unique_ptr<GenomeIndex> index(newGenomeIndex(out.c_str(), {}));
  ASSERT_TRUE(index->loadIndices(out.c_str()));
  EXPECT_EQ(index->total(), 0);
}

// A path listed twice is merged twice; the header comes from the first path
// in path order, not list order.
TEST(VcfFileMerge, ByRegionPathOrderAndRepeats) {
  ScratchDir dir;
  std::vector<Contig> contigs = vcflines::contigs(1);
  std::string a = dir.file("a.vcf"), b = dir.file("b.vcf");
  spill(a, "##fileformat=VCFv4.2\n##source=A\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t3\t.\tA\tC\t.\t.\t.\n");
  spill(b, "##fileformat=VCFv4.2\n##source=B\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t1\t.\tA\tC\t.\t.\t.\n");
  std::string out = dir.file("out.vcf");
  // Path a is listed second but sorts first, so its header wins. Path b is listed twice, so its
  // one line at chr1:1 appears twice ahead of a's line at chr1:3.
  mergeVcfFilesByRegion("merge", contigs, {b, a, b}, out.c_str(), nullptr, 0, nullptr);
  std::string text = slurp(out);
  EXPECT_NE(text.find("##source=A"), std::string::npos);
  EXPECT_EQ(text.find("##source=B"), std::string::npos);
  EXPECT_EQ(vcflines::dataLines(text),
            "chr1\t1\t.\tA\tC\t.\t.\t.\nchr1\t1\t.\tA\tC\t.\t.\t.\nchr1\t3\t.\tA\tC\t.\t.\t.\n");
}

// REF length and INFO END give the indexed span: tabix finds the records by
// positions inside them only.
TEST(VcfFileMerge, IndexSpansUseRefAndEnd) {
  if (!vcftest::onPath("tabix")) GTEST_SKIP() << "tabix not on PATH";
  ScratchDir dir;
  std::vector<Contig> contigs = vcflines::contigs(1);
  std::string in = dir.file("in.vcf");
  // The spans are 100-102 (three REF bases), 200-500 and 600-700. END stands once after another
  // INFO key and once before, so its place in the column must not matter.
  std::string body =
      "chr1\t100\t.\tACG\tA\t.\t.\t.\n"
      "chr1\t200\t.\tA\t<DEL>\t.\t.\tDP=3;END=500\n"
      "chr1\t600\t.\tA\t<DEL>\t.\t.\tEND=700;DP=2\n";
  spill(in, vcflines::header(contigs) + body);
  std::string out = dir.file("out.vcf.gz");
  mergeVcfFilesByRegion("merge", contigs, {in}, out.c_str(), nullptr, 0, nullptr);
  // Position 102 is the last base of ACG at 100. The next query starts at 103, one past it, and
  // must come back empty.
  EXPECT_EQ(vcftest::run("tabix " + out + " chr1:102-102 | cut -f2"), "100\n");
  EXPECT_EQ(vcftest::run("tabix " + out + " chr1:103-150 | cut -f2"), "");
  EXPECT_EQ(vcftest::run("tabix " + out + " chr1:450-460 | cut -f2"), "200\n");
  EXPECT_EQ(vcftest::run("tabix " + out + " chr1:690-800 | cut -f2"), "600\n");
  expectSameQueries(dir, out, vcflines::header(contigs) + body);
}

TEST(VcfFileMerge, BadInputs) {
  ScratchDir dir;
  std::vector<Contig> contigs = vcflines::contigs(2);
  std::string unsorted = dir.file("unsorted.vcf");
  // Contigs rank chr1 before chr2, so this file breaks the contig order. The backwards file keeps
  // the contig and breaks the position order, and the short one ends after POS in its second line.
  spill(unsorted, "chr2\t1\t.\tA\tC\t.\t.\t.\nchr1\t1\t.\tA\tC\t.\t.\t.\n");
  std::string backwards = dir.file("backwards.vcf");
  spill(backwards, "chr1\t9\t.\tA\tC\t.\t.\t.\nchr1\t1\t.\tA\tC\t.\t.\t.\n");
  std::string shortLine = dir.file("short.vcf");
  spill(shortLine, "chr1\t1\t.\tA\tC\t.\t.\t.\nchr1\t2\n");
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {unsorted, "merge: Input files of "},
      {backwards, "are not sorted at chr1:1"},
      {shortLine, "merge: " + shortLine + " is corrupted"},
      {dir.file("missing.vcf"), "merge: Cannot open file " + dir.file("missing.vcf")},
  };
  for (const auto& c : cases) {
    // Every case writes to the same output path, so the index check at the end of the loop body
    // also shows that no earlier case left one behind.
    std::string out = dir.file("out.vcf");
    try {
      mergeVcfFilesByRegion("merge", contigs, {c.path}, out.c_str(), nullptr, 0, nullptr);
      ADD_FAILURE() << c.path;
    } catch (const RuntimeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // No index passes the broken output off as good.
    EXPECT_FALSE(std::filesystem::exists(out + ".idx")) << c.path;
  }
}

}  // namespace
