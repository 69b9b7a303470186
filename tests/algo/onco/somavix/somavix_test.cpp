/*
 * Checks the Somavix algo from option parsing to finish: what the constructor stores or refuses,
 * how its engine joins the small-variant and SV engines, and which steps a run ends with. Option
 * tests build a Probe from an argument list and read its fields, or collect the text of the
 * exception it throws. Engine tests swap both sub-engines for doubles with fixed positions, so
 * that the combined window can be worked out by hand. The fixture holds one Probe at a time, and
 * each build destroys the one before it, so a pointer from an earlier build must not be used
 * again.
 */
#include "algo/onco/somavix/somavix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/scoped_env.h"
#include "algo/onco/somavix/somavix_test_util.h"
#include "base/exception.h"
#include "base/option_table.h"

namespace {

using tn_novo_test::kSomatic;

// A result no sub-algo makes.
class OtherResult : public Algo::Result {};

// A sub-engine double: a fixed window, a fixed lowest position after each
// step, and the result handed out by end.
class FakeEngine : public Algo::Engine {
 public:
  // The result is passed as a function, not an object, so that a Result is made only when end is
  // called and an engine that never ends has nothing to free.
  FakeEngine(AlgoContext* context, uint32_t start, uint32_t end, uint32_t low, std::function<Algo::Result*()> result)
      : Algo::Engine(context, nullptr), start_(start), end_(end), low_(low), result_(std::move(result)) {}
  void start() override {
    windowStart_ = start_;
    windowEnd_ = end_;
  }
  // The arguments are only recorded. The new window start is low_ whatever the step was, which
  // lets a case put it below, inside or above the step.
  void process(uint32_t from, uint32_t to) override {
    steps.emplace_back(from, to);
    windowStart_ = low_;
  }
  // An empty function gives a null result, the case of a sub-engine that has nothing to hand over.
  Algo::Result* end() override { return result_ ? result_() : nullptr; }
  std::vector<std::pair<uint32_t, uint32_t>> steps;

 private:
  uint32_t start_, end_, low_;
  std::function<Algo::Result*()> result_;
};

// A default spec has present false, which makes the matching factory in Probe return null, as if
// that sub-algo had no engine.
struct FakeSpec {
  bool present = false;
  uint32_t start = 0, end = 0, low = 0;
  std::function<Algo::Result*()> result;
};

// Exposes the fields; sub-engines may be doubles; the finish steps are counted.
class Probe : public Somavix {
 public:
  using Somavix::Somavix;
  using Somavix::keepTmpOutput_;
  using Somavix::mergeMode_;
  using Somavix::optionMap_;
  using Somavix::outputPath_;
  using Somavix::outputSvPileup_;
  using Somavix::snvIndelAlgo_;
  using Somavix::snvIndelDisabled_;
  using Somavix::snvIndelInputs_;
  using Somavix::snvIndelOutputPath_;
  using Somavix::snvIndelParam_;
  using Somavix::svAlgo_;
  using Somavix::svCallsPath_;
  using Somavix::svDataTmpOutputPath_;
  using Somavix::svDebug_;
  using Somavix::svDisabled_;
  using Somavix::svMapCmd_;
  using Somavix::svMaskExt_;
  using Somavix::svMateTmpOutputPath_;
  using Somavix::svNames_;
  using Somavix::svParam_;
  using Somavix::svSolver_;
  using Somavix::synThresholds_;

  // While this is false the factories below call the real Somavix ones, which ShardedFinish relies
  // on. fakeAlgo turns it on.
  bool fakes = false;
  FakeSpec snvFake, svFake;
  int svSteps = 0, outputMerges = 0;

 protected:
  // The spec's values are copied into the double here, so a change to snvFake or svFake reaches
  // only engines created afterwards.
  Algo::Engine* createSnvIndelEngine(AlgoContext* context) override {
    if (!fakes) return Somavix::createSnvIndelEngine(context);
    return snvFake.present ? new FakeEngine(context, snvFake.start, snvFake.end, snvFake.low, snvFake.result) : nullptr;
  }
  Algo::Engine* createSvEngine(AlgoContext* context) override {
    if (!fakes) return Somavix::createSvEngine(context);
    return svFake.present ? new FakeEngine(context, svFake.start, svFake.end, svFake.low, svFake.result) : nullptr;
  }
  // Counting in place of running lets ShardedFinish see how far finish got without solving SVs or
  // merging real files.
  void runSvStep(int32_t, const TNsv::OncoSVAlgoParam&) override { ++svSteps; }
  void mergeOutputs() override { ++outputMerges; }
};

class SomavixTest : public tn_novo_test::TNnovoAlgo {
 protected:
  // The probe was built on the address of ctx_ and on raw reference and cache pointers from the
  // base fixture, so it goes before the base tears down.
  void TearDown() override {
    probe_.reset();
    TNnovoAlgo::TearDown();
  }
  // argv: "Somavix", the samples, then args; the strings live as long as the test.
  Probe* build(const std::vector<std::string>& args, uint32_t mode = kModeTraversal) {
    // The pair is opened on the first build that needs reads and is then reused by later builds in
    // the same test. Help runs skip this and get null pointers if nothing has been opened yet.
    if (mode != kModeNonTraversal && mode != kModeHelp && reference_ == nullptr) openPair();
    ctx_.mode = mode;
    // A merge run has neither reference nor reads.
    ctx_.reference = mode == kModeNonTraversal ? nullptr : reference_.get();
    ctx_.readCache = mode == kModeNonTraversal ? nullptr : cache_.get();
    std::vector<char*> argv;
    // A deque keeps references to its elements valid when it grows at the end, so the char
    // pointers already in argv stay good. A vector could move the strings and leave those pointers
    // dangling.
    for (const std::string& a : args) argv.push_back(strings_.emplace_back(a).data());
    // As in main, argv ends with a null pointer that is not counted, hence the size minus one
    // passed as argc.
    argv.push_back(nullptr);
    // The old probe is destroyed before the new one is constructed, so two never exist together.
    // If the constructor throws, probe_ stays empty.
    probe_.reset();
    probe_ = std::make_unique<Probe>(&ctx_, static_cast<int>(argv.size() - 1), argv.data());
    return probe_.get();
  }
  // The tumor comes first here on purpose of the argument list only: the algo sorts the names
  // itself, and DefaultsAndSideFiles finds NORMAL at index 0 and TUMOR at index 1.
  std::vector<std::string> pair(std::vector<std::string> more) {
    std::vector<std::string> args = {"Somavix", "--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // Returns the exception's text, or an empty string when the build succeeds. Captured stderr is
  // thrown away, and the catch ends before the capture does, so a refused build still restores
  // stderr.
  std::string error(const std::vector<std::string>& args, uint32_t mode = kModeTraversal) {
    testing::internal::CaptureStderr();
    std::string what;
    try {
      build(args, mode);
    } catch (const Exception& e) {
      what = e.what();
    }
    testing::internal::GetCapturedStderr();
    return what;
  }
  std::string out() const { return tmp_ + "/out.vcf.gz"; }

  std::deque<std::string> strings_;
  std::unique_ptr<Probe> probe_;
};

TEST(SomavixOptions, Table) {
  int rows = 0;
  std::vector<std::string> help;
  // The table ends at a row with a null name, which the loop does not count, so 151 is the number
  // of real options.
  for (const OptionSpec* r = Somavix::optionTable(); r->name != nullptr; ++r, ++rows) {
    // Rows without help text are counted but not listed: 20 of the 151 have it. A short letter is
    // added after a slash, so dbsnp with the letter d becomes "dbsnp/d".
    if (r->help != nullptr) help.push_back(std::string(r->name) + (r->shortOpt != 0 ? "/" : "") + (r->shortOpt ? std::string(1, r->shortOpt) : ""));
  }
  EXPECT_EQ(rows, 151);
  EXPECT_EQ(help, (std::vector<std::string>{"normal_sample", "tumor_sample", "min_base_qual", "pcr_indel_model",
                                            "phasing", "prune_factor", "trim_soft_clip", "dbsnp/d", "cosmic", "pon",
                                            "min_init_tumor_lod", "min_init_normal_lod", "min_tumor_lod",
                                            "min_normal_lod", "min_dbsnp_normal_lod", "tumor_contamination_frac",
                                            "normal_contamination_frac", "trim_primer", "given", "disable_detector"}));
}

TEST_F(SomavixTest, DefaultsAndSideFiles) {
  // The environment variable syndbgmode can turn syn mode on without any option, as SynMode shows,
  // so each test that checks options pins it first.
  ScopedEnv env("syndbgmode", nullptr);
  Probe* a = build(pair({out()}));
  EXPECT_NE(a->snvIndelAlgo_, nullptr);
  EXPECT_NE(a->svAlgo_, nullptr);
  // With both detectors on, neither writes to the requested path. For out.vcf.gz the side files
  // are out.vcf.gz_sv.data and out.vcf.gz_pre.vcf.gz, and the direct small-variant output stays
  // empty.
  EXPECT_EQ(a->svNames_[2], out() + "_sv.data");
  EXPECT_EQ(a->snvIndelInputs_.temp_output_base, out() + "_pre.vcf.gz");
  EXPECT_EQ(a->snvIndelInputs_.output, "");
  EXPECT_EQ(a->snvIndelOutputPath_, "");
  EXPECT_EQ(a->svMaskExt_, 0);
  EXPECT_EQ(a->supportedModes(), 3u);
  EXPECT_EQ(a->svNames_[0], "NORMAL");
  EXPECT_EQ(a->svNames_[1], "TUMOR");
  EXPECT_EQ(a->snvIndelInputs_.command_line.front(), '"');
  EXPECT_NE(a->snvIndelInputs_.command_line.find(" --algo Somavix --tumor_sample TUMOR"), std::string::npos);
  const TNsvParamBlock& b = a->svParam_.block;
  EXPECT_EQ(b.min_mapQ, 6);
  // The _set fields tell a value given by the user from a default: 6 is in place here, yet its
  // flag is 0. OptionValues shows the flag turning to 1.
  EXPECT_EQ(b.min_mapQ_set, 0);
  EXPECT_EQ(b.MaxSVSize, 1000000);
  EXPECT_EQ(b.MaxSVSize_set, 0);
  EXPECT_EQ(b.MinGap, -500);
  EXPECT_EQ(b.syn_mode, 0);
  EXPECT_EQ(a->snvIndelParam_.min_map_qual, 20);
  EXPECT_EQ(a->snvIndelParam_.kmer_sizes, (std::vector<int32_t>{10, 25}));
  EXPECT_TRUE(a->snvIndelParam_.per_sample_ranksum);
  EXPECT_EQ(a->svAlgo_->name(), "Somavix");
  EXPECT_EQ(a->snvIndelAlgo_->name(), "Somavix");
}

TEST_F(SomavixTest, Detectors) {
  ScopedEnv env("syndbgmode", nullptr);
  Probe* a = build(pair({"--disable_detector", "sv", out()}));
  EXPECT_EQ(a->svAlgo_, nullptr);
  EXPECT_NE(a->snvIndelAlgo_, nullptr);
  // With SV calling off there is nothing to merge with, so small variants go straight to the
  // requested output and no temporary base name is set.
  EXPECT_EQ(a->snvIndelInputs_.output, out());
  EXPECT_EQ(a->snvIndelOutputPath_, out());
  EXPECT_EQ(a->snvIndelInputs_.temp_output_base, "");

  // The later option wins: enabling sv undoes the earlier disabling, and both detectors run.
  a = build(pair({"--disable_detector", "sv", "--enable_detector", "sv", out()}));
  EXPECT_FALSE(a->svDisabled_);
  EXPECT_FALSE(a->snvIndelDisabled_);
  EXPECT_NE(a->svAlgo_, nullptr);

  // --given comes after the detector checks.
  a = build(pair({"--disable_detector", "snv_indel", "--given", kSomatic + "given.vcf.gz", out()}));
  // Both flags are set, a state that BadOptions sees refused when it comes from --disable_detector
  // alone. The small-variant sub-algo is still built, so snvIndelDisabled_ being true does not
  // prove that snvIndelAlgo_ is null.
  EXPECT_TRUE(a->svDisabled_);
  EXPECT_TRUE(a->snvIndelDisabled_);
  EXPECT_EQ(a->svAlgo_, nullptr);
  EXPECT_NE(a->snvIndelAlgo_, nullptr);
  EXPECT_EQ(a->snvIndelInputs_.given, kSomatic + "given.vcf.gz");
}

TEST_F(SomavixTest, SynMode) {
  // Every syn-mode group in this process carries the same thresholds: the
  // process-wide table refuses a group that differs.
  ScopedEnv env("syndbgmode", nullptr);
  Probe* a = build(pair({"--syn_mode", "--snv:chrx:syn_max_pv", "0.1", out()}));
  // The --syn_mode flag gives mode 4 and also changes other defaults: the mask extension goes from
  // 0 to 1000 and the minimum mapping quality from 20 to 6.
  EXPECT_EQ(a->snvIndelParam_.syn_mode, 4);
  EXPECT_EQ(a->svMaskExt_, 1000);
  EXPECT_EQ(a->svParam_.block.syn_mode, 1);
  EXPECT_EQ(a->snvIndelParam_.min_map_qual, 6);
  EXPECT_EQ(a->snvIndelParam_.pcr_indel_model, 0);
  // The prefix picks the set: snv:chrx is index 2, and indel, used further down, is index 1.
  // Comparing each field of each set proves that the option changed one value and left the rest at
  // their defaults.
  SynThresholdTable expected;
  expected.sets[2].syn_max_pv = 0.1;
  for (int s = 0; s < SynThresholdTable::kSets; ++s)
    for (int f = 0; f < SynThresholds::kFields; ++f)
      EXPECT_EQ(a->synThresholds_.sets[s].field(f), expected.sets[s].field(f)) << s << " " << f;
  EXPECT_EQ(synThresholds().sets[2].syn_max_pv, 0.1);
  {
    // The variable alone selects mode 2, without the wider SV mask that the flag brings. The
    // threshold is repeated because this build also registers a syn-mode group, which must match
    // the first.
    ScopedEnv mode("syndbgmode", "2");
    a = build(pair({"--snv:chrx:syn_max_pv", "0.1", out()}));
    EXPECT_EQ(a->snvIndelParam_.syn_mode, 2);
    EXPECT_EQ(a->snvIndelParam_.assemble_mode, 4);
    EXPECT_EQ(a->svMaskExt_, 0);
  }
  // Without syn mode the thresholds are accepted and ignored.
  a = build(pair({"--indel:syn_max_pv", "0.5", out()}));
  EXPECT_EQ(a->synThresholds_.sets[1].syn_max_pv, SynThresholdTable().sets[1].syn_max_pv);
  // A second group with other thresholds is refused, naming the option.
  EXPECT_EQ(error(pair({"--syn_mode", out()})), "Somavix: snv:chrx:syn_max_pv differs from the value an earlier algo set");
}

TEST_F(SomavixTest, OptionValues) {
  ScopedEnv env("syndbgmode", nullptr);
  // One mapping quality option fills three small-variant fields. The SV side takes its own
  // --min_maq_sv when given, 10 here, and otherwise falls back to --min_map_qual, which gives 30
  // in the next build and still sets the flag.
  Probe* a = build(pair({"--min_map_qual", "30", "--min_maq_sv", "10", out()}));
  EXPECT_EQ(a->snvIndelParam_.min_map_qual, 30);
  EXPECT_EQ(a->snvIndelParam_.locus_min_map_qual, 30);
  EXPECT_EQ(a->snvIndelParam_.fg_min_map_qual, 30);
  EXPECT_EQ(a->svParam_.block.min_mapQ, 10);
  EXPECT_EQ(a->svParam_.block.min_mapQ_set, 1);
  a = build(pair({"--min_map_qual", "30", out()}));
  EXPECT_EQ(a->svParam_.block.min_mapQ, 30);
  EXPECT_EQ(a->svParam_.block.min_mapQ_set, 1);

  // A leading plus adds to the default sizes 10 and 25, while a list without it replaces them.
  // Numbers may be hexadecimal, so 0x10 is read as 16, and a plus with nothing after it keeps the
  // defaults.
  struct {
    const char* option;
    const char* value;
    std::vector<int32_t> kmers;
  } kmerCases[] = {{"--kmer_sizes", "+35", {10, 25, 35}}, {"--kmer_sizes", "0x10,21", {16, 21}},
                   {"--kmer_sizes", "+", {10, 25}}};
  for (const auto& c : kmerCases)
    EXPECT_EQ(build(pair({c.option, c.value, out()}))->snvIndelParam_.kmer_sizes, c.kmers) << c.value;

  EXPECT_EQ(build(pair({"--pcr_indel_model", "Hostile", out()}))->snvIndelParam_.pcr_indel_model, 1);
  // -d is --dbsnp; its contigs fit the reference (other contigs: e2e.somavix_dbsnp_contigs).
  EXPECT_EQ(build(pair({"-d", kSomatic + "germline_resource.vcf.gz", out()}))->snvIndelInputs_.dbsnp,
            kSomatic + "germline_resource.vcf.gz");
  // A repeated --cosmic replaces the earlier value: although the field is a vector, it holds just
  // the last path.
  a = build(pair({"--cosmic", "a.vcf.gz", "--cosmic", kSomatic + "pon.vcf.gz", "--disable_detector", "sv", out()}));
  EXPECT_EQ(a->snvIndelInputs_.cosmic, std::vector<std::string>{kSomatic + "pon.vcf.gz"});

  // Some of these values are not stored as given: a MinMutLen of 5 ends up as 40, an isize_margin
  // of 9 as 500, and --svtype DEL leaves sv_type empty.
  a = build(pair({"--MinMutLen", "5", "--svtype", "DEL", "--isize_margin", "9", "--MaxSVSize", "5000", "--MinSVSize",
                  "200", "--SVIntrusionThres", "12", "--min_isize", "-600", "--fg_extend_softclip_thresh", "-20",
                  "--max_isize", "900", "--max_locus_gap", "4", "--sv_mask_ext", "50", "--sv_map_cmd", "mapper -x",
                  "--output_sv_pileup", "--sv_debug", "--keep_tmp_output", "--read_flag_mask", "drop=0x400", out()}));
  const TNsvParamBlock& b = a->svParam_.block;
  EXPECT_EQ(b.MinMutLen, 40);
  EXPECT_EQ(b.isize_margin, 500);
  EXPECT_EQ(b.MaxSVSize, 5000);
  EXPECT_EQ(b.MinSVSize, 200);
  EXPECT_EQ(b.SVIntrusionThres, 12);
  // The sum is 3 when each of the three flags is 1, so one check covers them together.
  EXPECT_EQ(b.MaxSVSize_set + b.MinSVSize_set + b.SVIntrusionThres_set, 3);
  // The option and field names differ: --min_isize sets MinGap and --max_isize sets MaxGap.
  EXPECT_EQ(b.MinGap, -600);
  EXPECT_EQ(b.MaxGap, 900);
  EXPECT_EQ(b.max_locus_gap, 4);
  EXPECT_EQ(a->snvIndelParam_.fg_extend_softclip_thresh, -20);
  EXPECT_EQ(a->svMaskExt_, 50);
  EXPECT_STREQ(a->svMapCmd_, "mapper -x");
  EXPECT_TRUE(a->outputSvPileup_ && a->svDebug_ && a->keepTmpOutput_);
  // The same mask text must reach both sub-algos, or they would filter reads differently.
  EXPECT_EQ(a->svParam_.read_flag_mask_text, "drop=0x400");
  EXPECT_EQ(a->snvIndelParam_.read_flag_mask, "drop=0x400");
  EXPECT_EQ(a->svParam_.sv_type, "");
}

TEST_F(SomavixTest, BadOptions) {
  ScopedEnv env("syndbgmode", nullptr);
  const std::string o = out();
  // Messages are compared whole, including any "Error: " prefix and final newline. For k-mer lists
  // the leading plus is already gone from the text, so "+-5" is reported as "-5".
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--nope", "1", o}, "Somavix: unknown option "},
      // Option values are read before the positional arguments.
      {{"--min_base_qual", o}, "Error: Somavix: Invalid min_base_qual value " + o + "\n"},
      {{"--disable_detector", "sv,snp", o}, "Error: Somavix: Unknown detector snp\n"},
      {{"--disable_detector", "SV,snv_indel", o}, "Somavix: sv and snv_indel detectors cannot be both disabled\n"},
      {{"--disable_detector", "sv", "--sv_solver", o}, "Somavix: Cannot run --sv_solver when --disable_sv is on\n"},
      {{"--pcr_indel_model", "x", o}, "Somavix: invalid PCR indel model x"},
      {{"--kmer_sizes", "10a", o}, "Somavix: kmer size list 10a"},
      {{"--kmer_sizes", "+10,,12", o}, "Somavix: kmer size list 10,,12"},
      {{"--kmer_sizes", "", o}, "Somavix: kmer size list "},
      // The assembler's k is the smallest size: 0 or less is refused.
      {{"--kmer_sizes", "0", o}, "Somavix: kmer size list 0"},
      {{"--kmer_sizes", "+-5", o}, "Somavix: kmer size list -5"},
      {{}, "Somavix: missing output file"},
      {{o, "p"}, "Somavix: extra argument after output"},
      {{"--merge", o, "p"}, "Somavix: --merge must not have input reference or bam files"},
      {{"--min_base_qual", "256", o}, "Error: Somavix: min_base_qual val 256 is out of range [0, 255]\n"},
      {{"--min_tumor_lod", "-1", o}, "Error: Somavix: min_tumor_lod val -1 is not a double >= 0.000000\n"},
      {{"--prune_min_lod", "abc", o}, "Error: Somavix: Invalid prune_min_lod value abc\n"},
      {{"--MaxSVSize", "-1", o}, "Error: Somavix: MaxSVSize val -1 is not an integer >= 0\n"},
      {{"--min_maq_sv", "256", o}, "Error: Somavix: min_maq_sv val 256 is out of range [0, 255]\n"},
      {{"--sv_mask_ext", "x", o}, "Error: Somavix: Invalid sv_mask_ext value x\n"},
      {{"--sv_map_cmd", "", o}, "Somavix: --sv_map_cmd must not be empty"},
      {{"--sv_map_cmd", " \t", o}, "Somavix: --sv_map_cmd must not be empty"},
      {{"--given", tmp_ + "/none.vcf.gz", o}, ""},  // filled below: the reader's own error
      {{"--sv_solver", o}, "Somavix: --sv_solver requires options --pre_output -data_tmp_output --mate_tmp_output"},
      {{"--sv_solver", "--pre_output", "p", "--sv_data_tmp_output", "d", o},
       "Somavix: --sv_solver requires options --pre_output -data_tmp_output --mate_tmp_output"},
  };
  for (const auto& c : cases) {
    const std::string what = error(pair(c.args));
    // The size is tested first because one case has no arguments at all, where args[0] would not
    // exist. For --given only the file name is looked for, since the wording belongs to the
    // reader.
    if (c.args.size() > 1 && c.args[0] == "--given") {
      EXPECT_NE(what.find("none.vcf.gz"), std::string::npos) << what;
      continue;
    }
    EXPECT_EQ(what, c.message) << testing::PrintToString(c.args);
  }
  {
    // The environment value goes through a range check too, and its error has the same form as
    // that of a numeric option.
    ScopedEnv mode("syndbgmode", "7");
    EXPECT_EQ(error(pair({o})), "Error: Somavix: syndbgmode val 7 is out of range [0, 4]\n");
  }
}

TEST_F(SomavixTest, RunModes) {
  ScopedEnv env("syndbgmode", nullptr);
  const std::string o = out();
  // Merge runs: no inputs, at least one partial file.
  EXPECT_EQ(error({"Somavix", "--merge", o}, kModeNonTraversal), "Somavix: no partial files for merge");
  // Sharded runs.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } sharded[] = {
      {{"--pre_output", "p", "--sv_data_tmp_output", "d", "--sv_mate_tmp_output", "m", o},
       "Somavix: sharded mode doesn't need --pre_output\n"},
      {{"--sv_mate_tmp_output", "m", o}, "Somavix: sharded mode requires options --data_tmp_output --mate_tmp_output\n"},
      {{"--sv_solver", "--pre_output", "p", "--sv_data_tmp_output", "d", "--sv_mate_tmp_output", "m", o},
       "Somavix: --sv_solver and sharded mode are exclusive"},
  };
  for (const auto& c : sharded) EXPECT_EQ(error(pair(c.args), kModeShardedTraversal), c.message);
  // With SV calling off a sharded run needs neither SV side file. With it on, as in the next
  // build, both paths must be given.
  Probe* a = build(pair({"--disable_detector", "sv", o}), kModeShardedTraversal);
  EXPECT_EQ(a->snvIndelOutputPath_, o);
  a = build(pair({"--sv_data_tmp_output", "d", "--sv_mate_tmp_output", "m", o}), kModeShardedTraversal);
  // A shard writes its small variants to the positional output even with SV calling on, where an
  // ordinary run would use the _pre file.
  EXPECT_EQ(a->snvIndelOutputPath_, o);
  EXPECT_EQ(a->snvIndelInputs_.output, o);
  EXPECT_EQ(a->snvIndelInputs_.temp_output_base, "");
  EXPECT_EQ(a->svDataTmpOutputPath_, "d");
  EXPECT_EQ(a->svMateTmpOutputPath_, "m");
  EXPECT_NE(a->svAlgo_, nullptr);
  // The solver run builds no sub-algo.
  a = build(pair({"--sv_solver", "--pre_output", "p", "--sv_data_tmp_output", "d", "--sv_mate_tmp_output", "m", o}));
  EXPECT_EQ(a->snvIndelAlgo_, nullptr);
  EXPECT_EQ(a->svAlgo_, nullptr);
  EXPECT_EQ(a->supportedModes(), 3u);
  // In a solver run the small-variant path comes from --pre_output and not from the positional
  // output.
  EXPECT_EQ(a->snvIndelOutputPath_, "p");
}

// --- Engine and result --------------------------------------------------------

class SomavixEngineTest : public SomavixTest {
 protected:
  // Help mode accepts an argument list without samples or output, so no reads are opened. The
  // solver flag is set on the finished object, which avoids the option checks that --sv_solver
  // would meet in the constructor.
  Probe* fakeAlgo(bool solver = false) {
    Probe* a = build({"Somavix"}, kModeHelp);
    a->fakes = true;
    a->svSolver_ = solver;
    walker_.shard.contig = "w20";
    walker_.shard.start = 1000;
    walker_.shard.end = 2000;
    return a;
  }
  // Engines get this context, which carries the shard, while the algo itself was built on ctx_.
  AlgoContext walker_;
};

TEST_F(SomavixEngineTest, WindowAndLowestPosition) {
  // The joined window runs from the lower start to the higher end: 900 to 2100 with 850 to 2150
  // gives 850 to 2150. After a step the start is the lowest of both sub-engines' positions and the
  // step's end, so 1500, 1600 and 1800 give 1500. With no sub-engine, the start is the largest
  // uint32_t and the end 0, an empty window.
  const struct {
    bool snv, sv;
    uint32_t snvStart, snvEnd, snvLow, svStart, svEnd, svLow;
    uint32_t start, end, low;
  } cases[] = {
      {true, true, 900, 2100, 1500, 850, 2150, 1600, 850, 2150, 1500},
      {true, true, 900, 2300, 1700, 950, 2150, 1450, 900, 2300, 1450},
      {true, false, 900, 2100, 1500, 0, 0, 0, 900, 2100, 1500},
      {false, true, 0, 0, 0, 850, 2150, 2500, 850, 2150, 1800},  // end of the step when lower
      {false, false, 0, 0, 0, 0, 0, 0, 0xFFFFFFFFu, 0, 1800},
  };
  for (const auto& c : cases) {
    Probe* a = fakeAlgo();
    a->snvFake = {c.snv, c.snvStart, c.snvEnd, c.snvLow, nullptr};
    a->svFake = {c.sv, c.svStart, c.svEnd, c.svLow, nullptr};
    std::unique_ptr<Algo::Engine> e(a->createEngine(&walker_));
    e->start();
    EXPECT_EQ(e->windowStart(), c.start);
    EXPECT_EQ(e->windowEnd(), c.end);
    e->process(1000, 1800);
    EXPECT_EQ(e->windowStart(), c.low);
    auto* engine = static_cast<Somavix::Engine*>(e.get());
    // Each sub-engine must see the step once and unchanged, not cut to its own window.
    for (Algo::Engine* sub : {engine->snvIndelEngine(), engine->svEngine()}) {
      if (sub != nullptr) {
        EXPECT_EQ(static_cast<FakeEngine*>(sub)->steps, (std::vector<std::pair<uint32_t, uint32_t>>{{1000, 1800}}));
      }
    }
    std::unique_ptr<Algo::Result> r(e->end());
    // Here both halves are null, because the doubles have no result function, and merge must
    // accept that. It takes over the pointer, hence the release.
    a->merge(walker_.shard, r.release());
  }
}

TEST_F(SomavixEngineTest, SolverEnginesOnlyReportTheShard) {
  Probe* a = fakeAlgo(true);
  // A double is offered on purpose: the null checks below show that a solver engine does not take
  // it.
  a->snvFake = {true, 1, 2, 3, [] { return new RErovivududaNovoBase::Result; }};
  std::unique_ptr<Algo::Engine> e(a->createEngine(&walker_));
  auto* engine = static_cast<Somavix::Engine*>(e.get());
  EXPECT_EQ(engine->snvIndelEngine(), nullptr);
  EXPECT_EQ(engine->svEngine(), nullptr);
  e->start();
  EXPECT_EQ(e->windowStart(), 1000u);
  EXPECT_EQ(e->windowEnd(), 2000u);
  e->process(1200, 1500);
  // The start moves to the beginning of the step, 1200, unlike the engine without sub-engines
  // above, which moves to the step's end.
  EXPECT_EQ(e->windowStart(), 1200u);
  std::unique_ptr<Algo::Result> r(e->end());
  auto* pair = dynamic_cast<Somavix::Result*>(r.get());
  // Even without sub-engines, end returns a pair object, with both halves null and a reported size
  // of 1024.
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->snvIndelResult, nullptr);
  EXPECT_EQ(pair->svResult, nullptr);
  EXPECT_EQ(r->memorySize(), 1024u);
  a->merge(walker_.shard, r.release());
}

TEST_F(SomavixEngineTest, ResultsArePairedByType) {
  Probe* a = fakeAlgo();
  a->snvFake = {true, 1, 2, 3, [] { return new RErovivududaNovoBase::Result; }};
  a->svFake = {true, 1, 2, 3, [] { return new TNsv::Result("", ""); }};
  std::unique_ptr<Algo::Engine> e(a->createEngine(&walker_));
  e->start();
  std::unique_ptr<Algo::Result> r(e->end());
  auto* pair = static_cast<Somavix::Result*>(r.get());
  EXPECT_NE(pair->snvIndelResult, nullptr);
  EXPECT_NE(pair->svResult, nullptr);
  // No sub-algo here: merge releases both halves.
  a->merge(walker_.shard, r.release());

  // A half of another type is an internal error, not a dropped shard.
  a->svFake.result = [] { return new OtherResult; };
  // The engine must be created again, because the earlier double keeps the result function it was
  // given at creation.
  e.reset(a->createEngine(&walker_));
  e->start();
  // Reaching the line after end means nothing was thrown, which is the failure. Only RuntimeError
  // is caught, so an exception of an unrelated type also fails the test.
  try {
    std::unique_ptr<Algo::Result> bad(e->end());
    ADD_FAILURE() << "a foreign result was taken";
  } catch (const RuntimeError& err) {
    EXPECT_NE(std::string(err.what()).find("internal error"), std::string::npos) << err.what();
  }
}

// Real sub-algos: the small-variant engine is left out when its detector
// is off, and a shard run's finish stops after the sub-algos' finishes.
TEST_F(SomavixTest, ShardedFinish) {
  ScopedEnv env("syndbgmode", nullptr);
  const std::string d = tmp_ + "/sv.data.vcf.gz", m = tmp_ + "/sv.mate.vcf.gz";
  Probe* a = build(pair({"--disable_detector", "snv_indel", "--sv_data_tmp_output", d, "--sv_mate_tmp_output", m,
                         out()}),
                   kModeShardedTraversal);
  a->init();
  // A copy lets the shard and contig be set without touching the algo's own context. The contig is
  // held by address, so it has to outlive the engine.
  AlgoContext walker = ctx_;
  Contig contig{"w20", 0, 60000};
  walker.currentContig = &contig;
  walker.shard.contig = "w20";
  walker.shard.start = 0;
  walker.shard.end = 60000;
  std::unique_ptr<Algo::Engine> e(a->createEngine(&walker));
  auto* engine = static_cast<Somavix::Engine*>(e.get());
  EXPECT_EQ(engine->snvIndelEngine(), nullptr);
  ASSERT_NE(engine->svEngine(), nullptr);
  e->start();
  // The engine is destroyed before finish, which drops the sub-algos it came from: both pointers
  // are null afterwards.
  e.reset();
  a->finish();
  EXPECT_EQ(a->snvIndelAlgo_, nullptr);
  EXPECT_EQ(a->svAlgo_, nullptr);
  EXPECT_EQ(a->svSteps, 0);
  EXPECT_EQ(a->outputMerges, 0);
  EXPECT_EQ(a->svDataTmpOutputPath_, d);
  EXPECT_EQ(a->svMateTmpOutputPath_, m);
  EXPECT_EQ(a->snvIndelOutputPath_, out());
  // The three files must exist although the small-variant detector is off and no step was
  // processed, so a shard without calls still leaves its complete set of outputs.
  for (const std::string& f : {out(), d, m}) EXPECT_EQ(access(f.c_str(), R_OK), 0) << f;

  // An ordinary run goes on to the SV step and the output merge.
  a = build(pair({"--sv_data_tmp_output", d, "--sv_mate_tmp_output", m, out()}));
  a->init();
  a->finish();
  EXPECT_EQ(a->svSteps, 1);
  EXPECT_EQ(a->outputMerges, 1);

  // Non-traversal and help runs: init and finish do nothing.
  a = build({"Somavix"}, kModeHelp);
  a->init();
  a->finish();
  EXPECT_EQ(a->outputMerges, 0);

  // Neither init nor finish is run, so the output was never written. Its size is then reported as
  // the text -1 instead of raising an error.
  StatsMap stats;
  a = build(pair({tmp_ + "/missing.vcf.gz"}));
  a->reportStats(stats);
  EXPECT_EQ(stats["output file size"], std::vector<std::string>{"-1"});
}

}  // namespace
