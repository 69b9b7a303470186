// indexVcfFile: compressed copies and in-place indexes that tabix and
// bcftools accept, byte-exact copies, and the sort and format checks.
#include "readdata/vcf_file_indexer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "readdata/iohandle/genome_index.h"
#include "readdata/scratch_dir.h"
#include "readdata/vcf_lines_fixture.h"
#include "readdata/vcf_test_util.h"

namespace {

// Regions are 1-based and inclusive: chr2:3-3 asks for a single base, and chr1 alone for the whole
// contig.
const char* kRegions[] = {"chr1", "chr2:1-5000", "chr1:9990-10020", "chr3:20000-20100", "chr2:3-3"};

// Header and records come from the same contig list. The shuffled lines are put in order first,
// because the indexer rejects unsorted input.
std::string sortedVcf(int n) {
  std::vector<Contig> contigs = vcflines::contigs(3);
  return vcflines::header(contigs) + vcflines::sortedBody(vcflines::shuffledLines(contigs, n));
}

// Compares the answers for two files rather than fixed text, so the reference index decides what
// is right. Error output is merged in, so a warning or failure on one side alone also counts as a
// difference.
void expectQueriesLike(const std::string& ours, const std::string& ref) {
  for (const char* region : kRegions) {
    EXPECT_EQ(vcftest::run("tabix " + ours + " " + region + " 2>&1"),
              vcftest::run("tabix " + ref + " " + region + " 2>&1"))
        << region;
    EXPECT_EQ(vcftest::run("bcftools view -H -r " + std::string(region) + " " + ours + " 2>&1"),
              vcftest::run("bcftools view -H -r " + std::string(region) + " " + ref + " 2>&1"))
        << region;
  }
}

// A plain file copied to ".gz" (with and without a pool), and a bgzip file
// indexed in place: queries as on a tabix -p vcf index.
TEST(VcfFileIndexer, CopyAndInPlaceIndexesServeQueries) {
  if (!vcftest::onPath("tabix") || !vcftest::onPath("bcftools")) GTEST_SKIP() << "tabix/bcftools not on PATH";
  ScratchDir dir;
  std::string text = sortedVcf(20000);
  std::string ref = vcftest::bgzipAndIndex(dir, "ref", text);
  ASSERT_FALSE(ref.empty());
  std::string plain = dir.file("in.vcf");
  spill(plain, text);

  std::string copy = dir.file("copy.vcf.gz");
  // The first member of the braces is the name that prefixes error messages ("index: ..."), the
  // second the pool, null for none.
  indexVcfFile({"index", nullptr}, plain.c_str(), copy.c_str());
  EXPECT_EQ(vcflines::content(copy), text);
  // The expected text is just the exit status, so a message printed by bgzip fails the check as
  // well.
  EXPECT_EQ(vcftest::run("bgzip -t " + copy + " 2>&1; echo $?"), "0\n");
  expectQueriesLike(copy, ref);

  thread_coop pool;
  for (int i = 0; i < 2; ++i) pool.spawn([] {});
  std::string asyncCopy = dir.file("async.vcf.gz");
  indexVcfFile({"index", &pool}, plain.c_str(), asyncCopy.c_str());
  pool.join();
  // The pooled copy must match in its compressed bytes, not just its content. The .tbi stores
  // offsets into the compressed blocks, so a different block layout would change the index too.
  EXPECT_EQ(slurp(asyncCopy), slurp(copy));
  EXPECT_EQ(slurp(asyncCopy + ".tbi"), slurp(copy + ".tbi"));

  std::string inPlace = dir.file("inplace.vcf.gz");
  // Only the data file is copied, not its index, so the .tbi found below must come from
  // indexVcfFile.
  std::filesystem::copy_file(ref, inPlace);
  // A null output path means that the input is indexed where it is and no copy is written.
  indexVcfFile({"index", nullptr}, inPlace.c_str(), nullptr);
  ASSERT_TRUE(std::filesystem::exists(inPlace + ".tbi"));
  expectQueriesLike(inPlace, ref);
}

// Plain in, plain out: byte for byte (CR LF kept), with an .idx we load back.
TEST(VcfFileIndexer, PlainCopyKeepsEveryByte) {
  ScratchDir dir;
  // Mixes CR LF and LF line ends and closes with a 3000-character INFO, so a copy that normalised
  // line ends or cut long lines would differ.
  std::string text =
      "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=1000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\r\n"
      "chr1\t5\t.\tA\tC\t.\t.\t.\r\n"
      "chr1\t9\t.\tAT\tC\t.\t.\tEND=20\r\n"
      "chr1\t12\t.\t\tC\t.\t.\t.\n"  // empty REF: neither checked nor indexed
      "chr1\t11\t.\tA\tC\t.\t.\t" +
      std::string(3000, 'x') + "\n";
  std::string in = dir.file("in.vcf");
  spill(in, text);
  std::string out = dir.file("out.vcf");
  indexVcfFile({"index", nullptr}, in.c_str(), out.c_str());
  EXPECT_EQ(slurp(out), text);
  std::unique_ptr<GenomeIndex> index(newGenomeIndex(out.c_str(), {}));
  ASSERT_TRUE(index->loadIndices(out.c_str()));
  // Four records, three counted. The one at 12 with the empty REF is left out, which is also why
  // 11 may follow it: the order check compares 11 with 9.
  EXPECT_EQ(index->total(), 3);
}

// A header that lists a contig twice (valid VCF): the .idx and the .tbi name
// it once, so that the index loads back, and the records are all indexed.
TEST(VcfFileIndexer, ContigListedTwiceIsIndexedOnce) {
  ScratchDir dir;
  std::string text =
      "##fileformat=VCFv4.2\n##contig=<ID=1>\n##contig=<ID=1,length=123456>\n##contig=<ID=2,length=1000>\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
      "1\t123\t.\tTC\tT\t.\t.\t.\n1\t200\t.\tA\tG\t.\t.\t.\n2\t5\t.\tA\tC\t.\t.\t.\n";
  std::string once = text;
  // Removes the first, length-less entry: 15 characters and the newline. The two inputs then
  // differ only in the repeated contig, and the shorter one serves as reference.
  once.erase(once.find("##contig=<ID=1>\n"), 16);
  std::string in = dir.file("in.vcf"), inOnce = dir.file("once.vcf");
  spill(in, text);
  spill(inOnce, once);
  // The output's extension picks the format, so both the .idx of a plain copy and the .tbi of a
  // compressed one are covered.
  for (const char* ext : {".vcf", ".vcf.gz"}) {
    std::string out = dir.file(std::string("out") + ext), outOnce = dir.file(std::string("out_once") + ext);
    indexVcfFile({"index", nullptr}, in.c_str(), out.c_str());
    indexVcfFile({"index", nullptr}, inOnce.c_str(), outOnce.c_str());
    std::unique_ptr<GenomeIndex> index(newGenomeIndex(out.c_str(), {}));
    std::unique_ptr<GenomeIndex> reference(newGenomeIndex(outOnce.c_str(), {}));
    ASSERT_TRUE(index->loadIndices(out.c_str())) << ext;
    ASSERT_TRUE(reference->loadIndices(outOnce.c_str())) << ext;
    EXPECT_EQ(index->total(), reference->total()) << ext;
    EXPECT_EQ(index->contigIndexes().size(), reference->contigIndexes().size()) << ext;
  }
}

// POS 0 (the telomere before the first base) is indexed, at the contig's start.
TEST(VcfFileIndexer, TelomereRecordIsIndexed) {
  if (!vcftest::onPath("tabix")) GTEST_SKIP() << "tabix not on PATH";
  ScratchDir dir;
  std::string text =
      "##fileformat=VCFv4.2\n##contig=<ID=1,length=1000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
      "1\t0\t.\tN\t.\t.\t.\t.\n1\t5\t.\tA\tC\t.\t.\t.\n";
  std::string in = dir.file("in.vcf"), out = dir.file("out.vcf.gz");
  spill(in, text);
  indexVcfFile({"index", nullptr}, in.c_str(), out.c_str());
  // Region 1:1-1 covers only the first base, so it must return the POS 0 record and not the one at
  // POS 5. Here stderr is dropped, so only the record itself is compared.
  EXPECT_EQ(vcftest::run("tabix " + out + " 1:1-1 2>/dev/null"), "1\t0\t.\tN\t.\t.\t.\t.\n");
}

TEST(VcfFileIndexer, HeaderOnlyInput) {
  ScratchDir dir;
  std::string header = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  std::string in = dir.file("in.vcf");
  spill(in, header);
  std::string out = dir.file("out.vcf.gz");
  indexVcfFile({"index", nullptr}, in.c_str(), out.c_str());
  EXPECT_EQ(vcflines::content(out), header);
  std::unique_ptr<GenomeIndex> index(newGenomeIndex(out.c_str(), {}));
  ASSERT_TRUE(index->loadIndices(out.c_str()));
  // The header names no contigs. Either no contig entries or entries without records will do.
  EXPECT_TRUE(index->contigIndexes().empty() || index->total() == 0);
}

// Each body must be refused with its message, both when copying and when indexing in place.
TEST(VcfFileIndexer, BadInputs) {
  ScratchDir dir;
  const std::string head = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\n";
  const struct {
    std::string body;
    std::string message;
  } cases[] = {
      {"chr1\t5\t.\tA\tC\nchr2\t5\t.\tA\tC\nchr1\t7\t.\tA\tC\n", "is not sorted at line 5 (chr1:7)"},
      {"chr1\t200\t.\tA\tC\nchr1\t100\t.\tA\tC\n", "is not sorted at line 4 (chr1:100)"},
      {"chr1\t5\t.\tA\tC\nchr1\t6\t.\n", "index: Too few fields at line 4"},
      {"chr1\t5\t.\tA\tC\nchr1\t.\t.\tA\tC\n", "index: Invalid POS \".\" in file "},
      {"chr1\t\t.\tA\tC\n", "index: Invalid POS \"\" in file "},
      {"chr1\t100\t.\tC\tT\t100\tq10\tEND=-1\n", "index: Invalid END \"-1\" in file "},
      {"chr1\t100\t.\tC\tT\t100\tq10\tEND=1.150;DP=2\n", "index: Invalid END \"1.150\" in file "},
      {"chr1\t100\t.\tC\tT\t100\tq10\tEND=END1\n", "index: Invalid END \"END1\" in file "},
      {"chr1\t123\t.\tTC\tT\t.\t.\tEND=2\n", "index: Invalid END \"2\" in file "},
  };
  for (const auto& c : cases) {
    std::string in = dir.file("bad.vcf");
    spill(in, head + c.body);
    for (bool copy : {true, false}) {
      std::string out = dir.file("out.vcf.gz");
      try {
        indexVcfFile({"index", nullptr}, in.c_str(), copy ? out.c_str() : nullptr);
        // Reached only if the bad input was accepted without an exception.
        ADD_FAILURE() << c.message;
      } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        // A bad POS or END names the file and the line (the body's last).
        if (c.message.find("Invalid") != std::string::npos) {
          EXPECT_NE(std::string(e.what()).find(in), std::string::npos) << e.what();
          // Two header lines plus one newline per record give the last record's line: a body of
          // two records gives 4.
          const auto line = 2 + std::count(c.body.begin(), c.body.end(), '\n');
          EXPECT_NE(std::string(e.what()).find(" at line " + std::to_string(line)), std::string::npos) << e.what();
        }
      }
    }
  }
  // "-" is refused as input when there is no output path, and as output. These are argument
  // errors, unlike the RuntimeError expected for bad content.
  EXPECT_THROW(indexVcfFile({"index", nullptr}, "-", nullptr), InvalidArgument);
  EXPECT_THROW(indexVcfFile({"index", nullptr}, "in.vcf", "-"), InvalidArgument);
  try {
    indexVcfFile({"index", nullptr}, dir.file("missing.vcf").c_str(), dir.file("o.vcf").c_str());
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    // A file that cannot be opened is reported with the caller's prefix and the full path.
    EXPECT_NE(std::string(e.what()).find("index: Failed to open file " + dir.file("missing.vcf")), std::string::npos);
  }
}

}  // namespace
