#include "readdata/output_sam_header.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/version.h"
#include "readdata/bam_writer/bam_writer.h"
#include "readdata/sam_header.h"
#include "tests/readdata/bamimpl/bam_test_util.h"

namespace {

// Raw input headers over texts whose contigs are chr1 (1000) and chr2 (2000).
class Inputs {
 public:
  explicit Inputs(const std::vector<std::string>& pgBlocks) {
    for (const std::string& pg : pgBlocks) {
      texts_.push_back(std::string("@HD\tVN:1.6\tSO:coordinate\n") +
                       "@SQ\tSN:chr1\tLN:1000\tM5:0123abcd\tUR:file:/r.fa\n@SQ\tSN:chr2\tLN:2000\n" +
                       "@RG\tID:rg1\tSM:s1\n" + pg + "@CO\tfree text\n");
    }
    for (std::string& t : texts_) {
      BamHeader h{2, names_, lens_, static_cast<uint32_t>(t.size()), t.data()};
      headers_.push_back(h);
    }
    for (size_t i = 0; i < headers_.size(); ++i)
      sources_.push_back({"in" + std::to_string(i) + ".bam", &headers_[i]});
    merged = std::make_unique<SamHeader>(sources_, std::vector<ReadHeaderModifier*>{}, 1);
  }

  std::unique_ptr<SamHeader> merged;

 private:
  char n1_[5] = "chr1", n2_[5] = "chr2";
  char* names_[2] = {n1_, n2_};
  uint32_t lens_[2] = {1000, 2000};
  std::vector<std::string> texts_;
  std::vector<BamHeader> headers_;
  std::vector<SamHeaderSource> sources_;
};

struct HeaderPtr {
  BamHeader* h;
  ~HeaderPtr() {
    freeBamHeader(h);
    std::free(h);
  }
};

std::string textOf(const OutputSamHeader& out) {
  HeaderPtr h{makeBamHeader(out)};
  return std::string(h.h->text, h.h->l_text);
}

std::string own(const char* id, const char* pp, const char* cl = "driver -i x") {
  return std::string("@PG\tID:") + id + "\tCL:" + cl + "\tPN:quorvale-test\tPP:" + pp + "\tVN:" + kVersionString;
}

TEST(OutputSamHeader, BaseOnlyRendersDefaultsAndInputTags) {
  Inputs in({""});
  OutputSamHeader out(in.merged.get());
  HeaderPtr h{makeBamHeader(out)};
  EXPECT_EQ(std::string(h.h->text, h.h->l_text),
            "@HD\tVN:1.5\tSO:coordinate\n"
            "@SQ\tSN:chr1\tLN:1000\tM5:0123abcd\tUR:file:/r.fa\n"
            "@SQ\tSN:chr2\tLN:2000\n"
            "@RG\tID:rg1\tSM:s1\n"
            "@CO\tfree text\n");
  ASSERT_EQ(h.h->n_targets, 2);
  EXPECT_STREQ(h.h->target_name[1], "chr2");
  EXPECT_EQ(h.h->target_len[1], 2000u);
  // Nothing to chain to: no line of ours either.
  addProgramRecord(out, "quorvale-test", "driver -i x", "");
  EXPECT_TRUE(out.pgLines.empty());
}

TEST(OutputSamHeader, ProgramChainsMergeAndGetOurRecord) {
  struct Case {
    const char* name;
    std::vector<std::string> inputs;
    std::vector<std::string> merged;  // pgLines after addProgramRecord
  } cases[] = {
      {"chain",
       {"@PG\tID:A\tPN:aligner\n@PG\tID:B\tPN:marker\tPP:A\n"},
       {"@PG\tID:A\tPN:aligner", "@PG\tID:B\tPN:marker\tPP:A", own("quorvale-test", "B")}},
      {"same run in two inputs",
       {"@PG\tID:bwa\tPN:bwa\tCL:bwa mem\tVN:1\n", "@PG\tID:bwa.1\tPN:bwa\tCL:bwa mem\tVN:1\n"},
       {"@PG\tID:bwa\tCL:bwa mem\tPN:bwa\tVN:1", own("quorvale-test", "bwa")}},
      {"same ID, other command",
       {"@PG\tID:bwa\tPN:bwa\tCL:bwa mem -t 8\n", "@PG\tID:bwa\tPN:bwa\tCL:bwa mem -t 2\n"},
       {"@PG\tID:bwa\tCL:bwa mem -t 2\tPN:bwa", "@PG\tID:bwa_1\tCL:bwa mem -t 8\tPN:bwa", own("quorvale-test", "bwa"),
        own("quorvale-test_1", "bwa_1")}},
      {"same ID without PN",
       {"@PG\tID:x\tCL:a\n", "@PG\tID:x\tCL:b\n"},
       {"@PG\tID:x\tCL:a", "@PG\tID:x_1\tCL:b", own("quorvale-test", "x"), own("quorvale-test_1", "x_1")}},
      {"our ID base taken",
       {"@PG\tID:quorvale-test\tPN:p\n@PG\tID:c1\tPN:q\tPP:quorvale-test\n@PG\tID:c2\tPN:r\tPP:quorvale-test\n"},
       {"@PG\tID:quorvale-test\tPN:p", "@PG\tID:c1\tPN:q\tPP:quorvale-test", "@PG\tID:c2\tPN:r\tPP:quorvale-test",
        own("quorvale-test_1", "c1"), own("quorvale-test_2", "c2")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inputs in(c.inputs);
    OutputSamHeader out(in.merged.get());
    addProgramRecord(out, "quorvale-test", "driver -i x", "");
    EXPECT_EQ(out.pgLines, c.merged);
    // Every line is rendered as it stands: no ID pass over numbered lines.
    std::string pg;
    for (const std::string& l : c.merged) pg += l + "\n";
    EXPECT_NE(textOf(out).find(pg), std::string::npos);
  }
}

TEST(OutputSamHeader, InconsistentProgramLinesNameTheInput) {
  struct Case {
    const char* pg;
    const char* message;
  } cases[] = {
      {"@PG\tPN:x\n", "BAM file in1.bam has \"@PG\" line that doesn't contain 'ID'"},
      {"@PG\tID:a\n@PG\tID:a\tPN:b\n", "BAM file in1.bam has duplicated \"@PG\" lines for 'ID' a"},
      {"@PG\tID:a\tPP:zz\n", "BAM file in1.bam has \"@PG\" line that has invalid 'PP' zz"},
      {"@PG\tID:a\tPP:b\n@PG\tID:b\tPP:a\n", "BAM file in1.bam has \"@PG\" lines that contain 'PP' attributes that create a cycle"},
      {"@PG\tID:a\tPP:a\n", "create a cycle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pg);
    Inputs in({"@PG\tID:ok\n", c.pg});
    OutputSamHeader out(in.merged.get());
    try {
      addProgramRecord(out, "quorvale-test", "driver", "");
      ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_TRUE(out.pgLines.empty());
    EXPECT_TRUE(out.programIds.empty());
  }
}

TEST(OutputSamHeader, UnnumberedProgramLinesGetUniqueIds) {
  Inputs in({""});
  OutputSamHeader out(in.merged.get());
  out.pgLines = {"@PG\tID:x\tPN:a", "@PG\tID:y", "@PG\tID:x\tPN:b", "@PG\tPN:noid", "@PG\tID:x\tPN:c"};
  std::string text = textOf(out);
  EXPECT_NE(text.find("@PG\tID:x\tPN:a\n@PG\tID:x-1\tPN:b\n@PG\tID:x-2\tPN:c\n@PG\tID:y\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("noid"), std::string::npos);
  out.pgLines.push_back("@PG\tID:x-1\tPN:d");
  text = textOf(out);
  EXPECT_NE(text.find("@PG\tID:x\tPN:a\n@PG\tID:x-1-1\tPN:b\n@PG\tID:x-2\tPN:c\n@PG\tID:y\n@PG\tID:x-1\tPN:d\n"),
            std::string::npos)
      << text;
}

TEST(OutputSamHeader, RecordedCommandLineIsSafe) {
  Inputs in({"@PG\tID:a\n"});
  OutputSamHeader out(in.merged.get());
  addProgramRecord(out, "q", "driver -i https://user:pw@h/x.bam?X-Amz-Signature=s1\t--note a\nb", "quorvale");
  ASSERT_EQ(out.pgLines.size(), 2u);
  EXPECT_EQ(out.pgLines[1], std::string("@PG\tID:q\tCL:driver -i https://***@h/x.bam?X-Amz-Signature=***\\t--note "
                                        "a\\nb\tPN:quorvale\tPP:a\tVN:") +
                                kVersionString);
}

// The peer reads back exactly the text we render.
TEST(OutputSamHeader, PeerReadsTheWrittenHeader) {
  if (!onPath("samtools")) GTEST_SKIP() << "samtools not on PATH";
  ScratchDir dir;
  Inputs in({"@PG\tID:bwa\tPN:bwa\tCL:bwa mem\n"});
  OutputSamHeader out(in.merged.get());
  out.contigs = {{"chr2", 0, 2000}};
  addProgramRecord(out, "quorvale-test", "driver -i x", "");
  HeaderPtr h{makeBamHeader(out)};
  const std::string path = dir.file("h.bam");
  BamWriter w(path, {});
  w.open(nullptr, h.h, 1, 1);
  ASSERT_EQ(w.close(), 0);
  EXPECT_EQ(bamtest::run("samtools view -H --no-PG " + path), std::string(h.h->text, h.h->l_text));
  EXPECT_EQ(bamtest::run("samtools idxstats " + path), "chr2\t2000\t0\t0\n*\t0\t0\t0\n");
}

}  // namespace
