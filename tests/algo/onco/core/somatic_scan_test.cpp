#include "algo/onco/core/somatic_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "algo/onco/core/somatic_tables.h"
#include "algo/onco/scan_reads.h"
#include "readdata/read/read.h"
#include "readdata/sam_header.h"

namespace {

constexpr uint32_t kStart = 100;
constexpr uint32_t kEnd = 200;

// Reads over a window [100, 200) of A bases (C at 150, N at 160), scanned
// with the Somavix settings.
class LocusScanTest : public testing::Test {
 protected:
  LocusScanTest() : ref_(kEnd - kStart, 'A'), reads_(ref_, kStart) {
    setUpTNnovoTables();
    ref_[150 - kStart] = 'C';
    ref_[160 - kStart] = 'N';
    settings_.tumor_index = 0;
    settings_.has_normal = true;
    settings_.min_base_qual = 15;
    settings_.min_tumor_allele_frac = 0.03f;
  }
  Read& add(bool tumor, uint32_t pos, const char* cigar, uint32_t at = 0, char b = 'G', uint8_t q = 30,
            uint8_t mapq = 60) {
    return reads_.add(tumor, pos, cigar, at, b, q, mapq);
  }
  void run() {
    scan_.configure(settings_);
    scan_.reset(kStart, kEnd, ref_.data());
    scan_.run(kStart, kEnd, list_);
  }
  const LocusEvidence& at(uint32_t p) const { return scan_.locus_evidence()[p - kStart]; }
  int32_t status(uint32_t p) const { return scan_.locus_status()[p - kStart]; }

  std::string ref_;
  scan_test::ScanReads reads_;
  std::vector<Read*>& list_ = reads_.list;
  ActiveLocusScan::Settings settings_;
  ActiveLocusScan scan_;
};

TEST_F(LocusScanTest, TenOfOneHundredReadsPassTheFractionAndTheLod) {
  for (int i = 0; i < 90; ++i) add(true, 140, "20M");
  for (int i = 0; i < 10; ++i) add(true, 140, "20M", 145);
  for (int i = 0; i < 30; ++i) add(false, 140, "20M");
  run();
  const LocusEvidence& e = at(145);
  EXPECT_EQ(e.tumor_ref_count, 90);
  EXPECT_EQ(e.tumor_alt_count, 10);
  EXPECT_DOUBLE_EQ(e.tumor_fraction, 0.1);
  // The quality-30 model at f = 0.1.
  const double c = 0.999, e3 = 0.001 / 3, f = 0.1;
  const double alt = 90 * std::log10(f * e3 + (1 - f) * c) + 10 * std::log10(f * c + (1 - f) * c / 3);
  const double ref = 90 * std::log10(c) + 10 * (-3.4771212547196626);
  EXPECT_NEAR(e.tumor_alt_ll, alt, 1e-9);
  EXPECT_NEAR(e.tumor_ref_ll, ref, 1e-9);
  EXPECT_NEAR(e.tumor_lod, alt - ref, 1e-9);
  EXPECT_EQ(e.normal_ref_count, 30);
  EXPECT_EQ(e.depth, 130);
  EXPECT_EQ(e.flags & 1u, 1u);
  EXPECT_GT(e.normal_lod, 1.0);
  EXPECT_EQ(status(145), 0);
  // Only the candidate is scanned after pass 1; its neighbours are quiet.
  EXPECT_EQ(scan_.candidate_positions(), (std::vector<uint32_t>{145, kEnd}));
  EXPECT_EQ(status(146), kLocusLowFraction);
  EXPECT_EQ(status(139), kLocusNoTumor);
  EXPECT_EQ(scan_.candidate_counts()[46] - scan_.candidate_counts()[45], 1);
}

TEST_F(LocusScanTest, ReferenceBaseNIsNeverActive) {
  for (int i = 0; i < 20; ++i) add(true, 150, "20M", 160, 'T');
  run();
  EXPECT_EQ(status(160), kLocusNotBase);
  EXPECT_EQ(at(160).tumor_alt_count, 20);
}

TEST_F(LocusScanTest, BasesBesideIndelsAndClipsAreNonReference) {
  // The base after an insertion, the base before a deletion and the first
  // base after a soft clip equal the reference but count as non-reference.
  add(true, 110, "10M2I10M");
  add(true, 110, "10M3D10M");
  add(true, 120, "5S10M");
  run();
  EXPECT_EQ(at(119).tumor_alt_count, 2);  // before the insertion and the deletion
  EXPECT_EQ(at(120).tumor_alt_count, 3);  // after the insertion, deleted, first after the clip
  EXPECT_EQ(at(122).tumor_alt_count, 1);  // deleted
  EXPECT_EQ(at(122).tumor_ref_count, 2);
  for (uint32_t p = 120; p < 123; ++p) EXPECT_EQ(at(p).depth, 3) << p;
  EXPECT_EQ(at(123).tumor_alt_count, 1);  // after the deletion
  EXPECT_EQ(at(124).tumor_ref_count, 3);
}

TEST_F(LocusScanTest, DeletionsCountOnlyBelowQuality30AndAlwaysAddDepth) {
  for (int qual : {29, 30}) {
    SCOPED_TRACE(qual);
    list_.clear();
    settings_.min_base_qual = qual;
    for (int i = 0; i < 5; ++i) add(true, 110, "10M2D10M");
    run();
    EXPECT_EQ(at(121).depth, 5);
    EXPECT_EQ(at(121).tumor_alt_count, qual < 30 ? 5 : 0);
    // The base quality is 30: above 29 it counts, at 30 it does not.
    EXPECT_EQ(at(115).tumor_ref_count, qual < 30 ? 5 : 0);
  }
}

TEST_F(LocusScanTest, ShortFragmentsAreCutAtTheInsertSize) {
  // Forward, paired, mate mapped on the reverse strand, insert 60.
  Read& fwd = add(true, 110, "80M");
  fwd.flag = 0x1 | 0x20;
  fwd.mpos = 150;
  fwd.isize = 60;
  // Its reverse mate ending past the forward read's start + 1 starts at it.
  Read& rev = add(true, 100, "70M");
  rev.flag = 0x1 | 0x10;
  rev.mpos = 120;
  rev.isize = -60;
  // The same pair with insert 101: no cut.
  Read& far = add(true, 110, "80M");
  far.flag = 0x1 | 0x20;
  far.mpos = 150;
  far.isize = 101;
  run();
  EXPECT_EQ(at(169).depth, 3);
  EXPECT_EQ(at(170).depth, 1);
  EXPECT_EQ(at(119).depth, 2);
  EXPECT_EQ(at(120).depth, 3);
  uint32_t from = 0, to = 0;
  EXPECT_TRUE(countedSpan(fwd, 0, 1000, from, to));
  EXPECT_EQ(to, 170u);
  rev.flag |= 0x20;  // both on one strand
  EXPECT_TRUE(countedSpan(rev, 0, 1000, from, to));
  EXPECT_EQ(from, 100u);
}

TEST_F(LocusScanTest, NormalEvidence) {
  struct Row {
    int normalAlts, normalRefs;
    bool hasNormal, ignore;
    int32_t status;
  };
  const Row rows[] = {
      {0, 30, true, false, 0},
      {15, 15, true, false, kLocusNormalEvidence},   // a heterozygous normal
      {4, 60, true, false, kLocusNormalEvidence},    // max_normalAlt_active 4
      {3, 60, true, false, 0},
      {15, 15, false, false, 0},                     // no normal sample name
      {15, 15, true, true, 0},                       // ignore_normal_lod_loc
      {0, 0, true, false, 0},                        // no normal read
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.normalAlts << "/" << r.normalRefs << " " << r.hasNormal << r.ignore);
    list_.clear();
    settings_.has_normal = r.hasNormal;
    settings_.ignore_normal_lod_loc = r.ignore;
    for (int i = 0; i < 20; ++i) add(true, 140, "20M", 145, i < 10 ? 'G' : 'A');
    for (int i = 0; i < r.normalAlts; ++i) add(false, 140, "20M", 145);
    for (int i = 0; i < r.normalRefs; ++i) add(false, 140, "20M");
    run();
    EXPECT_EQ(status(145), r.status);
    EXPECT_EQ(at(145).normal_alt_count, r.ignore ? 0 : r.normalAlts);
    EXPECT_EQ((at(145).flags & 1u) != 0, !r.ignore && r.normalAlts + r.normalRefs > 0);
  }
}

TEST_F(LocusScanTest, MappingAndBaseQualities) {
  for (int i = 0; i < 10; ++i) add(true, 140, "20M", 145, 'G', 30, 19);  // under locus_min_map_qual
  for (int i = 0; i < 10; ++i) add(true, 140, "20M", 145, 'G', 15);      // not above min_base_qual
  for (int i = 0; i < 10; ++i) add(false, 140, "20M", 145, 'G', 30, 0);  // normal: any mapping quality
  add(true, 140, "20M", 145).readGroup = nullptr;                          // no read group: not the tumor
  run();
  EXPECT_EQ(at(145).tumor_alt_count, 0);
  EXPECT_EQ(at(145).tumor_ref_count, 0);
  EXPECT_EQ(at(145).depth, 10);
  EXPECT_EQ(at(144).tumor_ref_count, 0);
  EXPECT_EQ(status(145), kLocusNoTumor);
}

TEST_F(LocusScanTest, LowLodAssignsItsStatus) {
  add(true, 140, "20M", 145);
  for (int i = 0; i < 10; ++i) add(true, 140, "20M");
  run();
  EXPECT_LT(at(145).tumor_lod, 4.0);
  EXPECT_EQ(status(145), kLocusLowTumorLod);
  EXPECT_EQ(scan_.lod_positions(), (std::vector<uint32_t>{kEnd}));
}

TEST_F(LocusScanTest, PassLinesOfDebugLevel128) {
  for (int i = 0; i < 10; ++i) add(true, 140, "20M", 145);
  add(true, 140, "5M2D13M");
  add(true, 140, "20M");
  add(false, 140, "20M", 145);
  scan_.configure(settings_);
  scan_.reset(kStart, kEnd, ref_.data());
  scan_.setDebugLevel(145 - kStart, 128);
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  scan_.setDebugStream(out);
  scan_.run(kStart, kEnd, list_);
  fclose(out);
  const std::string lines(text, size);
  free(text);
  EXPECT_NE(lines.find("lociCalcSingleRead1 r 60 G 30 N\n"), std::string::npos);
  EXPECT_NE(lines.find("lociCalcSingleRead1 r 60 D 30 N\n"), std::string::npos);
  EXPECT_NE(lines.find("lociCalcSingleRead2 r 60 D 30 N\n"), std::string::npos);
  EXPECT_NE(lines.find("lociCalcSingleRead3 r 60 G 30 N\n"), std::string::npos);
  EXPECT_NE(lines.find("lociCalcSingleRead1 r 60 A 30 R\n"), std::string::npos);
  EXPECT_EQ(lines.find("lociCalcSingleRead2 r 60 A"), std::string::npos);  // reference bases of pass 2 are quiet
}

}  // namespace
