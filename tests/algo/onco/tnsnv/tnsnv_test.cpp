// TNsnv set-up: options and their edge cases, samples, dbgloc, the constant
// tables against numpy, the power tables against their functions, the model
// caches, the wiggle block rule of shard parts, and the join of text parts.
#include "algo/onco/tnsnv/tnsnv_algo.h"

#include <gtest/gtest.h>
#include <getopt.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "algo/onco/tnsnv/tnsnv_tables.h"
#include "readdata/bam_handle/bam_handle.h"
#include "readdata/crc32.h"
#include "readdata/fa_handle.h"
#include "readdata/read_cache.h"
#include "readdata/text_part_marks.h"
#include "test_paths.h"
#include "tests/algo/algo_build_util.h"
#include "tests/readdata/scratch_dir.h"

namespace {

const std::string kData = std::string(QV_TESTS_DIR) + "/e2e/data";

class TNsnvSetUp : public testing::Test {
 protected:
  void TearDown() override { unsetenv("dbgloc"); }
  // Inputs from the onco fixture (SM TUMOR, NORMAL, OTHER, TUMOR again).
  void open(const std::vector<std::string>& bams) {
    algo_.reset();
    cache_.reset();
    inputs_.clear();
    std::vector<BAMHandle*> raw;
    for (const std::string& b : bams) {
      inputs_.emplace_back(openReadInput(kData + "/onco/" + b, nullptr, true));
      raw.push_back(inputs_.back().get());
    }
    cache_ = std::make_unique<ReadCache>(raw);
    ctx_.readCache = cache_.get();
    ctx_.reference = &reference_;
  }
  TNsnv* build(std::vector<std::string> words) {
    words.insert(words.begin(), "TNsnv");
    words.push_back("out.vcf.gz");
    testing::internal::CaptureStderr();
    algo_ = buildAlgo(&ctx_, std::move(words));
    testing::internal::GetCapturedStderr();
    return static_cast<TNsnv*>(algo_.get());
  }
  std::string error(std::vector<std::string> words) {
    words.insert(words.begin(), "TNsnv");
    return algoConstructionError(&ctx_, std::move(words));
  }
  // A --merge_txt run of parts into out: its error ("" when it merged), and
  // its standard error in said.
  std::string mergeText(const std::string& out, const std::vector<std::string>& parts, std::string& said) {
    ctx_ = AlgoContext();
    ctx_.mode = kModeNonTraversal;
    std::vector<std::string> words = {"TNsnv", "--merge", "--merge_txt", out};
    words.insert(words.end(), parts.begin(), parts.end());
    std::string what;
    testing::internal::CaptureStderr();
    try {
      algo_ = buildAlgo(&ctx_, words);
      algo_->init();
    } catch (const Exception& e) {
      what = e.what();
    }
    said = testing::internal::GetCapturedStderr();
    algo_.reset();
    return what;
  }

  FAHandle reference_{(kData + "/vc_ref.fa").c_str()};
  std::vector<std::unique_ptr<BAMHandle>> inputs_;
  std::unique_ptr<ReadCache> cache_;
  AlgoContext ctx_;
  std::unique_ptr<Algo> algo_;
};

TEST_F(TNsnvSetUp, SampleCases) {
  struct Case {
    std::vector<std::string> bams;
    std::vector<std::string> args;
    std::string error;  // empty: builds
    std::string tumor;
  };
  const std::string absent = "\" is not present in the bam file";
  // The samples the inputs hold follow.
  const std::string tumorOnly = "; the bam file holds sample \"TUMOR\"";
  const std::string pair = "; the bam file holds samples \"TUMOR\", \"NORMAL\"";
  const std::vector<Case> cases = {
      // No tumor name: the one sample is not taken unless detect_pon.
      {{"tumor.bam"}, {}, "TNsnv: tumor sample SM tag \"" + absent + " (--tumor_sample is required)" + tumorOnly, ""},
      {{"tumor.bam"}, {"--detect_pon"}, "", "TUMOR"},
      // detect_pon keeps a given name.
      {{"tumor.bam"}, {"--detect_pon", "--tumor_sample", "PON1"}, "", "PON1"},
      {{"tumor.bam", "normal.bam"},
       {"--detect_pon"},
       "TNsnv: multiple tumor sample id: --detect_pon calls one sample's reads alone" + pair,
       ""},
      {{"tumor.bam", "normal.bam", "other.bam"},
       {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"},
       "TNsnv: the input bam file has SM tags that are not being used: sample \"OTHER\" is neither the tumor "
       "(--tumor_sample \"TUMOR\") nor the normal (--normal_sample \"NORMAL\"); a run calls one tumor and one "
       "normal: leave out the reads of the other samples",
       ""},
      // The missing normal is reported before the unused sample.
      {{"tumor.bam", "normal.bam", "other.bam"},
       {"--tumor_sample", "TUMOR", "--normal_sample", "M"},
       "TNsnv: normal sample SM tag \"M" + absent + "; the bam file holds samples \"TUMOR\", \"NORMAL\", \"OTHER\"",
       ""},
      {{"tumor.bam", "normal.bam"}, {"--tumor_sample", "T"}, "TNsnv: tumor sample SM tag \"T" + absent + pair, ""},
      // Read groups of one sample in two files are one tumor.
      {{"tumor.bam", "tumor2.bam", "normal.bam"}, {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"}, "", "TUMOR"},
      // pon_sample names the tumor like tumor_sample; the later one wins.
      {{"tumor.bam"}, {"--tumor_sample", "X", "--pon_sample", "TUMOR"}, "", "TUMOR"},
      {{"tumor.bam"}, {"--pon_sample", "X", "--tumor_sample", "TUMOR"}, "", "TUMOR"},
      {{"tumor.bam"}, {"--pon_sample", "TUMOR", "--tumor_sample", "X"}, "TNsnv: tumor sample SM tag \"X" + absent + tumorOnly,
       ""},
  };
  for (const Case& c : cases) {
    open(c.bams);
    std::vector<std::string> words = c.args;
    words.push_back("out.vcf.gz");
    ASSERT_EQ(error(words), c.error) << c.args.size();
    if (!c.error.empty()) continue;
    TNsnv* a = build(c.args);
    EXPECT_EQ(a->samples().tumorName, c.tumor);
    EXPECT_GE(a->samples().tumorIndex, 0);
  }
}

TEST_F(TNsnvSetUp, CommandLineErrors) {
  open({"tumor.bam", "normal.bam"});
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--bogus", "o.vcf"}, "TNsnv: unknown option "},
      {{"--tumor_sample"}, "TNsnv: unknown option "},
      {{"--tumor_sample", "TUMOR"}, "TNsnv: missing output file"},
      {{"--tumor_sample", "TUMOR", "a.vcf", "b.vcf"}, "TNsnv: extra argument after output"},
      {{"--merge", "o.vcf.gz", "p.vcf.gz"}, "TNsnv: --merge must not have input reference or bam files"},
      // Numbers that atoi/atof would have read as something else.
      {{"--min_tumor_lod", "abc", "o.vcf"}, "TNsnv: invalid min_tumor_lod abc: not a number"},
      {{"--min_base_qual", "12x", "o.vcf"}, "TNsnv: invalid min_base_qual 12x: not an integer"},
      {{"--max_indel", "", "o.vcf"}, "TNsnv: invalid max_indel : not an integer"},
      {{"--max_alt_mapq", "300", "o.vcf"}, "TNsnv: invalid max_alt_mapq 300: out of range [0, 255]"},
      {{"--max_alt_mapq", "-1", "o.vcf"}, "TNsnv: invalid max_alt_mapq -1: out of range [0, 255]"},
      {{"--power_allele_frac", "0.3.1", "o.vcf"}, "TNsnv: invalid power_allele_frac 0.3.1: not a number"},
      // In range as well: a fraction beyond 1 (0x10 is 16), a LOD that is no finite number.
      {{"--contamination_frac", "0x10", "o.vcf"},
       "TNsnv: invalid contamination_frac 0x10: out of range [0.000000, 1.000000]"},
      {{"--min_tumor_lod", "inf", "o.vcf"}, "TNsnv: invalid min_tumor_lod inf: out of range"},
      {{"--max_indel", "-1", "o.vcf"}, "TNsnv: invalid max_indel -1: not an integer >= 0"},
  };
  for (const auto& [words, message] : cases) EXPECT_EQ(error(words), message) << words[0];
  ctx_.reference = nullptr;
  EXPECT_EQ(error({"o.vcf"}), "Error: TNsnv: Missing reference");
  ctx_.readCache = nullptr;
  EXPECT_EQ(error({"o.vcf"}), "Error: TNsnv: Missing reference and bam input");
  ctx_.mode = kModeNonTraversal;
  EXPECT_EQ(error({"--merge", "o.vcf.gz"}), "TNsnv: no partial files for merge");
  ctx_.mode = kModeTraversal;
  ctx_.reference = &reference_;
  EXPECT_EQ(error({"o.vcf"}), "Error: TNsnv: Missing bam input");
}

TEST_F(TNsnvSetUp, SettingsAsParsed) {
  open({"tumor.bam", "normal.bam"});
  const std::vector<std::string> tn = {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> words = tn;
    words.insert(words.end(), extra.begin(), extra.end());
    return build(words)->settings();
  };
  TNsnv::Settings d = with({});
  EXPECT_EQ(d.min_normal_lod, 2.200000047683716);
  EXPECT_EQ(d.power_allele_frac, 0.30000001192092896);
  EXPECT_EQ(d.error_rate, 0.0010000000474974513);
  EXPECT_EQ(d.null_allele_frac, static_cast<double>(0.02f));
  EXPECT_EQ(d.read_flag_mask, 0x360704u);
  EXPECT_EQ(d.max_alt_mapq, 20);
  // The larger of the two fractions, at single precision.
  EXPECT_EQ(with({"--contamination_frac", "0.01", "--min_cell_mutation_frac", "0.05"}).null_allele_frac,
            static_cast<double>(0.05f));
  // Doubles keep the double value given.
  EXPECT_EQ(with({"--min_normal_lod", "2.2"}).min_normal_lod, 2.2);
  EXPECT_EQ(with({"--max_alt_mapq", "255"}).max_alt_mapq, 255);
  // SECONDARY and DUP may be re-admitted; the fixed bits never change.
  EXPECT_EQ(with({"--read_flag_mask", "pass=all"}).read_flag_mask, 0x360204u);
  EXPECT_EQ(with({"--read_flag_mask", "drop=all"}).read_flag_mask & 0x360204u, 0x360204u);
  EXPECT_EQ(with({"--read_flag_mask", "drop=all"}).read_flag_mask | 0x360204u,
            with({"--read_flag_mask", "drop=all"}).read_flag_mask);
  TNsnv::Settings lists = with({"--cosmic", "c1", "--cosmic", "c2", "--pon", "p1", "-d", "db.vcf.gz"});
  EXPECT_EQ(lists.cosmic, (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(lists.pon, (std::vector<std::string>{"p1"}));
  EXPECT_EQ(lists.dbsnp, "db.vcf.gz");
}

TEST_F(TNsnvSetUp, MergeKindLastWins) {
  ctx_ = AlgoContext();
  ctx_.mode = kModeNonTraversal;
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{"--merge", "o", "p"}, false},
      {{"--merge", "--merge_txt", "o", "p"}, true},
      {{"--merge_txt", "--merge_vcf", "--merge", "o", "p"}, false},
      {{"--merge_vcf", "--merge_txt", "--merge", "o", "p"}, true},
  };
  for (const auto& [words, text] : cases) {
    std::vector<std::string> all = words;
    all.insert(all.begin(), "TNsnv");
    algo_ = buildAlgo(&ctx_, all);
    EXPECT_EQ(static_cast<TNsnv*>(algo_.get())->mergeText(), text);
  }
}

TEST_F(TNsnvSetUp, DebugLocations) {
  open({"tumor.bam", "normal.bam"});
  const std::vector<std::string> tn = {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"};
  // A piece parseRegion refuses is dropped; the others still count.
  for (const char* text : {"chr1:100-200,*#5", "chr1:100-200,chr1:5-2,*#5"}) {
    setenv("dbgloc", text, 1);
    const DebugLocations& d = build(tn)->debugLocations();
    EXPECT_EQ(d.level(), 5) << text;
    ASSERT_EQ(d.entries().size(), 2u) << text;
    EXPECT_EQ(d.entries()[0].contig, "chr1");
    EXPECT_EQ(d.entries()[0].start, 99u);
    EXPECT_EQ(d.entries()[0].end, 200u);
    EXPECT_EQ(d.entries()[1].contig, "*");
  }
  setenv("dbgloc", "chr2", 1);
  EXPECT_EQ(build(tn)->debugLocations().level(), 1);
  unsetenv("dbgloc");
  EXPECT_EQ(build(tn)->debugLocations().level(), 0);
  EXPECT_TRUE(build(tn)->debugLocations().entries().empty());
}

// Each algo keeps its own base-quality threshold.
TEST_F(TNsnvSetUp, MinBaseQualPerAlgo) {
  std::vector<std::string> first = {"TNsnv", "--tumor_sample", "TUMOR", "--min_base_qual", "20", "a.vcf"};
  std::vector<std::string> second = {"TNsnv", "--tumor_sample", "TUMOR", "--min_base_qual", "3", "b.vcf"};
  open({"tumor.bam"});
  std::unique_ptr<Algo> a = buildAlgo(&ctx_, first);
  std::unique_ptr<Algo> b = buildAlgo(&ctx_, second);
  const uint8_t* qa = static_cast<TNsnv*>(a.get())->passesMinBaseQual();
  const uint8_t* qb = static_cast<TNsnv*>(b.get())->passesMinBaseQual();
  EXPECT_EQ(qa[19], 0);
  EXPECT_EQ(qa[20], 1);
  EXPECT_EQ(qb[2], 0);
  EXPECT_EQ(qb[3], 1);
  EXPECT_EQ(qa[256], 1);
}

// Values numpy gives for 10**(-q/10) and the logs built on it.
TEST(TNsnvTables, QualityTablesEqualNumpy) {
  const TNsnvTables& t = tnsnvTables();
  struct Row {
    int q;
    double e, twoThirds, right, third;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Row rows[] = {
      {0, 1.0, -0.1760912590556813, -inf, -0.4771212547196625},
      {30, 0.001, -3.1760912590556813, -0.0004345117740176917, -3.4771212547196626},
      {256, 2.511886431509572e-26, -25.776091259055683, 0.0, -26.077121254719664},
  };
  for (const Row& r : rows) {
    EXPECT_DOUBLE_EQ(t.errorProb[r.q], r.e) << r.q;
    EXPECT_DOUBLE_EQ(t.log10TwoThirdsError[r.q], r.twoThirds) << r.q;
    // [ref][alt][observed][q]: A ref, C alt.
    EXPECT_DOUBLE_EQ(t.refOnlyLikelihood[0][1][0][r.q], r.right) << r.q;
    EXPECT_DOUBLE_EQ(t.refOnlyLikelihood[0][1][1][r.q], r.third) << r.q;
    EXPECT_DOUBLE_EQ(t.refOnlyLikelihood[0][1][3][r.q], r.twoThirds) << r.q;
    EXPECT_EQ(t.isQ20[r.q], r.q > 19);
  }
  EXPECT_EQ(std::string(t.genotypeNames, 20), "AAACCCAGCGGGATCTGTTT");
  EXPECT_EQ(std::string(t.indexToBase, 4), "ACGT");
  EXPECT_EQ(t.baseToIndex['G'], 2);
  EXPECT_EQ(t.baseToIndex['g'], 4);
  EXPECT_EQ(t.baseToIndex['N'], 4);
}

TEST_F(TNsnvSetUp, PowerTablesAndModels) {
  open({"tumor.bam"});
  const TNsnv* a = build({"--tumor_sample", "TUMOR", "--contamination_frac", "0.03", "--min_tumor_lod", "5.5"});
  const TNsnv::Settings& s = a->settings();
  // The arguments the tables get, at single precision where the settings are.
  const double e = 0.001f, nullFrac = 0.03f, tumorLod = 5.5f, af = 0.3f, strandLod = 2.0f;
  TumorPowerTable tumor;
  tumor.init(0, e, nullFrac, tumorLod, af, 1.0);
  StrandArtifactPowerTable strand;
  strand.init(0, e, 0, strandLod, 1.0);
  for (int d = 0; d < 1024; ++d) {
    ASSERT_EQ(a->tumorPower().power(d), tumor.power(d)) << d;
    ASSERT_EQ(a->normalPower().power(d), calcNormalPower(d, e, 2.2f)) << d;
    ASSERT_EQ(a->dbsnpNormalPower().power(d), calcNormalPower(d, e, 5.5f)) << d;
    ASSERT_EQ(a->strandArtifactPower().power(d, 0.3), strand.power(d, 0.3)) << d;
  }
  EXPECT_EQ(a->normalPower().power_.size(), 1024u);
  for (int d = 1024; d <= 1100; ++d) {
    ASSERT_EQ(a->normalPower().power(d), calcNormalPower(d, s.error_rate, s.min_normal_lod)) << d;
    ASSERT_EQ(a->dbsnpNormalPower().power(d), calcNormalPower(d, s.error_rate, s.min_dbsnp_normal_lod)) << d;
  }
  // The caches: heterozygous at 0.5, the null model at null_allele_frac.
  for (const auto& [model, fraction] : {std::pair{&a->hetModel(), 0.5}, std::pair{&a->nullModel(), nullFrac}}) {
    VarAlleleDiploidModel plain;
    plain.setAlleleFraction(fraction);
    for (int q : {0, 13, 30, 60}) {
      double cached[10] = {}, direct[10] = {};
      model->computeLikelihoods(0, 2, static_cast<uint8_t>(q), cached);
      plain.computeLikelihoods(0, 2, static_cast<uint8_t>(q), direct);
      for (int g = 0; g < 10; ++g) EXPECT_DOUBLE_EQ(cached[g], direct[g]) << fraction << " q" << q << " g" << g;
    }
  }
}

// Shard results merged in order: call-statistics rows copied whole, wiggle
// parts joined under the fixedStep rule, a part without rows dropped with its
// file, and the first lines once.
TEST_F(TNsnvSetUp, MergeAppendsPartsInOrder) {
  open({"tumor.bam", "normal.bam"});
  ScratchDir dir;
  const std::string cs = dir.file("cs.txt"), std = dir.file("std.wig"), vcf = dir.file("o.vcf.gz");
  for (bool verbose : {false, true}) {
    std::vector<std::string> words = {"TNsnv", "--tumor_sample", "TUMOR", "--normal_sample", "NORMAL",
                                      "--call_stats_out", cs, "--stdcov_out", std, vcf};
    if (verbose) words.insert(words.begin() + 1, "--verbose_wiggle_file");
    algo_ = buildAlgo(&ctx_, words);
    TNsnv* a = static_cast<TNsnv*>(algo_.get());
    a->init();
    struct Part {
      const char* contig;
      int32_t start, end;  // rows [start, end); start == end: none
      std::string csRows;
    };
    const Part parts[] = {{"chr1", 10, 12, "a\n"}, {"chr1", 12, 13, ""},   {"chr1", 13, 13, "b\n"},
                          {"chr1", 20, 21, ""},     {"chr2", 0, 1, "c\n"}};
    std::vector<std::string> wigParts;
    for (size_t i = 0; i < std::size(parts); ++i) {
      const Part& p = parts[i];
      auto* r = new TNsnv::Result;
      r->tempPaths[0] = dir.file("cs_part" + std::to_string(i));
      spill(r->tempPaths[0], p.csRows);
      r->tempPaths[2] = dir.file("std_part" + std::to_string(i));
      std::string rows;
      for (int32_t pos = p.start; pos < p.end; ++pos) rows += std::to_string(pos) + "\n";
      spill(r->tempPaths[2], rows);
      wigParts.push_back(r->tempPaths[2]);
      r->wiggleSpan.startContig = r->wiggleSpan.endContig = p.contig;
      r->wiggleSpan.startPos = p.start;
      r->wiggleSpan.endPos = p.end;
      r->wiggleSpan.empty = p.start == p.end;
      a->merge(Shard(), r);
    }
    a->finish();
    for (const std::string& part : wigParts) EXPECT_FALSE(std::filesystem::exists(part)) << part;
    EXPECT_EQ(slurp(cs), std::string("##quorvle TNsnv\n") + TNsnv::kCallStatsHeader + "a\nb\nc\n");
    const std::string track = "track type=wiggle_0 name=SomaticCoverage\n";
    auto step = [](const char* contig, int pos) {
      return std::string("fixedStep chrom=") + contig + " start=" + std::to_string(pos) + " step=1\n";
    };
    if (!verbose) {
      EXPECT_EQ(slurp(std), track + step("chr1", 11) + "10\n11\n12\n" + step("chr1", 21) + "20\n" + step("chr2", 1) + "0\n");
    } else {
      EXPECT_EQ(slurp(std), track + step("chr1", 11) + "10\n11\n" + step("chr1", 13) + "12\n" + step("chr1", 21) +
                                "20\n" + step("chr2", 1) + "0\n");
    }
    algo_.reset();
  }
}

// A --shard job's text parts carry the job's ranges and a checksum after their
// header lines, filled in once the last shard is merged; the merge of the
// part alone gives the text a run without --shard writes, and warns naming
// what it leaves out.
TEST_F(TNsnvSetUp, ShardJobPartsCarryMarks) {
  open({"tumor.bam", "normal.bam"});
  ScratchDir dir;
  const std::string cs = dir.file("cs.txt"), std = dir.file("std.wig"), vcf = dir.file("o.vcf.gz");
  ctx_.mode = kModeShardedTraversal;
  ctx_.commandLine = "driver -r ref.fa --shard chr1:11-8000";
  RegionMap shards;
  std::string shardText = "chr1:11-8000";
  ASSERT_TRUE(parseRegionList(shardText.data(), shards, true));
  ctx_.shards = &shards;
  algo_ = buildAlgo(&ctx_, {"TNsnv", "--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "--call_stats_out", cs,
                            "--stdcov_out", std, vcf});
  TNsnv* a = static_cast<TNsnv*>(algo_.get());
  a->init();
  // A row of the header's 51 columns.
  std::string csRow = "chr1\t11";
  for (int c = 2; c < 51; ++c) csRow += "\t.";
  csRow += "\n";
  auto* r = new TNsnv::Result;
  r->tempPaths[0] = dir.file("cs_part");
  spill(r->tempPaths[0], csRow);
  r->tempPaths[2] = dir.file("std_part");
  spill(r->tempPaths[2], "10\n11\n");
  r->wiggleSpan.startContig = r->wiggleSpan.endContig = "chr1";
  r->wiggleSpan.startPos = 10;
  r->wiggleSpan.endPos = 12;
  r->wiggleSpan.empty = false;
  a->merge(Shard(), r);
  a->finish();
  algo_.reset();
  const std::string ranges = "#SHARDS chr1:11-8000\n#CONTIGS chr1:8000,chr2:4000\n";
  const std::string samples = "\ttumor_sample=TUMOR\tnormal_sample=NORMAL\n";
  const std::string head = std::string("##quorvle TNsnv\n") + TNsnv::kCallStatsHeader;
  const std::string track = "track type=wiggle_0 name=SomaticCoverage\n";
  const std::string rows = "fixedStep chrom=chr1 start=11 step=1\n10\n11\n";
  for (const auto& [path, first, body, output] :
       {std::tuple{cs, head, csRow, "call_stats_out"}, std::tuple{std, track, rows, "stdcov_out"}}) {
    // What the part is, among its marks: its output and the samples.
    const std::string marks = ranges + "#OUTPUT " + output + samples + "#CRC32 ";
    const std::string text = slurp(path);
    ASSERT_EQ(text.substr(0, first.size() + marks.size()), first + marks) << path;
    const std::string after = text.substr(first.size() + marks.size());
    EXPECT_EQ(after.substr(8), "\n" + body) << path;
    const std::string others = first + marks.substr(0, marks.find("#CRC32")) + body;
    char crc[9];
    snprintf(crc, sizeof crc, "%08x", fastCrc32(0, others.data(), others.size()));
    EXPECT_EQ(after.substr(0, 8), crc) << path;

    const std::string out = path + ".merged";
    std::string said;
    EXPECT_EQ(mergeText(out, {path}, said), "") << path;
    EXPECT_EQ(slurp(out), first + body) << path;
    EXPECT_EQ(said, "Warning: TNsnv: no part holds chr1:1-10,chr2:1-4000: the merged output holds only the parts' "
                    "ranges; if a job was left out, merge its part with the others\n")
        << path;
  }
}

// --merge_txt: the rows of parts in any order come out in the order the rows
// show (by position within a contig; a part running from one contig into the
// next links them), else in the order named, with only the word that the
// parts carry no ranges; parts damaged,
// out of order, overlapping or that no contig order fits are refused by name,
// and nothing is written.
TEST_F(TNsnvSetUp, MergeTextPartsInRowOrder) {
  ScratchDir dir;
  const std::string out = dir.file("out.txt");
  std::string said;  // the last merge's standard error
  auto merge = [&](const std::vector<std::string>& parts) {
    std::vector<std::string> paths;
    for (const std::string& p : parts) paths.push_back(dir.file(p));
    return mergeText(out, paths, said);
  };
  const std::string head = std::string("##quorvle TNsnv\n") + TNsnv::kCallStatsHeader;
  // A row of the header's 51 columns.
  auto row = [](const char* contig, int pos, char tag) {
    std::string r = std::string(contig) + "\t" + std::to_string(pos) + "\t" + tag;
    for (int c = 3; c < 51; ++c) r += "\t.";
    return r + "\n";
  };
  const std::string track = "track type=wiggle_0 name=SomaticCoverage\n";
  auto step = [](const char* contig, int pos) {
    return std::string("fixedStep chrom=") + contig + " start=" + std::to_string(pos) + " step=1\n";
  };
  // Call statistics: the second part runs from w20 into x20; two rows at x20:9.
  const std::string rows1 = row("w20", 10, 'a') + row("w20", 20, 'a');
  const std::string rows2 = row("w20", 30, 'b') + row("x20", 5, 'b');
  const std::string rows3 = row("x20", 9, 'c') + row("x20", 9, 'c');
  spill(dir.file("c1"), head + rows1);
  spill(dir.file("c2"), head + rows2);
  spill(dir.file("c3"), head + rows3);
  spill(dir.file("c4"), head);
  spill(dir.file("empty"), "");
  const std::string rows = rows1 + rows2 + rows3;
  // Coverage tracks: the fixedStep line of a part that continues the one
  // before goes, as one run writes it.
  spill(dir.file("t1"), track + step("w20", 1) + "1\n2\n3\n");
  spill(dir.file("t2"), track + step("w20", 4) + "4\n" + step("x20", 1) + "5\n6\n");
  spill(dir.file("t3"), track + step("x20", 3) + "7\n");
  const std::string rowsTrack = track + step("w20", 1) + "1\n2\n3\n4\n" + step("x20", 1) + "5\n6\n7\n";
  // Parts of y20 and z20 that no row links to w20 and x20, and a part merged
  // from those named in shard order.
  spill(dir.file("d1"), head + row("y20", 3, 'd') + row("y20", 8, 'd') + row("z20", 1, 'd'));
  spill(dir.file("d2"), head + row("z20", 4, 'e'));
  spill(dir.file("g1"), head + rows);
  // Groups of parts named out of order where no row links them: x20 before
  // w20, whose rows c2 runs from w20 to x20 (a circle); y20 before x20, whose
  // rows c2 has before those.
  spill(dir.file("xw"), head + rows3 + rows1);
  spill(dir.file("yx"), head + row("y20", 3, 'd') + rows3);
  const std::vector<std::pair<std::vector<std::string>, std::string>> merged = {
      {{"c1", "c2", "c3", "c4"}, head + rows},
      {{"c3", "c1", "c4", "c2"}, head + rows},
      {{"c4", "c3", "c2", "c1"}, head + rows},
      {{"c2", "c3", "c1"}, head + rows},
      {{"t1", "t2", "t3"}, rowsTrack},
      {{"t3", "t1", "t2"}, rowsTrack},
      {{"t3", "t2", "t1"}, rowsTrack},
      // Whole contigs that no row orders keep the order named.
      {{"c3", "c1"}, head + rows3 + rows1},
      {{"t3", "t1"}, track + step("x20", 3) + "7\n" + step("w20", 1) + "1\n2\n3\n"},
      {{"c3", "d2", "c1", "d1", "c2"}, head + rows + row("y20", 3, 'd') + row("y20", 8, 'd') + row("z20", 1, 'd') +
                                           row("z20", 4, 'e')},
      // The group of c1 to c3 (the first cases: the same in any order), then
      // the rest.
      {{"g1", "d2", "d1"}, head + rows + row("y20", 3, 'd') + row("y20", 8, 'd') + row("z20", 1, 'd') +
                               row("z20", 4, 'e')},
  };
  // The parts carry no ranges, as an earlier version's: one warning says so.
  for (const auto& [parts, text] : merged) {
    EXPECT_EQ(merge(parts), "") << parts[0];
    EXPECT_EQ(slurp(out), text) << parts[0];
    EXPECT_EQ(said.rfind("Warning: TNsnv: partial files " + dir.file(parts[0]), 0), 0u) << said;
    EXPECT_NE(said.find(" no shard ranges (written by an earlier version"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    std::filesystem::remove(out);
  }
  // An empty part contributes nothing, but a job writes its header lines
  // into every part: said, naming it.
  EXPECT_EQ(merge({"c1", "empty", "c2", "c3"}), "");
  EXPECT_EQ(slurp(out), head + rows);
  EXPECT_NE(said.find("Warning: TNsnv: partial file " + dir.file("empty") + " is empty and contributes nothing"),
            std::string::npos)
      << said;
  std::filesystem::remove(out);

  std::string glued = rows1;
  glued[rows1.find('\n')] = '\t';
  std::string header2 = head;
  header2.replace(header2.find("judgement"), 9, "verdict");
  spill(dir.file("glued"), head + glued);
  std::string shortRow = row("w20", 40, 'z');
  shortRow.erase(shortRow.size() - 3, 2);
  spill(dir.file("short"), head + shortRow);
  spill(dir.file("header2"), header2 + row("w20", 40, 'z'));
  spill(dir.file("back"), head + row("w20", 10, 'a') + row("w20", 5, 'a'));
  spill(dir.file("return"), head + row("w20", 10, 'a') + row("x20", 5, 'a') + row("w20", 30, 'a'));
  spill(dir.file("noPos"), head + row("w20", 1, 'a').replace(4, 1, "x"));
  spill(dir.file("trackBack"), track + step("w20", 5) + "1\n" + step("w20", 2) + "1\n");
  spill(dir.file("over"), head + row("w20", 20, 'z'));
  spill(dir.file("inter"), head + row("w20", 15, 'z') + row("w20", 25, 'z'));
  spill(dir.file("swap"), head + row("x20", 7, 'z') + row("w20", 40, 'z'));
  spill(dir.file("cut"), head + row("x20", 11, 'z').substr(0, 20));
  const std::string hint =
      "; where no row links two parts, a merge keeps the order they are named in: name the parts of every merge in "
      "shard order";
  auto path = [&](const char* p) { return dir.file(p); };
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"c1", "glued"}, "glued: line 3: a row of 102 columns, where the header has 51"},
      {{"short", "c1"}, "short: line 3: a row of 50 columns, where the header has 51"},
      {{"c1", "header2"},
       "TNsnv: line 2 of " + path("header2") + ", the column header, differs from line 2 of " + path("c1")},
      {{"header2", "c1"}, "TNsnv: " + path("header2") + " does not begin with the two call statistics header lines"},
      {{"c1", "back"}, "back: line 4: a row at w20:5 after w20:10, out of order"},
      {{"return"}, "return: line 5: a row of contig w20 after rows of contig x20, out of order"},
      {{"noPos"}, "noPos: line 3: a call statistics row that does not begin with a contig and a position"},
      {{"trackBack"}, "trackBack: line 5: a row at w20:2 after w20:5, out of order"},
      {{"cut", "c1"}, "cut: line 3: has no line end: the file is cut short"},
      {{"c1", "c2", "c1"}, "Partial files " + path("c1") + " and " + path("c1") + " are the same file"},
      // Rows of one contig that interleave: parts that overlap.
      {{"c2", "over", "c1"}, "Partial files " + path("c1") + " and " + path("over") + " overlap"},
      {{"inter", "c1"}, "Partial files " + path("c1") + " and " + path("inter") +
                            " overlap (w20:10 to w20:20 and w20:15 to w20:25); is a part given twice?"},
      // Rows that would split a contig, or run back to it.
      {{"c2", "swap"}, "TNsnv: Partial files " + path("c2") + " and " + path("swap") +
                           " disagree on the order of contigs w20 and x20: " + path("c2") +
                           " has rows of x20 after w20:30, and " + path("swap") + " the rows of w20 from w20:40" +
                           hint},
      {{"yx", "c2"}, "TNsnv: Partial files " + path("c2") + " and " + path("yx") +
                         " disagree on the order of contigs y20 and x20: " + path("yx") +
                         " has rows of y20 before x20:9, and " + path("c2") + " the rows of x20 up to x20:5" + hint},
      {{"xw", "c2"}, "TNsnv: Partial files " + path("xw") + " and " + path("c2") +
                         " disagree on the order of contigs x20 and w20: " + path("xw") + " has rows of w20 after x20, " +
                         path("c2") + " has rows of x20 after w20" + hint},
  };
  for (const auto& [parts, message] : refused) {
    const std::string what = merge(parts);
    EXPECT_NE(what.find(message), std::string::npos) << what;
    EXPECT_FALSE(std::filesystem::exists(out)) << message;
  }
}

// Parts that carry their jobs' ranges and checksums: a complete layout gives
// the text without marks and without a word, in any order named; a part cut,
// changed, left out or copied is refused by name; a merged group is a part
// without ranges, warned about; an output name that is a part no part given
// holds is refused and the file kept, while an earlier merge's output is
// written over.
TEST_F(TNsnvSetUp, MergeTextPartsChecksMarks) {
  ScratchDir dir;
  const std::string head = std::string("##quorvle TNsnv\n") + TNsnv::kCallStatsHeader;
  auto row = [](const char* contig, int pos) {
    std::string r = std::string(contig) + "\t" + std::to_string(pos);
    for (int c = 2; c < 51; ++c) r += "\t.";
    return r + "\n";
  };
  const std::vector<PartRanges::ContigLength> contigs = {{"w20", 100}, {"x20", 50}};
  // A job's part as the job writes it.
  // (Without output, as an earlier version wrote it.)
  auto job = [&](const std::string& name, const std::string& shard, const std::string& rows,
                 const std::string& output = std::string()) {
    PartRanges ranges;
    EXPECT_TRUE(rangesOfShards({shard}, contigs, ranges));
    FILE* f = fopen(dir.file(name).c_str(), "w");
    MarkedTextWriter w;
    w.reset(f, true);
    EXPECT_TRUE(w.write(head) && w.writeMarks(ranges, output) && w.write(rows) && w.finish());
    fclose(f);
    return dir.file(name);
  };
  const std::string rows1 = row("w20", 10) + row("w20", 40);
  const std::string rows2 = row("w20", 70) + row("x20", 5);
  const std::string rows3 = row("x20", 30);
  const std::string p1 = job("p1", "w20:1-50", rows1);
  const std::string p2 = job("p2", "w20:51-100,x20:1-20", rows2);
  const std::string p3 = job("p3", "x20:21-50,NO_COOR", rows3);
  const std::string out = dir.file("out.txt");
  std::string said;
  for (const auto& parts : {std::vector{p1, p2, p3}, std::vector{p3, p1, p2}}) {
    EXPECT_EQ(mergeText(out, parts, said), "");
    EXPECT_EQ(slurp(out), head + rows1 + rows2 + rows3);
    EXPECT_EQ(said, "");
  }
  // Parts that name their output and samples, beside an earlier version's.
  const std::string tumor = "call_stats_out\ttumor_sample=T\tnormal_sample=N";
  const std::string p2t = job("p2t", "w20:51-100,x20:1-20", rows2, tumor);
  const std::string p3t = job("p3t", "x20:21-50,NO_COOR", rows3, tumor);
  const std::string p3n = job("p3n", "x20:21-50,NO_COOR", rows3, "call_stats_out\ttumor_sample=N\tnormal_sample=T");
  EXPECT_EQ(mergeText(out, {p1, p2t, p3t}, said), "");
  EXPECT_EQ(slurp(out), head + rows1 + rows2 + rows3);
  EXPECT_NE(mergeText(dir.file("x.txt"), {p1, p2t, p3n}, said)
                .find("TNsnv: Partial files " + p2t + " and " + p3n + " are parts of different outputs: " + p2t +
                      " is the part of call_stats_out, tumor_sample=T, normal_sample=N, " + p3n +
                      " of call_stats_out, tumor_sample=N, normal_sample=T;"),
            std::string::npos);
  // The same merge again over its own output.
  EXPECT_EQ(mergeText(out, {p1, p2, p3}, said), "");
  EXPECT_EQ(slurp(out), head + rows1 + rows2 + rows3);
  std::filesystem::remove(out);

  // A group of jobs 2 and 3, then job 1 with it.
  const std::string group = dir.file("g.txt");
  EXPECT_EQ(mergeText(group, {p2, p3}, said), "");
  EXPECT_EQ(said, "Warning: TNsnv: no part holds w20:1-50: the merged output holds only the parts' ranges; if a job "
                  "was left out, merge its part with the others\n");
  EXPECT_EQ(mergeText(out, {p1, group}, said), "");
  EXPECT_EQ(slurp(out), head + rows1 + rows2 + rows3);
  EXPECT_NE(said.find("Warning: TNsnv: partial file " + group + " carries no shard ranges"), std::string::npos) << said;
  std::filesystem::remove(out);

  const std::string p2text = slurp(p2);
  const std::string cut = dir.file("cut"), changed = dir.file("changed");
  spill(cut, p2text.substr(0, p2text.size() - row("x20", 5).size()));
  std::string flipped = p2text;
  flipped[flipped.size() - 2] = ',';
  spill(changed, flipped);
  spill(dir.file("copy"), p2text);
  const std::string damaged = ": its bytes do not match its \"#CRC32\" line: the file was cut short or changed after "
                              "its job wrote it; run that job again";
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{p1, cut, p3}, "TNsnv: " + cut + damaged},
      {{p1, changed, p3}, "TNsnv: " + changed + damaged},
      {{p1, p3}, "TNsnv: Partial files " + p1 + " and " + p3 + " leave a gap: no part holds w20:51-100,x20:1-20;"},
      {{p1, p2, dir.file("copy"), p3},
       "TNsnv: Partial files " + p2 + " and " + dir.file("copy") + " overlap (both hold w20:51-100); is a part given "
       "twice?"},
  };
  for (const auto& [parts, message] : refused) {
    const std::string what = mergeText(out, parts, said);
    EXPECT_NE(what.find(message), std::string::npos) << what;
    EXPECT_FALSE(std::filesystem::exists(out)) << message;
  }
  // The output named last: job 1's part as the output of the other two.
  const std::string p1text = slurp(p1);
  const std::string what = mergeText(p1, {p2, p3}, said);
  EXPECT_NE(what.find("TNsnv: Output file " + p1 + " holds w20:1-50 of a sharded run (a job's part, or an earlier "
                      "merge's output), which no part given holds: the merge would write over it. Name the merged "
                      "output first"),
            std::string::npos)
      << what;
  EXPECT_EQ(slurp(p1), p1text);
  EXPECT_EQ(said, "");
  // A merged group named as a later merge's output: its rows tell.
  EXPECT_EQ(mergeText(group, {p2, p3}, said), "");
  EXPECT_NE(mergeText(group, {p3}, said).find("TNsnv: Output file " + group + " holds a row at w20:70, which no part "
                                              "given holds"),
            std::string::npos);
  EXPECT_EQ(slurp(group), head + rows2 + rows3);
}

TEST(TNsnvWiggle, AdvanceTable) {
  auto span = [](const char* startContig, int32_t start, const char* endContig, int32_t end) {
    WiggleSpan s;
    s.startContig = startContig;
    s.startPos = start;
    s.endContig = endContig;
    s.endPos = end;
    s.empty = false;
    return s;
  };
  struct Case {
    const char* name;
    WiggleSpan held;
    WiggleSpan part;
    bool verbose;
    bool fixedStep;
    WiggleSpan after;
  };
  const WiggleSpan none;
  const std::vector<Case> cases = {
      {"first part", none, span("chr1", 100, "chr1", 900), false, true, span("chr1", 100, "chr1", 900)},
      {"contiguous", span("chr1", 100, "chr1", 900), span("chr1", 900, "chr1", 1500), false, false,
       span("chr1", 100, "chr1", 1500)},
      {"gap", span("chr1", 100, "chr1", 900), span("chr1", 950, "chr1", 1500), false, true,
       span("chr1", 100, "chr1", 1500)},
      {"new contig", span("chr1", 100, "chr1", 900), span("chr2", 0, "chr2", 40), false, true,
       span("chr1", 100, "chr2", 40)},
      {"verbose", span("chr1", 100, "chr1", 900), span("chr1", 900, "chr1", 1500), true, true,
       span("chr1", 100, "chr1", 1500)},
      {"empty part", span("chr1", 100, "chr1", 900), none, true, false, span("chr1", 100, "chr1", 900)},
      {"empty part first", none, none, false, false, none},
  };
  for (const Case& c : cases) {
    WiggleSpan held = c.held;
    EXPECT_EQ(held.advance(c.part, c.verbose), c.fixedStep) << c.name;
    EXPECT_EQ(held.empty, c.after.empty) << c.name;
    if (held.empty) continue;
    EXPECT_EQ(held.startContig, c.after.startContig) << c.name;
    EXPECT_EQ(held.startPos, c.after.startPos) << c.name;
    EXPECT_EQ(held.endContig, c.after.endContig) << c.name;
    EXPECT_EQ(held.endPos, c.after.endPos) << c.name;
  }
}

}  // namespace
