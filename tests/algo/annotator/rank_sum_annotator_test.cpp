/*
 * Checks which reads and values RankSumAnnotator collects for each allele and how it prints the
 * resulting statistics. A test fills a Site with reads, either with a row of allele likelihoods
 * each or as a pileup, runs the annotator on an empty record and compares the INFO text. Other
 * tests start from a record that already holds per-allele histograms, as in joint genotyping, and
 * check the merged result. Expected scores come from rankSumOfValues, so these tests are about the
 * selection of values rather than the statistic itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "annotator_test_util.h"

namespace annotator_test {
namespace {

const std::vector<std::string> kAll = {"BaseQRankSum",   "ClippingRankSum", "MQRankSum", "ReadPosRankSum",
                                       "ReadPosEndDist", "NBQ",             "AS_BaseQRankSum",
                                       "AS_MQRankSum",   "AS_ReadPosRankSum"};

// Formats the score with three decimals, as the annotator prints it, so that texts can be
// compared. ALT values come first, then REF; swapping them would flip the sign.
std::string z(const std::vector<int>& alt, const std::vector<int>& ref) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", rankSumOfValues(-1, alt, ref));
  return buf;
}

// One likelihood per allele, REF first. The gap of 5 is far above the 0.2 margin a read needs to
// count for an allele.
const std::vector<double> kRefRow = {0, -5};
const std::vector<double> kAltRow = {-5, 0};

TEST(RankSumAnnotatorTest, ReadFormValues) {
  ReadStore store;
  Site site("A", {"C"});
  site.useReads = true;
  // REF reads: site at offset 5 of 10 (end distance 4), quality 30, MQ 60 and 50.
  site.addClip(store.add({.pos = 95, .qual = 30, .mapq = 60}), kRefRow);
  // Each read has its own base quality, so a wrongly assigned read would change the value lists.
  site.addClip(store.add({.pos = 95, .qual = 31, .mapq = 50}), kRefRow);
  // ALT reads: site at offset 1 (distance 1) and 8 (distance 1).
  site.addClip(store.add({.pos = 99, .qual = 20, .mapq = 40}), kAltRow);
  // The site lies at 100, so a read starting at 92 has it at offset 100 - 92 = 8, one base before
  // its last offset 9.
  site.addClip(store.add({.pos = 92, .qual = 21, .mapq = 45}), kAltRow);
  // Left out: mapping quality 0 and 255, NaN entries, a margin of exactly 0.2.
  site.addClip(store.add({.pos = 95, .mapq = 0}), kAltRow);
  site.addClip(store.add({.pos = 95, .mapq = 255}), kAltRow);
  site.addClip(store.add({.pos = 95}), {readNotGenotypedMarker(), 0});
  site.addClip(store.add({.pos = 95}), {0, -0.2});
  auto a = makeAnnotator<RankSumAnnotator>(kRankSumDescriptors, kAll);
  VCFRecord record;
  a->annotate(record, site.context());
  EXPECT_EQ(info(record, "BaseQRankSum"), z({20, 21}, {30, 31}));
  EXPECT_EQ(info(record, "MQRankSum"), z({40, 45}, {60, 50}));
  // The position value is the distance to the nearer read end: min(5, 4) = 4 for the REF reads,
  // min(1, 8) = 1 and min(8, 1) = 1 for the ALT reads.
  EXPECT_EQ(info(record, "ReadPosRankSum"), z({1, 1}, {4, 4}));
  // No read is clipped, so every value is 0. The key is still written, unlike in the pileup test
  // below.
  EXPECT_EQ(info(record, "ClippingRankSum"), z({0, 0}, {0, 0}));
  // REF and ALT reads both enter: the distances 4, 4, 1, 1 average 2.5, whereas the ALT reads
  // alone would give 1.
  EXPECT_EQ(info(record, "ReadPosEndDist"), "2.500");
  // ALT qualities around the site: offsets 0..6 of the first, 3..9 of the second.
  EXPECT_EQ(info(record, "NBQ"), "20.500");
  // With a single ALT the allele-specific scores rest on the same reads as the site-wide ones, so
  // both must agree.
  EXPECT_EQ(info(record, "AS_MQRankSum"), z({40, 45}, {60, 50}));
  EXPECT_EQ(info(record, "AS_BaseQRankSum"), z({20, 21}, {30, 31}));
  EXPECT_EQ(info(record, "AS_ReadPosRankSum"), z({1, 1}, {4, 4}));
}

TEST(RankSumAnnotatorTest, AltReadsWithoutRefReads) {
  ReadStore store;
  Site site("A", {"C"});
  site.useReads = true;
  site.addClip(store.add({.pos = 95}), kAltRow);
  auto a = makeAnnotator<RankSumAnnotator>(kRankSumDescriptors, kAll);
  VCFRecord record;
  a->annotate(record, site.context());
  // A rank sum needs values on both sides. Without REF reads the site-wide keys are left out,
  // while the allele-specific key is still written, as nan.
  for (const char* id : {"BaseQRankSum", "ClippingRankSum", "MQRankSum", "ReadPosRankSum"})
    EXPECT_EQ(info(record, id), "<absent>") << id;
  EXPECT_EQ(info(record, "AS_MQRankSum"), "nan");
  // The end distance needs no REF read: offset 5 of 10 gives 4.
  EXPECT_EQ(info(record, "ReadPosEndDist"), "4.000");
}

TEST(RankSumAnnotatorTest, NeighbourQualitiesNearTheReadStart) {
  ReadStore store;
  Site site("A", {"C"});
  site.useReads = true;
  // The site is at offset 2, so a window of five bases to each side would start at -3 and is cut
  // to 0..7. The filler 10 starts at offset 8: one base too many would give 38 / 9 = 4.222 instead
  // of 28 / 8 = 3.5.
  std::vector<uint8_t> quals(100, 10);
  for (int i = 0; i < 8; ++i) quals[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  site.addClip(store.add({.pos = 98, .cigar = "100M", .quals = quals}), kAltRow);
  auto a = makeAnnotator<RankSumAnnotator>(kRankSumDescriptors, {"NBQ", "ReadPosEndDist"});
  VCFRecord record;
  a->annotate(record, site.context());
  EXPECT_EQ(info(record, "NBQ"), "3.500");  // offsets 0..7: (0 + ... + 7) / 8
  // The nearer end counts: min(2, 97) = 2.
  EXPECT_EQ(info(record, "ReadPosEndDist"), "2.000");
}

TEST(RankSumAnnotatorTest, PileupBaseQualityGate) {
  ReadStore store;
  Site site("A", {"C"});
  site.usePileup = true;
  // In a pileup the base at the site decides the allele. The C sits at offset 5, which is position
  // 100 for a read starting at 95.
  const std::string refSeq = "AAAAAAAAAA", altSeq = "AAAAACAAAA";
  site.addPileup(store.add({.pos = 95, .seq = refSeq, .qual = 6, .mapq = 30}));
  site.addPileup(store.add({.pos = 95, .seq = refSeq, .qual = 7, .mapq = 31}));
  site.addPileup(store.add({.pos = 95, .seq = altSeq, .qual = 5, .mapq = 20}));  // ignored entirely
  site.addPileup(store.add({.pos = 95, .seq = altSeq, .qual = 9, .mapq = 21}));
  site.addPileup(store.add({.pos = 95, .seq = "AAAAAGAAAA", .qual = 30}));  // neither allele
  auto a = makeAnnotator<RankSumAnnotator>(kRankSumDescriptors, kAll);
  VCFRecord record;
  a->annotate(record, site.context());
  // Base qualities 6 and 7 still count, while the read with quality 5 drops out of every value,
  // including its mapping quality 20 in the check below.
  EXPECT_EQ(info(record, "BaseQRankSum"), z({9}, {6, 7}));
  EXPECT_EQ(info(record, "MQRankSum"), z({21}, {30, 31}));
  EXPECT_EQ(info(record, "ClippingRankSum"), "<absent>");  // no clipping values from a pileup
  // Comes from the one accepted ALT read; with the ignored one it would be (5 + 9) / 2 = 7.
  EXPECT_EQ(info(record, "NBQ"), "9.000");
  // No histograms from a pileup: the allele-specific values are nan.
  EXPECT_EQ(info(record, "AS_MQRankSum"), "nan");
}

TEST(RankSumAnnotatorTest, GvcfHistogramsKeepEveryAllele) {
  ReadStore store;
  // The empty second ALT still takes a place: each row has three likelihoods and each raw value
  // three fields.
  Site site("A", {"C", ""});
  site.useReads = true;
  site.addClip(store.add({.pos = 95, .mapq = 60}), {0, -5, -5});
  site.addClip(store.add({.pos = 95, .mapq = 60}), {0, -5, -5});
  site.addClip(store.add({.pos = 95, .mapq = 20}), {-5, 0, -5});
  auto a = makeAnnotator<RankSumAnnotator>(kRankSumDescriptors, {"AS_MQRankSum", "AS_BaseQRankSum"}, {}, 1);
  VCFRecord record;
  a->annotate(record, site.context());
  EXPECT_EQ(info(record, "AS_MQRankSum"), "<absent>");
  // Each field lists value,count pairs for one allele. Two REF reads of quality 60 give "60,2",
  // and the last field is empty because no read supports the third allele.
  EXPECT_EQ(info(record, "AS_RAW_MQRankSum"), "60,2|20,1|");
  EXPECT_EQ(info(record, "AS_RAW_BaseQRankSum"), "30,2|30,1|");

  // Without reads the separators are still written, so the number of fields keeps matching the
  // number of alleles.
  Site empty("A", {"C", ""});
  empty.useReads = true;
  VCFRecord bars;
  a->annotate(bars, empty.context());
  EXPECT_EQ(info(bars, "AS_RAW_MQRankSum"), "||");
}

TEST(RankSumAnnotatorTest, JointGenotypingMergesHistogramsAndDropsKeysAtNonVariantSites) {
  auto a = makeAnnotator<RankSumAnnotator>(kRankSumDescriptors, kAll);
  {
    // Kept ALT G sits at full index 2 of the input fields.
    Site site("A", {"", "G"});
    // The fields are REF, the dropped ALT and G. The "1,1" of the dropped ALT must not reach the
    // score, and "60,2,50,1" unfolds to 60, 60, 50.
    VCFRecord record;
    record.addInfof("AS_RAW_MQRankSum", "%s", "60,2,50,1|1,1|20,1,25,1");
    record.addInfof("MQRankSum", "%s", "1.5");
    a->annotate(record, site.context());
    EXPECT_EQ(info(record, "AS_MQRankSum"), z({20, 25}, {50, 60, 60}));
    EXPECT_EQ(info(record, "AS_RAW_MQRankSum"), "<absent>");
    EXPECT_EQ(info(record, "MQRankSum"), "1.5");
  }
  {
    // The ALT equals the REF base here. The nine rank-sum and read-position keys are removed, and
    // DP, which this annotator does not own, stays.
    Site site("A", {"A"});
    VCFRecord record;
    for (const char* key : {"BaseQRankSum", "ClippingRankSum", "MQRankSum", "ReadPosRankSum",
                            "AS_RAW_BaseQRankSum", "AS_RAW_MQRankSum", "AS_RAW_ReadPosRankSum", "ReadPosEndDist",
                            "NBQ", "DP"})
      record.addInfof(key, "%s", "1");
    a->annotate(record, site.context());
    EXPECT_EQ(info(record, "DP"), "1");
    EXPECT_EQ(record.info.size(), 1u);
  }
}

}  // namespace
}  // namespace annotator_test

namespace annotator_test {
namespace {

TEST(RankSumAnnotatorTest, MergedCountsAreNotWrittenOut) {
  // Zero and negative counts must be skipped, which leaves 20, 20 against 60, 60, 60.
  std::map<int, int> ref = {{60, 3}, {50, 0}}, alt = {{20, 2}, {60, -4}};
  EXPECT_EQ(rankSumOfHistograms(-1, alt, ref), rankSumOfValues(-1, {20, 20}, {60, 60, 60}));
  // Ties across the groups: 60 occurs 30 times in REF and 7 times in ALT, so the tie correction
  // must come out the same from counts as from the expanded lists.
  std::map<int, int> bigRef = {{60, 30}, {40, 1}}, bigAlt = {{20, 12}, {60, 7}};
  std::vector<int> refValues(30, 60), altValues(12, 20);
  refValues.push_back(40);
  altValues.insert(altValues.end(), 7, 60);
  EXPECT_DOUBLE_EQ(rankSumOfHistograms(-1, bigAlt, bigRef), rankSumOfValues(-1, altValues, refValues));
  // Counts of billions stay counts, and their cubes do not overflow: all ties
  // give 0, and two fully separated groups of n each give U = 0, so
  // z = (0 - n^2/2 + 1/2) / sd with sd^2 = n^2 (2n + 1) / 12 less the tie share.
  std::map<int, int> huge = {{60, 1000000000}};
  EXPECT_EQ(rankSumOfHistograms(-1, huge, ref), 0.0);
  auto a = makeAnnotator<RankSumAnnotator>(kRankSumDescriptors, {"AS_MQRankSum"});
  Site site("A", {"C"});
  VCFRecord record;
  // 2000000000 still fits a 32-bit int, but its cube, 8e27, is beyond 64 bits. The score has to be
  // computed from the counts in floating point.
  record.addInfof("AS_RAW_MQRankSum", "%s", "60,2000000000|20,2000000000");
  a->annotate(record, site.context());
  // t sums n^3 - n over the two tied groups, and f is N^3 - N for N = 2n. Their ratio is close to
  // 1/4, which puts z near -sqrt(2n), about -63246.
  const long double n = 2e9L, t = 2.0L * n * (n * n - 1), f = 2.0L * n * (4.0L * n * n - 1);
  const long double sd = std::sqrt(n * n * (2.0L * n + 1) * (1.0L - t / f) / 12.0L);
  EXPECT_NEAR(std::stod(info(record, "AS_MQRankSum")), static_cast<double>(-(n * n - 1) / (2 * sd)), 1e-3);
}

}  // namespace
}  // namespace annotator_test
