#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "annotator_test_util.h"

namespace annotator_test {
namespace {

const std::vector<std::string> kIds = {"DP", "UDP", "MQ", "QD", "AS_MQ", "AS_QD"};

void addAd(VCFRecord& record, const char* sample, std::vector<int> ad) {
  for (int v : ad) record.addFormatInt(sample, "AD", v);
}

TEST(CoverageAnnotatorTest, ReadFormDepthsAndMappingQualities) {
  ReadStore store;
  Site site("A", {"C"});
  site.useReads = true;
  site.genotypeCounts = {{1, 1}};
  site.qual = 90;
  site.addClip(store.add({.pos = 95, .mapq = 60}), {0, -5});
  site.addClip(store.add({.pos = 95, .mapq = 40}), {-5, 0});
  site.addClip(store.add({.pos = 95, .mapq = 20}), {-1.0, -1.1});         // margin 0.1: no allele
  site.addClip(store.add({.pos = 95, .mapq = 255}), {-5, 0});             // DP only
  site.addClip(store.add({.pos = 95, .mapq = 10}), {readNotGenotypedMarker(), 0});  // covers, no allele
  site.addClip(store.add({.pos = 95, .mapq = 10}), {readNotOverlappingMarker(), 0});
  site.addClip(store.add({.pos = 50, .mapq = 10}), {-5, 0});              // covering by marker, not by position
  site.alleleCount.log10NoCopy = {-3};
  site.alleleCount.log10Posteriors[0] = -4;
  VCFRecord record;
  addAd(record, "S1", {3, 4});
  auto a = makeAnnotator<CoverageAnnotator>(kCoverageDescriptors, kIds);
  a->annotate(record, site.context());
  EXPECT_EQ(info(record, "UDP"), "6");
  EXPECT_EQ(info(record, "DP"), "6");
  // 60, 40, 20, 10 and 10 squared over five reads (255 is left out).
  EXPECT_EQ(info(record, "MQ"), "34.06");
  // ALT reads assigned: 40 (and 10 of the read at 50); AD of C is 4.
  EXPECT_EQ(info(record, "AS_MQ"), "20.62");
  // One ALT only, so AS_QD takes the posterior: 40 / (4 + 3).
  EXPECT_EQ(info(record, "AS_QD"), "5.71");
  EXPECT_EQ(info(record, "QD"), "12.86");  // 90 / 7
}

TEST(CoverageAnnotatorTest, EmptyReadListAndPileupWithoutCoverage) {
  {
    Site site("A", {"C"});
    site.useReads = true;
    site.genotypeCounts = {{2, 0}};
    auto a = makeAnnotator<CoverageAnnotator>(kCoverageDescriptors, kIds);
    VCFRecord record;
    a->annotate(record, site.context());
    EXPECT_EQ(info(record, "UDP"), "0");
    EXPECT_EQ(info(record, "DP"), "0");
    EXPECT_EQ(info(record, "MQ"), "0.00");
    EXPECT_EQ(info(record, "QD"), "<absent>");
  }
  {
    ReadStore store;
    Site site("A", {"C"});
    site.usePileup = true;
    site.genotypeCounts = {{1, 1}};
    // A forward read of a short fragment ending before the site.
    site.addPileup(store.add({.pos = 95, .flag = 0x1 | 0x20, .isize = 5, .mpos = 95}));
    auto a = makeAnnotator<CoverageAnnotator>(kCoverageDescriptors, kIds);
    VCFRecord record;
    a->annotate(record, site.context());
    EXPECT_TRUE(record.info.empty());
  }
}

TEST(CoverageAnnotatorTest, PileupCountsAndQualityByDepthFallback) {
  ReadStore store;
  Site site("A", {"C"}, 2);
  site.usePileup = true;
  site.qual = 60;
  site.genotypeCounts = {{1, 1}, {1, 1}};
  for (int s = 0; s < 2; ++s)
    for (int i = 0; i < 3; ++i) site.addPileup(store.add({.pos = 95, .mapq = 30, .sample = s}));
  site.addPileup(store.add({.pos = 95, .mapq = 255, .sample = 1}));
  VCFRecord record;
  // S1: a single non-REF read in AD, so no variant depth; S2 has no AD.
  addAd(record, "S1", {5, 1});
  auto a = makeAnnotator<CoverageAnnotator>(kCoverageDescriptors, kIds);
  a->annotate(record, site.context());
  EXPECT_EQ(info(record, "DP"), "7");
  EXPECT_EQ(info(record, "UDP"), "7");
  EXPECT_EQ(info(record, "MQ"), "30.00");
  // Fallback depth: S1's AD total 6, S2's four reads.
  EXPECT_EQ(info(record, "QD"), "6.00");
  // S1's AD sized the variant depths, which stay 0: AS_QD divides by 0.
  EXPECT_EQ(info(record, "AS_QD"), "nan");
}

TEST(CoverageAnnotatorTest, LengthFactorOfQualityByDepth) {
  struct Case {
    std::string ref, alt;
    const char* qd;
  };
  // Both read forms present at a non-SNP site: m = max(1, size / 3) with AC 1.
  const Case cases[] = {{"ACG", "A", "10.00"}, {"ACGTACGTAC", "A", "3.33"}, {"AC", "GT", "10.00"}};
  for (const Case& c : cases) {
    ReadStore store;
    Site site(c.ref, {c.alt});
    site.useReads = site.usePileup = true;
    site.qual = 40;
    site.genotypeCounts = {{1, 1}};
    site.addPileup(store.add({.pos = 95}));
    VCFRecord record;
    addAd(record, "S1", {1, 3});
    auto a = makeAnnotator<CoverageAnnotator>(kCoverageDescriptors, {"QD"});
    a->annotate(record, site.context());
    EXPECT_EQ(info(record, "QD"), c.qd) << c.ref << " " << c.alt;
  }
}

TEST(CoverageAnnotatorTest, GvcfModeWritesRawSums) {
  ReadStore store;
  Site site("A", {"C", ""});
  site.useReads = true;
  site.genotypeCounts = {{1, 1, 0}};
  site.addClip(store.add({.pos = 95, .mapq = 60}), {0, -5, -5});
  site.addClip(store.add({.pos = 95, .mapq = 30}), {-5, 0, -5});
  site.addClip(store.add({.pos = 95, .mapq = 30}), {-5, 0, -5});
  VCFRecord record;
  addAd(record, "S1", {1, 2});
  auto a = makeAnnotator<CoverageAnnotator>(kCoverageDescriptors, {"DP", "MQ", "AS_MQ", "AS_QD", "QD"}, {}, 1);
  EXPECT_TRUE(a->hasFormat("MIN_DP"));
  a->annotate(record, site.context());
  EXPECT_EQ(info(record, "RAW_MQ"), "5400.00");
  EXPECT_EQ(info(record, "AS_RAW_MQ"), "3600.000|1800.000");
  for (const char* id : {"MQ", "AS_MQ", "AS_QD"}) EXPECT_EQ(info(record, id), "<absent>") << id;
  EXPECT_EQ(info(record, "DP"), "3");
}

TEST(CoverageAnnotatorTest, JointGenotypingRebuildsFromRawValues) {
  Site site("A", {"C"}, 2);
  site.genotypeCounts = {{1, 1}, {2, 0}};
  site.qual = 30;
  auto a = makeAnnotator<CoverageAnnotator>(kCoverageDescriptors, {"DP", "MQ", "QD", "AS_MQ"});
  {
    VCFRecord record;
    record.addInfoInt("DP", 12);
    record.addInfof("RAW_MQ", "%s", "14400.7");
    record.addInfof("AS_RAW_MQ", "%s", "3600.4|900.5");
    addAd(record, "S1", {2, 2});
    addAd(record, "S2", {8, 0});
    record.addFormatInt("S2", "MIN_DP", 8);
    record.addFormatInt("S1", "MIN_DP", 3);
    a->annotate(record, site.context());
    // MQ count: DP 12 less hom-REF S2's MIN_DP 8.
    EXPECT_EQ(info(record, "MQ"), "60.00");
    EXPECT_EQ(info(record, "AS_MQ"), "21.22");  // sqrt(901 / 2): 900.5 rounds away from zero
    EXPECT_EQ(info(record, "QD"), "7.50");      // 30 / S1's AD total 4
    for (const char* id : {"RAW_MQ", "AS_RAW_MQ"}) EXPECT_EQ(info(record, id), "<absent>") << id;
    EXPECT_EQ(format(record, "S1", "MIN_DP"), "<absent>");
    EXPECT_EQ(format(record, "S2", "MIN_DP"), "<absent>");
    EXPECT_EQ(info(record, "DP"), "12");  // merged DP stays
  }
  {
    // MQ already merged: kept as it is, the raw keys still removed.
    VCFRecord record;
    record.addInfof("MQ", "%s", "41.00");
    record.addInfoInt("DP", 12);
    record.addInfof("RAW_MQ", "%s", "100");
    record.addFormatInt("S2", "MIN_DP", 8);
    a->annotate(record, site.context());
    EXPECT_EQ(info(record, "MQ"), "41.00");
    EXPECT_EQ(info(record, "RAW_MQ"), "<absent>");
    EXPECT_EQ(format(record, "S2", "MIN_DP"), "<absent>");
  }
}

}  // namespace
}  // namespace annotator_test
