#include "algo/onco/core/somatic_locus_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "algo/onco/core/somatic_read_evidence.h"
#include "algo/onco/somavix/somavix_phaser.h"
#include "readdata/read/read.h"
#include "readdata/read/read_clip.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_cache.h"
#include "readdata/vcf_record.h"
#include "readdata/vcf_test_util.h"
#include "splitmix64.h"
#include "test_paths.h"

namespace {

constexpr double kH = -0.30102999566398120;
const double kNegInf = -std::numeric_limits<double>::infinity();

double sum10(double a, double b) {
  if (a == kNegInf) return b;
  if (b == kNegInf) return a;
  return std::max(a, b) + std::log10(1 + std::pow(10.0, -std::fabs(a - b)));
}

// A locus of reads: sample 0 the tumor, 1 the normal.
struct Locus {
  size_t nAllele = 2;
  std::vector<double> L;
  std::vector<int32_t> sample, status;
  std::vector<uint8_t> mapq;
  void add(int s, std::vector<double> row, int32_t st = 64, uint8_t mq = 60) {
    L.insert(L.end(), row.begin(), row.end());
    sample.push_back(s);
    status.push_back(st);
    mapq.push_back(mq);
  }
  LocusReads reads(int32_t normal = 1) const {
    LocusReads r;
    r.nRead = sample.size();
    r.nAllele = nAllele;
    r.L = L.data();
    r.sample = sample.data();
    r.mapq = mapq.data();
    r.clipstatus = status.data();
    r.tumorIndex = 0;
    r.normalIndex = normal;
    return r;
  }
  TNInfo info(bool triallelic = false, int32_t normal = 1, double floor = 0) const {
    TNInfo t(static_cast<int>(nAllele) - 1);
    computeTNInfo(reads(normal), 64, t, triallelic, floor, 0.2, nullptr);
    return t;
  }
};

TEST(TNInfoModel, EmptyAndTumorOnly) {
  Locus none;
  TNInfo t(1);
  t.af[0] = 0.3;
  computeTNInfo(none.reads(), 64, t, false, 0, 0.2, nullptr);
  EXPECT_EQ(t.besti, 0);
  EXPECT_EQ(t.bestj, 0);
  EXPECT_EQ(t.af[0], 0.3);  // kept
  EXPECT_EQ(t.tumorGLs, (std::vector<double>{0, 0}));

  Locus tumor;
  tumor.add(0, {-5, -1});
  tumor.add(0, {-1, -5});
  tumor.add(0, {-1, -6}, 0);  // not of the class
  const TNInfo u = tumor.info(false, -1);
  EXPECT_EQ(u.besti, 0);
  EXPECT_EQ(u.normalGLs, (std::vector<double>{0, 0}));
  EXPECT_EQ(u.normalGLFs, (std::vector<double>{0, 0}));
  EXPECT_EQ(u.altCount[0], 1);
  EXPECT_EQ(u.refCount[0], 1);
  EXPECT_DOUBLE_EQ(u.af[0], 0.5);
  EXPECT_DOUBLE_EQ(u.tumorGLs[0], -6);
  const double want = sum10(std::log10(0.5) - 1, std::log10(0.5) - 5) + sum10(std::log10(0.5) - 5, std::log10(0.5) - 1);
  EXPECT_NEAR(u.tumorGLs[1], want, 2e-4);
  EXPECT_NEAR(u.tlod(0), want + 6, 2e-4);
}

TEST(TNInfoModel, GapNormalBackgroundAndMapqZero) {
  // Normal form: a gap under 0.1 counts for neither allele.
  Locus small;
  small.add(0, {-1, -1.05});
  EXPECT_EQ(small.info().refCount[0] + small.info().altCount[0], 0);
  // With af 0 and floor 0 the tumor term is the background: TLOD 0.
  Locus ref;
  ref.add(0, {-1, -4});
  const TNInfo r = ref.info();
  EXPECT_EQ(r.af[0], 0);
  EXPECT_DOUBLE_EQ(r.tlod(0), 0);

  // The normal's genotype is the tumor's background: a tumor read of
  // alternate 1 counts only when it beats it.
  Locus het;
  het.nAllele = 3;
  for (int i = 0; i < 4; ++i) het.add(1, {-1, -5, -9});
  for (int i = 0; i < 4; ++i) het.add(1, {-5, -1, -9});
  het.add(0, {-5, -1, -9});  // beats the (0, 1) mixture
  het.add(0, {-9, -9, -1});
  TNInfo t = het.info(true);
  EXPECT_EQ(t.besti, 0);
  EXPECT_EQ(t.bestj, 1);
  EXPECT_EQ(t.depth, 2);
  EXPECT_EQ(t.altCount, (std::vector<int32_t>{1, 1}));
  for (int i = 0; i < 4; ++i) het.L[i * 3 + 1] = -1, het.L[i * 3] = -5;  // now (1, 1)
  t = het.info(true);
  EXPECT_EQ(t.besti, 1);
  EXPECT_EQ(t.bestj, 1);
  EXPECT_EQ(t.altCount, (std::vector<int32_t>{0, 1}));

  // A normal read of mapping quality 0 changes NLODF only.
  Locus n;
  n.add(0, {-5, -1});
  n.add(1, {-1, -5});
  const TNInfo a = n.info();
  n.add(1, {-5, -1}, 64, 0);
  const TNInfo b = n.info();
  EXPECT_EQ(a.normalGLs, b.normalGLs);
  EXPECT_NE(a.nlodf(0), b.nlodf(0));
}

TEST(AltRefCounts, ThresholdsAndForms) {
  int32_t c[9];
  // No tumor support for the allele: sig 0.1; every 0.1 gap counts.
  Locus none;
  none.add(0, {-1, -1.1});
  none.add(0, {-1, -1.05});
  calcAltRefCnt(none.reads(), 64, 0, c, false, 0.5, nullptr);
  EXPECT_EQ(c[6], 1);
  EXPECT_EQ(c[1], 1);
  // Gaps of 2 and 4 (mean 3) with factor 0.5: sig 1.5.
  Locus sig;
  sig.add(0, {-3, -1});
  sig.add(0, {-5, -1});
  sig.add(0, {-1.05, -1}, 0);  // any tumor read counts, whatever its class; 0.05 is no support
  sig.add(1, {-1, -2.2});   // normal: low threshold only
  sig.add(1, {-1, -1.05});  // 0.05: neither
  calcAltRefCnt(sig.reads(), 64, 0, c, false, 0.5, nullptr);
  EXPECT_EQ((std::vector<int32_t>(c, c + 9)), (std::vector<int32_t>{2, 0, 0, 1, 0, 0, 2, 1, 0}));
  calcAltRefCnt(sig.reads(-1), 64, 0, c, false, 0.5, nullptr);  // tumor only
  EXPECT_EQ((std::vector<int32_t>(c, c + 9)), (std::vector<int32_t>{2, 0, 0, 0, 0, 0, 2, 0, 0}));
  // Triallelic: another best allele adds to the depth only.
  Locus tri;
  tri.nAllele = 3;
  tri.add(0, {-5, -1, -5});
  tri.add(0, {-5, -5, -1});
  tri.add(0, {-1, -5, -5});
  calcAltRefCnt(tri.reads(), 64, 0, c, true, 0.5, nullptr);
  EXPECT_EQ(c[0], 1);
  EXPECT_EQ(c[1], 1);
  EXPECT_EQ(c[6], 3);
}

// Reads of a pair at one locus for the overlap resolution.
class Overlap : public testing::Test {
 protected:
  Overlap() {
    groups_[0].sampleIndex = 0;
    groups_[1].sampleIndex = 1;
  }
  void add(int s, double ref, double alt, uint32_t start, uint32_t end, int32_t status = 15) {
    Read& r = reads_.emplace_back();
    r.name = "p";
    r.readGroup = &groups_[s];
    ReadClip c{};
    c.read = &r;
    c.refStart = start;
    c.refEnd = end;
    clips_.push_back(c);
    locus_.add(s, {ref, alt}, status);
  }
  std::vector<int32_t> run(std::vector<int>& link) {
    LocusReads in = locus_.reads();
    in.clips = &clips_;
    call_region_removeOverlap(in, 100, link, locus_.status, nullptr);
    std::vector<int32_t> kept;
    for (int32_t s : locus_.status) kept.push_back((s & CLIP_ALLELE_PASS_OVERLAP) != 0 ? 1 : 0);
    return kept;
  }
  ReadGroupRecord groups_[2];
  std::deque<Read> reads_;
  std::vector<ReadClip> clips_;
  Locus locus_;
};

TEST_F(Overlap, PairsAtTheLocus) {
  using V = std::vector<int32_t>;
  struct Row {
    int sample;
    double ref1, alt1, ref2, alt2;
    uint32_t start2;
    V want;
  };
  const Row rows[] = {
      {1, -5, -1, -1, -5, 50, {1, 0}},    // normal: the alternate mate stays
      {1, -1, -5, -5, -1, 50, {0, 1}},
      {0, -5, -1, -1, -5, 50, {0, 0}},    // tumor: both go
      {0, -1, -5, -1, -5, 50, {0, 1}},    // tie: the earlier mate goes
      {0, -1, -5, -2, -5, 50, {1, 0}},    // the weaker later one goes
      {0, -5, -1, -1, -5, 101, {1, 1}},   // the later mate does not cover the locus
  };
  for (const Row& r : rows) {
    clips_.clear();
    locus_ = Locus{};
    add(r.sample, r.ref1, r.alt1, 50, 150);
    add(r.sample, r.ref2, r.alt2, r.start2, 200);
    std::vector<int> link{1, 0};
    EXPECT_EQ(run(link), r.want) << r.ref1 << r.alt1 << r.ref2 << r.alt2 << r.start2;
    EXPECT_EQ(link, (std::vector<int>{1, 0}));
    EXPECT_EQ(run(link), r.want) << "second call";
    EXPECT_EQ(link, (std::vector<int>{1, 0}));
  }
  // A mate removed by the downsampling: the other keeps its mark; a single read links to itself.
  clips_.clear();
  locus_ = Locus{};
  add(0, -1, -5, 50, 150, 7);
  add(0, -1, -5, 50, 150);
  add(0, -1, -5, 50, 150);
  std::vector<int> link{1, 0, -1};
  EXPECT_EQ(run(link), (V{0, 1, 1}));
  EXPECT_EQ(link, (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(run(link), (V{0, 1, 1}));
  // A kept read without a reference likelihood is an internal error.
  locus_.L[2] = std::nan("");
  EXPECT_THROW(run(link), std::exception);
}

TEST(SupportedHaplotypes, GreedyCover) {
  const double nan = std::nan("");
  struct Row {
    size_t nHap;
    std::vector<double> m;
    std::vector<int32_t> want;
  };
  const Row rows[] = {
      // Haplotype 0 unique for 2 reads, 1 for one read only: 1 is not taken.
      {2, {0, -5, 0, -5, -5, 0}, {1, 0}},
      // Haplotypes 1 and 2 tie for two uncovered reads: step 3 takes the lower.
      {3, {0, -5, -5, 0, -5, -5, -5, 0, 0, -5, 0, 0}, {1, 1, 0}},
      // Within 1e-6: both best, unique for neither.
      {2, {-1, -1 - 5e-7, -1, -1 - 5e-7}, {1, 0}},
      // No scored read selects nothing.
      {2, {nan, 0, nan, 0}, {0, 0}},
      // Covered reads no longer add support: 1 has 2 reads, both covered by 0.
      {2, {0, 0, 0, 0, 0, -5, 0, -5}, {1, 0}},
  };
  for (const Row& r : rows) {
    std::vector<int32_t> sel;
    selectSupportedHaplotypes(r.m.size() / r.nHap, r.nHap, r.m, sel, 2);
    EXPECT_EQ(sel, r.want);
  }
}

// Phasing of calls over haplotypes 0 (reference), 1 and 2.
class Phasing : public testing::Test {
 protected:
  void call(int32_t pos, std::vector<int> carriers, bool flag = false, int nAlt = 1) {
    VCFRecord& r = records_.emplace_back();
    r.pos = pos;
    r.ref = Allele{"A", 1, 0};
    r.alt = {Allele{"T", 1, 0}};
    std::vector<Allele> alts(static_cast<size_t>(nAlt), Allele{"T", 1, 0});
    std::vector<std::vector<int>> haps{{}, carriers};
    haps.resize(static_cast<size_t>(nAlt) + 1);
    phaser_->add(alts, haps, flag);
  }
  std::string pgt(size_t i) const {
    const auto s = records_[i].format.find("T");
    if (s == records_[i].format.end()) return "";
    return s->second.at("PID")[0] + " " + s->second.at("PGT")[0];
  }
  void make(std::vector<int32_t> selected) {
    selected_ = std::move(selected);
    records_.clear();
    phaser_ = std::make_unique<BuggyTNPhaser>(&haps_, &records_, &selected_);
  }
  std::vector<Haplotype*> haps_ = std::vector<Haplotype*>(3, nullptr);
  std::vector<VCFRecord> records_;
  std::vector<int32_t> selected_;
  std::unique_ptr<BuggyTNPhaser> phaser_;
};

TEST_F(Phasing, GroupsAndOrientation) {
  make({0, 1, 1});
  call(99, {1});
  phaser_->finish("T");
  EXPECT_EQ(pgt(0), "");  // a single call
  make({0, 1, 1});
  call(99, {1});
  call(119, {2});
  phaser_->finish("T");
  EXPECT_EQ(pgt(0), "100_A_T 0|1");
  EXPECT_EQ(pgt(1), "100_A_T 1|0");
  EXPECT_EQ(phaser_->phase_span, 20);
  phaser_->finish("N");
  EXPECT_EQ(phaser_->phase_span, 40);  // doubled
  make({1, 1, 1});  // the reference supported: {0, 2} and {2} differ
  call(99, {1});
  call(119, {2});
  phaser_->finish("T");
  EXPECT_EQ(pgt(0), "");
  make({0, 1, 1});
  call(99, {1, 2}, false);  // empty set once unsupported ones go: never phased
  call(109, {1, 2}, false);
  call(119, {1}, true, 2);  // flagged with two alternates: ignored
  phaser_->finish("T");
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(pgt(i), "") << i;
  // Same set flagged and unflagged: the flagged group wins.
  make({0, 1, 1});
  call(99, {1}, true);
  call(109, {1}, false);
  call(119, {1}, false);
  call(129, {1}, true);
  phaser_->finish("T");
  EXPECT_EQ(pgt(0), "100_A_T 0|1");
  EXPECT_EQ(pgt(1), "");
  EXPECT_EQ(pgt(3), "100_A_T 0|1");
}

TEST(KnownSites, RiskAndIdentifiers) {
  ScratchDir dir;
  const std::string header = "##fileformat=VCFv4.2\n##contig=<ID=c,length=1000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  const std::string dbsnp = vcftest::bgzipAndIndex(dir, "dbsnp.vcf",
                                                   header +
                                                       "c\t10\trs1\tA\tG\t.\t.\t.\n"
                                                       "c\t20\trs2\tC\tA,T\t.\t.\t.\n"
                                                       "c\t30\trs3\tG\tA\t.\t.\t.\n"
                                                       "c\t40\trs4\tA\t<DEL>\t.\t.\t.\n"
                                                       "c\t50\trs5\t<X>\tT\t.\t.\t.\n");
  const std::string cosmic = vcftest::bgzipAndIndex(dir, "cosmic.vcf", header + "c\t30\tc1\tG\tA\t.\t.\t.\n");
  if (dbsnp.empty() || cosmic.empty()) GTEST_SKIP() << "bgzip/tabix not on PATH";
  VCFCache d(dbsnp, GenomeIndex::Param()), c(cosmic, GenomeIndex::Param());
  d.setContig("c");
  c.setContig("c");
  d.load(0, 100);
  c.load(0, 100);
  std::vector<VCFCacheEvent*> scratch;
  const std::vector<VCFCache*> cosmicList{&c};
  EXPECT_TRUE(isGermlineAtRisk(&d, cosmicList, 9, scratch, nullptr));
  EXPECT_FALSE(isGermlineAtRisk(&d, cosmicList, 29, scratch, nullptr));  // COSMIC cancels
  EXPECT_FALSE(isGermlineAtRisk(&d, cosmicList, 10, scratch, nullptr));
  EXPECT_FALSE(isGermlineAtRisk(nullptr, cosmicList, 9, scratch, nullptr));
  struct Row {
    int32_t pos;
    const char *ref, *alt, *id;
  };
  const Row rows[] = {
      {9, "A", "T", ""},     // at risk, but another allele: no ID
      {9, "A", "G", "rs1"},
      {19, "C", "T", "rs2"},  // "A,T" matches "T"
      {19, "CAG", "TAG", ""},  // the padded SNP beside a deletion
      {39, "A", "T", ""},     // symbolic alleles: no crash, no match
      {49, "A", "T", ""},
  };
  for (const Row& r : rows) {
    VCFRecord rec;
    lookupDbsnpId(&d, r.pos, rec, Allele{r.ref, static_cast<int32_t>(strlen(r.ref)), 0},
                  Allele{r.alt, static_cast<int32_t>(strlen(r.alt)), 0}, scratch);
    EXPECT_EQ(rec.id, r.id) << r.pos << r.alt;
    EXPECT_EQ(rec.info.count("DB"), *r.id != '\0' ? 1u : 0u);
  }
  VCFRecord none;
  lookupDbsnpId(nullptr, 9, none, Allele{"A", 1, 0}, Allele{"G", 1, 0}, scratch);
  EXPECT_TRUE(none.id.empty());
}

}  // namespace


namespace {

// JSON number with the non-finite values Python's json reads.
void putNumber(FILE* f, double v) {
  if (std::isnan(v))
    fputs("NaN", f);
  else if (std::isinf(v))
    fputs(v > 0 ? "Infinity" : "-Infinity", f);
  else
    fprintf(f, "%.17g", v);
}
template <typename T>
void putList(FILE* f, const std::vector<T>& v) {
  fputc('[', f);
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) fputc(',', f);
    putNumber(f, static_cast<double>(v[i]));
  }
  fputc(']', f);
}

// 300 random loci (0-200 reads, 1-4 alternates, NaN rows, -inf cells, MAPQ-0
// normal reads, tumor-only runs, near-threshold gaps) with the model's
// results, checked by an independent Python recomputation.
TEST(TNModelOracle, RandomMatrices) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not on PATH";
  ScratchDir dir;
  const std::string path = dir.file("cases.json");
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  SplitMix64 rng{109};
  const auto uniform = [&]() { return static_cast<double>(rng.next() >> 11) * 0x1.0p-53; };
  fputs("[\n", f);
  for (int k = 0; k < 300; ++k) {
    Locus loc;
    loc.nAllele = 2 + rng.next() % 4;
    const bool tumorOnly = rng.next() % 5 == 0;
    const size_t nRead = k < 3 ? static_cast<size_t>(k) : rng.next() % 201;
    for (size_t r = 0; r < nRead; ++r) {
      const int s = tumorOnly || rng.next() % 2 == 0 ? 0 : 1;
      std::vector<double> row(loc.nAllele);
      const double base = -uniform() * 20;
      for (double& v : row) {
        const double u = uniform();
        // Near ties around the model's gaps (1e-6, 0.1, 0.2) and clear preferences.
        v = u < 0.3 ? base - (rng.next() % 5) * 0.05 - (rng.next() % 3) * 1e-6 : base - uniform() * 8;
      }
      if (uniform() < 0.05) row[rng.next() % row.size()] = kNegInf;
      if (uniform() < 0.05) row.assign(row.size(), std::nan(""));
      if (uniform() < 0.01) row.assign(row.size(), kNegInf);
      const int32_t status = uniform() < 0.85 ? 64 | 8 | 7 : 7;
      const uint8_t mq = s == 1 && uniform() < 0.15 ? 0 : 60;
      loc.add(s, row, status, mq);
    }
    const int32_t normal = tumorOnly ? -1 : 1;
    const double tumorFloor = k % 3 == 0 ? 0.0 : 0.01;
    fprintf(f, "%s{\"nAllele\":%zu,\"normal\":%d,\"tumorFloor\":%g,\"nlodfFloor\":0.2,\"hcSig\":0.5,\"L\":",
            k == 0 ? "" : ",\n", loc.nAllele, normal, tumorFloor);
    putList(f, loc.L);
    fputs(",\"sample\":", f);
    putList(f, loc.sample);
    fputs(",\"mapq\":", f);
    putList(f, loc.mapq);
    fputs(",\"status\":", f);
    putList(f, loc.status);
    for (const bool tri : {false, true}) {
      TNInfo t(static_cast<int>(loc.nAllele) - 1);
      computeTNInfo(loc.reads(normal), 64, t, tri, tumorFloor, 0.2, nullptr);
      fprintf(f, ",\"%s\":{\"besti\":%d,\"bestj\":%d,\"depth\":%d,\"af\":", tri ? "tri" : "normal", t.besti, t.bestj,
              t.depth);
      putList(f, t.af);
      fputs(",\"refCount\":", f);
      putList(f, t.refCount);
      fputs(",\"altCount\":", f);
      putList(f, t.altCount);
      fputs(",\"tumorGLs\":", f);
      putList(f, t.tumorGLs);
      fputs(",\"normalGLs\":", f);
      putList(f, t.normalGLs);
      fputs(",\"normalGLFs\":", f);
      putList(f, t.normalGLFs);
      fputs(",\"counts\":[", f);
      for (size_t a = 0; a + 1 < loc.nAllele; ++a) {
        int32_t c[9];
        calcAltRefCnt(loc.reads(normal), 64, static_cast<int>(a), c, tri, 0.5, nullptr);
        if (a > 0) fputc(',', f);
        putList(f, std::vector<int32_t>(c, c + 9));
      }
      fputs("]}", f);
    }
    fputs("}", f);
  }
  fputs("\n]\n", f);
  fclose(f);
  const std::string cmd = std::string("python3 ") + QV_TESTS_DIR + "/algo/onco/core/somatic_locus_model_oracle.py " + path;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

}  // namespace

namespace {

// Bad input the run goes on with: five alternates and more, rows all NaN or
// all minus infinity, three reads linked as one pair.
TEST(LocusModelBadInput, ManyAllelesAndOddRows) {
  Locus loc;
  loc.nAllele = 7;
  const double nan = std::nan("");
  loc.add(0, {-1, -2, -3, -4, -5, -6, -0.5});
  loc.add(0, std::vector<double>(7, nan));
  loc.add(0, std::vector<double>(7, kNegInf));
  loc.add(1, {-1, -9, -9, -9, -9, -9, -9});
  loc.add(1, std::vector<double>(7, kNegInf), 64, 0);
  const TNInfo t = loc.info();
  EXPECT_EQ(t.altCount[5], 1);
  const TNInfo u = loc.info(true);
  EXPECT_EQ(u.altCount[5], 1);
  int32_t c[9];
  for (int a = 0; a < 6; ++a) {
    calcAltRefCnt(loc.reads(), 64, a, c, a % 2 == 0, 0.5, nullptr);
    EXPECT_EQ(c[0], a == 5 ? 1 : 0);
  }
}

TEST_F(Overlap, ThreeReadsOfOneName) {
  add(0, -1, -5, 50, 150);
  add(0, -5, -1, 60, 160);
  add(0, -1, -5, 70, 170);
  // No stable pairing exists; the links stay within the reads and each call
  // keeps at least one read of the name.
  std::vector<int> link{1, 0, 1};
  for (int call = 0; call < 3; ++call) {
    const std::vector<int32_t> kept = run(link);
    EXPECT_GE(kept[0] + kept[1] + kept[2], 1);
    for (int l : link) EXPECT_TRUE(l >= -1 && l < 3);
  }
}

}  // namespace
