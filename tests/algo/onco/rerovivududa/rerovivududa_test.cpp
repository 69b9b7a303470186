/*
 * Tests the caller from its command line inward: how arguments become settings or exact error
 * messages, how samples are matched to the inputs, and what an engine leaves behind for each
 * shard. The tests open inputs into the fixture's context and then build an algorithm from
 * arguments; init follows before output columns, priors or annotators are read. Engine tests go on
 * to start a shard, end it and merge its result, with finish completing the output. The last test
 * stands apart and checks a buffer size calculation against a plain count over random data.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algo/annotator/annotator.h"
#include "algo/onco/core/somatic_tables.h"
#include "algo/onco/rerovivududa/rerovivududa.h"
#include "algo/onco/rerovivududa/rerovivududa_test_util.h"
#include "algo/onco/scoped_env.h"
#include "algo/vcalgo/heterozygosity_prior.h"
#include "base/exception.h"
#include "readdata/bam_handle/bam_handle.h"
#include "readdata/contig.h"
#include "readdata/fa_handle.h"
#include "readdata/read_cache.h"
#include "readdata/sam_header.h"
#include "test_paths.h"

namespace {

using namespace rerovivududa_test;

// Every setting of the parameter block as text, doubles exactly.
std::string describe(const RErovivududa::Param& p) {
  std::ostringstream o;
  // Hex floats print the exact binary value, so two settings that differ in the last bit give
  // different text; decimal output at default precision would hide that.
  o << std::hexfloat;
  const FeatureGraphParam& f = p.fg;
  // Separators keep neighbouring numbers apart. The flags passed through int{} print as digits
  // even if their type is character-sized.
  o << f.minReadLength << ' ' << f.minMapQual << ' ' << f.minBaseQual << ' ' << f.minDepth << ' '
    << f.minIndelSupport << ' ' << f.minIndelRatio << ' ' << f.minSnpSupport << ' ' << f.minSnpRatio << ' '
    << f.minScaffoldSupport << ' ' << f.maxHaplotype << ' ' << f.realignHaplotype << ' ' << f.extendSoftclip << ' '
    << f.extendSoftclipThresh << '|' << p.detect_pon << ' ' << p.min_tumor_allele_frac << ' '
    << p.min_init_tumor_lod << ' ' << p.min_tumor_lod << ' ' << p.min_dbsnp_normal_lod << ' ' << p.min_normal_lod
    << ' ' << p.min_pir_median << ' ' << p.min_pir_mad << ' ' << p.min_strand_bias_lod << ' '
    << p.min_strand_bias_power << ' ' << p.strand_artifact_error_rate << ' ' << p.max_normal_alt_cnt << ' '
    << p.max_normal_alt_frac << ' ' << p.max_normal_alt_qsum << ' ' << p.strand_artifact_max_depth << ' '
    << p.read_flag_drop_mask << ' ' << p.read_flag_fixed_bits << ' ' << p.min_init_normal_lod << ' '
    << p.tumor_contamination_frac << ' ' << p.normal_contamination_frac << ' ' << p.contamination_downsample_mode
    << ' ' << p.min_map_qual << ' ' << p.min_normalLOD_active << ' ' << p.max_normalAlt_active << ' '
    << p.active_fisher_pvalue << ' ' << int{p.no_mapq_cap} << int{p.ignore_normal_lod_loc}
    << int{p.filter_str_contraction} << int{p.filter_clustered_read_position} << int{p.filter_strand_bias} << ' '
    << p.prune_factor << ' ' << p.min_base_qual << ' ' << p.asm_min_base_qual << ' ' << p.region_min_map_qual
    << ' ' << p.phmm_chunk_size << ' ' << p.pcr_indel_model << ' ';
  // The comma after each size keeps {10, 25} distinct from {1025}.
  for (int32_t k : p.kmer_sizes) o << k << ',';
  o << ' ' << p.assemble_mode << ' ' << p.resample_depth << ' ' << p.resample_read_len << ' '
    << p.max_error_per_read << ' ' << p.filter_t_alt_frac << ' ' << p.clip_by_minbq << ' ' << p.phasing << ' '
    << p.read_flag_mask << ' ' << p.clip_flags;
  return o.str();
}

TEST_F(RErovivududaTest, DefaultsAndOptionValues) {
  openPair();
  const RErovivududa::Param& p = param(kPair);
  EXPECT_EQ(p.fg.minReadLength, 10);
  EXPECT_EQ(p.fg.maxHaplotype, 128);
  EXPECT_TRUE(p.fg.realignHaplotype);
  EXPECT_EQ(p.fg.extendSoftclipThresh, -10);
  // This is 2.2 rounded to float and widened to double, and the error rate below is 0.001 treated
  // likewise. The exact digits pin that rounding, which a plain 2.2 would not match.
  EXPECT_EQ(p.min_normal_lod, 2.200000047683716);
  EXPECT_EQ(p.strand_artifact_error_rate, 0.0010000000474974513);
  EXPECT_EQ(p.min_tumor_allele_frac, 1e-5f);
  EXPECT_EQ(p.max_normal_alt_cnt, 1);
  EXPECT_EQ(p.kmer_sizes, (std::vector<int32_t>{10, 25}));
  EXPECT_EQ(p.pcr_indel_model, 1);
  EXPECT_EQ(p.clip_flags, 2u);
  EXPECT_EQ(p.filter_str_contraction, 1);
  // The low 16 bits, 0x0704, are the SAM flags unmapped, secondary, failed QC and duplicate. The
  // higher bits lie outside the SAM flag field.
  EXPECT_EQ(p.read_flag_drop_mask, 0x360704u);
  EXPECT_EQ(algo_->trim_settings().indelPad, 150);
  EXPECT_EQ(algo_->trim_settings().snvPad, 50);
  EXPECT_EQ(algo_->trim_settings().repeatPad, 75);
  EXPECT_EQ(algo_->trim_settings().regionExtension, 25);
  EXPECT_FALSE(algo_->trim_settings().extendOverIndels);
  EXPECT_EQ(algo_->emitMode(), kEmitVariant);
  // Empty because param has built the algorithm but init has not run; after init the default set
  // holds RPA, RU and STR.
  EXPECT_TRUE(algo_->infoAnnotations().empty());
  EXPECT_EQ(algo_->strand_artifact_power().minAltReads.size(), 1024u);
  EXPECT_EQ(algo_->strand_artifact_power().lodThreshold, 2.0);

  // Two orders of one option set give one parameter block; a repeated
  // option keeps its last value.
  const std::vector<Args> groups = {{"--min_tumor_lod", "5"},        {"--kmer_sizes", "+31"},
                                    {"--min_map_qual", "30"},         {"--trim_soft_clip"},
                                    {"--filter_strand_bias", "3"},    {"--assemble_mode", "9"},
                                    {"--min_tumor_lod", "7"},         {"--pcr_indel_model", "none"}};
  Args set, reversed = kPair;
  for (const Args& g : groups) set.insert(set.end(), g.begin(), g.end());
  // Plain reversal would put --min_tumor_lod 5 after 7 and make 5 the last value. Both are
  // therefore skipped here and 7 is appended, so the two argument lists mean the same.
  for (auto g = groups.rbegin(); g != groups.rend(); ++g)
    if ((*g)[0] != "--min_tumor_lod") reversed.insert(reversed.end(), g->begin(), g->end());
  reversed.insert(reversed.end(), {"--min_tumor_lod", "7"});
  // Comparing the text covers the whole described block, so an option whose handler depends on
  // what was parsed before it shows up as a difference.
  EXPECT_EQ(describe(param(reversed)), describe(param(with(set))));
  const RErovivududa::Param& q = param(with(set));
  EXPECT_EQ(q.min_tumor_lod, 7.0f);
  // A leading + adds to the default sizes {10, 25}; a list without it replaces them.
  EXPECT_EQ(q.kmer_sizes, (std::vector<int32_t>{10, 25, 31}));
  // One option feeds three thresholds: the feature graph's, the general one and the region's, each
  // 30, hence 90.
  EXPECT_EQ(q.fg.minMapQual + q.min_map_qual + q.region_min_map_qual, 90);
  // The default is 2, and --trim_soft_clip adds bit 0.
  EXPECT_EQ(q.clip_flags, 3u);
  // The option was given as 3 and only its low bit is kept. The table below shows the other side,
  // where 2 turns the filter off.
  EXPECT_EQ(q.filter_strand_bias, 1);
  EXPECT_TRUE(algo_->trim_settings().extendOverIndels);

  // Each row pins one parsing rule. K-mer sizes follow C number prefixes, so 0x10,021 is
  // hexadecimal 16 and octal 17, and a bare + adds nothing to the defaults. The softclip option is
  // on for exactly 1, unlike the low-bit flags, and --min_base_qual sets the assembler's minimum
  // as well.
  const struct {
    Args args;
    std::function<bool(const RErovivududa::Param&)> holds;
    const char* what;
  } cases[] = {
      {{"--kmer_sizes", "31"}, [](auto& p) { return p.kmer_sizes == std::vector<int32_t>{31}; }, "k 31"},
      {{"--kmer_sizes", "0x10,021"}, [](auto& p) { return p.kmer_sizes == std::vector<int32_t>{16, 17}; }, "bases"},
      {{"--kmer_sizes", "+"}, [](auto& p) { return p.kmer_sizes == std::vector<int32_t>{10, 25}; }, "k +"},
      {{"--filter_strand_bias", "2"}, [](auto& p) { return p.filter_strand_bias == 0; }, "low bit only"},
      {{"--fg_extend_softclip", "2"}, [](auto& p) { return !p.fg.extendSoftclip; }, "exactly 1"},
      {{"--fg_extend_softclip", "1"}, [](auto& p) { return p.fg.extendSoftclip; }, "softclip on"},
      {{"--pcr_indel_model", "Aggressive"}, [](auto& p) { return p.pcr_indel_model == 2; }, "any case"},
      {{"--min_base_qual", "255"}, [](auto& p) { return p.min_base_qual == 255 && p.asm_min_base_qual == 255; }, "bq"},
      {{"--phasing", "0"}, [](auto& p) { return !p.phasing; }, "phasing"},
      {{"--no_mapq_cap", "1", "--filter_str_contraction", "0"},
       [](auto& p) { return p.no_mapq_cap == 1 && p.filter_str_contraction == 0; }, "flags"},
      {{"--tumor_contamination_frac", "0.25", "--normal_contamination_frac", "1"},
       [](auto& p) { return p.tumor_contamination_frac == 0.25 && p.normal_contamination_frac == 1; }, "fractions"},
      {{"--min_init_tumor_lod", "2.5"}, [](auto& p) { return p.min_init_tumor_lod == 2.5f; }, "narrowed"},
      {{"--read_flag_mask", "drop=DUP"}, [](auto& p) { return p.read_flag_mask == "drop=DUP"; }, "mask text"},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.holds(param(with(c.args)))) << c.what;

  build(with({"--cosmic", "a.vcf", "--cosmic", "b.vcf", "--pon", "p.vcf"}));
  // The path options are lists, yet a repeated option replaces the earlier value instead of adding
  // to it.
  EXPECT_EQ(algo_->cosmic(), (std::vector<std::string>{"b.vcf"}));
  EXPECT_EQ(algo_->pon(), (std::vector<std::string>{"p.vcf"}));
  build(with({"-d", kSomatic + "germline_resource.vcf.gz"}));
  EXPECT_EQ(algo_->dbsnp_path(), kSomatic + "germline_resource.vcf.gz");
  // The read-flag mask: DUP may go, UNMAP stays.
  EXPECT_EQ(param(with({"--read_flag_mask", "pass=DUP+UNMAP"})).read_flag_drop_mask, 0x360704u & ~0x400u);
}

TEST_F(RErovivududaTest, BadOptions) {
  openPair();
  const std::string A = "RErovivududa";
  const struct {
    Args args;
    // The full expected text. An empty string asks for any non-empty error, and the area info
    // message is compared as a prefix, so the text after it is left open.
    std::string message;
  } cases[] = {
      {{"--nope", "1"}, A + ": unknown option "},
      {{"--min_base_qual", "300"}, A + ": invalid min_base_qual 300: out of range [0, 255]"},
      {{"--min_base_qual", "-1"}, A + ": invalid min_base_qual -1: out of range [0, 255]"},
      {{"--fg_min_base_qual", "256"}, A + ": invalid fg_min_base_qual 256: out of range [0, 255]"},
      {{"--pcr_indel_model", "x"}, A + ": invalid PCR indel model x"},
      {{"--kmer_sizes", "10,x"}, A + ": kmer size list 10,x"},
      {{"--kmer_sizes", ""}, A + ": kmer size list "},
      {{"--kmer_sizes", "10,,25"}, A + ": kmer size list 10,,25"},
      {{"--kmer_sizes", "0"}, A + ": kmer size list 0"},
      {{"--kmer_sizes", "+-5"}, A + ": kmer size list -5"},
      {{"--min_tumor_lod", "abc"}, A + ": invalid min_tumor_lod abc: not a number"},
      {{"--min_tumor_lod", "nan"}, A + ": invalid min_tumor_lod nan: out of range"},
      {{"--prune_factor", "12x"}, A + ": invalid prune_factor 12x: not an integer"},
      {{"--phasing", ""}, A + ": invalid phasing : not an integer"},
      {{"--phasing", "-1"}, A + ": invalid phasing -1: out of range [0, 1]"},
      {{"--max_normal_alt_cnt", "-2"}, A + ": invalid max_normal_alt_cnt -2: not an integer >= 0"},
      {{"--filter_strand_bias", "on"}, A + ": invalid filter_strand_bias on: not an integer"},
      {{"--tumor_contamination_frac", "1.5"},
       "Error: " + A + ": tumor_contamination_frac val 1.5 is out of range [0.000000, 1.000000]\n"},
      {{"--normal_contamination_frac", "-0.1"},
       "Error: " + A + ": normal_contamination_frac val -0.1 is out of range [0.000000, 1.000000]\n"},
      {{"--normal_contamination_frac", "x"}, A + ": invalid normal_contamination_frac x: not a number"},
      {{"--output_original_names"}, A + ": unknown option output_original_names"},
      {{"--read_flag_mask", "bogus"}, ""},  // the mask parser's own message
      {{"--area_info", tmp_ + "/no/ai.tsv"}, A + ": failed to create area info file. "},
  };
  for (const auto& c : cases) {
    // Option values are echoed as typed, with one exception in the table: for +-5 the message
    // shows -5, because the leading + is consumed before the list is parsed.
    const std::string got = error(with(c.args));
    if (c.message.empty()) {
      EXPECT_FALSE(got.empty()) << c.args[0];
    } else if (c.message.back() == ' ' && c.message.find("area info") != std::string::npos) {
      // rfind from position 0 can match at the very start alone, which makes this a prefix test.
      EXPECT_EQ(got.rfind(c.message, 0), 0u) << got;
    } else {
      EXPECT_EQ(got, c.message) << c.args[0];
    }
  }
  // The false argument leaves off the output file that the helper otherwise supplies, as the
  // missing-output case below shows. Here it matters because the output path would be taken as the
  // option's value.
  EXPECT_EQ(error(with({"--min_tumor_lod"}), false), A + ": unknown option ");
  EXPECT_EQ(error(kPair, false), A + ": missing output file");
  EXPECT_EQ(error(with({"a.vcf", "b.vcf"})), A + ": extra argument after output");
  // The VCF's contigs are checked against the open reference, so this case needs other inputs than
  // the rows above.
  open(kOnco + "../vc_ref.fa", {kOnco + "tumor.bam", kOnco + "normal.bam"});
  EXPECT_EQ(error(with({"--dbsnp", kOnco + "badcontig.vcf.gz"})),
            A + ": Contigs in vcf " + kOnco + "badcontig.vcf.gz are not compatible with reference");
}

TEST_F(RErovivududaTest, InputsAndSamples) {
  const std::string A = "RErovivududa";
  // The input checks come in a fixed order: both missing has its own message, then the BAM files,
  // then the reference.
  open("", {});
  EXPECT_EQ(error(kPair), "Error: " + A + ": Missing reference and bam input");
  open(kSomatic + "ref.fa", {});
  EXPECT_EQ(error(kPair), "Error: " + A + ": Missing bam input");
  open("", {kSomatic + "tumor.bam"});
  EXPECT_EQ(error(kPair), "Error: " + A + ": Missing reference");

  openPair();
  // A second sample that no option names is an error instead of being ignored, and the message
  // offers both ways out: name it as the normal or leave out its reads.
  EXPECT_EQ(error({"--tumor_sample", "TUMOR"}),
            A + ": the input bam file has SM tags that are not being used: sample \"NORMAL\" is neither the tumor "
                "(--tumor_sample \"TUMOR\") nor a normal (no --normal_sample given); for a tumor/normal run give "
                "--normal_sample NORMAL, for tumor-only leave out its reads");
  const std::string pair = "; the bam file holds samples \"TUMOR\", \"NORMAL\"";
  EXPECT_EQ(error({"--normal_sample", "NORMAL"}),
            A + ": tumor sample SM tag \"\" is not present in the bam file (--tumor_sample is required)" + pair);
  // Both names are wrong here, and the tumor is the one reported, so it is looked up before the
  // normal.
  EXPECT_EQ(error({"--tumor_sample", "TUMOUR", "--normal_sample", "BLOOD"}),
            A + ": tumor sample SM tag \"TUMOUR\" is not present in the bam file" + pair);
  EXPECT_EQ(error({"--tumor_sample", "TUMOR", "--normal_sample", "BLOOD"}),
            A + ": normal sample SM tag \"BLOOD\" is not present in the bam file" + pair);
  EXPECT_EQ(error({"--detect_pon"}), A + ": multiple tumor sample id: --detect_pon calls one sample's reads alone" + pair);

  // The normal's read groups first: still the tumor in column 0.
  open(kSomatic + "ref.fa", {kSomatic + "normal.bam", kSomatic + "tumor.bam"});
  RErovivududa* a = build(kPair);
  // The normal's file was opened first, so the tumor's read group is the second one, at index 1.
  // Sample indices follow the inputs and not the roles.
  EXPECT_EQ(a->tumor_sample_index(), ctx_.readCache->header()->readGroups[1].sampleIndex);
  EXPECT_NE(a->normal_sample_index(), -1);
  a->init();
  EXPECT_EQ(a->sampleNames(), (std::vector<std::string>{"TUMOR", "NORMAL"}));
  // Output columns are tumor then normal whatever the input order. This table maps column to input
  // sample, and the one below maps input sample back to column.
  EXPECT_EQ(a->sampleInputIndex(), (std::vector<int>{a->tumor_sample_index(), a->normal_sample_index()}));
  EXPECT_EQ(a->sampleOutputIndex()[static_cast<size_t>(a->tumor_sample_index())], 0);

  // PON mode: the single sample is the tumor, whatever tumor_sample says.
  open(kSomatic + "ref.fa", {kSomatic + "normal.bam"});
  a = build({"--detect_pon", "--tumor_sample", "TUMOR"});
  EXPECT_EQ(a->tumor_sample(), "NORMAL");
  // -1 stands for no normal sample.
  EXPECT_EQ(a->normal_sample_index(), -1);
  a->init();
  EXPECT_EQ(a->sampleNames(), (std::vector<std::string>{"NORMAL"}));
  // Tumor only, and two files of one tumor sample.
  open(kOnco + "../vc_ref.fa", {kOnco + "tumor.bam", kOnco + "tumor2.bam"});
  // Two files with the same SM tag count as one sample, so the second file does not trigger the
  // unused-sample error.
  EXPECT_EQ(build({"--tumor_sample", "TUMOR"})->normal_sample_index(), -1);
}

TEST_F(RErovivududaTest, MergeRuns) {
  const std::string A = "RErovivududa";
  openPair();
  // The pair from openPair is still open at this point, and a merge takes partial files alone. The
  // inputs are cleared before the other merge cases for that reason.
  EXPECT_EQ(error(with({"--merge", tmp_ + "/o.vcf.gz", tmp_ + "/p.vcf.gz"}), false),
            A + ": --merge must not have input reference or bam files");
  open("", {});
  // The valid merge below runs without a reference or reads to walk, so the context is put into
  // non-traversal mode and set back at the end of the test.
  ctx_.mode = kModeNonTraversal;
  EXPECT_EQ(error({"--merge", tmp_ + "/o.vcf.gz"}, false), A + ": no partial files for merge");
  EXPECT_EQ(error({"--merge", "--bam_output", "h.bam", tmp_ + "/o.vcf.gz", "p.vcf.gz"}, false),
            A + ": bam_output cannot be used with --merge");
  // The first positional argument is the merged output and the rest are partial files. The test
  // creates neither partial file, so building does not need them to exist.
  RErovivududa* a = build({"--merge", tmp_ + "/o.vcf.gz", "p1.vcf.gz", "p2.vcf.gz"}, false);
  EXPECT_TRUE(a->merging());
  EXPECT_EQ(a->outputPath(), tmp_ + "/o.vcf.gz");
  ctx_.mode = kModeTraversal;
}

TEST_F(RErovivududaTest, TablesPriorsAndDebugLocations) {
  openPair();
  {
    // Locations are 1-based and inclusive, and the level after # at the end applies to the whole
    // list: w20 gets 48 too. The queries are 0-based and half-open, so chr2:5-10 covers [4, 10);
    // [0, 4) just misses it and [9, 10) is its last base.
    ScopedEnv env("dbgloc", "w20:100-200,chr2:5-10#48");
    build(kPair);
    ASSERT_EQ(tnNovoDebugLocations().entries().size(), 2u);
    EXPECT_EQ(debugLevelAt("w20", 199, 300), 48);
    EXPECT_EQ(debugLevelAt("chr2", 0, 4), 0);
    EXPECT_EQ(debugLevelAt("chr2", 9, 10), 48);
  }
  {
    ScopedEnv env("dbgloc", "*");
    build(kPair);
    // Without a # part the level is 1, and * matches any contig.
    EXPECT_EQ(debugLevelAt("chrX", 5, 6), 1);
  }
  // The variable is gone with its scope, and building again replaces the earlier locations;
  // otherwise they would remain in force for later tests in the process.
  build(kPair);
  EXPECT_EQ(debugLevelAt("w20", 0, 1u << 31), 0);
  EXPECT_EQ(qualTable[30][0], -0.0004345117740176917);
  EXPECT_EQ(qualTable[30][0], std::log10(0.999));
  // For quality 30 the error is 0.001. Column 0 is log10(1 - 0.001), and column 2 is log10(0.001 /
  // 3), the error shared among the three other bases.
  EXPECT_EQ(qualTable[30][2], -3.4771212547196626);
  EXPECT_EQ(baseCode[static_cast<uint8_t>('T')], 3);
  // Lower case is not folded: t gets code 4, apart from the code 3 of T.
  EXPECT_EQ(baseCode[static_cast<uint8_t>('t')], 4);

  RErovivududa* a = build(kPair);
  a->init();
  ASSERT_EQ(a->snp_priors().size(), 2u);
  ASSERT_EQ(a->snp_priors()[0].size(), 3u);
  // Entry i above 0 is the heterozygosity divided by i, and entry 0 is what remains. For 0.001
  // that is 0.001, 0.0005 and 1 - 0.0015 = 0.9985; the indel value 1.25e-4 / 4 follows the same
  // rule.
  EXPECT_DOUBLE_EQ(a->snp_priors()[0][0], std::log10(0.9985));
  EXPECT_DOUBLE_EQ(a->snp_priors()[0][1], std::log10(0.001));
  EXPECT_DOUBLE_EQ(a->snp_priors()[0][2], std::log10(0.0005));
  ASSERT_EQ(a->indel_priors()[1].size(), 5u);
  EXPECT_DOUBLE_EQ(a->indel_priors()[1][4], std::log10(1.25e-4 / 4));

  std::vector<double> priors(4);
  testing::internal::CaptureStderr();
  try {
    // Four entries mean counts 0 to 3, so the sum is 0.6 * (1 + 1/2 + 1/3) = 1.1, above 1. The
    // largest value allowed is 1 / 1.8333 = 0.545455, the number in the message.
    computeAlleleCountPriors(priors, 0.6);
    ADD_FAILURE() << "a sum above 1 was accepted";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Invalid sum of priors");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "The heterozygosity value is set too high, please reduce it to below 0.545455\n");
}

TEST_F(RErovivududaTest, HeaderAndAnnotators) {
  openPair();
  RErovivududa* a = build(kPair);
  a->init();
  EXPECT_EQ(a->infoAnnotations(), (std::set<std::string>{"RPA", "RU", "STR"}));
  EXPECT_EQ(a->formatAnnotations(), (std::set<std::string>{"AD", "ALT_F1R2", "ALT_F2R1", "FOXOG", "PGT", "PID",
                                                           "QSS", "REF_F1R2", "REF_F2R1"}));
  // One annotator per builder, every builder of this caller's own.
  size_t ours = 0;
  for (const Annotator* ann : a->annotators()) {
    for (const std::string& id : ann->formatIds()) {
      AnnotatorBuilder* b = findAnnotatorBuilder(formatAnnotatorRegistry(), id, a);
      ASSERT_NE(b, nullptr) << id;
      // A support value of 10 marks this caller's own builders. Looking up each format ID in the
      // registry ties an annotator back to its builder, so the count below shows that the caller's
      // variants were picked.
      if (b->supports(a) == 10) ++ours;
    }
  }
  EXPECT_EQ(ours, 7u);  // AD, the five orientation IDs, QSS
  a = build(with({"--phasing", "0", "--filter_clustered_read_position", "1", "--filter_strand_bias", "1"}));
  a->init();
  // Without phasing both phase fields must go; adding the two counts checks them in one step.
  EXPECT_EQ(a->formatAnnotations().count("PGT") + a->formatAnnotations().count("PID"), 0u);
  EXPECT_EQ(a->infoAnnotations().count("MEDIAN_LEFT_OFFSET"), 1u);
  const char* number = nullptr;
  const char* type = nullptr;
  const char* description = nullptr;
  EXPECT_TRUE(a->header().getInfo("TUMOR_SB_POWER_REV", &number, &type, &description));
  // The stored description keeps its surrounding quotes, so they are part of the expected text.
  EXPECT_STREQ(description, "\"Strand bias power for reverse reads\"");
  EXPECT_TRUE(a->header().getInfo("MAD_RIGHT_OFFSET", &number, &type, &description));
}

TEST_F(RErovivududaEngineTest, WindowsAtContigEnds) {
  RErovivududa::Engine* e = engine(kPair);
  startShard(50, 1050);
  // The window reaches 100 bases before the shard and 700 after it, as 29900 and 31700 show for
  // [30000, 31000). Here 50 - 100 would fall below zero, which wraps in unsigned arithmetic, so
  // the start is held at 0.
  EXPECT_EQ(e->windowStart(), 0u);
  EXPECT_EQ(e->windowEnd(), 1750u);
  // The test owns the result while it looks inside, and release hands it to merge, which takes
  // ownership.
  std::unique_ptr<Algo::Result> r(e->end());
  auto* result = dynamic_cast<RErovivududa::Result*>(r.get());
  ASSERT_NE(result, nullptr);
  // Neither an area table nor a BAM was asked for, so the part names stay empty.
  EXPECT_EQ(result->area_info_part, "");
  EXPECT_EQ(result->bam_part, "");
  ASSERT_NE(result->vc_result, nullptr);
  algo_->merge(walker_.shard, r.release());
  startShard(30000, 31000);
  EXPECT_EQ(e->windowStart(), 29900u);
  EXPECT_EQ(e->windowEnd(), 31700u);
  algo_->merge(walker_.shard, e->end());
  startShard(59500, 60000);
  EXPECT_EQ(e->windowStart(), 59400u);
  // 60000 + 700 would run past the contig, so the end is held at the contig length.
  EXPECT_EQ(e->windowEnd(), 60000u);
  algo_->merge(walker_.shard, e->end());
  algo_->finish();
}

TEST_F(RErovivududaEngineTest, PartsMergedInShardOrder) {
  RErovivududa::Engine* e =
      engine(with({"--area_info", tmp_ + "/ai.tsv", "--bam_output", tmp_ + "/hap.bam"}));
  std::vector<std::string> parts;
  for (int s = 0; s < 2; ++s) {
    startShard(static_cast<uint32_t>(s * 30000), static_cast<uint32_t>(s * 30000 + 30000));
    ASSERT_NE(e->area_info_part_file(), nullptr);
    // A short made-up row with the shard number in it: the row has to reach the final table
    // unchanged, and its number shows the merge order.
    fprintf(e->area_info_part_file(), "w20\t%d\t2\n", s);
    std::unique_ptr<Algo::Result> r(e->end());
    auto* result = dynamic_cast<RErovivududa::Result*>(r.get());
    ASSERT_NE(result, nullptr);
    // Part names are derived from the output name: ai.tsv gives a part that starts with ai_ and
    // keeps the .tsv ending. The added 4 is the length of "/ai_".
    EXPECT_EQ(result->area_info_part.substr(0, tmp_.size() + 4), tmp_ + "/ai_");
    EXPECT_EQ(result->area_info_part.substr(result->area_info_part.size() - 4), ".tsv");
    EXPECT_EQ(result->bam_part.substr(result->bam_part.size() - 4), ".bam");
    parts.push_back(result->area_info_part);
    parts.push_back(result->bam_part);
    algo_->merge(walker_.shard, r.release());
  }
  // Merging consumes the parts, so the files must be gone once both shards are merged.
  for (const std::string& p : parts) EXPECT_NE(access(p.c_str(), F_OK), 0) << p;
  // Nothing under the table's name until finish.
  EXPECT_NE(access((tmp_ + "/ai.tsv").c_str(), F_OK), 0);
  // The table gets its final name here, so a run that stops early leaves no partial table under
  // that name.
  algo_->finish();
  std::ifstream in(tmp_ + "/ai.tsv");
  std::stringstream text;
  text << in.rdbuf();
  // The column header appears once, ahead of the rows of both shards in merge order.
  EXPECT_EQ(text.str(),
            "#chr\tstart\tend\ttot_read_cnt\tdiploid_read_cnt\tpoor_read_cnt\tdiploid_read_ratio\tpoor_read_ratio\t"
            "entropy\thap_cnt\tphase_span\nw20\t0\t2\nw20\t1\t2\n");
  EXPECT_EQ(access((tmp_ + "/hap.bam.bai").c_str(), F_OK), 0);
}

// The arena size against a direct count over random event maps.
TEST(RErovivududaArena, PaddedAlleleBytesMatchesDirectCount) {
  // The fixed seed gives the same maps on every run, so a failing iteration number can be
  // reproduced.
  std::mt19937 rng(114);
  // Alleles point into this string and use its lengths alone. It has to outlive them, and 64 bases
  // exceed the longest allele of 6.
  const std::string bases(64, 'A');
  for (int iter = 0; iter < 2000; ++iter) {
    HaplotypeEventMap events;
    const int keys = static_cast<int>(rng() % 12);
    for (int k = 0; k < keys; ++k) {
      // Keys may repeat within an iteration, in which case the events join the list already there,
      // so a position can hold more than 4.
      std::vector<LocusEvent>& list = events[static_cast<int32_t>(rng() % 300)];
      const int n = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < n; ++e) {
        LocusEvent ev;
        ev.hap = e;
        ev.ref = Allele{bases.data(), 1 + static_cast<int32_t>(rng() % 6), 0};
        // Length 0 is possible on purpose: such an alt must add nothing to the size.
        ev.alt = Allele{bases.data(), static_cast<int32_t>(rng() % 6), 0};
        ev.pad = rng() % 2 ? INT32_MIN : 0;  // the indel mark, where this caller's events carry it
        list.push_back(ev);
      }
    }
    GenomeLoc region;
    region.start = static_cast<int32_t>(rng() % 300);
    region.stop = region.start + static_cast<int32_t>(rng() % 200);
    size_t want = 0;
    for (const auto& [pos, list] : events) {
      // Half-open region test on the event's position. The length of the region may be 0, and then
      // no event counts.
      if (static_cast<uint32_t>(pos) < static_cast<uint32_t>(region.start) ||
          static_cast<uint32_t>(pos) >= static_cast<uint32_t>(region.stop))
        continue;
      int longest = 0;
      for (const LocusEvent& e : list) longest = std::max(longest, e.ref.length);
      // An alt is stretched by the bases its ref lacks against the longest ref at the position.
      // With a longest ref of 4, a ref of 2 and an alt of 3, it takes 4 + 3 - 2 = 5 bytes. An
      // event that already has the longest ref needs no copy unless it carries the pad mark, and
      // then it takes the alt's own length.
      for (const LocusEvent& e : list)
        if (e.alt.length != 0 && (e.ref.length < longest || e.pad != 0))
          want += static_cast<size_t>(longest + e.alt.length - e.ref.length);
    }
    // ASSERT stops at the first mismatch and prints its iteration, instead of up to 2,000 repeats
    // of one failure.
    ASSERT_EQ(paddedAlleleBytes(region, events), want) << iter;
  }
  EXPECT_EQ(paddedAlleleBytes(GenomeLoc{0, 100, "w20"}, HaplotypeEventMap()), 0u);
}

}  // namespace
