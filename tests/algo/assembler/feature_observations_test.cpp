/*
 * Tests how reads become per-position allele counts and soft-clip records, and how features are
 * then chosen from such counts. Synthetic reads over the 40-base region [90, 130) go through
 * collectObservations, whose outputs are indexed by position minus the region's start. The
 * selection test builds its observations by hand with addAllele, so it does not depend on reads.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/assembler/feature_graph_assembler.h"
#include "fg_test_util.h"

namespace {

using fgtest::ReadFactory;
using fgtest::ReadShape;

constexpr uint32_t kStart = 90;
constexpr uint32_t kStop = 130;

// Count of allele text at pos, -1 when the position has no such allele.
int countOf(const std::vector<Feature>& obs, uint32_t pos, const std::string& text) {
  // A position outside the region makes at() throw; one below kStart first wraps round to a huge
  // unsigned index.
  const Feature& f = obs.at(pos - kStart);
  auto it = f.alleleIndex.find(text);
  return it == f.alleleIndex.end() ? -1 : f.alleles[static_cast<size_t>(it->second)].count;
}

struct Observed {
  std::vector<Feature> obs;
  std::vector<SoftClipSite> clips;
};

class ObservationTest : public ::testing::Test {
 protected:
  ObservationTest() : ref_(fgtest::randomBases(7, kStop - kStart)), f_(ref_, kStart) {}

  Observed collect(int minBaseQual = 10, bool extend = false, int minReadLength = 1, int minMapQual = 20) {
    Observed o;
    collectObservations(kStart, kStop, f_.clips, ref_.data(), o.obs, o.clips, minBaseQual, extend, minReadLength,
                        minMapQual);
    return o;
  }
  std::string refAt(uint32_t p) const { return std::string(1, ref_[p - kStart]); }

  std::string ref_;
  ReadFactory f_;
};

TEST(AddAllele, OneCallOneUnitOfDepth) {
  Feature f;
  addAllele(f, "A", 3);
  addAllele(f, "", 2);
  addAllele(f, "A", 1);
  // Each call raises depth by one whatever count it brings: three calls give 3, while A gathers 3
  // + 1 = 4.
  EXPECT_EQ(f.depth, 3);
  ASSERT_EQ(f.alleles.size(), 2u);
  EXPECT_EQ(f.alleles[0].seq, "A");
  EXPECT_EQ(f.alleles[0].count, 4);
  EXPECT_EQ(f.alleleIndex.at(""), 1);
}

TEST_F(ObservationTest, InsertionIsRecordedWithItsFollowingBase) {
  f_.add({.pos = 100, .cigar = "5M2I5M", .ins = "GG"});
  Observed o = collect();
  // The first 5M covers 100 to 104, so GG sits before 105 and is joined to that base. Depth 1
  // shows that base 105 is not counted again on its own.
  EXPECT_EQ(countOf(o.obs, 105, "GG" + refAt(105)), 1);
  EXPECT_EQ(o.obs[105 - kStart].depth, 1);
  for (uint32_t p : {100u, 101u, 104u, 106u, 109u}) EXPECT_EQ(countOf(o.obs, p, refAt(p)), 1) << p;
  EXPECT_EQ(o.obs[99 - kStart].depth, 0);
  EXPECT_EQ(o.obs[110 - kStart].depth, 0);
}

TEST_F(ObservationTest, DeletionRecordsTheEmptyAlleleAtEachDeletedBase) {
  f_.add({.pos = 100, .cigar = "5M3D5M"});
  Observed o = collect();
  for (uint32_t p : {105u, 106u, 107u}) EXPECT_EQ(countOf(o.obs, p, ""), 1) << p;
  EXPECT_EQ(countOf(o.obs, 104, refAt(104)), 1);
  EXPECT_EQ(countOf(o.obs, 108, refAt(108)), 1);
}

TEST_F(ObservationTest, BaseQualityMustExceedTheMinimumButAnInsertionAnchorIsKept) {
  // Offset 2 at quality 10 (the minimum); offset 7 is the anchor after 5M2I.
  f_.add({.pos = 100, .cigar = "5M2I5M", .ins = "CC", .qualAt = {{2, 10}, {7, 2}}});
  Observed o = collect(10);
  EXPECT_EQ(o.obs[102 - kStart].depth, 0);
  // Base and insertion form one allele, so dropping the anchor for its quality of 2 would lose the
  // insertion as well.
  EXPECT_EQ(countOf(o.obs, 105, "CC" + refAt(105)), 1);
}

TEST_F(ObservationTest, FilteredReadsContributeNothing) {
  struct Case {
    const char* what;
    ReadShape shape;
  };
  // The call below asks for at least 5 bases and mapping quality 20, so 4M and 19 each miss by
  // one. Position 130 is the region's exclusive end.
  const Case cases[] = {
      {"below minReadLength", {.pos = 100, .cigar = "4M"}},
      {"below minMapQual", {.pos = 100, .cigar = "10M", .mapq = 19}},
      {"mate on another contig", {.pos = 100, .cigar = "10M", .extraFlags = 1}},
      {"outside the region", {.pos = 130, .cigar = "10M"}},
  };
  for (const Case& c : cases) {
    ReadFactory f(ref_, kStart);
    f.add(c.shape);
    Observed o;
    collectObservations(kStart, kStop, f.clips, ref_.data(), o.obs, o.clips, 10, true, 5, 20);
    int depth = 0;
    for (const Feature& x : o.obs) depth += x.depth;
    EXPECT_EQ(depth, 0) << c.what;
  }
}

TEST_F(ObservationTest, ZeroLengthRegionCollectsNothing) {
  f_.add({.pos = 100, .cigar = "10M"});
  Observed o;
  collectObservations(100, 100, f_.clips, ref_.data(), o.obs, o.clips, 10, true, 1, 20);
  EXPECT_TRUE(o.obs.empty());
  EXPECT_TRUE(o.clips.empty());
}

TEST_F(ObservationTest, SoftClipsAreCollectedOnlyWhenExtending) {
  f_.add({.pos = 100, .cigar = "3S10M4S", .lead = "ACG", .trail = "TTGA"});
  EXPECT_TRUE(collect(10, false).clips[100 - kStart].leading.empty());
  Observed o = collect(10, true);
  const SoftClipSite& lead = o.clips[100 - kStart];
  ASSERT_EQ(lead.leading.size(), 1u);
  EXPECT_EQ(lead.leading.begin()->first, "GCA");  // reversed: the base next to the alignment first
  // A trailing clip is filed at the position after the last aligned base: 10M from 100 ends at
  // 109, so 110.
  const SoftClipSite& trail = o.clips[110 - kStart];
  ASSERT_EQ(trail.trailing.size(), 1u);
  EXPECT_EQ(trail.trailing.begin()->first, "TTGA");
  EXPECT_EQ(o.obs[100 - kStart].depth, 1);  // clips add no observations themselves
}

TEST_F(ObservationTest, LeadingClipKeepsOnlyItsInnerHighQualityRun) {
  struct Case {
    const char* what;
    std::map<int, int> qualAt;
    const char* expected;  // null: nothing collected
  };
  // Bases are kept from the alignment outwards until one does not exceed the minimum of 10. In the
  // first row offset 3, next to the alignment, has exactly 10, so the three good bases beyond it
  // are lost too.
  const Case cases[] = {
      {"base next to the alignment poor", {{3, 10}}, nullptr},
      {"outermost bases poor", {{0, 5}, {1, 9}}, "AC"},  // clip TGCA: inner run CA, reversed AC
      {"all good", {}, "ACGT"},
  };
  for (const Case& c : cases) {
    ReadFactory f(ref_, kStart);
    f.add({.pos = 100, .cigar = "4S10M", .lead = "TGCA", .qualAt = c.qualAt});
    Observed o;
    collectObservations(kStart, kStop, f.clips, ref_.data(), o.obs, o.clips, 10, true, 1, 20);
    const ClipReads& lead = o.clips[100 - kStart].leading;
    if (!c.expected) {
      EXPECT_TRUE(lead.empty()) << c.what;
    } else {
      ASSERT_EQ(lead.size(), 1u) << c.what;
      EXPECT_EQ(lead.begin()->first, c.expected) << c.what;
    }
  }
}

TEST_F(ObservationTest, LeadingClipAfterHardClipIsLeading) {
  f_.add({.pos = 100, .cigar = "5H3S10M", .lead = "ACG"});
  Observed o = collect(10, true);
  EXPECT_EQ(o.clips[100 - kStart].leading.count("GCA"), 1u);
  // No reference base is used before the soft clip, so one mistaken for a trailing clip would also
  // be filed at 100; this check rules that out.
  EXPECT_TRUE(o.clips[100 - kStart].trailing.empty());
}

TEST(SelectFeatures, KeepsSupportedAllelesAndSortsPositions) {
  auto obs = [](std::vector<std::pair<std::string, int>> alleles, char ref = 'A') {
    Feature f;
    f.pos = 10;
    f.refBase = ref;
    for (auto& [t, n] : alleles) {
      // One call per read, so that depth equals the total of the counts.
      for (int i = 0; i < n; ++i) addAllele(f, t, 1);
    }
    return f;
  };
  struct Case {
    const char* what;
    Feature in;
    int minDepth;
    size_t features;
    size_t singles;
  };
  // If one allele is left after filtering, it is a single feature, or nothing when it is the
  // reference base; a reference with a supported alternate makes a feature. A C seen in 1 of 8
  // reads is dropped, leaving just A. A deletion in 2 of 32 reads is about 0.06, under the ratio
  // of 0.1 set below, whereas 3 of 8 passes.
  const Case cases[] = {
      {"all reads agree with the reference", obs({{"A", 8}}), 2, 0, 0},
      {"all reads show one other base", obs({{"C", 8}}), 2, 0, 1},
      {"reference and SNP", obs({{"A", 5}, {"C", 3}}), 2, 1, 0},
      {"depth below minDepth", obs({{"A", 5}, {"C", 3}}), 9, 0, 0},
      {"SNP of one read dropped", obs({{"A", 7}, {"C", 1}}), 2, 0, 0},
      {"deletion below the indel ratio", obs({{"A", 30}, {"", 2}}), 2, 0, 0},
      {"deletion kept", obs({{"A", 5}, {"", 3}}), 2, 1, 0},
      {"insertion only", obs({{"TTA", 4}}), 2, 0, 1},
  };
  for (const Case& c : cases) {
    FeatureGraphParam p = fgtest::lenientParam();
    p.minDepth = c.minDepth;
    p.minIndelRatio = 0.1;
    std::vector<Feature> features, singles;
    selectFeatures({c.in}, features, singles, p);
    EXPECT_EQ(features.size(), c.features) << c.what;
    EXPECT_EQ(singles.size(), c.singles) << c.what;
    for (const Feature& f : features) EXPECT_EQ(f.depth, c.in.depth) << c.what;
  }
}

}  // namespace
