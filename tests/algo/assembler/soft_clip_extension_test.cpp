/*
 * Checks how handleSoftClips groups clipped read ends and adds the bases they support to the
 * features of a region. The tests that go through extend fill a site at some offset with clip
 * strings and the reads carrying them, run it on a region starting at position 100, and read
 * groups and features back at the same offset. A leading clip runs left from its site and is
 * stored reversed, nearest base first, while a trailing clip runs right, beginning with the site's
 * own base.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "algo/assembler/feature_graph_assembler.h"
#include "fg_test_util.h"

namespace {

// Fake read identities: only their addresses are used.
Read r1, r2, r3;

// Both vectors are indexed by offset from the region start, as the sites are: entry 10 of a region
// at 100 stands for position 110.
struct Extended {
  std::vector<Feature> obs;
  std::vector<SoftClipExtension> ext;
};

// Region [start, start + ref.size()).
Extended extend(const std::string& ref, uint32_t start, const std::vector<SoftClipSite>& sites, int thresh = 5) {
  Extended e;
  for (size_t i = 0; i < ref.size(); ++i) {
    Feature f;
    f.pos = start + static_cast<uint32_t>(i);
    f.refBase = ref[i];
    e.obs.push_back(f);
  }
  // The end is exclusive, and e.ext goes in empty to be filled by the call.
  handleSoftClips(start, start + static_cast<uint32_t>(ref.size()), ref.data(), sites, e.obs, e.ext, thresh);
  return e;
}

// The last entry ends in a space too, so expected strings need that trailing space.
std::string generated(const SoftClipGroup& g) {
  std::string s;
  for (const LocusAllele& la : g.generated) s += std::to_string(la.pos) + ":" + la.allele + " ";
  return s;
}

const std::string kRef = "ACGACGACGACGACGACGACGACGACGACG";  // no T: inserted T's cannot match

TEST(SoftClipExtension, PrefixClipsJoinTheLongerGroup) {
  std::vector<SoftClipSite> sites(kRef.size());
  // AC is a prefix of ACG, so its read moves to that group; AG differs at the second base and
  // keeps its own.
  sites[12].leading["AC"] = {&r1};
  sites[12].leading["ACG"] = {&r2};
  sites[12].leading["AG"] = {&r3};
  Extended e = extend(kRef, 100, sites);
  const auto& groups = e.ext[12].leading;
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].clip, "ACG");
  std::vector<Read*> both = {&r1, &r2};
  // Group reads are compared in pointer order, and the relative addresses of r1 and r2 cannot be
  // assumed.
  std::sort(both.begin(), both.end());
  EXPECT_EQ(groups[0].reads, both);
  EXPECT_EQ(groups[1].clip, "AG");
  EXPECT_EQ(groups[1].reads, std::vector<Read*>{&r3});
}

TEST(SoftClipExtension, MatchingTrailingClipAddsReferenceBasesOncePerGroup) {
  std::vector<SoftClipSite> sites(kRef.size());
  sites[10].trailing[kRef.substr(10, 6)] = {&r1, &r2, &r3};
  Extended e = extend(kRef, 100, sites);
  const SoftClipGroup& g = e.ext[10].trailing.at(0);
  EXPECT_EQ(generated(g), "110:C 111:G 112:A 113:C 114:G 115:A ");
  for (uint32_t k = 10; k < 16; ++k) {
    const Feature& f = e.obs[k];
    // Depth rises by one for the whole group, while the allele count carries its three reads.
    EXPECT_EQ(f.depth, 1) << k;
    ASSERT_EQ(f.alleles.size(), 1u);
    EXPECT_EQ(f.alleles[0].count, 3) << k;
  }
  EXPECT_EQ(e.obs[16].depth, 0);
}

TEST(SoftClipExtension, PoorAlignmentKeepsItsGroupWithoutAlleles) {
  std::vector<SoftClipSite> sites(kRef.size());
  sites[10].trailing["TTTTTT"] = {&r1};
  Extended e = extend(kRef, 100, sites);
  ASSERT_EQ(e.ext[10].trailing.size(), 1u);
  EXPECT_TRUE(e.ext[10].trailing[0].generated.empty());
  for (const Feature& f : e.obs) EXPECT_EQ(f.depth, 0);
}

TEST(SoftClipExtension, InsertionAtTheStartOfALeadingWalk) {
  // Forward clip: TTTT then the 16 reference bases before the clip position.
  struct Case {
    uint32_t k;          // clip position index
    const char* first;   // the insertion allele
  };
  const Case cases[] = {
      {22, "105:GTTTT "},  // anchored on the reference base before the alignment
      {16, "100:TTTT "},   // at the region start: the inserted bases alone
  };
  for (const Case& c : cases) {
    std::vector<SoftClipSite> sites(kRef.size());
    // k must be at least 16. With k = 22 the matched bases cover offsets 6 to 21, which leaves the
    // G at offset 5 as anchor. With k = 16 they start at offset 0, so the insertion goes on
    // position 100, which then appears twice in the expected text.
    std::string forward = "TTTT" + kRef.substr(c.k - 16, 16);
    sites[c.k].leading[std::string(forward.rbegin(), forward.rend())] = {&r1, &r2};
    Extended e = extend(kRef, 100, sites);
    std::string expected = c.first;
    for (uint32_t i = c.k - 16; i < c.k; ++i) expected += std::to_string(100 + i) + ":" + kRef[i] + " ";
    EXPECT_EQ(generated(e.ext[c.k].leading.at(0)), expected) << c.k;
  }
}

TEST(SoftClipExtension, LeadingGroupAtTheRegionStartIsKeptUnaligned) {
  std::vector<SoftClipSite> sites(kRef.size());
  // Nothing in the region lies left of offset 0 for a leading clip to align with, but the trailing
  // clip at the same site still matches offsets 0 to 3.
  sites[0].leading["ACGT"] = {&r1};
  sites[0].trailing["ACGA"] = {&r2};
  Extended e = extend(kRef, 100, sites);
  ASSERT_EQ(e.ext[0].leading.size(), 1u);
  EXPECT_TRUE(e.ext[0].leading[0].generated.empty());
  EXPECT_EQ(generated(e.ext[0].trailing.at(0)), "100:A 101:C 102:G 103:A ");
}

TEST(SoftClipExtension, ClipsOfAThousandBasesAndMore) {
  std::vector<SoftClipSite> sites(kRef.size());
  // Both clips are far longer than the reference on their side of offset 20, and their groups must
  // survive without alleles.
  sites[20].leading[std::string(1000, 'G')] = {&r1};
  sites[20].trailing[std::string(1500, 'C')] = {&r2};
  Extended e = extend(kRef, 100, sites);
  ASSERT_EQ(e.ext[20].leading.size(), 1u);
  ASSERT_EQ(e.ext[20].trailing.size(), 1u);
  EXPECT_TRUE(e.ext[20].leading[0].generated.empty());
  EXPECT_TRUE(e.ext[20].trailing[0].generated.empty());
}

TEST(SoftClipExtension, EmptyRegionClearsExtensions) {
  // Entries left from earlier use must not survive, even when there is no position to process.
  std::vector<SoftClipExtension> ext(3);
  std::vector<Feature> obs;
  handleSoftClips(100, 100, "", {}, obs, ext, 5);
  EXPECT_TRUE(ext.empty());
}

}  // namespace
