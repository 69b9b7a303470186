// VcfSorter and sortVcfFile: output in line order like bcftools sort, with an
// index tabix serves; chunks, buckets, ties, temporaries and bad lines.
#include "readdata/vcf_sorter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "readdata/iohandle/genome_index.h"
#include "readdata/scratch_dir.h"
#include "readdata/vcf_handle.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_lines_fixture.h"
#include "readdata/vcf_test_util.h"

namespace {

namespace fs = std::filesystem;

size_t filesIn(const std::string& dir) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

// The acceptance case at unit-test size (the benchmark runs 2 million lines):
// a shuffled file sorted on a pool matches bcftools sort, and its .tbi answers
// like one made by tabix -p vcf.
TEST(VcfSorter, ShuffledFileLikeBcftoolsSort) {
  if (!vcftest::onPath("bcftools") || !vcftest::onPath("tabix")) GTEST_SKIP() << "bcftools/tabix not on PATH";
  ScratchDir dir;
  std::vector<Contig> contigs = vcflines::contigs(5);
  std::vector<vcflines::Line> lines = vcflines::shuffledLines(contigs, 200000);
  std::string in = dir.file("shuffled.vcf");
  spill(in, vcflines::header(contigs) + vcflines::join(lines));
  std::string tmp = dir.file("tmp");
  fs::create_directory(tmp);

  thread_coop pool;
  for (int i = 0; i < 3; ++i) pool.spawn([] {});
  std::string out = dir.file("ours.vcf.gz");
  sortVcfFile("sort", &contigs, {in}, out.c_str(), tmp, nullptr, &pool);
  pool.join();
  EXPECT_EQ(filesIn(tmp), 0u);

  std::string peer = dir.file("peer.vcf.gz");
  ASSERT_EQ(vcftest::run("bcftools sort -Oz -o " + peer + " " + in + " >/dev/null 2>&1; tabix -p vcf " + peer +
                         "; echo $?"),
            "0\n");
  EXPECT_EQ(vcftest::run("bcftools view -H " + out + " | md5sum"), vcftest::run("bcftools view -H " + peer + " | md5sum"));
  EXPECT_EQ(vcflines::dataLines(vcflines::content(out)), vcflines::sortedBody(lines));
  for (const char* region : {"chr1:1-1000", "chr3", "chr5:300000-300100", "chr2:7000-7001"})
    EXPECT_EQ(vcftest::run("tabix " + out + " " + region + " | md5sum"),
              vcftest::run("tabix " + peer + " " + region + " | md5sum"))
        << region;
}

// Small chunks (several per bucket), few buckets, a plain output, temporaries
// beside the output under unique names and all removed; ties in byte order.
TEST(VcfSorter, ChunksBucketsAndTies) {
  ScratchDir dir;
  std::vector<Contig> contigs = vcflines::contigs(7);
  std::vector<vcflines::Line> lines = vcflines::shuffledLines(contigs, 150);
  lines.push_back({2, 9, "chr3\t9\t.\tA\tT\t.\t.\t.\n"});
  lines.push_back({2, 9, "chr3\t9\t.\tA\tC\t.\t.\t.\n"});
  lines.push_back({2, 9, "chr3\t9\t.\tA\tC\t.\t.\t.\n"});
  std::string in = dir.file("in.vcf");
  spill(in, vcflines::join(lines) + "chrUn\t5\t.\tA\tC\n" + "junk without tabs\n");
  std::string out = dir.file("out.vcf");
  for (int buckets : {1, 3, 256}) {
    VcfSorter sorter("sort", &contigs, out, 7, buckets);
    sorter.addFile(in.c_str());
    sorter.close();
    EXPECT_EQ(vcflines::dataLines(slurp(out)), vcflines::sortedBody(lines)) << buckets;
    EXPECT_EQ(filesIn(dir.file("")), 3u) << buckets;  // in, out and out.idx
  }
  // Without a header of its own the output defines the contigs.
  std::string text = slurp(out);
  EXPECT_NE(text.find("##contig=<ID=chr7,length=100000000,assembly=unknown>"), std::string::npos) << text;
}

TEST(VcfSorter, NoLinesGivesHeaderAndEmptyIndex) {
  ScratchDir dir;
  std::vector<Contig> contigs = vcflines::contigs(2);
  std::string out = dir.file("out.vcf.gz");
  {
    VcfSorter sorter("sort", &contigs, out, 10, 4);
  }  // the destructor closes
  std::string text = vcflines::content(out);
  EXPECT_EQ(vcflines::dataLines(text), "");
  EXPECT_NE(text.find("##contig=<ID=chr2"), std::string::npos);
  std::unique_ptr<GenomeIndex> index(newGenomeIndex(out.c_str(), {}));
  ASSERT_TRUE(index->loadIndices(out.c_str()));
  EXPECT_EQ(index->total(), 0);
  EXPECT_EQ(filesIn(dir.file("")), 2u);
}

// A discarded sorter, with chunk files spilled or none, removes them and
// never opens its output: the file at that path keeps its bytes, and neither
// a later close nor the destructor writes one.
TEST(VcfSorter, DiscardLeavesTheOutputAlone) {
  ScratchDir dir;
  std::vector<Contig> contigs = vcflines::contigs(3);
  std::string in = dir.file("in.vcf");
  spill(in, vcflines::join(vcflines::shuffledLines(contigs, 40)));
  std::string out = dir.file("out.vcf.gz");
  spill(out, "earlier evidence");
  std::string tmp = dir.file("tmp");
  fs::create_directory(tmp);
  for (bool lines : {false, true}) {
    VcfSorter sorter("sort", &contigs, out, 7, 2);
    sorter.setTmpDir(tmp);
    if (lines) sorter.addFile(in.c_str());
    EXPECT_EQ(filesIn(tmp), lines ? 6u : 0u);
    sorter.discard();
    EXPECT_EQ(filesIn(tmp), 0u);
    sorter.close();
  }
  EXPECT_EQ(slurp(out), "earlier evidence");
  EXPECT_EQ(filesIn(dir.file("")), 2u);  // in and out
}

// The merged output waits under temporary names until commit: through
// closeFile, and when the sorter is dropped uncommitted, the earlier file and
// its index keep their bytes. A commit that takes a second sorter's output as
// companions gives all four files their names; the second sorter, dropped
// after, removes none of them.
TEST(VcfSorter, OutputTakesItsNameOnlyOnCommit) {
  ScratchDir dir;
  std::vector<Contig> contigs = vcflines::contigs(3);
  std::vector<vcflines::Line> lines = vcflines::shuffledLines(contigs, 40);
  std::string in = dir.file("in.vcf");
  spill(in, vcflines::join(lines));
  std::string tmp = dir.file("tmp");
  fs::create_directory(tmp);
  const std::vector<std::string> outs = {dir.file("d.vcf.gz"), dir.file("m.vcf.gz")};
  for (const std::string& out : outs)
    for (const std::string& name : {out, out + ".tbi"}) spill(name, "earlier " + name);
  auto sorterOf = [&](const std::string& out) {
    auto sorter = std::make_unique<VcfSorter>("sort", &contigs, out, 7, 2);
    sorter->setTmpDir(tmp);
    sorter->addFile(in.c_str());
    sorter->closeFile();
    return sorter;
  };
  {
    auto dropped = sorterOf(outs[0]);
    for (const std::string& name : {outs[0], outs[0] + ".tbi"}) EXPECT_EQ(slurp(name), "earlier " + name);
  }
  for (const std::string& out : outs)
    for (const std::string& name : {out, out + ".tbi"}) EXPECT_EQ(slurp(name), "earlier " + name);
  EXPECT_EQ(filesIn(dir.file("")), 5u);  // in and the earlier four
  {
    auto data = sorterOf(outs[0]);
    auto mate = sorterOf(outs[1]);
    data->commit(mate->companionOutputs());
  }
  for (const std::string& out : outs) {
    EXPECT_EQ(vcflines::dataLines(vcflines::content(out)), vcflines::sortedBody(lines)) << out;
    std::unique_ptr<GenomeIndex> index(newGenomeIndex(out.c_str(), {}));
    EXPECT_TRUE(index->loadIndices(out.c_str())) << out;
  }
  EXPECT_EQ(filesIn(dir.file("")), 5u);
  EXPECT_EQ(filesIn(tmp), 0u);
}

// The last line of a file without its newline never fuses with the next
// file's first line.
TEST(VcfSorter, FilesWithoutFinalNewline) {
  ScratchDir dir;
  std::vector<Contig> contigs = vcflines::contigs(1);
  std::string a = dir.file("a.vcf"), b = dir.file("b.vcf");
  spill(a, "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t9\t.\tA\tC\t.\t.\t.");
  spill(b, "chr1\t3\t.\tA\tC\t.\t.\t.");
  std::string out = dir.file("out.vcf");
  sortVcfFile("sort", &contigs, {a, b}, out.c_str(), "", nullptr, nullptr);
  EXPECT_EQ(vcflines::dataLines(slurp(out)), "chr1\t3\t.\tA\tC\t.\t.\t.\nchr1\t9\t.\tA\tC\t.\t.\t.\n");
}

// A line of VCF_MAX_LEN - 1 bytes with its newline is refused; one byte less passes.
TEST(VcfSorter, LineLengthLimit) {
  ScratchDir dir;
  std::vector<Contig> contigs = vcflines::contigs(1);
  const std::string prefix = "chr1\t1\t.\tA\tC\t.\t.\tX=";
  for (int len : {vcfMaxLen() - 1, vcfMaxLen() - 2}) {
    std::string in = dir.file("in.vcf");
    spill(in, prefix + std::string(static_cast<size_t>(len) - prefix.size() - 1, 'a') + "\n");
    std::string out = dir.file("out.vcf");
    VcfSorter sorter("sort", &contigs, out, 10, 1);
    sorter.addFile(in.c_str());
    if (len == vcfMaxLen() - 1) {
      try {
        sorter.close();
        ADD_FAILURE() << "accepted";
      } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("is corrupted"), std::string::npos) << e.what();
      }
    } else {
      sorter.close();
      EXPECT_EQ(vcflines::dataLines(slurp(out)).size(), static_cast<size_t>(len));
    }
  }
}

TEST(VcfSorter, UnreadableInput) {
  ScratchDir dir;
  std::vector<Contig> contigs = vcflines::contigs(1);
  VcfSorter sorter("sort", &contigs, dir.file("out.vcf"), 10, 1);
  try {
    sorter.addFile(dir.file("missing.vcf").c_str());
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("sort: Cannot open file " + dir.file("missing.vcf")), std::string::npos);
  }
}

}  // namespace
