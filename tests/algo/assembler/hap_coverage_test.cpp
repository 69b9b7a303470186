#include "algo/assembler/hap_coverage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kmer_graph_test_util.h"

namespace {

struct Ranked {
  std::vector<HapCoverInfo> info;
  std::string order() const {
    std::string s;
    for (const HapCoverInfo& i : info) s += std::to_string(i.hapIndex);
    return s;
  }
};

Ranked rank(const kgtest::Input& in, const std::vector<std::string>& haps) {
  std::vector<const char*> bases;
  for (const std::string& h : haps) bases.push_back(h.c_str());
  Ranked r;
  r.info.push_back(HapCoverInfo{9, 9, 9, 9, 9});  // cleared
  evaluateHaps(in.set, bases, r.info);
  return r;
}

TEST(EvaluateHaps, IdenticalHaplotypesShareEverything) {
  kgtest::Input in;
  in.ref("ACGTACGTAA");
  in.read("CGTAC");
  in.read("TACGT");
  Ranked r = rank(in, {"ACGTACGTAA", "ACGTACGTAA"});
  EXPECT_EQ(r.order(), "10");
  EXPECT_EQ(r.info[0].initialUniqueWeight, 0);
  EXPECT_EQ(r.info[0].uniqueWeight, 3);
  EXPECT_EQ(r.info[0].coveredWeight, 3);
  EXPECT_EQ(r.info[1].uniqueWeight, 0);
  EXPECT_EQ(r.info[1].cumulativeUniqueWeight, 3);
}

TEST(EvaluateHaps, WeightsOfReferenceAllelesAndReads) {
  kgtest::Input in;
  in.ref("ACGTACGTAA");
  in.add("GGGTTT", kDefaultSampleName, "activeAllele", 1000, false);
  in.read("ACGTAC");
  in.read("GGTT");
  Ranked r = rank(in, {"ACGTACGTAAC", "CCGGGTTTCC", "TTTTTTTT", "TTTTTTTT"});
  // The two empty haplotypes go first (the earlier one first), then the
  // reference carrier; the allele carrier ranks top.
  EXPECT_EQ(r.order(), "1032");
  EXPECT_EQ(r.info[0].coveredWeight, 1001);
  EXPECT_EQ(r.info[0].initialUniqueWeight, 1001);
  EXPECT_EQ(r.info[1].coveredWeight, 2);  // reference 1, one read run 1
  EXPECT_EQ(r.info[3].coveredWeight, 0);
  EXPECT_EQ(r.info[3].uniqueWeight, 0);
  // The last cumulative weight is everything any haplotype holds.
  EXPECT_EQ(r.info[3].cumulativeUniqueWeight, 1003);
}

TEST(EvaluateHaps, DroppedHaplotypeCreditsTheNextHolder) {
  kgtest::Input in;
  in.ref("AAAACCCC");
  in.read("AAAAC");
  in.read("CCCCG");
  in.read("TTTT");
  // 0 holds the reference and AAAAC, 1 holds AAAAC and CCCCG, 2 holds TTTT.
  Ranked r = rank(in, {"AAAACCCC", "AAAACCCCG", "TTTTA"});
  // 0 has nothing of its own and goes first; the reference and AAAAC then
  // belong to 1 alone.
  EXPECT_EQ(r.order(), "120");
  EXPECT_EQ(r.info[0].initialUniqueWeight, 1);
  EXPECT_EQ(r.info[0].uniqueWeight, 3);
  EXPECT_EQ(r.info[2].uniqueWeight, 0);
  EXPECT_TRUE(rank(in, {}).info.empty());
}

}  // namespace
