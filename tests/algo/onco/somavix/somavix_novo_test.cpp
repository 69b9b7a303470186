/*
 * Checks how the tumor/normal caller turns an option map into settings, set-up state and an engine
 * that walks shards. The option tests need no input files: settle or settleError runs
 * applyTNnovoOptions and the settled structs or the error text are compared. The fixture tests
 * open BAM files, build an algo, call init, then create an engine whose shard results go through
 * end, merge and finish in that order. Two environment variables, syndbgmode and dbgloc, also
 * steer the code, so they are set through ScopedEnv while the code that reads them runs. The
 * installed synthetic thresholds and the debug locations are process-wide.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/onco/core/somatic_read_evidence.h"
#include "algo/onco/core/somatic_tables.h"
#include "algo/onco/scoped_env.h"
#include "algo/onco/somavix/somavix_algo.h"
#include "algo/onco/somavix/somavix_test_util.h"
#include "algo/read_filter_chain.h"
#include "base/exception.h"
#include "readdata/bam_handle/bam_handle.h"
#include "readdata/fa_handle.h"
#include "readdata/read/read.h"
#include "readdata/read/read_clip.h"
#include "readdata/read_cache.h"
#include "readdata/sam_header.h"
#include "test_paths.h"

namespace {

using namespace tn_novo_test;

// Returns the text of the InvalidArgument that the options raise, or an empty string when they are
// accepted. Another exception type is not caught and fails the calling test.
std::string settleError(const Options& options, const char* syndbgmode = nullptr) {
  ScopedEnv env("syndbgmode", syndbgmode);
  Settled s;
  try {
    applyTNnovoOptions("T", options, s.param, s.inputs, s.syn);
  } catch (const InvalidArgument& e) {
    return e.what();
  }
  return "";
}

// Compares field by field with exact equality, no tolerance: both sides come from the same
// literals or defaults, so one changed bit means a value went to the wrong place.
bool sameTable(const SynThresholdTable& a, const SynThresholdTable& b) {
  for (int s = 0; s < SynThresholdTable::kSets; ++s)
    for (int f = 0; f < SynThresholds::kFields; ++f)
      if (a.sets[s].field(f) != b.sets[s].field(f)) return false;
  return true;
}

TEST(TNnovoOptions, SomavixDefaults) {
  const Settled s = settle({});
  const RErovivududaNovo::Param& p = s.param;
  EXPECT_EQ(p.max_normal_alt_cnt, 1);
  EXPECT_EQ(p.min_base_qual, 15);
  EXPECT_EQ(p.min_base_qual_asm, 20);
  EXPECT_EQ(p.resample_depth, 10000);
  EXPECT_EQ(p.fg_extend_softclip_thresh, -10);
  EXPECT_EQ(p.min_tumor_allele_frac, 0.03f);
  EXPECT_EQ(p.kmer_sizes, (std::vector<int32_t>{10, 25}));
  EXPECT_EQ(p.read_clip_flags, 2);
  EXPECT_EQ(p.filter_t_alt_frac, 0.015);
  EXPECT_EQ(p.filter_str_contraction, 0);
  EXPECT_TRUE(p.clip_by_minbq);
  EXPECT_TRUE(p.per_sample_ranksum);
  EXPECT_EQ(p.pcr_indel_model, 3);
  // This is 2.2 rounded to float and widened to double. A plain 2.2 literal is about 4.8e-8 lower
  // and would fail the exact comparison.
  EXPECT_EQ(p.min_normal_lod, 2.200000047683716);
  EXPECT_EQ(p.min_tumor_lod, 6.3f);
  EXPECT_EQ(p.syn_mode, 0);
  EXPECT_EQ(p.hc_sig_factor, 0.5);
  EXPECT_EQ(p.nlodf_af_floor, 0.2);
  EXPECT_TRUE(sameTable(s.syn, SynThresholdTable()));
  EXPECT_EQ(s.syn.sets[1].syn_min_tlod_lowmq, 20.55);
  EXPECT_EQ(s.syn.sets[3].syn_homologuous_ecnt, 4.5);
  // Sets are numbered with SNV before indel, then the same pair for chrX: 0 snv, 1 indel, 2
  // snv:chrx, 3 indel:chrx. Set 3 therefore gives the prefix indel:chrx.
  EXPECT_EQ(SynThresholdTable::optionName(3, 5), "indel:chrx:syn_max_pv2");
}

TEST(TNnovoOptions, PresetsAndOrder) {
  // Collects the three mapping quality limits together, because the preset and the min_map_qual
  // option are both expected to move all of them.
  auto mapQuals = [](const RErovivududaNovo::Param& p) {
    return std::vector<int32_t>{p.fg_min_map_qual, p.locus_min_map_qual, p.min_map_qual};
  };
  const Settled syn = settle({{"syn_mode", ""}});
  EXPECT_EQ(syn.param.syn_mode, 4);
  EXPECT_EQ(mapQuals(syn.param), (std::vector<int32_t>{6, 6, 6}));
  EXPECT_EQ(syn.param.pcr_indel_model, 0);
  EXPECT_EQ(syn.param.assemble_mode, 4);
  EXPECT_EQ(syn.param.max_error_per_read, 3.0);
  EXPECT_TRUE(syn.param.no_mapq_cap && syn.param.ignore_normal_lod_loc);
  // An explicit option beats the synthetic preset, whichever limits the preset touched: 6, 6, 6
  // becomes 30, 30, 30. The next check shows the same for pcr_indel_model, 0 in the preset and 1
  // when asked for.
  EXPECT_EQ(mapQuals(settle({{"syn_mode", ""}, {"min_map_qual", "30"}}).param), (std::vector<int32_t>{30, 30, 30}));
  EXPECT_EQ(settle({{"syn_mode", ""}, {"pcr_indel_model", "hostile"}}).param.pcr_indel_model, 1);

  // A leading plus adds to the default sizes 10 and 25, while a list without it replaces them. A
  // lone plus adds nothing, and sizes may be hexadecimal, so 0x10 is 16.
  EXPECT_EQ(settle({{"kmer_sizes", "+31"}}).param.kmer_sizes, (std::vector<int32_t>{10, 25, 31}));
  EXPECT_EQ(settle({{"kmer_sizes", "31"}}).param.kmer_sizes, (std::vector<int32_t>{31}));
  EXPECT_EQ(settle({{"kmer_sizes", "+"}}).param.kmer_sizes, (std::vector<int32_t>{10, 25}));
  EXPECT_EQ(settle({{"kmer_sizes", "0x10,21"}}).param.kmer_sizes, (std::vector<int32_t>{16, 21}));

  // Primer trimming needs clipping by base quality, so trim_primer turns clip_by_minbq back on
  // even when the options switch it off. Without trim_primer the 0 is kept.
  const Settled primer = settle({{"clip_by_minbq", "0"}, {"trim_primer", "p.bed"}});
  EXPECT_TRUE(primer.param.clip_by_minbq);
  EXPECT_EQ(primer.param.trim_primer, "p.bed");
  EXPECT_FALSE(settle({{"clip_by_minbq", "0"}}).param.clip_by_minbq);
  EXPECT_EQ(settle({{"pcr_indel_model", "Hostile"}}).param.pcr_indel_model, 1);
  EXPECT_EQ(settle({{"pcr_indel_model", "none"}}).param.pcr_indel_model, 0);
  EXPECT_EQ(settle({{"fg_extend_softclip_thresh", "-500"}}).param.fg_extend_softclip_thresh, -500);
  // The option adds a bit to the default flags instead of replacing them: 2 | 1 = 3.
  EXPECT_EQ(settle({{"trim_soft_clip", ""}}).param.read_clip_flags, 3);
  EXPECT_TRUE(settle({{"ann_entropy", ""}}).param.ann_entropy);
  EXPECT_FALSE(settle({{"phasing", "0"}}).param.phasing);
  EXPECT_EQ(settle({{"filter_str_contraction", "1"}, {"no_mapq_cap", "1"}}).param.filter_str_contraction, 1);

  const Settled names = settle({{"tumor_sample", "T1"}, {"normal_sample", "N1"}, {"cosmic", "c.vcf"},
                                {"pon", "p.vcf"}, {"dbsnp", "d.vcf"}, {"area_info", "a.tsv"},
                                {"bam_output", "h.bam"}, {"given", "g.vcf"}, {"read_flag_mask", "drop=DUP"}});
  EXPECT_EQ(names.inputs.tumor_sample, "T1");
  EXPECT_EQ(names.inputs.normal_sample, "N1");
  EXPECT_EQ(names.inputs.cosmic, (std::vector<std::string>{"c.vcf"}));
  EXPECT_EQ(names.inputs.pon, (std::vector<std::string>{"p.vcf"}));
  // Joining the four strings lets one comparison cover all of them; a value stored in the wrong
  // field changes the order of the text.
  EXPECT_EQ(names.inputs.dbsnp + names.inputs.area_info + names.inputs.bam_output + names.inputs.given,
            "d.vcfa.tsvh.bamg.vcf");
  EXPECT_EQ(names.param.read_flag_mask, "drop=DUP");
}

TEST(TNnovoOptions, SynModeAndThresholds) {
  // Without synthetic mode the thresholds are not read.
  EXPECT_TRUE(sameTable(settle({{"snv:syn_max_pv", "0.1"}}).syn, SynThresholdTable()));
  SynThresholdTable expected;
  expected.sets[2].syn_max_pv = 0.1;
  // Only set 2 may change. A name that also reached the plain snv set, or the indel chrX set,
  // would make the tables differ.
  EXPECT_TRUE(sameTable(settle({{"syn_mode", ""}, {"snv:chrx:syn_max_pv", "0.1"}}).syn, expected));
  {
    // The environment wins over the option: syn_mode alone would give mode 4, but 0 here switches
    // it off before the preset applies, so min_map_qual stays at 20 instead of 6.
    ScopedEnv env("syndbgmode", "0");
    Settled s;
    applyTNnovoOptions("T", {{"syn_mode", ""}}, s.param, s.inputs, s.syn);
    EXPECT_EQ(s.param.syn_mode, 0);
    EXPECT_EQ(s.param.min_map_qual, 20);
  }
  {
    // The reverse case: with no syn_mode option the variable alone turns on mode 2, and the
    // preset's assemble_mode 4 comes with it.
    ScopedEnv env("syndbgmode", "2");
    Settled s;
    applyTNnovoOptions("T", {}, s.param, s.inputs, s.syn);
    EXPECT_EQ(s.param.syn_mode, 2);
    EXPECT_EQ(s.param.assemble_mode, 4);
  }
  EXPECT_EQ(settleError({}, "7"), "Error: T: syndbgmode val 7 is out of range [0, 4]\n");

  // The process-wide table: the first group sets it, a differing one is refused.
  installSynThresholds("A", expected);
  // An equal table from another group is accepted, so several algos may run in one process as long
  // as they agree on the thresholds.
  installSynThresholds("B", expected);
  EXPECT_EQ(synThresholds().sets[2].syn_max_pv, 0.1);
  try {
    // The default table differs from the installed one in one field, and the message must name
    // that field by its option name.
    installSynThresholds("C", SynThresholdTable());
    ADD_FAILURE() << "a differing table was accepted";
  } catch (const InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "C: snv:chrx:syn_max_pv differs from the value an earlier algo set");
  }
  // A refused install must leave the first group's values in place.
  EXPECT_EQ(synThresholds().sets[2].syn_max_pv, 0.1);
}

TEST(TNnovoOptions, BadValues) {
  // Messages are compared whole, including the trailing newline some of them carry. The last row
  // has to give syn_mode too, since thresholds are not read outside synthetic mode and its -1
  // would pass unnoticed.
  const struct {
    Options options;
    const char* message;
  } cases[] = {
      {{{"kmer_sizes", "1x"}}, "T: kmer size list 1x"},
      {{{"kmer_sizes", ""}}, "T: kmer size list "},
      {{{"pcr_indel_model", "x"}}, "T: invalid PCR indel model x"},
      {{{"min_base_qual", "256"}}, "Error: T: min_base_qual val 256 is out of range [0, 255]\n"},
      {{{"prune_min_lod", "abc"}}, "Error: T: Invalid prune_min_lod value abc\n"},
      {{{"min_tumor_lod", "-1"}}, "Error: T: min_tumor_lod val -1 is not a double >= 0.000000\n"},
      {{{"phasing", "2"}}, "Error: T: phasing val 2 is out of range [0, 1]\n"},
      {{{"syn_mode", ""}, {"indel:syn_max_pv", "-1"}}, "Error: T: indel:syn_max_pv val -1 is not a double >= 0.000000\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(settleError(c.options), c.message);
}

TEST_F(TNnovoAlgo, Samples) {
  const Options tn = {{"tumor_sample", "TUMOR"}, {"normal_sample", "NORMAL"}};
  // Normal read groups first in the inputs: the tumor still gets column 0.
  open(kSomatic + "ref.fa", {kSomatic + "normal.bam", kSomatic + "tumor.bam"});
  RErovivududaNovo* a = build(tn);
  EXPECT_NE(a->tumor_index(), a->normal_index());
  // tumor_index refers to the samples as the inputs list them. The tumor is the second read group
  // here because normal.bam is opened first; the output column order is kept separately.
  EXPECT_EQ(a->tumor_index(), ctx_.readCache->header()->readGroups[1].sampleIndex);
  openPair();
  EXPECT_EQ(error({{"tumor_sample", "TUMOUR"}, {"normal_sample", "NORMAL2"}}),
            "T: tumor sample SM tag \"TUMOUR\" is not present in the bam file; the bam file holds samples \"TUMOR\", \"NORMAL\"");
  EXPECT_EQ(error({{"tumor_sample", "TUMOR"}, {"normal_sample", "NORMAL2"}}),
            "T: normal sample SM tag \"NORMAL2\" is not present in the bam file; the bam file holds samples \"TUMOR\", \"NORMAL\"");
  // Reads of a sample with no role are an error, not silently ignored.
  EXPECT_EQ(error({{"tumor_sample", "TUMOR"}}),
            "T: the input bam file has SM tags that are not being used: sample \"NORMAL\" is neither the tumor "
            "(--tumor_sample \"TUMOR\") nor a normal (no --normal_sample given); for a tumor/normal run give "
            "--normal_sample NORMAL, for tumor-only leave out its reads");
  open(kSomatic + "ref.fa", {kSomatic + "tumor.bam"});
  EXPECT_EQ(build({{"tumor_sample", "TUMOR"}})->normal_index(), -1);
  // Two files whose read groups share the tumor name make one tumor sample.
  open(kOnco + "../vc_ref.fa", {kOnco + "tumor.bam", kOnco + "tumor2.bam", kOnco + "normal.bam"});
  EXPECT_GE(build(tn)->tumor_index(), 0);
}

TEST_F(TNnovoAlgo, InputsAndSetUp) {
  ctx_.tempDir = tmp_;
  EXPECT_EQ(error({{"tumor_sample", "TUMOR"}}), "Error: T: Missing reference and bam input");
  reference_ = std::make_unique<FAHandle>((kSomatic + "ref.fa").c_str());
  ctx_.reference = reference_.get();
  EXPECT_EQ(error({{"tumor_sample", "TUMOR"}}), "Error: T: Missing bam input");
  openPair();
  // Dropping the reference after the pair is open leaves the third combination: reads present,
  // reference absent.
  ctx_.reference = nullptr;
  EXPECT_EQ(error({{"tumor_sample", "TUMOR"}}), "Error: T: Missing reference");
  open(kOnco + "../vc_ref.fa", {kOnco + "tumor.bam", kOnco + "normal.bam"});
  EXPECT_EQ(error({{"tumor_sample", "TUMOR"}, {"normal_sample", "NORMAL"}, {"given", kOnco + "badcontig.vcf.gz"}}),
            "T: contigs in vcf " + kOnco + "badcontig.vcf.gz are not compatible with the reference");
  openPair();

  const Options tn = {{"tumor_sample", "TUMOR"}, {"normal_sample", "NORMAL"}};
  RErovivududaNovo* a = build(tn);
  EXPECT_EQ(a->trimmer().indelPad, 150);
  EXPECT_EQ(a->trimmer().snvPad, 50);
  EXPECT_EQ(a->trimmer().repeatPad, 75);
  EXPECT_EQ(a->trimmer().regionExtension, 25);
  EXPECT_EQ(a->param().read_filter_mask, 0x360704);
  EXPECT_EQ(a->emitMode(), kEmitVariant);
  EXPECT_EQ(a->given(), nullptr);
  // Checked before init on purpose: FS and SOR are absent here but appear in the set that init
  // leaves behind, checked further down.
  for (const char* id : {"AC", "DP", "FS", "SOR", "MQ", "ExcessHet"}) EXPECT_EQ(a->infoAnnotations().count(id), 0u) << id;
  a->init();
  ASSERT_EQ(a->snp_priors().size(), 2u);
  // With a rate of 0.001, the second entry is the rate, the third is half of it, 0.0005, and the
  // first is what remains: 1 - 0.0015. The indel row below halves its 0.000125 in the same way.
  const std::vector<double> snp2 = {std::log10(1 - 0.0015), std::log10(0.001), std::log10(0.0005)};
  ASSERT_EQ(a->snp_priors()[0].size(), 3u);
  for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(a->snp_priors()[0][k], snp2[k], 1e-15) << k;
  EXPECT_EQ(a->snp_priors()[1].size(), 5u);
  EXPECT_DOUBLE_EQ(a->indel_priors()[0][2], std::log10(0.000125 / 2));
  EXPECT_EQ(a->read_filters()->size(), 0u);
  EXPECT_EQ(a->sampleNames(), (std::vector<std::string>{"TUMOR", "NORMAL"}));
  // Output columns are tumor then normal, and this list maps each column back to its sample index
  // in the inputs.
  EXPECT_EQ(a->sampleInputIndex(), (std::vector<int>{a->tumor_index(), a->normal_index()}));
  EXPECT_EQ(a->infoAnnotations(), (std::set<std::string>{"FS", "RPA", "RU", "SOR", "STR"}));
  EXPECT_EQ(a->formatAnnotations().count("PGT"), 1u);
  EXPECT_FALSE(build({{"tumor_sample", "TUMOR"}, {"normal_sample", "NORMAL"}, {"no_mapq_cap", "1"}}) == nullptr);
}

TEST_F(TNnovoAlgo, TemporaryOutput) {
  openPair();
  const Options tn = {{"tumor_sample", "TUMOR"}, {"normal_sample", "NORMAL"}};
  RErovivududaNovo* a = build(tn, "/elsewhere/out_pre.vcf.gz");
  a->init();
  const std::string path = a->outputPath();
  // The 21 characters after the slash are out_pre_ (8), a varying middle part (6) and .vcf.gz (7).
  // The directory of the base is replaced by the job's own.
  ASSERT_EQ(path.size(), tmp_.size() + 1 + 21) << path;
  EXPECT_EQ(path.substr(0, tmp_.size() + 9), tmp_ + "/out_pre_");
  EXPECT_EQ(path.substr(path.size() - 7), ".vcf.gz");
  // Without a job directory the file is made beside the base.
  ctx_.tempDir.clear();
  a = build(tn, tmp_ + "/sub_pre.vcf.gz");
  a->init();
  EXPECT_EQ(a->outputPath().substr(0, tmp_.size() + 9), tmp_ + "/sub_pre_");
  // Non-traversal runs make no file.
  ctx_.mode = kModeNonTraversal;
  a = build(tn, tmp_ + "/none_pre.vcf.gz");
  a->init();
  EXPECT_EQ(a->outputPath(), tmp_ + "/out.vcf.gz");
  ctx_.mode = kModeTraversal;
}

TEST_F(TNnovoEngine, WindowAndParts) {
  RErovivududaNovo::Engine* e = engine({{"tumor_sample", "TUMOR"}, {"normal_sample", "NORMAL"}});
  // The scan margin is the finder's extent but at least 100 bases. The finder's arguments here
  // must match the engine's, or the expected windows shift.
  const uint32_t margin = static_cast<uint32_t>(std::max(100, ActiveRegionFinder(50, 17.0, 1e-5).extent()));
  startShard(50, 1050);
  // 50 minus a margin of at least 100 would fall below zero, and the positions are unsigned, so
  // the start is held at 0.
  EXPECT_EQ(e->windowStart(), 0u);
  EXPECT_EQ(e->windowEnd(), 1050 + margin + 600);
  std::unique_ptr<Algo::Result> r(e->end());
  auto* result = dynamic_cast<RErovivududaNovoBase::Result*>(r.get());
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->area_info_part, "");
  EXPECT_EQ(result->bam_part, "");
  ASSERT_NE(result->inner, nullptr);
  // The result is owned by the unique_ptr until here; release hands it to merge, so it must not be
  // used afterwards.
  algo_->merge(walker_.shard, r.release());

  startShard(59500, 60000 - 1);
  EXPECT_EQ(e->windowStart(), 59500 - margin);
  // The margin and the extra 600 bases would run past the contig, so the window stops at its end,
  // 60000.
  EXPECT_EQ(e->windowEnd(), 60000u);
  algo_->merge(walker_.shard, e->end());
}

TEST_F(TNnovoEngine, PartFiles) {
  RErovivududaNovo::Engine* e = engine({{"tumor_sample", "TUMOR"}, {"normal_sample", "NORMAL"},
                                        {"area_info", tmp_ + "/ai.tsv"}, {"bam_output", tmp_ + "/hap.bam"}});
  startShard(0, 30000);
  ASSERT_NE(e->area_info_stream(), nullptr);
  fputs("w20\t1\t2\n", e->area_info_stream());
  std::unique_ptr<Algo::Result> r(e->end());
  auto* result = dynamic_cast<RErovivududaNovoBase::Result*>(r.get());
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->area_info_part.substr(0, tmp_.size() + 4), tmp_ + "/ai_");
  EXPECT_EQ(result->bam_part.substr(result->bam_part.size() - 4), ".bam");
  // Copied before the result is released, because the path is still needed to check that merge
  // removed the part file.
  const std::string part = result->area_info_part;
  algo_->merge(walker_.shard, r.release());
  EXPECT_NE(access(part.c_str(), F_OK), 0);
  // The final table is read only after finish. It holds the header once, followed by the rows
  // merged from the parts.
  algo_->finish();
  std::ifstream in(tmp_ + "/ai.tsv");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "#chr\tstart\tend\ttot_read_cnt\tdiploid_read_cnt\tpoor_read_cnt\tdiploid_read_ratio\tpoor_read_ratio\t"
            "entropy\thap_cnt\tphase_span\nw20\t1\t2\n");
}

TEST_F(TNnovoEngine, AdmitReads) {
  for (int mode : {0, 2}) {
    ScopedEnv env("syndbgmode", std::to_string(mode).c_str());
    Settled s;
    applyTNnovoOptions("T", {{"tumor_sample", "TUMOR"}, {"normal_sample", "NORMAL"}}, s.param, s.inputs, s.syn);
    openPair();
    s.inputs.output = tmp_ + "/out.vcf.gz";
    algo_ = std::make_unique<RErovivududaNovo>(&ctx_, "T", s.param, s.inputs);
    algo_->init();
    walker_ = ctx_;
    engine_.reset(static_cast<RErovivududaNovo::Engine*>(algo_->createEngine(&walker_)));
    ASSERT_EQ(engine_->novo_param().syn_mode, mode);

    const auto& groups = ctx_.readCache->header()->readGroups;
    const ReadGroupRecord* tumor = nullptr;
    const ReadGroupRecord* normal = nullptr;
    for (const ReadGroupRecord& rg : groups) (rg.sampleIndex == algo_->tumor_index() ? tumor : normal) = &rg;
    // {sample, mapq, span, badmate}
    const struct {
      const ReadGroupRecord* group;
      int mapq, span;
      bool badmate;
      // In mode 0 a tumor read needs enough mapping quality and no bad mate; mode 2 lifts both
      // demands. A normal read passes with mapping quality 0 in either mode, and a span of 29 is
      // too short for both samples.
      bool admitted[2];  // syn_mode 0, 2
    } cases[] = {
        {tumor, 0, 40, false, {false, true}},   {tumor, 20, 40, false, {true, true}},
        {tumor, 60, 29, false, {false, false}}, {normal, 0, 40, false, {true, true}},
        {tumor, 60, 40, true, {false, true}},   {normal, 60, 29, false, {false, false}},
    };
    // Sized once and never grown, since the clips keep pointers to its elements.
    std::vector<Read> reads(std::size(cases));
    std::vector<ReadClip> clips;
    for (size_t i = 0; i < std::size(cases); ++i) {
      reads[i].readGroup = cases[i].group;
      reads[i].mapq = static_cast<uint8_t>(cases[i].mapq);
      reads[i].extraFlags = cases[i].badmate ? 1 : 0;
      ReadClip c{};
      c.read = &reads[i];
      c.queryStart = 5;
      // Starting at 5 separates span from end: a span of 29 ends at 34, so a test on the end alone
      // would judge it wrongly.
      c.queryEnd = 5 + cases[i].span;
      clips.push_back(c);
    }
    std::vector<int32_t> status(clips.size(), 0);
    std::vector<double> lik(clips.size() * 3, -1.0);
    engine_->admitReads(clips, status, lik, 3);
    for (size_t i = 0; i < clips.size(); ++i) {
      const bool admitted = cases[i].admitted[mode == 0 ? 0 : 1];
      EXPECT_EQ(status[i], admitted ? CLIP_PASS_BASE_FILTER : 0) << "mode " << mode << " case " << i;
      // A rejected clip is marked by NaN in the first of its three likelihoods; the others keep
      // the -1.0 they were filled with.
      EXPECT_EQ(std::isnan(lik[i * 3]), !admitted) << "mode " << mode << " case " << i;
      EXPECT_EQ(lik[i * 3 + 1], -1.0);
    }
    // The engine was created from algo_, which the next pass replaces, so it has to go first.
    engine_.reset();
  }
}

TEST(TNnovoTables, BaseCodesQualitiesAndDebugLocations) {
  {
    ScopedEnv env("dbgloc", "chr1:100-200");
    // The variable is read during this call, so it must run while the ScopedEnv is alive.
    setUpTNnovoTables();
    // Locations are 1-based with both ends included, queries 0-based and half-open: 100-200 covers
    // [99, 200), so 199 is inside and 200 is not. Without a # the level is 1.
    EXPECT_EQ(debugLevelAt("chr1", 199, 300), 1);
    EXPECT_EQ(debugLevelAt("chr1", 200, 300), 0);
    EXPECT_EQ(debugLevelAt("chr2", 0, 1000), 0);
  }
  {
    ScopedEnv env("dbgloc", "*#3");
    setUpTNnovoTables();
    EXPECT_EQ(debugLevelAt("chrX", 5, 6), 3);
  }
  {
    ScopedEnv env("dbgloc", "chr2:x-y,chr3");
    setUpTNnovoTables();
    // An entry with an unreadable range is skipped and the rest of the list still counts; chr3
    // without a range covers the whole contig.
    ASSERT_EQ(tnNovoDebugLocations().entries().size(), 1u);
    EXPECT_EQ(tnNovoDebugLocations().entries()[0].contig, "chr3");
    EXPECT_EQ(debugLevelAt("chr3", 1000000, 1000001), 1);
  }
  {
    // Also clears the process-wide locations set above, so later tests do not inherit them.
    ScopedEnv env("dbgloc", nullptr);
    setUpTNnovoTables();
    EXPECT_EQ(debugLevelAt("chr1", 0, 1u << 31), 0);
  }
  // Lower case is not folded: a gets the same code as N.
  EXPECT_EQ(baseCode[static_cast<uint8_t>('a')], 4);
  EXPECT_EQ(baseCode[static_cast<uint8_t>('N')], 4);
  EXPECT_EQ(baseCode[static_cast<uint8_t>('G')], 2);
  EXPECT_EQ(qualTable[30][0], std::log10(0.999));
  // Quality 30 means an error of 0.001, shared by the three other bases: log10(0.001 / 3) = -3 -
  // 0.47712.
  EXPECT_EQ(qualTable[30][2], -3.4771212547196626);
  EXPECT_EQ(qualTable[0][0], -std::numeric_limits<double>::infinity());
  EXPECT_EQ(H, std::log10(0.5));

  // Every row against numpy's float64 values.
  std::ifstream in(std::string(QV_TESTS_DIR) + "/algo/onco/data/qual_table.txt");
  int rows = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int q;
    fields >> q;
    for (int c = 0; c < 7; ++c) {
      std::string v;
      fields >> v;
      const double expected = v == "-inf" ? -std::numeric_limits<double>::infinity() : std::stod(v);
      // Infinities need exact equality, because the difference of two of them is NaN and
      // EXPECT_NEAR would fail.
      if (std::isinf(expected)) {
        EXPECT_EQ(qualTable[q][c], expected) << q << " " << c;
      } else {
        // Column 1 comes from the log10-sum table (steps of 1e-4).
        EXPECT_NEAR(qualTable[q][c], expected, c == 1 ? 1e-4 : 1e-12) << q << " " << c;
      }
    }
    ++rows;
  }
  // Without the row count, a data file that could not be opened would skip the loop and let the
  // test pass.
  EXPECT_EQ(rows, 257);
}

}  // namespace
