/*
 * Checks how the RNA splitting algo is built from its command words and how it prints histograms.
 * The fixture passes a word list to buildAlgo with a context that already points at a reference
 * and a read cache, and keeps both the algo and what it wrote to stderr. The histogram test needs
 * neither, as it calls static functions.
 */
#include "algo/rna/rna_split_reads_at_junction.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "readdata/fa_handle.h"
#include "readdata/read_cache.h"
#include "tests/algo/algo_build_util.h"
#include "test_paths.h"

namespace {

struct RnaOptions : testing::Test {
  // algo_ keeps ownership, so the pointer from one call dangles after the next. The cast is
  // unchecked: the first word must name this algo.
  RNASplitReadsAtJunction* build(std::vector<std::string> words) {
    testing::internal::CaptureStderr();
    algo_ = buildAlgo(&ctx_, std::move(words));
    warnings_ = testing::internal::GetCapturedStderr();
    return static_cast<RNASplitReadsAtJunction*>(algo_.get());
  }
  void SetUp() override {
    ctx_.readCache = &cache_;
    ctx_.reference = &reference_;
  }
  // Declared ahead of ctx_ and algo_: members are destroyed in reverse order, so the algo goes
  // before the reference and the cache that its context points to.
  FAHandle reference_{(std::string(QV_TEST_DATA) + "/tiny.fa").c_str()};
  ReadCache cache_;
  AlgoContext ctx_;
  std::unique_ptr<Algo> algo_;
  std::string warnings_;
};

TEST(RNASplitReadsAtJunction, UsageIsExact) {
  AlgoContext ctx;
  ctx.mode = kModeHelp;
  testing::internal::CaptureStderr();
  auto algo = buildAlgo(&ctx, {"RNASplitReadsAtJunction"});
  // Descriptions start at column 24, counted from 0; a name too long for that, such as
  // --overhang_max_bases, puts its description on the next line.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Usage for RNASplitReadsAtJunction:\n"
            "  driver -i input.bam -r reference.fasta [driver_options] \\\n"
            "         --algo RNASplitReadsAtJunction --reassign_mapq 255:60 [algo_options] \\\n"
            "         output.bam\n"
            "\n"
            "Options for RNASplitReadsAtJunction:\n"
            "      --bam_compression BAM compression: 0-9, 0-faster, 9-better (default: 6)\n"
            "      --cram_write_options\n"
            "                        CRAM output options\n"
            "      --reassign_mapq   Set mapq mapping as mapq_from:mapq_to\n"
            "      --ignore_overhang Do not fix overhanging sections of the reads\n"
            "      --overhang_max_bases\n"
            "                        Maximum bases in overhang, no clip if > (default: 40)\n"
            "      --overhang_max_mismatches\n"
            "                        Maximum mismatches in overhang, clip if > (default: 1)\n");
  EXPECT_TRUE(algo->supportedModes() & (1u << kModeHelp));
}

TEST_F(RnaOptions, BadArguments) {
  const std::string n = "RNASplitReadsAtJunction";
  struct Case {
    std::vector<std::string> words;
    std::string error;
  } cases[] = {
      {{n}, n + ": missing output file"},
      {{n, "a.bam", "b.bam"}, n + ": extra argument after output"},
      {{n, "--bogus", "a.bam"}, n + ": invalid option ?"},
      {{n, "--reassign_mapq", "255", "a.bam"}, n + ": invalid reassign_mapq value, \"from:to\" expected"},
      {{n, "--reassign_mapq", "255:256", "a.bam"}, n + ": invalid mapq values, [0,255] expected"},
      {{n, "--reassign_mapq", "-1:3", "a.bam"}, n + ": invalid mapq values, [0,255] expected"},
      {{n, "--reassign_mapq", "1:2x", "a.bam"}, n + ": invalid reassign_mapq value, \"from:to\" expected"},
      {{n, "--readahead", "-1", "a.bam"}, n + ": invalid readahead -1: not an integer >= 0"},
      {{n, "--readahead", "12x", "a.bam"}, n + ": invalid readahead 12x: not an integer"},
      {{n, "--readbehind", "-5", "a.bam"}, n + ": invalid readbehind -5: not an integer >= 0"},
      {{n, "--overhang_max_bases", "abc", "a.bam"}, "Error: " + n + ": Invalid overhang_max_bases value abc\n"},
  };
  // The fixture's context is complete, so the words alone cause these errors. The contexts below
  // lack the reference, both or the input; two missing things share one message.
  for (Case& c : cases) EXPECT_EQ(algoConstructionError(&ctx_, c.words), c.error);
  AlgoContext noRef;
  noRef.readCache = &cache_;
  EXPECT_EQ(algoConstructionError(&noRef, {n, "o.bam"}), "Error: " + n + ": Missing reference");
  AlgoContext nothing;
  EXPECT_EQ(algoConstructionError(&nothing, {n, "o.bam"}), "Error: " + n + ": Missing reference and bam input");
  AlgoContext noInput;
  noInput.reference = &reference_;
  EXPECT_EQ(algoConstructionError(&noInput, {n, "o.bam"}), "Error: " + n + ": Missing bam input");
}

TEST_F(RnaOptions, SettingsAndModes) {
  // The default readbehind of 600 is exactly twice the readahead of 300, so this build gives no
  // warning.
  RNASplitReadsAtJunction* a = build({"RNASplitReadsAtJunction", "o.bam"});
  EXPECT_EQ(a->readahead(), 300);
  EXPECT_EQ(a->readbehind(), 600);
  EXPECT_FALSE(a->ignoreOverhang());
  EXPECT_EQ(a->overhangMaxBases(), 40);
  EXPECT_EQ(a->overhangMaxMismatches(), 1);
  // -1 lies outside the accepted range of 0 to 255, so it can stand for no reassignment.
  EXPECT_EQ(a->mapqFrom(), -1);
  // 7 is binary 111: modes 0, 1 and 2.
  EXPECT_EQ(a->supportedModes(), 7u);
  EXPECT_FALSE(a->ignoreNoCoor());
  EXPECT_EQ(warnings_, "");
  a = build({"RNASplitReadsAtJunction", "--reassign_mapq", "255:60", "--ignore_overhang", "--overhang_max_bases",
             "12", "--overhang_max_mismatches", "3", "--readahead", "100", "--readbehind", "150",
             "--bam_compression", "1", "o.bam"});
  EXPECT_EQ(a->mapqFrom(), 255);
  EXPECT_EQ(a->mapqTo(), 60);
  EXPECT_TRUE(a->ignoreOverhang());
  EXPECT_EQ(a->overhangMaxBases(), 12);
  EXPECT_EQ(a->overhangMaxMismatches(), 3);
  EXPECT_EQ(a->readahead(), 100);
  // Below twice the readahead: raised, with a warning.
  EXPECT_EQ(a->readbehind(), 200);
  EXPECT_EQ(warnings_, "RNASplitReadsAtJunction: readbehind 150 is below twice the readahead, using 200\n");
  EXPECT_EQ(a->writerOptions().at("bam_compression"), "1");
}

TEST(RNASplitReadsAtJunction, HistogramBins) {
  // Wider bins keep the row count low: 29 at width 1 reaches bin 29, 300 at width 10 reaches bin
  // 30, and 1990 at width 100 reaches bin 19.
  struct Case {
    int32_t maxKey, width;
  } cases[] = {{1000, 50}, {70, 5}, {300, 10}, {0, 1}, {9, 1}, {29, 1}, {50, 5}, {130, 10}, {1990, 100}};
  for (const Case& c : cases) EXPECT_EQ(RNASplitReadsAtJunction::histogramBinWidth(c.maxKey), c.width) << c.maxKey;

  auto text = [](const RNASplitReadsAtJunction::Histogram& h) {
    char* buf = nullptr;
    size_t size = 0;
    // buf and size can be relied on only after fclose() has flushed the stream; the buffer then
    // belongs to the caller, hence the free().
    FILE* f = open_memstream(&buf, &size);
    RNASplitReadsAtJunction::writeHistogram(f, h);
    fclose(f);
    std::string s(buf, size);
    free(buf);
    return s;
  };
  EXPECT_EQ(text({}), "");
  EXPECT_EQ(text({{0, 5}, {3, 2}}), "0 5\n1 0\n2 0\n3 2\n");
  // Here the bins are 10 wide: 75 and 79 both fall into bin 70, giving 2 + 1 = 3. The newlines in
  // the search keep it from matching inside a longer number.
  std::string wide = text({{0, 5}, {75, 2}, {79, 1}, {140, 1}});
  EXPECT_EQ(wide.substr(0, 4), "0 5\n");
  EXPECT_NE(wide.find("\n70 3\n"), std::string::npos);
  EXPECT_EQ(wide.substr(wide.size() - 6), "140 1\n");
}

}  // namespace
