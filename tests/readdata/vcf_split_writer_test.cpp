// VCFSplitWriter: sites-only main file and per-group sample files linked by
// RECID, indexed alike, read back by an independent reader.
#include "readdata/vcf_split_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "readdata/iohandle/genome_index.h"
#include "readdata/scratch_dir.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_test_util.h"

namespace {

const std::string kHeader =
    "##fileformat=VCFv4.2\n"
    "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
    "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n"
    "##INFO=<ID=RECID,Number=1,Type=Integer,Description=\"ID to link records split by sample\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##contig=<ID=1,length=100000>\n##contig=<ID=2,length=100000>\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS0\tS1\tS2\tS3\n";

std::string content(const std::string& path) {
  std::unique_ptr<IOHandle> in(openIOHandleByName(path.c_str(), "r"));
  EXPECT_TRUE(in);
  std::string all;
  char buf[65536];
  for (int64_t k; (k = in->read(buf, sizeof buf)) > 0;) all.append(buf, k);
  return all;
}

std::string bodyOf(const std::string& text) {
  size_t at = text.find("\n#CHROM");
  return text.substr(text.find('\n', at + 1) + 1);
}

// One part per contig with these lines, appended through the writer.
void appendPart(VCFSplitWriter& w, const ScratchDir& dir, const char* contig,
                const std::vector<std::pair<std::string, std::pair<uint32_t, uint32_t>>>& lines) {
  std::string partPath = dir.file(std::string("part") + contig);
  GVCFWriter::Result result;
  {
    std::unique_ptr<VCFWriter> part(w.create());
    part->open(partPath.c_str());
    part->setContig(contig);
    for (const auto& [line, span] : lines) {
      ASSERT_EQ(part->out()->write(line.data(), static_cast<int64_t>(line.size())), static_cast<int64_t>(line.size()));
      part->indexRecord(span.first, span.second);
    }
    part->flush(&result);
    part->close();
  }
  w.appendTempFile(&result, partPath.c_str());
}

TEST(VCFSplitWriter, RoutesColumnsAndLinksByRecid) {
  ScratchDir dir;
  std::string mainPath = dir.file("main.vcf.gz"), a = dir.file("a.vcf.gz"), b = dir.file("b.vcf.gz");
  std::string headerPath = dir.file("h.vcf");
  spill(headerPath, kHeader);
  VCFHeader header;
  {
    std::unique_ptr<IOHandle> in(openIOHandleByName(headerPath.c_str(), "r"));
    ASSERT_TRUE(header.read(in.get()));
  }
  VCFSplitWriter w("echo", {"vcf", false, false, false});
  w.open(mainPath.c_str(), {{b, {1}}, {a, {0, 2}}});
  w.writeHeader(header);
  appendPart(w, dir, "1",
             {{"1\t100\trs1\tA\tG\t50\tPASS\tDP=9\tGT\t0/1\t1/1\t0/0\t./.\n", {99, 100}},
              {"1\t101\t.\tACG\tT\t.\t.\t.\tGT\t0/0\t0/1\t0/0\t0/0\n", {100, 103}},
              {"1\t300\t.\tA\t<NON_REF>\t.\t.\tDP=3;END=450\tGT\t0/0\t0/0\t0/0\t0/0\n", {299, 450}}});
  appendPart(w, dir, "2", {{"2\t7\t.\tC\tT\t.\t.\t.\tGT\t0/1\t0/0\t1/1\t0/0\n", {6, 7}}});
  w.close();

  EXPECT_EQ(bodyOf(content(mainPath)),
            "1\t100\trs1\tA\tG\t50\tPASS\tRECID=0;DP=9\n"
            "1\t101\t.\tACG\tT\t.\t.\tRECID=1\n"
            "1\t300\t.\tA\t<NON_REF>\t.\t.\tRECID=2;DP=3;END=450\n"
            "2\t7\t.\tC\tT\t.\t.\tRECID=3\n");
  EXPECT_EQ(bodyOf(content(a)),
            "1\t100\t.\t.\t.\t.\t.\tRECID=0\tGT\t0/1\t0/0\n"
            "1\t101\t.\t.\t.\t.\t.\tRECID=1\tGT\t0/0\t0/0\n"
            "1\t300\t.\t.\t.\t.\t.\tRECID=2\tGT\t0/0\t0/0\n"
            "2\t7\t.\t.\t.\t.\t.\tRECID=3\tGT\t0/1\t1/1\n");
  EXPECT_EQ(bodyOf(content(b)),
            "1\t100\t.\t.\t.\t.\t.\tRECID=0\tGT\t1/1\n"
            "1\t101\t.\t.\t.\t.\t.\tRECID=1\tGT\t0/1\n"
            "1\t300\t.\t.\t.\t.\t.\tRECID=2\tGT\t0/0\n"
            "2\t7\t.\t.\t.\t.\t.\tRECID=3\tGT\t0/0\n");
  EXPECT_NE(content(mainPath).find("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"), std::string::npos);
  EXPECT_NE(content(a).find("\tFORMAT\tS0\tS2\n"), std::string::npos);
  EXPECT_NE(content(b).find("\tFORMAT\tS1\n"), std::string::npos);

  if (!vcftest::onPath("bcftools") || !vcftest::onPath("tabix")) GTEST_SKIP() << "bcftools or tabix missing";
  std::string recids = vcftest::run("bcftools query -f '%INFO/RECID\\n' " + mainPath + " 2>&1");
  EXPECT_EQ(recids, "0\n1\n2\n3\n");
  EXPECT_EQ(vcftest::run("bcftools query -f '%INFO/RECID\\n' " + a + " 2>&1"), recids);
  EXPECT_EQ(vcftest::run("bcftools query -f '%INFO/RECID\\n' " + b + " 2>&1"), recids);
  EXPECT_EQ(vcftest::run("bcftools view -h " + mainPath + " 2>&1 | tail -1"),
            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
  // The reference block is indexed to its END in every file (the group
  // files' lines no longer show it, so their index is asked directly).
  EXPECT_EQ(vcftest::run("tabix " + mainPath + " 1:420-420 | cut -f 2"), "300\n");
  EXPECT_EQ(vcftest::run("tabix " + mainPath + " 1:103-103 | cut -f 2"), "101\n");
  for (const std::string& p : {a, b}) {
    std::unique_ptr<GenomeIndex> index(newGenomeIndex(p.c_str(), {}));
    ASSERT_TRUE(index->loadIndices(p.c_str()));
    GenomeIndex::ContigIndex* ci = index->getContigIndex("1");
    ASSERT_NE(ci, nullptr);
    std::vector<GenomeIndex::Chunk> chunks;
    EXPECT_TRUE(ci->query(419, 420, chunks)) << p;
    index->releaseContigIndex(ci);
    EXPECT_EQ(vcftest::run("tabix " + p + " 2:7-7 | cut -f 2"), "7\n") << p;
  }
}

TEST(VCFSplitWriter, CorruptPartIsRefused) {
  ScratchDir dir;
  VCFSplitWriter w("echo", {"vcf", false, false, false});
  w.open(dir.file("main.vcf").c_str(), {{dir.file("a.vcf"), {0}}});
  try {
    appendPart(w, dir, "1", {{"1\tx\t.\tA\tG\t.\t.\t.\tGT\t0/1\n", {0, 1}}});
    ADD_FAILURE() << "split a corrupt part";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Error: echo: Error splitting output");
  }
  w.close();
}

}  // namespace
