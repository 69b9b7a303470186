// The TNsv algo: options, samples, the block constructor and an unfinished
// run that must leave existing evidence files alone.
#include "algo/sv/tnsv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo_builder.h"
#include "readdata/bam_handle/bam_handle.h"
#include "readdata/fa_handle.h"
#include "readdata/read_cache.h"
#include "readdata/scratch_dir.h"
#include "test_paths.h"
#include "tests/algo/algo_build_util.h"

namespace {

const std::string kData = QV_TESTS_DIR + "/e2e/data";

class TnsvAlgo : public testing::Test {
 protected:
  // Must run before build or error, since both hand ctx_ to the algo. A test may call it again to
  // swap the input files.
  void open(const std::vector<std::string>& bams) {
    std::vector<std::string> paths;
    for (const std::string& b : bams) paths.push_back(kData + "/onco/" + b);
    inputs_.open(ctx_, &reference_, paths);
  }
  // The returned pointer is borrowed from algo_, so the next build destroys the object behind it.
  // What construction prints to stderr is captured and dropped.
  TNsv* build(std::vector<std::string> words) {
    words.insert(words.begin(), "TNsv");
    testing::internal::CaptureStderr();
    algo_ = buildAlgo(&ctx_, std::move(words));
    testing::internal::GetCapturedStderr();
    return static_cast<TNsv*>(algo_.get());
  }
  // Leaves algo_ alone, so a pointer from build stays good across this call.
  std::string error(std::vector<std::string> words) {
    words.insert(words.begin(), "TNsv");
    return algoConstructionError(&ctx_, std::move(words));
  }

  // Members are destroyed in reverse order, so algo_ goes first, while the context, inputs and
  // reference it was built on still exist. Keep it declared last.
  FAHandle reference_{(kData + "/vc_ref.fa").c_str()};
  AlgoTestInputs inputs_;
  AlgoContext ctx_;
  std::unique_ptr<Algo> algo_;
};

TEST_F(TnsvAlgo, Options) {
  open({"tumor.bam", "normal.bam"});
  const std::vector<std::string> tn = {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"};
  // The output is a positional word, added after the options. The extra words follow the sample
  // options and come before it.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> words = tn;
    words.insert(words.end(), extra.begin(), extra.end());
    words.push_back("out");
    return words;
  };
  TNsv* a = build(with({"--max_locus_gap", "5", "--min_read_support", "0", "--max_seq_padding", "2147483647",
                        "--min_mut_len", "12", "--init_min_read_support", "2", "--min_maq_sv", "255",
                        "--bam_tmp_output", "whatever", "--min_mut_len", "14"}));
  // Refers into the algo held by algo_, so both a and b must be read before the mask checks below
  // build again.
  const TNsvParamBlock& b = a->param().block;
  EXPECT_EQ(b.max_locus_gap, 5);
  EXPECT_EQ(b.min_read_support, 0);
  EXPECT_EQ(b.max_seq_padding, 2147483647);
  EXPECT_EQ(b.min_mut_len, 14);  // the last of a repeated option
  EXPECT_EQ(b.init_min_read_support, 2);
  EXPECT_EQ(b.min_mapQ, 255);
  EXPECT_EQ(b.MinGap, -500);
  EXPECT_EQ(b.read_flag_mask, 0x360604u);
  EXPECT_EQ(a->output(), "out");
  EXPECT_NE(a->supportedModes() & (1u << kModeShardedTraversal), 0u);
  EXPECT_EQ(a->supportedModes() & (1u << kModeNonTraversal), 0u);
  // Only the duplicate bit yields to the option.
  EXPECT_EQ(build(with({"--read_flag_mask", "pass=DUP"}))->param().block.read_flag_mask, 0x360204u);
  // UNMAP is 0x4, one of the fixed bits 0x360204, so asking to pass it changes nothing. DUP is
  // 0x400, the one default bit outside them: 0x360604 - 0x400 = 0x360204.
  EXPECT_EQ(build(with({"--read_flag_mask", "pass=UNMAP"}))->param().block.read_flag_mask, 0x360604u);

  // syn_mode is a field of the block but not an option. The expected message ends at the space
  // without the option's name; the streamed name only labels a failed check.
  for (const char* option : {"--syn_mode", "--min_isize", "--max_isize", "--bogus"})
    EXPECT_EQ(error(with({option, "1"})), "TNsv: unknown option ") << option;
  struct Bad {
    const char* option;
    const char* value;
  };
  // Covers a negative, trailing text, an empty value, a fraction, and one past each upper limit
  // accepted above: 2147483648 and 256. rfind from position 0 is a starts-with test, so the reason
  // after the last colon is not pinned.
  for (const Bad& bad : {Bad{"max_locus_gap", "-1"}, Bad{"min_mut_len", "12x"}, Bad{"min_read_support", ""},
                         Bad{"init_min_read_support", "2147483648"}, Bad{"max_seq_padding", "1.5"},
                         Bad{"min_maq_sv", "256"}, Bad{"min_maq_sv", "300"}, Bad{"min_maq_sv", "-1"}})
    EXPECT_EQ(error(with({std::string("--") + bad.option, bad.value})).rfind(
                  std::string("TNsv: invalid ") + bad.option + " " + bad.value + ": ", 0),
              0u);
  EXPECT_EQ(error(tn), "TNsv: missing output file");
  std::vector<std::string> two = with({});
  two.push_back("second");
  EXPECT_EQ(error(two), "TNsv: extra argument after output");
  EXPECT_NE(error(with({"--read_flag_mask", "drop=NOSUCH"})).find("read_flag_mask: Invalid value"), std::string::npos);
}

TEST_F(TnsvAlgo, Samples) {
  open({"tumor.bam", "normal.bam"});
  TNsv* a = build({"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "out"});
  EXPECT_GE(a->tumorSampleId(), 0);
  EXPECT_GE(a->normalSampleId(), 0);
  EXPECT_NE(a->tumorSampleId(), a->normalSampleId());
  // Unmatched means an input sample that no given name covers: here NORMAL is in the input but was
  // not named. In the next case it is TUMOR.
  EXPECT_EQ(error({"--tumor_sample", "TUMOR", "out"}), "TNsv: unmatched sample name");
  EXPECT_EQ(error({"--tumor_sample", "NOBODY", "--normal_sample", "NORMAL", "out"}), "TNsv: unmatched sample name");
  open({"tumor.bam", "tumor2.bam"});  // two read groups of one sample
  EXPECT_GE(build({"--tumor_sample", "TUMOR", "out"})->tumorSampleId(), 0);
  open({"tumor.bam", "other.bam"});
  EXPECT_EQ(error({"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "out"}), "TNsv: unmatched sample name");
  // The one input sample now has a name, so the match check passes and the failure is the tumor id
  // that nothing set. The tumor.bam case below mirrors it for the normal id.
  open({"normal.bam"});
  EXPECT_EQ(error({"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "out"}),
            "TNsv: tumor sample id not initialized");
  open({"tumor.bam"});
  EXPECT_EQ(error({"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "out"}),
            "TNsv: normal sample id not initialized");
  // The steps clear the reference, then the read cache, then restore the reference, so each of the
  // three missing-input messages is met once. These carry an "Error: " prefix that the sample
  // errors lack.
  ctx_.reference = nullptr;
  EXPECT_EQ(error({"--tumor_sample", "TUMOR", "out"}), "Error: TNsv: Missing reference");
  ctx_.readCache = nullptr;
  EXPECT_EQ(error({"--tumor_sample", "TUMOR", "out"}), "Error: TNsv: Missing reference and bam input");
  ctx_.reference = &reference_;
  EXPECT_EQ(error({"--tumor_sample", "TUMOR", "out"}), "Error: TNsv: Missing bam input");
}

// The block constructor takes fields 1 to 23 from its block and the mask
// from the text; the algo is listed by no help.
TEST_F(TnsvAlgo, BlockConstructor) {
  open({"tumor.bam", "normal.bam"});
  TNsv::OncoSVAlgoParam p;
  p.block.syn_mode = 1;
  p.block.MinGap = -300;
  p.block.min_mapQ_set = 1;
  // Both mask fields are zeroed to show that the constructor ignores them: with no mask text the
  // result is still the default 0x360604.
  p.block.read_flag_mask = 0;
  p.block.read_flag_fixed_bits = 0;
  p.sv_type = "all";
  // The words are positional: normal sample, tumor sample, output, data evidence, mate evidence.
  TNsv a(&ctx_, "Somavix", p, {"NORMAL", "TUMOR", "out.vcf.gz", "d.vcf.gz", "m.vcf.gz"});
  EXPECT_EQ(a.name(), "Somavix");
  EXPECT_EQ(a.param().block.syn_mode, 1);
  EXPECT_EQ(a.param().block.MinGap, -300);
  EXPECT_EQ(a.param().block.min_mapQ_set, 1);
  EXPECT_EQ(a.param().block.read_flag_mask, 0x360604u);
  EXPECT_EQ(a.param().block.read_flag_fixed_bits, 0x360204u);
  EXPECT_EQ(a.param().sv_type, "all");
  EXPECT_EQ(a.dataPath(), "d.vcf.gz");
  EXPECT_EQ(a.matePath(), "m.vcf.gz");
  EXPECT_GE(a.tumorSampleId(), 0);
  p.read_flag_mask_text = "pass=DUP";
  TNsv b(&ctx_, "Somavix", p, {"NORMAL", "TUMOR", "out.vcf.gz", "", ""});
  EXPECT_EQ(b.param().block.read_flag_mask, 0x360204u);
  // Listed with the other algos.
  const std::vector<std::string> names = listPublicAlgos();
  EXPECT_NE(std::find(names.begin(), names.end(), "TNsv"), names.end());
}

// Built on existing evidence, initialised and destroyed unfinished (the
// composite's solver run): both files keep their bytes and nothing is made.
TEST_F(TnsvAlgo, UnfinishedRunLeavesEvidence) {
  open({"tumor.bam", "normal.bam"});
  ScratchDir dir;
  // The temporary directory is kept apart from the evidence files so that it can be checked for
  // leftovers on its own.
  std::filesystem::create_directory(dir.file("job"));
  ctx_.tempDir = dir.file("job");
  spill(dir.file("ev.data.vcf.gz"), "data evidence");
  spill(dir.file("ev.mat.vcf.gz"), "mate evidence");
  {
    // The scope ends before the checks, so they also cover what the destructor does after init
    // without finish.
    TNsv a(&ctx_, "TNsv", TNsv::OncoSVAlgoParam(), {"NORMAL", "TUMOR", dir.file("out"), dir.file("ev.data.vcf.gz"),
                                                    dir.file("ev.mat.vcf.gz")});
    a.init();
  }
  EXPECT_EQ(slurp(dir.file("ev.data.vcf.gz")), "data evidence");
  EXPECT_EQ(slurp(dir.file("ev.mat.vcf.gz")), "mate evidence");
  // The walk includes job but counts regular files only, so 2 means just the two evidence files:
  // no output and no temporary file.
  size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.file(""))) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);
  // Without an output nothing is made either, finished or not.
  TNsv b(&ctx_, "TNsv", TNsv::OncoSVAlgoParam(), {"NORMAL", "TUMOR", "", "", ""});
  b.init();
  b.finish();
  // Stricter than the count above, as a leftover subdirectory would fail it too. It runs while b
  // is still alive.
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("job")));
}

TEST(TnsvParamBlock, DefaultsAndLayout) {
  const TNsvParamBlock b;
  const int32_t want[] = {0, 3, 150, 10, 1, 20, 10, 150, 1000000, 40, 8, 70, 5, 40, 10, 500, 6, 0, -500, 1000, 1, -1000};
  // Reads the block as consecutive int32 values from max_locus_gap on, so moving, inserting or
  // resizing a field among the first 22 shows up here. Numbers in failures are 1-based: the -500
  // at index 18 is reported as field 19.
  const int32_t* got = &b.max_locus_gap;
  for (size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(got[i], want[i]) << "field " << i + 1;
  EXPECT_EQ(b.min_mapQ_set + b.MaxSVSize_set + b.MinSVSize_set + b.SVIntrusionThres_set, 0);
  EXPECT_EQ(b.read_flag_mask, 0x360604u);
  EXPECT_EQ(b.read_flag_fixed_bits, 0x360204u);
}

}  // namespace
