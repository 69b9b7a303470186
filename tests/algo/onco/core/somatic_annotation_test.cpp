/*
 * Checks a somatic caller's annotation step at two levels: free functions that assign reads to
 * alleles, take medians and compute strand-artifact posteriors, and annotators from the registry
 * that write INFO and FORMAT values. SomaticSite builds one locus in memory: read() appends reads
 * with their likelihood rows, then fill() points the context at them, so fill() has to follow the
 * last read(). The SomaticAnnotators fixture builds a real caller from files on disk, because the
 * registry picks annotators by algorithm. annotateSomaticRecord then runs those annotators on a
 * SomaticSite, and the tests compare the resulting strings.
 */
#include "algo/onco/core/somatic_annotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algo/annotator/annotator.h"
#include "algo/onco/veverazerava2/veverazerava2_algo.h"
#include "base/exception.h"
#include "readdata/bam_handle/bam_handle.h"
#include "readdata/fa_handle.h"
#include "readdata/read/read.h"
#include "readdata/read/read_clip.h"
#include "readdata/read_cache.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_record.h"
#include "test_paths.h"
#include "tests/algo/algo_build_util.h"
#include "tests/algo/annotator/annotator_test_util.h"

namespace {

const std::string kData = std::string(QV_TESTS_DIR) + "/e2e/data";

// One somatic locus in memory: reads of the tumor (sample 0) and the normal
// (sample 1), their likelihood rows and the caller's context.
struct SomaticSite {
  annotator_test::ReadStore store;
  std::vector<ReadClip> clips;
  std::vector<double> lik;
  std::string refText = "C", altText[2] = {"T", "G"};
  Allele refAllele{refText.data(), 1, 1};
  std::vector<Allele> alts;
  std::vector<std::string> sampleNames{"NORMAL", "TUMOR"};
  // Columns and input samples run in opposite order: column 0 (NORMAL) is sample 1 and column 1
  // (TUMOR) is sample 0. Mixing up the two numberings swaps the samples' values.
  std::vector<int> columnSample{1, 0};
  std::vector<int> sampleColumn{1, 0};
  SomaticAnnotationContext ctx;
  VCFRecord record;

  explicit SomaticSite(int nAlt = 1) {
    for (int i = 0; i < nAlt; ++i) alts.push_back(Allele{altText[i].data(), 1, 0});
    record.pos = 100;
    record.ref = refAllele;
    record.alt = alts;
  }

  // A read at pos with its CIGAR, of sample 0 or 1, with its likelihood row.
  void read(uint32_t pos, const char* cigar, int sample, std::vector<double> row, uint16_t flag = 0x1 | 0x40,
            int mapq = 60, int32_t isize = 300, int qual = 30) {
    annotator_test::ReadSpec made;
    made.pos = pos;
    made.cigar = cigar;
    made.sample = sample;
    made.flag = flag;
    made.mapq = mapq;
    made.isize = isize;
    made.qual = qual;
    Read* r = store.add(made);
    // Value-initialised, so queryStart is 0 and the clip spans the whole read.
    ReadClip clip{};
    clip.read = r;
    clip.queryEnd = r->seqLen;
    clip.refStart = r->pos;
    clip.refEnd = r->end;
    clips.push_back(clip);
    // A row needs one value for the reference and one per alternate: rows are laid end to end
    // without separators, so a row of the wrong length shifts those after it.
    lik.insert(lik.end(), row.begin(), row.end());
  }

  // Call again after adding reads: lik.data() is a raw pointer that a later insert may leave
  // dangling. This also restores a ctx.reads that a test set to null.
  void fill() {
    ctx.pos = record.pos;
    ctx.ref = &refAllele;
    ctx.alts = &alts;
    ctx.reads = &clips;
    ctx.readLikelihoods = lik.data();
    ctx.sampleNames = &sampleNames;
    ctx.sampleInputIndex = &columnSample;
    ctx.sampleOutputIndex = &sampleColumn;
    ctx.normalSample = 1;
    ctx.tumorSample = 0;
  }

  std::string fmt(const std::string& sample, const std::string& key) const {
    return annotator_test::format(record, sample, key);
  }
  std::string info(const std::string& key) const { return annotator_test::info(record, key); }
};

// Each row is reference, first ALT, second ALT; the expected number is the winning column, or -1
// for none. The cases bracket the lead a winner needs: 0.1 is too small, 0.3 is enough. Two equal
// alternates leave the read unassigned even though both beat the reference by 2.0.
TEST(SomaticReadAlleles, AssignmentRules) {
  const double nan = std::nan("");
  struct Case {
    const char* what;
    std::vector<double> row;
    uint8_t mapq;
    int allele;
  } cases[] = {
      {"MAPQ 0 never assigned", {-5.0, -0.1, -9.0}, 0, -1},
      {"MAPQ 255 never assigned", {-5.0, -0.1, -9.0}, 255, -1},
      {"difference 0.1", {-1.0, -1.1, -9.0}, 60, -1},
      {"alternate ahead by 0.3", {-1.0, -0.7, -9.0}, 60, 1},
      {"reference ahead by 0.3", {-0.7, -1.0, -9.0}, 60, 0},
      {"two equal alternates", {-3.0, -1.0, -1.0}, 60, -1},
      {"no number in column 0", {nan, -1.0, -9.0}, 60, -1},
      {"second alternate decisive", {-3.0, -9.0, -1.0}, 60, 2},
  };
  for (const Case& c : cases) {
    SomaticSite site(2);
    site.read(90, "30M", 0, c.row, 0x1 | 0x40, c.mapq);
    site.fill();
    std::vector<int> alleles, counts, positions;
    assignSomaticReadAlleles(site.ctx, alleles, counts, positions);
    EXPECT_EQ(alleles[0], c.allele) << c.what;
    // Site 100 minus read start 90 gives 10; an unassigned read gets no offset although it covers
    // the site.
    EXPECT_EQ(positions[0], c.allele < 0 ? kSiteOffsetUnknown : 10) << c.what;
    EXPECT_EQ(counts.size(), 3u);
    if (c.allele >= 0) {
      EXPECT_EQ(counts[static_cast<size_t>(c.allele)], 1) << c.what;
    }
  }
  // An alternate the record does not hold (length 0) is never a candidate.
  SomaticSite site(2);
  // Column 1 has the best value, -0.1, but is passed over; -2.0 then beats -3.0. The result 2
  // shows that the remaining alternate keeps its column number.
  site.alts[0].length = 0;
  site.read(90, "30M", 0, {-3.0, -0.1, -2.0});
  site.fill();
  std::vector<int> alleles, counts, positions;
  assignSomaticReadAlleles(site.ctx, alleles, counts, positions);
  EXPECT_EQ(alleles[0], 2);
}

TEST(SomaticReadAlleles, SiteOffsets) {
  SomaticSite site;
  site.read(100, "30M", 0, {-0.1, -5.0});                                        // offset 0
  // The 5M covers 95 to 99 and the 3D covers 100 to 102, so the site is the first deleted base.
  site.read(95, "3S5M3D20M", 0, {-0.1, -5.0});  // deletion
  site.read(90, "30M", 0, {-5.0, -0.1});
  site.fill();
  std::vector<int> alleles, counts, positions;
  assignSomaticReadAlleles(site.ctx, alleles, counts, positions);
  EXPECT_EQ(positions[0], 0);
  EXPECT_LT(positions[1], 0);  // inside the read's deletion: negated
  // A negative offset must still differ from the marker for an unknown one.
  EXPECT_NE(positions[1], kSiteOffsetUnknown);
  EXPECT_EQ(positions[2], 10);
  EXPECT_EQ(counts, (std::vector<int>{2, 1}));
}

// An empty list gives 0. An even count averages the two middle values and rounds halves up, so {1,
// 2, 3, 4} gives 3 from 2.5.
TEST(SomaticMedian, Table) {
  struct Case {
    std::vector<int> values;
    int median;
  };
  std::vector<Case> cases = {{{}, 0}, {{7}, 7}, {{30, 32}, 31}, {{1, 2, 3, 4}, 3}, {{5, 1, 3}, 3}};
  // The sizes lie on either side of the switch between the two methods. Each list is half 30 and
  // half 32, so the result tells which one ran: the average 31 or the upper middle 32.
  std::vector<int> thousand(1000, 30), over(1002, 30);
  std::fill(thousand.begin() + 500, thousand.end(), 32);
  std::fill(over.begin() + 501, over.end(), 32);
  cases.push_back({thousand, 31});   // sorted path: halves round up
  cases.push_back({over, 32});       // counting path: upper middle
  std::vector<int> large(1002, 30);  // a value above the counting range: sorted path
  std::fill(large.begin() + 501, large.end(), 600000);
  cases.push_back({large, 300015});
  for (Case& c : cases) EXPECT_EQ(medianOfInts(c.values), c.median) << c.values.size();
}

// An m-point Gauss-Legendre rule is exact on [-1, 1] for polynomials up to degree 2m - 1, so the
// table can be checked without outside data first; the numpy comparison may be skipped.
TEST(GaussLegendre, ExactForPolynomialsAndEqualToNumpy) {
  GaussLegendreTable& table = gaussLegendreTable();
  ASSERT_EQ(table.abscissa_weights.size(), 100u);
  for (int m = 1; m <= 100; ++m) {
    const std::vector<double>& x = get_abscissa(table, m);
    const std::vector<double>& w = get_weight(table, m);
    ASSERT_EQ(x.size(), static_cast<size_t>(m));
    double sum = 0;
    for (double v : w) sum += v;
    EXPECT_NEAR(sum, 2.0, 1e-13) << m;
    for (int i = 1; i < m; ++i) EXPECT_LT(x[static_cast<size_t>(i - 1)], x[static_cast<size_t>(i)]);
    for (int k = 0; k <= 2 * m - 1; k += (m > 20 ? 7 : 1)) {
      double integral = 0;
      for (int i = 0; i < m; ++i) integral += w[static_cast<size_t>(i)] * std::pow(x[static_cast<size_t>(i)], k);
      // Over [-1, 1] x^k integrates to 0 for odd k and to 2 / (k + 1) for even k, for example 2/3
      // for k = 2.
      EXPECT_NEAR(integral, k % 2 ? 0.0 : 2.0 / (k + 1), 1e-12) << "m " << m << " k " << k;
    }
  }
  // numpy's nodes and weights for every point count.
  FILE* p = popen("/usr/bin/python3 -c 'import numpy\nfor m in range(1, 101):\n x, w = "
                  "numpy.polynomial.legendre.leggauss(m)\n print(\" \".join(\"%.17g\" % v for v in list(x) + list(w)))' "
                  "2>/dev/null",
                  "r");
  ASSERT_NE(p, nullptr);
  std::string text;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  if (pclose(p) != 0) GTEST_SKIP() << "numpy not available";
  std::istringstream lines(text);
  std::string line;
  // Line m holds m nodes followed by m weights, so the two loops below must read in that order.
  for (int m = 1; m <= 100 && std::getline(lines, line); ++m) {
    std::istringstream in(line);
    const std::vector<double>& x = get_abscissa(table, m);
    const std::vector<double>& w = get_weight(table, m);
    for (int i = 0; i < m; ++i) {
      double v;
      in >> v;
      EXPECT_NEAR(x[static_cast<size_t>(i)], v, 1e-13) << "m " << m << " node " << i;
    }
    for (int i = 0; i < m; ++i) {
      double v;
      in >> v;
      EXPECT_NEAR(w[static_cast<size_t>(i)], v, 1e-13) << "m " << m << " weight " << i;
    }
  }
}

// The arguments are forward and reverse depth, then forward and reverse alternate reads, which the
// depths include. post holds forward artifact, reverse artifact and no artifact, in that order.
TEST(StrandArtifact, PosteriorsAndFractions) {
  // No reads: the priors (the Beta density is integrated exactly).
  StrandArtifactEstimate e = strandArtifactEstimate(0, 0, 0, 0);
  ASSERT_TRUE(e.postValid);
  EXPECT_NEAR(e.post[0], 0.025, 1e-12);
  EXPECT_NEAR(e.post[1], 0.025, 1e-12);
  EXPECT_NEAR(e.post[2], 0.95, 1e-12);
  EXPECT_TRUE(std::isnan(e.mapAf[2]));
  // Alternate reads on the forward strand only.
  for (int xF : {8, 10}) {
    e = strandArtifactEstimate(xF, 20, xF, 0);
    EXPECT_GT(e.post[0], 0.9) << xF;
    // The plain fraction over both strands: 8 / 28 and 10 / 30.
    EXPECT_DOUBLE_EQ(e.mapAf[2], xF / (xF + 20.0));
  }
  // Balanced strands: no artifact.
  e = strandArtifactEstimate(30, 30, 10, 10);
  EXPECT_GT(e.post[2], 0.9);
  EXPECT_NEAR(e.post[0], e.post[1], 1e-12);
  // Against adaptive double integration (committed by strand_artifact_quadrature.py).
  std::ifstream in(std::string(QV_TESTS_DIR) + "/algo/onco/data/strand_artifact_expected.txt");
  ASSERT_TRUE(in);
  std::string header;
  std::getline(in, header);
  int rows = 0;
  int nF, nR, xF, xR;
  double forward, reverse, none;
  while (in >> nF >> nR >> xF >> xR >> forward >> reverse >> none) {
    e = strandArtifactEstimate(nF, nR, xF, xR);
    EXPECT_NEAR(e.post[0], forward, 1e-6) << nF << " " << nR << " " << xF << " " << xR;
    EXPECT_NEAR(e.post[1], reverse, 1e-6) << nF << " " << nR << " " << xF << " " << xR;
    EXPECT_NEAR(e.post[2], none, 1e-6) << nF << " " << nR << " " << xF << " " << xR;
    ++rows;
  }
  // An unreadable field would end the loop early without an error; the row count catches that.
  EXPECT_EQ(rows, 50);
}

// The caller's annotators, made through the registry for a VEverazerava2
// built over the committed fixture.
class SomaticAnnotators : public testing::Test {
 protected:
  // The cache and reference go into ctx_ before buildAlgo receives it. Standard error is captured
  // during the build and dropped, which keeps its messages out of the test output.
  void SetUp() override {
    input_.reset(openReadInput(kData + "/onco/tumor.bam", nullptr, true));
    std::vector<BAMHandle*> raw{input_.get()};
    cache_ = std::make_unique<ReadCache>(raw);
    ctx_.readCache = cache_.get();
    ctx_.reference = &reference_;
    testing::internal::CaptureStderr();
    algo_ = buildAlgo(&ctx_, {"VEverazerava2", "--tumor_sample", "TUMOR", "out.vcf.gz"});
    testing::internal::GetCapturedStderr();
    ASSERT_NE(dynamic_cast<VEverazerava2*>(algo_.get()), nullptr);
  }
  void TearDown() override {
    for (Annotator* a : annotators_) delete a;
  }
  // The fixture owns the raw pointers appended here. A failed ASSERT leaves only this helper, so
  // the test body goes on, marked as failed.
  void make(const std::set<std::string>& info, const std::set<std::string>& format) {
    ASSERT_TRUE(createAnnotators(info, format, algo_.get(), 0, header_, annotators_));
  }

  // Members are destroyed in reverse order, so algo_ goes before ctx_, the cache, the input and
  // the reference it was built on.
  FAHandle reference_{(kData + "/vc_ref.fa").c_str()};
  std::unique_ptr<BAMHandle> input_;
  std::unique_ptr<ReadCache> cache_;
  AlgoContext ctx_;
  std::unique_ptr<Algo> algo_;
  VCFHeader header_;
  std::vector<Annotator*> annotators_;
};

TEST_F(SomaticAnnotators, OnlyThisCallerAndOnlyItsContext) {
  for (const char* id : {"DP", "MBQ", "MPOS", "MFRL", "MMQ", "AS_SB_TABLE"}) {
    AnnotatorBuilder* b = findAnnotatorBuilder(infoAnnotatorRegistry(), id, algo_.get());
    ASSERT_NE(b, nullptr) << id;
    EXPECT_EQ(b->supports(algo_.get()), 10) << id;
    EXPECT_EQ(b->supports(nullptr), 0) << id;
  }
  for (const char* id : {"DP", "AD", "SA_POST_PROB", "SA_MAP_AF", "F1R2", "F2R1", "SB"})
    EXPECT_EQ(findAnnotatorBuilder(formatAnnotatorRegistry(), id, algo_.get())->supports(algo_.get()), 10) << id;
  make({"DP"}, {"AD"});
  VCFRecord record;
  AnnotationContext plain;
  for (Annotator* a : annotators_) EXPECT_THROW(a->annotate(record, plain), RuntimeError);
}

TEST_F(SomaticAnnotators, CountsMediansAndStrands) {
  make({"DP", "MBQ", "MPOS", "MFRL", "MMQ", "AS_SB_TABLE"}, {"AD", "F1R2", "F2R1", "SB"});
  SomaticSite site(2);
  // Tumor: two reference reads (forward, reverse), two for the first ALT.
  site.read(90, "30M", 0, {-0.1, -5.0, -5.0}, 0x1 | 0x40, 50, 300);
  site.read(95, "30M", 0, {-0.1, -5.0, -5.0}, 0x1 | 0x80 | 0x10, 40, -310);
  site.read(80, "5H30M", 0, {-5.0, -0.1, -5.0}, 0x1 | 0x40 | 0x10, 30, 250);
  site.read(99, "30M", 0, {-5.0, -0.1, -5.0}, 0x1 | 0x80, 20, -200, 10);  // quality 10: no F1R2/F2R1
  // Normal: two reference reads, one unpaired (template length 0).
  site.read(92, "30M", 1, {-0.1, -5.0, -5.0}, 0, 60, 0);
  site.read(93, "30M", 1, {-0.1, -5.0, -5.0}, 0x1 | 0x40, 60, 400);
  site.fill();
  annotateSomaticRecord(site.ctx, annotators_, site.record);
  EXPECT_EQ(site.fmt("TUMOR", "AD"), "2,2,0");
  EXPECT_EQ(site.fmt("NORMAL", "AD"), "2,0,0");
  EXPECT_EQ(site.info("DP"), "6");
  EXPECT_EQ(site.fmt("TUMOR", "DP"), "4");
  // F1R2: first-of-pair XOR reverse (a second mate on the reverse strand is F1R2).
  EXPECT_EQ(site.fmt("TUMOR", "F1R2"), "2,0,0");
  EXPECT_EQ(site.fmt("TUMOR", "F2R1"), "0,1,0");
  EXPECT_EQ(site.fmt("NORMAL", "F1R2"), "1,0,0");
  // The unpaired normal read is neither first-of-pair nor reverse, so the XOR is false and it
  // counts as F2R1.
  EXPECT_EQ(site.fmt("NORMAL", "F2R1"), "1,0,0");
  // Medians pooled over samples; the second ALT has no reads: MMQ 60, MPOS 50, MFRL and MBQ 0.
  EXPECT_EQ(site.info("MFRL"), "305,225,0");
  // MFRL 305 is the middle of 0, 300, 310 and 400: template lengths lose their sign and the
  // unpaired read's 0 takes part. MMQ 55 lies midway between 50 and 60.
  EXPECT_EQ(site.info("MMQ"), "55,25,60");
  // The ALT's 20 averages 30 and 10: the read left out of F2R1 for its quality counts here.
  EXPECT_EQ(site.info("MBQ"), "30,20,0");
  // Distances from the read ends: ALT reads at offsets 20 (min(20 + 5 hard-clipped, 9)) and 1.
  EXPECT_EQ(site.info("MPOS"), "5,50");
  EXPECT_EQ(site.fmt("TUMOR", "SB"), "1,1,1,1");
  EXPECT_EQ(site.fmt("NORMAL", "SB"), "2,0,0,0");
  // The normal's two counted reads do not reach the site table.
  EXPECT_EQ(site.info("AS_SB_TABLE"), "1,1|1,1|0,0");
}

TEST_F(SomaticAnnotators, EmptyAndPartialSites) {
  make({"DP"}, {});
  SomaticSite site;
  site.fill();
  site.ctx.reads = nullptr;  // no read clips: nothing written
  annotateSomaticRecord(site.ctx, annotators_, site.record);
  EXPECT_TRUE(site.record.info.empty());
  EXPECT_TRUE(site.record.format.empty());
  // INFO DP alone still writes every sample's FORMAT DP; a sample without reads gets 0.
  site.read(90, "30M", 0, {-0.1, -5.0});
  // Needed again: the added read may have moved lik, and ctx.reads is still null.
  site.fill();
  annotateSomaticRecord(site.ctx, annotators_, site.record);
  EXPECT_EQ(site.info("DP"), "1");
  EXPECT_EQ(site.fmt("TUMOR", "DP"), "1");
  EXPECT_EQ(site.fmt("NORMAL", "DP"), "0");
}

TEST_F(SomaticAnnotators, StrandArtifactOnTheTumorColumn) {
  make({}, {"SA_POST_PROB", "SA_MAP_AF"});
  SomaticSite site(2);
  site.record.info["TLOD"] = {"3.2", "7.5"};  // selects the second ALT
  for (int i = 0; i < 20; ++i) site.read(90, "30M", 0, {-5.0, -9.0, -0.1}, 0x1);
  for (int i = 0; i < 20; ++i) site.read(90, "30M", 0, {-0.1, -9.0, -5.0}, 0x1 | 0x10);
  site.read(90, "30M", 1, {-5.0, -9.0, -0.1}, 0x1);  // the normal's read takes no part
  site.fill();
  annotateSomaticRecord(site.ctx, annotators_, site.record);
  // The annotator has to reach the same counts from the reads: 20 forward reads with the second
  // ALT and 20 reverse reference reads. Counting the normal's read would give 21 forward.
  const StrandArtifactEstimate e = strandArtifactEstimate(20, 20, 20, 0);
  char want[64];
  snprintf(want, sizeof want, "%.3f,%.3f,%.3f", e.post[0], e.post[1], e.post[2]);
  EXPECT_EQ(site.fmt("TUMOR", "SA_POST_PROB"), want);
  // The last value is the fraction for the no-artifact case, 20 of 40 reads.
  EXPECT_EQ(site.fmt("TUMOR", "SA_MAP_AF").substr(site.fmt("TUMOR", "SA_MAP_AF").rfind(',') + 1), "0.500");
  EXPECT_EQ(site.fmt("NORMAL", "SA_POST_PROB"), "<absent>");
  EXPECT_GT(e.post[0], 0.9);
}

}  // namespace
