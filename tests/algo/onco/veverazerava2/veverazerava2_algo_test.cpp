/*
 * Turns command-line words into a configured caller and checks the settings it ends up with; no
 * variants are called. The fixture's open fills the context with BAM inputs, and build hands that
 * context and a word list to buildAlgo, so open has to come first. The tests then read parameters,
 * annotation sets and sample numbers back from the built object. The fixture owns one algo at a
 * time, so a pointer returned by build is dead after the next build.
 */
#include "algo/onco/veverazerava2/veverazerava2_algo.h"

#include <gtest/gtest.h>
#include <getopt.h>

#include <memory>
#include <string>
#include <vector>

#include "readdata/bam_handle/bam_handle.h"
#include "readdata/fa_handle.h"
#include "readdata/read_cache.h"
#include "test_paths.h"
#include "tests/algo/algo_build_util.h"

namespace {

const std::string kData = std::string(QV_TESTS_DIR) + "/e2e/data";

// The caller built over the committed tumor/normal fixture.
class Onco2Options : public testing::Test {
 protected:
  // A test may call this again to swap the inputs; a later build then sees the samples of the new
  // files.
  void open(const std::vector<std::string>& bams) {
    std::vector<std::string> paths;
    for (const std::string& b : bams) paths.push_back(kData + "/onco/" + b);
    inputs_.open(ctx_, &reference_, paths);
  }
  // Callers pass options only: the algo name goes in front and the output path last. The cast is
  // unchecked and relies on that fixed first word. Text on stderr is captured and dropped.
  VEverazerava2* build(std::vector<std::string> words) {
    words.insert(words.begin(), "VEverazerava2");
    words.push_back("out.vcf.gz");
    testing::internal::CaptureStderr();
    algo_ = buildAlgo(&ctx_, std::move(words));
    testing::internal::GetCapturedStderr();
    return static_cast<VEverazerava2*>(algo_.get());
  }

  FAHandle reference_{(kData + "/vc_ref.fa").c_str()};
  AlgoTestInputs inputs_;
  AlgoContext ctx_;
  // Declared last, so it is destroyed first, while the context, inputs and reference it was built
  // over still exist.
  std::unique_ptr<Algo> algo_;
};

TEST_F(Onco2Options, ValuesAsApplied) {
  open({"tumor.bam", "normal.bam"});
  const std::vector<std::string> tn = {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> words = tn;
    words.insert(words.end(), extra.begin(), extra.end());
    return build(words);
  };
  // A leading plus adds to the default sizes 10 and 25, while a plain list replaces them.
  EXPECT_EQ(with({"--kmer_sizes", "+31"})->param().kmer_sizes, (std::vector<int32_t>{10, 25, 31}));
  EXPECT_EQ(with({"--kmer_sizes", "31"})->param().kmer_sizes, (std::vector<int32_t>{31}));
  // Prefixes count: 0x10 is hexadecimal 16 and 010 is octal 8. The order given is kept, not
  // sorted.
  EXPECT_EQ(with({"--kmer_sizes", "0x10,010"})->param().kmer_sizes, (std::vector<int32_t>{16, 8}));
  EXPECT_EQ(with({"--max_mnp_distance", "-5"})->param().max_mnp_distance, 0);
  // Only the value 1 of these two turns the flag on; 2 does not count as true.
  EXPECT_FALSE(with({"--fg_extend_softclip", "2"})->param().fg_extend_softclip);
  EXPECT_TRUE(with({"--fg_extend_softclip", "1"})->param().fg_extend_softclip);
  EXPECT_TRUE(with({"--prune_factor", "0"})->param().adaptive_pruning);
  EXPECT_FALSE(with({"--prune_factor", "3"})->param().adaptive_pruning);
  const std::string germline = kData + "/onco/germline.vcf.gz";
  // A repeated --pon replaces the earlier path instead of adding to it.
  VEverazerava2* pon = with({"--pon", "first.vcf.gz", "--pon", germline});
  EXPECT_EQ(pon->ponPaths(), (std::vector<std::string>{germline}));
  VEverazerava2* d = with({"--default_af", "1e-4", "--min_map_qual", "7", "--min_base_qual", "12"});
  EXPECT_EQ(d->param().default_af_tn, 1e-4);
  EXPECT_EQ(d->param().default_af_to, 1e-4);
  EXPECT_EQ(d->param().fg_min_map_qual, 7);
  EXPECT_EQ(d->param().assembler_min_base_qual, 12);
  EXPECT_EQ(d->param().pcr_indel_model, 3);
  // The default mask. The pass=all case below gives 0x360204, which is 0x500 less: 0x400 (DUP) and
  // 0x100 (SECONDARY).
  EXPECT_EQ(d->param().read_flag_mask, 0x360704u);
  const int32_t* trim = d->trimSettings();
  EXPECT_EQ(std::vector<int32_t>(trim, trim + 4), (std::vector<int32_t>{75, 20, 75, 100}));
  EXPECT_EQ(with({"--pcr_indel_model", "HOSTILE"})->param().pcr_indel_model, 1);
  // "pass" may release SECONDARY and DUP only; the second default's bits stay.
  EXPECT_EQ(with({"--read_flag_mask", "pass=all"})->param().read_flag_mask, 0x360204u);
  // Accepted and ignored.
  EXPECT_NE(with({"--output_original_names", "--filter_t_alt_frac", "0.3"}), nullptr);
}

TEST_F(Onco2Options, DefaultAnnotationsFollowPhasing) {
  open({"tumor.bam", "normal.bam"});
  for (const char* phasing : {"0", "1"}) {
    VEverazerava2* a = build({"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "--phasing", phasing});
    const auto& info = a->infoAnnotations();
    const auto& format = a->formatAnnotations();
    for (const char* id : {"DP", "RPA", "RU", "STR"}) EXPECT_EQ(info.count(id), 1u) << id;
    for (const char* id : {"FS", "SOR", "AC", "AF", "AN", "MQ", "QD", "BaseQRankSum", "InbreedingCoeff", "ExcessHet"})
      EXPECT_EQ(info.count(id), 0u) << id;
    // Only IDs with a registered builder take effect; PGT and PID have one.
    for (const char* id : {"PGT", "PID"}) EXPECT_EQ(format.count(id), phasing[0] == '1' ? 1u : 0u) << id;
  }
}

TEST_F(Onco2Options, Samples) {
  open({"tumor.bam", "normal.bam"});
  VEverazerava2* a = build({"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"});
  EXPECT_GE(a->tumorSampleNumber(), 0);
  EXPECT_GE(a->normalSampleNumber(), 0);
  EXPECT_NE(a->tumorSampleNumber(), a->normalSampleNumber());
  // With two samples open and no tumor named, construction is refused.
  EXPECT_EQ(algoConstructionError(&ctx_, {"VEverazerava2", "--detect_pon", "o.vcf.gz"}),
            "VEverazerava2: multiple tumor sample id: --detect_pon calls one sample's reads alone; the bam file "
            "holds samples \"TUMOR\", \"NORMAL\"");
  open({"tumor.bam"});
  VEverazerava2* p = build({"--detect_pon"});
  EXPECT_EQ(p->tumorSample(), "TUMOR");
  // A single sample needs no name, and -1 stands for no normal.
  EXPECT_EQ(p->normalSampleNumber(), -1);
  open({"tumor.bam", "emptysm.bam"});
  VEverazerava2* e = build({"--tumor_sample", "TUMOR"});
  EXPECT_GE(e->normalSampleNumber(), 0);  // the empty SM is the normal
}

}  // namespace
