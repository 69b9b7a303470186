// TNsnv's candidate scoring over hand-made pileups of one locus: the cases
// of the scoring rules (support quality, contamination keep count,
// triallelic sites, strand artifacts, clustered read positions, ties, bases
// rescored after the pretest), read from the call statistics and the VCF.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/onco/tnsnv/tnsnv_engine.h"
#include "algo/onco/tnsnv/tnsnv_tables.h"
#include "readdata/fa_handle.h"
#include "test_paths.h"
#include "tests/algo/algo_build_util.h"
#include "tests/readdata/read/read_test_util.h"
#include "tests/readdata/scratch_dir.h"

namespace {

const std::string kCases = std::string(QV_TESTS_DIR) + "/e2e/data/onco/tnsnv";
constexpr uint32_t kPos = 5000;

// An engine whose one-locus window is filled by the test.
class ScoringEngine : public TNsnv::Engine {
 public:
  using TNsnv::Engine::Engine;
  // Stands in for the steps that normally fill the window: it writes the engine's state for the
  // single locus kPos by hand, then runs only the candidate scoring. alleleStatus holds the
  // pretest verdict for A, C, G and T in that order.
  void score(char ref, const std::vector<PileupEntry>& tumor, const std::vector<PileupEntry>& normal,
             const int32_t alleleStatus[4]) {
    windowFrom_ = kPos;
    windowTo_ = kPos + 1;
    // The reference buffer starts 10 bases before the locus and holds 21, covering 4990 to 5010,
    // so index 10 is kPos. Start, length and index have to change together.
    refStart_ = kPos - 10;
    refBuffer_.assign(21, 'A');
    refBuffer_[10] = ref;
    loci_.assign(1, TNsnvLocus{});
    TNsnvLocus& l = loci_[0];
    l.position = kPos;
    l.refBase = ref;
    for (int k = 0; k < 4; ++k) l.allele_status[k] = alleleStatus[k];
    // The locus is entered as alive and as the only candidate, with one tumor and one normal
    // pileup to match.
    locusStatus_.assign(1, kLocusAlive);
    candidates_ = {kPos, kPos + 1};
    prefix_ = {0, 1};
    tumorPileups_ = {tumor};
    normalPileups_ = {normal};
    scoreCandidates();
    // The entries point to reads owned by the fixture, so they are dropped as soon as scoring is
    // done.
    clearPileups();
  }
};

using Row = std::map<std::string, std::string>;

// Runs a whole TNsnv algo around hand-made pileups and reads the answer back from its output
// files. A test fills tumor_ and normal_ with add, calls score, and checks the returned rows and
// vcf_.
class TNsnvScore : public testing::Test {
 protected:
  // Scores one locus with reference A; returns the call-statistics rows and
  // sets vcf_ to the body of the VCF.
  std::vector<Row> score(const std::vector<PileupEntry>& tumor, std::vector<std::string> extra = {},
                         const std::vector<PileupEntry>& normal = {}, int32_t cStatus = 0) {
    // The BAM files only supply headers and sample names for the setup; the scored evidence comes
    // from the pileups passed in. The order is fixed: init, engine start, score, merge of the
    // engine's result, finish, and only then reading the files.
    AlgoContext ctx;
    AlgoTestInputs inputs;
    FAHandle reference((kCases + "/ref.fa").c_str());
    // --detect_pon reads one sample.
    const bool pon = std::find(extra.begin(), extra.end(), "--detect_pon") != extra.end();
    std::vector<std::string> bams = {kCases + "/tumor.bam"};
    if (!pon) bams.push_back(kCases + "/normal.bam");
    inputs.open(ctx, &reference, bams);
    std::vector<std::string> args = {"TNsnv", "--tumor_sample", "TUMOR", "--call_stats_out", dir_.file("cs.txt")};
    if (!pon) args.insert(args.end(), {"--normal_sample", "NORMAL"});
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(dir_.file("out.vcf"));
    // What is printed to stderr during the build is captured and thrown away to keep the test log
    // readable.
    testing::internal::CaptureStderr();
    std::unique_ptr<Algo> algo = buildAlgo(&ctx, args);
    testing::internal::GetCapturedStderr();
    // The cast relies on the first argument, "TNsnv", having chosen the algo.
    auto* tnsnv = static_cast<TNsnv*>(algo.get());
    tnsnv->init();
    const Contig whole{"c1", 0, reference.findContig("c1")->length};
    AlgoContext w = ctx;
    w.shard = Shard{"c1", 0, whole.end, 0, 0, nullptr};
    // The context keeps a pointer to whole, which therefore has to outlive the engine below.
    w.currentContig = &whole;
    {
      ScoringEngine engine(&w, tnsnv);
      engine.start();
      // A is the reference and C gets the caller's status; G and T start at 0.
      const int32_t status[4] = {kAlleleReference, cStatus, 0, 0};
      engine.score('A', tumor, normal, status);
      tnsnv->merge(w.shard, engine.end());
    }
    // The files are read while algo still exists, so finish has to have written them out
    // completely.
    tnsnv->finish();
    std::istringstream cs(slurp(dir_.file("cs.txt")));
    std::string line;
    std::vector<std::string> names;
    std::vector<Row> rows;
    while (std::getline(cs, line)) {
      if (line.rfind("##", 0) == 0) continue;
      std::vector<std::string> cols;
      std::istringstream in(line);
      for (std::string c; std::getline(in, c, '\t');) cols.push_back(c);
      // The first line that does not begin with "##" gives the column names; the lines after it
      // are data.
      if (names.empty()) {
        names = cols;
        continue;
      }
      Row r;
      // Cells are matched to names by position. A line with fewer cells leaves the last names out
      // of the map, and at() on one of them then throws.
      for (size_t i = 0; i < cols.size() && i < names.size(); ++i) r[names[i]] = cols[i];
      rows.push_back(r);
    }
    // vcf_ holds the body of the latest run only, so a test that calls score twice must check it
    // in between.
    vcf_.clear();
    std::istringstream v(slurp(dir_.file("out.vcf")));
    while (std::getline(v, line))
      if (!line.empty() && line[0] != '#') vcf_ += line + "\n";
    return rows;
  }

  // count entries of base (0..3) and quality q from reads named prefix<i>,
  // forward or reverse; offset: the locus's distance from each read's start.
  void add(std::vector<PileupEntry>& to, int count, int base, int q, bool reverse = false, uint32_t offset = 50,
           const char* prefix = "r") {
    // The number in a name is the count of names made so far, over all calls and both samples, so
    // no two entries look like mates of one pair.
    for (int i = 0; i < count; ++i) {
      names_.push_back(std::string(prefix) + std::to_string(names_.size()));
      RecordSpec spec;
      spec.name = names_.back().c_str();
      spec.cigar = "101M";
      // The read covers 101 bases, so the default offset of 50 puts the locus in its middle, while
      // 5 puts it 5 bases from the start and 95 from the end.
      spec.pos = kPos - offset;
      spec.flag = reverse ? 0x10 : 0;
      reads_.push_back(makeRead(spec));
      // The tumor bit is set by comparing addresses: only entries added to tumor_ itself get it,
      // not those added to a copy.
      const int32_t flags = kEntryBase | kEntryQuality | kEntryMapped | kEntryClean |
                            (reverse ? kEntryReverse : kEntryForward) | (&to == &tumor_ ? kEntryTumor : 0);
      // The second field is the error probability of the quality: 30 gives 0.001.
      to.push_back(PileupEntry{flags, std::pow(10.0, -q / 10.0), reads_.back().get(), static_cast<uint8_t>(base),
                               static_cast<uint8_t>(q)});
    }
  }
  // Reference depth on both strands.
  void background(int each = 20) {
    // With the default of 20 this gives the tumor 40 reference entries, half on each strand, and
    // the normal 20, all forward.
    add(tumor_, each, 0, 30);
    add(tumor_, each, 0, 30, true);
    add(normal_, each, 0, 30);
  }
  // Returns null if that alternate has no row. The pointer leads into rows, so it must not be used
  // after rows is assigned again.
  const Row* rowFor(const std::vector<Row>& rows, const char* alt) {
    for (const Row& r : rows)
      if (r.at("alt_allele") == alt) return &r;
    return nullptr;
  }

  ScratchDir dir_;
  std::vector<std::string> names_;
  // Owns the reads that the pileup entries point to. Clearing a pileup leaves its reads here until
  // the test ends.
  std::vector<std::unique_ptr<BAMRead>> reads_;
  std::vector<PileupEntry> tumor_, normal_;
  std::string vcf_;
};

// The baseline that other cases vary: 40 reference and 12 alternate entries, the alternates split
// evenly over the strands and in the middle of their reads.
TEST_F(TNsnvScore, PassingCall) {
  background();
  add(tumor_, 6, 1, 30);
  add(tumor_, 6, 1, 30, true);
  auto rows = score(tumor_, {}, normal_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("alt_allele"), "C");
  EXPECT_EQ(rows[0].at("judgement"), "KEEP");
  EXPECT_EQ(rows[0].at("t_alt_count"), "12");
  EXPECT_EQ(rows[0].at("t_ref_count"), "40");
  EXPECT_EQ(rows[0].at("strand_bias_counts"), "(20,20,6,6)");
  EXPECT_EQ(rows[0].at("normal_best_gt"), "AA");
  EXPECT_NE(vcf_.find("\tA\tC\t.\tPASS\t"), std::string::npos) << vcf_;
}

TEST_F(TNsnvScore, DeletionEntriesOnlyCountNearDeletions) {
  background();
  add(tumor_, 6, 1, 30);
  add(tumor_, 6, 1, 30, true);
  const auto baseline = score(tumor_, {}, normal_);
  ASSERT_EQ(baseline.size(), 1u);
  // Two deletion entries (no base bit, no quality bit) and one base near a deletion.
  for (int i = 0; i < 3; ++i) add(tumor_, 1, 0, 60);
  // add gave these entries base 0, which would count as A; without the two bits they count as
  // deletions only.
  tumor_[tumor_.size() - 3].flags &= ~(kEntryBase | kEntryQuality);
  tumor_[tumor_.size() - 2].flags &= ~(kEntryBase | kEntryQuality);
  // This entry keeps its base bit, so it counts twice: as a reference base and as the third
  // deletion event. Hence t_del_count is 3 while t_ref_count and total_reads rise by just 1.
  tumor_.back().flags |= kEntryNearDeletion;
  const auto rows = score(tumor_, {}, normal_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("t_del_count"), "3");
  EXPECT_EQ(rows[0].at("t_ins_count"), "0");
  EXPECT_EQ(std::stoi(rows[0].at("t_ref_count")), std::stoi(baseline[0].at("t_ref_count")) + 1);
  EXPECT_EQ(std::stoi(rows[0].at("total_reads")), std::stoi(baseline[0].at("total_reads")) + 1);
  EXPECT_EQ(rows[0].at("failure_reasons"), "nearby_gap_events");  // 3 reaches max_indel
}

// Twenty alternate entries of quality 13 give C no row, while quality 14 does: the test concerns
// base quality, not the number of entries.
TEST_F(TNsnvScore, SupportOnlyAtLowQuality) {
  for (int q : {13, 14}) {
    SCOPED_TRACE(q);
    // The fixture lasts for the whole test, so without clearing, the second pass would still hold
    // the entries of quality 13.
    tumor_.clear();
    normal_.clear();
    background();
    add(tumor_, 10, 1, q);
    add(tumor_, 10, 1, q, true);
    auto rows = score(tumor_, {"--out_all_allele"}, normal_);
    EXPECT_EQ(rowFor(rows, "C") != nullptr, q == 14);
    EXPECT_TRUE(vcf_.empty());
    // out_all_locus skips the test.
    rows = score(tumor_, {"--out_all_allele", "--out_all_locus"}, normal_);
    EXPECT_NE(rowFor(rows, "C"), nullptr);
  }
}

// Recomputes the expected contaminant LOD with the model itself. A quarter of the entries are
// alternates: 30 of 120, or 10 of 40, where 0.02 x 40 = 0.8 rounds down to none.
TEST_F(TNsnvScore, ContaminationKeepsTheBestAlternates) {
  // 120 final entries keep 2 alternates (0.02 x 120 = 2.4), 40 keep none.
  for (int depth : {120, 40}) {
    SCOPED_TRACE(depth);
    tumor_.clear();
    const int alts = depth / 4;
    add(tumor_, depth - alts, 0, 30);
    // Qualities run from 20 to 34 and then repeat, so at depth 120 the two kept alternates both
    // have quality 34. Odd entries are reverse.
    for (int i = 0; i < alts; ++i) add(tumor_, 1, 1, 20 + i % 15, i % 2 == 1);
    auto rows = score(tumor_, {"--out_all_allele"});
    const Row* c = rowFor(rows, "C");
    ASSERT_NE(c, nullptr);
    // The fraction (0.25) is above 0.02: the model at 0.02; alternates
    // beyond the kept ones (the lowest qualities) count as reference.
    VarAlleleDiploidModel model;
    // The float is widened on purpose: 0.02f is not the same number as the double 0.02.
    model.setAlleleFraction(static_cast<double>(0.02f));
    double values[10] = {};
    std::vector<int> quals;
    for (int i = 0; i < alts; ++i) quals.push_back(20 + i % 15);
    // Sorting through reverse iterators puts the highest quality first, so the first keep entries
    // are the kept ones.
    std::sort(quals.rbegin(), quals.rend());
    const int keep = depth == 120 ? 2 : 0;
    for (int i = 0; i < alts; ++i) model.computeLikelihoods(0, i < keep ? 1 : 0, static_cast<uint8_t>(quals[i]), values);
    for (int i = 0; i < depth - alts; ++i) model.computeLikelihoods(0, 0, 30, values);
    // Index 1 is the genotype AC and index 0 is AA, so the difference is the log ratio of
    // contaminated to pure reference.
    EXPECT_NEAR(std::stod(c->at("contaminant_lod")), values[1] - values[0], 1e-6);
  }
}

// C and G have equal support of 20 entries each. Just one row comes out, rejected as triallelic,
// and with --out_only_pass the VCF body is empty.
TEST_F(TNsnvScore, TwoStrongAlternatesAreTriallelic) {
  background();
  add(tumor_, 10, 1, 30);
  add(tumor_, 10, 1, 30, true);
  add(tumor_, 10, 2, 30);
  add(tumor_, 10, 2, 30, true);
  auto rows = score(tumor_, {}, normal_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].at("failure_reasons").find("triallelic_site"), std::string::npos);
  EXPECT_NE(vcf_.find("REJECT"), std::string::npos);
  score(tumor_, {"--out_only_pass"}, normal_);
  EXPECT_TRUE(vcf_.empty());
}

// C and G have the same counts, strand and qualities, so only the tie rule decides: G, index 2,
// wins over C, index 1.
TEST_F(TNsnvScore, EqualScoresChooseTheLaterBase) {
  background();
  add(tumor_, 4, 1, 30);
  add(tumor_, 4, 2, 30);
  auto rows = score(tumor_, {}, normal_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("alt_allele"), "G");
}

// All 15 alternates are forward, while the reverse strand has 40 reference entries and no C, so
// its LOD is exactly 0. The artifact is reported together with a detection power of at least 0.9.
TEST_F(TNsnvScore, ForwardOnlyAlternateIsAStrandArtifact) {
  background(40);
  add(tumor_, 15, 1, 30);
  auto rows = score(tumor_, {}, normal_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("t_lod_fstar_reverse"), "0.000000");
  EXPECT_GE(std::stod(rows[0].at("power_to_detect_positive_strand_artifact")), 0.9);
  EXPECT_NE(rows[0].at("failure_reasons").find("strand_artifact"), std::string::npos);
}

// The same counts as in PassingCall, but each alternate lies 5 bases from its read's start. The
// median is therefore 5 and the deviation from it 0, and this is the only reason given for
// failure.
TEST_F(TNsnvScore, ClusteredReadPosition) {
  background();
  add(tumor_, 6, 1, 30, false, 5);
  add(tumor_, 6, 1, 30, true, 5);
  auto rows = score(tumor_, {}, normal_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("tumor_alt_fpir_median"), "5.000000");
  EXPECT_EQ(rows[0].at("tumor_alt_fpir_mad"), "0.000000");
  EXPECT_EQ(rows[0].at("failure_reasons"), "clustered_read_position");
}

// The pileups of PassingCall, with C marked as having failed the pretest. The verdict must not
// change, so that status cannot be taken as final.
TEST_F(TNsnvScore, PretestFailureIsScoredAgain) {
  background();
  add(tumor_, 6, 1, 30);
  add(tumor_, 6, 1, 30, true);
  auto rows = score(tumor_, {}, normal_, kAlleleLowFraction);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("alt_allele"), "C");
  EXPECT_EQ(rows[0].at("judgement"), "KEEP");
}

// The six alternates are all forward and 5 bases from the start of their reads, yet the call is
// kept: in this mode such findings do not reject it. The option also makes score open the tumor
// BAM alone and name no normal sample.
TEST_F(TNsnvScore, DetectPonFailsOnlyTheTumorLod) {
  background();
  add(tumor_, 6, 1, 30, false, 5);  // clustered, and the normal shows it
  add(normal_, 6, 1, 30);
  auto rows = score(tumor_, {"--detect_pon"}, {});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("judgement"), "KEEP");
}

}  // namespace
