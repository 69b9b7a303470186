#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "annotator_test_util.h"

namespace annotator_test {
namespace {

const std::string kRefSeq = "AAAAAAAAAA";  // base A at the site (offset 5 from 95)
const std::string kAltSeq = "AAAAACAAAA";  // base C

std::unique_ptr<Annotator> strandBias(std::vector<std::string> info, std::vector<std::string> format = {},
                                      int gvcf = 0) {
  return makeAnnotator<StrandBiasAnnotator>(kStrandBiasDescriptors, std::move(info), std::move(format), gvcf);
}

std::string fsOf(std::vector<int> t) {
  int w[4] = {t[0], t[1], t[2], t[3]};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", phredStrandBias(fisherExactTest(200, w)));
  return buf;
}

TEST(StrandBiasStatistics, ScalingBalanceAndOddsRatio) {
  int big[4] = {500, 300, 150, 50};
  const double p = fisherExactTest(200, big);
  EXPECT_EQ(std::vector<int>(big, big + 4), (std::vector<int>{100, 60, 30, 10}));
  int scaled[4] = {100, 60, 30, 10};
  EXPECT_DOUBLE_EQ(fisherExactTest(200, scaled), p);
  int small[4] = {200, 100, 50, 50};  // total 400: not scaled
  (void)fisherExactTest(200, small);
  EXPECT_EQ(small[0], 200);

  int balanced[4] = {10, 10, 10, 10};
  EXPECT_EQ(fisherExactTest(200, balanced), 1.0);
  EXPECT_EQ(phredStrandBias(1.0), 0.0);
  int empty[4] = {0, 0, 0, 0};
  EXPECT_EQ(fisherExactTest(200, empty), 1.0);
  const int zero[4] = {0, 0, 0, 0};
  EXPECT_NEAR(symmetricOddsRatio(zero), std::log(2.0), 1e-12);
}

struct PileupCase {
  const char* name;
  int mapq;
  int baseQual;
  const char* fs;  // nullptr: the table's own FS
  const char* sor;
};

class StrandBiasPileupCases : public ::testing::TestWithParam<PileupCase> {};

// Four REF reads forward and four ALT reads reverse, all of one quality.
TEST_P(StrandBiasPileupCases, HighQualityTableDecides) {
  const PileupCase& c = GetParam();
  ReadStore store;
  Site site("A", {"C"});
  site.usePileup = true;
  for (int i = 0; i < 4; ++i) site.addPileup(store.add({.pos = 95, .seq = kRefSeq, .qual = c.baseQual, .mapq = c.mapq}));
  for (int i = 0; i < 4; ++i)
    site.addPileup(
        store.add({.pos = 95, .seq = kAltSeq, .qual = c.baseQual, .mapq = c.mapq, .flag = 0x10}));
  auto a = strandBias({"FS", "SOR"});
  VCFRecord record;
  a->annotate(record, site.context());
  EXPECT_EQ(info(record, "FS"), c.fs ? c.fs : fsOf({4, 0, 0, 4}));
  EXPECT_EQ(info(record, "SOR"), c.sor);
}

INSTANTIATE_TEST_SUITE_P(Table, StrandBiasPileupCases,
                         ::testing::Values(
                             // min(17, 17) > 16: the high-quality table holds the reads too.
                             PileupCase{"HighQuality", 17, 17, nullptr, "3.220"},
                             // 16 is not above 16: an empty high-quality table has p = 1.
                             PileupCase{"NotHighQuality", 60, 16, "0.000", "3.220"},
                             // Base quality 5 drops every read from the tables; the reads still count.
                             PileupCase{"BaseQualityTooLow", 60, 5, "0.000", "0.693"},
                             PileupCase{"MappingQualityZero", 0, 30, "0.000", "0.693"}),
                         [](const ::testing::TestParamInfo<PileupCase>& info) { return std::string(info.param.name); });

TEST(StrandBiasAnnotatorTest, PileupIndelSiteWritesNothing) {
  ReadStore store;
  Site site("A", {"AT"});
  site.usePileup = true;
  site.addPileup(store.add({.pos = 95, .seq = kRefSeq}));
  auto a = strandBias({"FS", "SOR"});
  VCFRecord record;
  a->annotate(record, site.context());
  EXPECT_TRUE(record.info.empty());
  EXPECT_TRUE(record.format.empty());
}

// Reads of two samples assigned by their likelihood rows.
struct ReadsFixture {
  ReadStore store;
  Site site{"A", {"C", "", "G"}, 2};
  ReadsFixture() {
    site.useReads = true;
    const std::vector<double> ref = {0, -5, -5, -5}, c = {-5, 0, -5, -5}, g = {-5, -5, -5, 0};
    const std::vector<double> dropped = {-5, -5, 0, -5}, unclear = {0, -0.1, -5, -5};
    // S1: REF 3 fwd + 2 rev, C 1 fwd + 2 rev, G 1 rev; a read won by the dropped
    // ALT (only SAC sees past it, to REF at -5 vs C/G -5: a tie, so nothing).
    for (int i = 0; i < 3; ++i) site.addClip(store.add({.pos = 95}), ref);
    for (int i = 0; i < 2; ++i) site.addClip(store.add({.pos = 95, .flag = 0x10}), ref);
    site.addClip(store.add({.pos = 95}), c);
    for (int i = 0; i < 2; ++i) site.addClip(store.add({.pos = 95, .flag = 0x10}), c);
    site.addClip(store.add({.pos = 95, .flag = 0x10}), g);
    site.addClip(store.add({.pos = 95}), dropped);
    site.addClip(store.add({.pos = 95}), unclear);
    site.addClip(store.add({.pos = 95}), {readNotGenotypedMarker(), 0, -5, -5});
    // S2: two informative reads only.
    site.addClip(store.add({.pos = 95, .sample = 1}), ref);
    site.addClip(store.add({.pos = 95, .flag = 0x10, .sample = 1}), c);
  }
};

TEST(StrandBiasAnnotatorTest, ReadFormTablesPerSampleAndPerAllele) {
  ReadsFixture f;
  auto a = strandBias({"FS", "SOR", "AS_FS", "AS_SOR"}, {"SB", "SAC"});
  VCFRecord record;
  a->annotate(record, f.site.context());
  // SAC: REF, C and G only (the dropped ALT has no pair).
  EXPECT_EQ(format(record, "S1", "SAC"), "3,2,1,2,0,1");
  // FORMAT SB is a GVCF table: outside GVCF mode it turns into FS and SOR.
  EXPECT_EQ(format(record, "S1", "SB"), "<absent>");
  EXPECT_EQ(format(record, "S2", "SAC"), "1,0,0,1,0,0");
  // S2 has two reads: SOR sees them, FS does not.
  EXPECT_EQ(info(record, "FS"), fsOf({3, 2, 1, 3}));
  int sor[4] = {4, 2, 1, 4};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", symmetricOddsRatio(sor));
  EXPECT_EQ(info(record, "SOR"), buf);
  // Per ALT from the per-allele table of S1 only (S2's sum is 2).
  EXPECT_EQ(info(record, "AS_FS"), fsOf({3, 2, 1, 2}) + "," + fsOf({3, 2, 0, 1}));
}

TEST(StrandBiasAnnotatorTest, GvcfModeWritesTheRawTables) {
  ReadsFixture f;
  // The default set in GVCF mode: FS and SOR become FORMAT SB.
  auto a = strandBias({"FS", "SOR", "AS_FS"}, {}, 1);
  EXPECT_TRUE(a->hasFormat("SB"));
  EXPECT_TRUE(a->hasInfo("AS_SB_TABLE"));
  VCFRecord record;
  a->annotate(record, f.site.context());
  EXPECT_EQ(info(record, "FS"), "<absent>");
  EXPECT_EQ(info(record, "SOR"), "<absent>");
  EXPECT_EQ(info(record, "AS_SB_TABLE"), "3,2|1,2|0,1");
  EXPECT_EQ(format(record, "S1", "SB"), "3,2,1,3");
  EXPECT_EQ(format(record, "S2", "SB"), "1,0,0,1");
}

TEST(StrandBiasAnnotatorTest, JointGenotypingRebuildsFromMergedTables) {
  Site site("A", {"C", "G"}, 3);
  site.samples()[2].likelihoods.clear();
  auto a = strandBias({"FS", "SOR", "AS_FS", "AS_SOR"});
  VCFRecord record;
  record.addInfof("AS_SB_TABLE", "%s", "20,18|5,6|0,4");
  record.addInfoFloat("FS", 99);
  for (const char* v : {"10", "2", "3", "9"}) record.addFormatf("S1", "SB", "%s", v);
  for (const char* v : {"1", "0"}) record.addFormatf("S2", "SB", "%s", v);  // missing cells are 0
  record.addFormatf("S3", "SB", "%s", "50,0,0,50");  // no data: not counted, still removed
  a->annotate(record, site.context());
  EXPECT_EQ(info(record, "AS_FS"), fsOf({20, 18, 5, 6}) + "," + fsOf({20, 18, 0, 4}));
  EXPECT_EQ(info(record, "AS_SB_TABLE"), "<absent>");
  // S2's table has one read: SOR only.
  EXPECT_EQ(info(record, "FS"), fsOf({10, 2, 3, 9}));
  int sor[4] = {11, 2, 3, 9};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", symmetricOddsRatio(sor));
  EXPECT_EQ(info(record, "SOR"), buf);
  for (const char* s : {"S1", "S2", "S3"}) EXPECT_EQ(format(record, s, "SB"), "<absent>") << s;

  // Nothing merged: nothing written, and a bad AS_SB_TABLE is dropped.
  VCFRecord bare;
  bare.addInfof("AS_SB_TABLE", "%s", "x|y");
  a->annotate(bare, site.context());
  EXPECT_TRUE(bare.info.empty());
}

}  // namespace
}  // namespace annotator_test
