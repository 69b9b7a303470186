/*
 * Tests loading a refGene text table and looking up genes and transcripts by position. Each test
 * builds rows as text, writes them to a file in its own temporary folder, and loads that file into
 * a fresh table. One test follows the kept rows through gene numbering and interval queries; the
 * other checks that bad input makes load fail with a message on standard error.
 */
#include "base/refseq_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class RefSeqTableTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time in separate processes from
    // sharing a folder.
    dir_ = std::filesystem::temp_directory_path() /
           ("refseq_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Every call replaces the same genes.txt, so a text must be loaded before the next one is
  // written.
  std::string write(const std::string& text) {
    std::string path = (dir_ / "genes.txt").string();
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    return path;
  }

  // One refGene row: bin name chrom strand txStart txEnd cdsStart cdsEnd
  // exonCount exonStarts exonEnds score name2 cdsStartStat cdsEndStat exonFrames.
  static std::string row(const std::string& gene, const std::string& chrom, int txStart,
                         int txEnd, int cdsStart, int cdsEnd, const std::string& count,
                         const std::string& starts, const std::string& ends,
                         const std::string& startStat = "cmpl",
                         const std::string& endStat = "incmpl",
                         const std::string& frames = "0,0,") {
    // Bin, strand and score are fixed. The default frames hold two entries, which suits rows of
    // two exons; other counts may need their own.
    return "0\tNM_" + gene + "\t" + chrom + "\t+\t" + std::to_string(txStart) + "\t" +
           std::to_string(txEnd) + "\t" + std::to_string(cdsStart) + "\t" +
           std::to_string(cdsEnd) + "\t" + count + "\t" + starts + "\t" + ends + "\t0\t" + gene +
           "\t" + startStat + "\t" + endStat + "\t" + frames + "\n";
  }

  // Keeps order and repeats, so a gene returned once per transcript shows up as {"A", "A"}.
  static std::vector<std::string> geneNames(const std::vector<RefSeqGene*>& genes) {
    std::vector<std::string> out;
    for (const RefSeqGene* g : genes) out.push_back(g->name);
    return out;
  }

  std::filesystem::path dir_;
};

// Three rows must be dropped: DROPPED for its "none" status, NONCODING because its coding start
// and end are both 40, and the first B for "unk". An "incmpl" status on either side is kept.
TEST_F(RefSeqTableTest, KeepsCodingTranscriptsAndNumbersGenes) {
  std::string text = "#bin\tname\n" +
                     row("DROPPED", "chr1", 0, 50, 10, 40, "2", "0,20,", "10,50,", "none") +
                     row("NONCODING", "chr1", 0, 50, 40, 40, "2", "0,20,", "10,50,") +
                     row("B", "chr1", 1000, 2000, 1100, 1900, "2", "1000,1500,", "1200,2000,",
                         "unk") +
                     row("A", "chr1", 100, 500, 150, 450, "2", "100,300,", "200,500,") +
                     row("B", "chr2", 1000, 2000, 1100, 1900, "2", "1000,1500,", "1200,2000,",
                         "incmpl", "cmpl") +
                     row("A", "chr1", 100, 600, 150, 450, "2", "150,550,", "250,600,");
  RefSeqTable table;
  ASSERT_TRUE(table.load(write(text).c_str()));
  // A's first kept line comes first; B's first line is dropped, so it is gene 1.
  ASSERT_EQ(table.genes().size(), 2u);
  EXPECT_EQ(table.genes()[0]->name, "A");
  EXPECT_EQ(table.genes()[0]->number, 0);
  EXPECT_EQ(table.genes()[1]->name, "B");
  EXPECT_EQ(table.genes()[0]->transcripts.size(), 2u);
  // Being on chr2 shows that this is the later B row and that the chr1 one was left out.
  EXPECT_STREQ(table.genes()[1]->transcripts[0]->chrom, "chr2");
  // The trailing comma in "0,0," must not add a third frame.
  EXPECT_EQ(table.genes()[0]->transcripts[0]->exonFrames, (std::vector<int32_t>{0, 0}));

  // A's exons are [100,200) and [300,500) in the first transcript, [150,250) and [550,600) in the
  // second. With true as the last argument a gene is listed once per matching transcript, with
  // false once in all.
  std::vector<RefSeqGene*> genes;
  // Both A transcripts have an exon on [160,170).
  EXPECT_TRUE(table.query("chr1", 160, 170, genes, true));
  EXPECT_EQ(geneNames(genes), (std::vector<std::string>{"A", "A"}));
  EXPECT_TRUE(table.query("chr1", 160, 170, genes, false));
  EXPECT_EQ(geneNames(genes), (std::vector<std::string>{"A"}));
  // Exon of the first A transcript, intron of the second.
  EXPECT_TRUE(table.query("chr1", 320, 330, genes, true));
  EXPECT_EQ(geneNames(genes), (std::vector<std::string>{"A"}));
  std::vector<RefSeqTranscript*> txs;
  ASSERT_TRUE(table.findTranscripts("chr1", 320, 330, txs));
  ASSERT_EQ(txs.size(), 1u);
  // The end tells the two A transcripts apart: 500 for the first, 600 for the second.
  EXPECT_EQ(txs[0]->txEnd, 500);
  // Intron of both: nothing. Last exon base found; exclusive end not.
  EXPECT_FALSE(table.query("chr1", 255, 260, genes, true));
  // The vector still held A from the earlier query, so a query that finds nothing must also clear
  // it.
  EXPECT_TRUE(genes.empty());
  EXPECT_TRUE(table.query("chr2", 1199, 1200, genes, false));
  EXPECT_FALSE(table.query("chr2", 1200, 1201, genes, false));
  EXPECT_FALSE(table.query("chrX", 0, 1000000, genes, false));
  EXPECT_FALSE(table.findTranscripts("chrX", 0, 10, txs));
}

TEST_F(RefSeqTableTest, BadInputNamesFileAndLine) {
  struct Case {
    std::string text;
    std::string message;
  };
  std::string shortRow = "0\tNM_1\tchr1\t+\t0\t10\n";
  std::string badStat = row("A", "chr1", 0, 10, 2, 8, "1", "0,", "10,", "cmpl", "complete", "0,");
  // One start for two exons; the ends and frames do match the count.
  std::string fewStarts = row("A", "chr1", 0, 10, 2, 8, "2", "100", "10,20,", "cmpl", "cmpl");
  // A negative count must be refused by the same check as a mismatch, even though all the lists
  // are empty.
  std::string negCount = row("A", "chr1", 0, 10, 2, 8, "-1", "", "", "cmpl", "cmpl", "");
  // Drops the newline, since the message quotes the line without it.
  auto strip = [](std::string s) { return s.substr(0, s.size() - 1); };
  // In the second case the added newline makes an empty second line, which is refused for its
  // missing columns and not skipped.
  const Case cases[] = {
      {shortRow, "expecting at least 16 columns"},
      {row("A", "chr1", 0, 10, 2, 8, "1", "0,", "10,") + "\n", "expecting at least 16 columns"},
      {badStat, "Unknown cds stat descr at line \"" + strip(badStat) + "\" in RefSeq file "},
      {fewStarts, "Exon starts or ends or frames count does not match exonCount at line \"" +
                      strip(fewStarts) + "\" in RefSeq file "},
      {negCount, "does not match exonCount"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RefSeqTable table;
    std::string path = write(c.text);
    // Capture starts just before load and ends just after it, so the text searched comes from that
    // call.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(table.load(path.c_str()));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_NE(err.find(path), std::string::npos) << err;
  }
  RefSeqTable table;
  std::string missing = (dir_ / "absent.txt").string();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(table.load(missing.c_str()));
  // Compared in full, unlike the cases above, so nothing else may be printed when the file cannot
  // be opened.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to open RefSeq file " + missing + ", No such file or directory\n");
}

}  // namespace
