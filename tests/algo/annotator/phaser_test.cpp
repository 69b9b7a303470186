/*
 * Checks how BuggyPhaser groups nearby variant sites by the haplotypes that carry them and writes
 * the result into per-sample FORMAT fields. A helper builds one record and one haplotype list per
 * site, feeds them to the phaser in order, and hands back the records with the phased span. The
 * phaser writes through a pointer into the caller's record vector, so a record is pushed before
 * the matching add, and phase comes after the last add.
 */
#include "algo/annotator/phaser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readdata/vcf_record.h"

namespace {

// Four haplotypes; haplotype 0 is the reference, so haplotype 1 is the anchor.
constexpr int kHaplotypes = 4;

const Allele kA{"A", 1};
const Allele kG{"G", 1};
const Allele kT{"T", 1};

struct Site {
  int32_t pos;                  // 0-based
  std::vector<Allele> alts;
  std::vector<int> carriers;    // haplotypes carrying the first ALT
};

struct Phased {
  std::vector<VCFRecord> records;
  int span = 0;
};

// Emits the sites as a caller does and phases sample "S1".
Phased phaseSites(const std::vector<Site>& sites, bool writePhaseSet = false) {
  // Every site needs at least one ALT, because haps[1] is written without a size check.
  Phased out;
  out.records.reserve(sites.size());
  BuggyPhaser phaser(kHaplotypes, 0, &out.records);
  if (writePhaseSet) phaser.setWritePhaseSet(true);
  for (const Site& s : sites) {
    VCFRecord r;
    r.chrom = "chr1";
    r.pos = s.pos;
    r.ref = kA;
    r.alt = s.alts;
    out.records.push_back(r);
    // Index 0 holds the haplotypes with the REF allele and index 1 those with the first ALT.
    // Further ALTs keep an empty list: carriers {1, 2} give haps[0] = {0, 3} and haps[1] = {1, 2}.
    std::vector<std::vector<int>> haps(s.alts.size() + 1);
    haps[1] = s.carriers;
    for (int h = 0; h < kHaplotypes; ++h) {
      bool carries = false;
      for (int c : s.carriers) carries |= c == h;
      if (!carries) haps[0].push_back(h);
    }
    phaser.add(s.alts, haps);
  }
  phaser.phase("S1");
  out.span = phaser.phasedSpan();
  return out;
}

// Returns "" for a missing sample, a missing key and an empty value list alike, so an expected ""
// means that nothing was written.
std::string field(const VCFRecord& r, const char* key) {
  auto s = r.format.find("S1");
  if (s == r.format.end()) return "";
  auto k = s->second.find(key);
  if (k == s->second.end()) return "";
  std::string joined;
  for (const std::string& v : k->second) joined += (joined.empty() ? "" : ",") + v;
  return joined;
}

std::vector<std::string> pgts(const Phased& p) {
  std::vector<std::string> out;
  for (const VCFRecord& r : p.records) out.push_back(field(r, "PGT"));
  return out;
}

struct GroupCase {
  const char* what;
  std::vector<Site> sites;
  std::vector<std::string> expectedPgt;
};

TEST(BuggyPhaserTest, GroupsTable) {
  // The order of the sites is part of the expectation: {1,2,3}, {1}, {2} phases all three, while
  // {1}, {2}, {1,2,3} phases none. In a phased group the first site gets 0|1, and a later one gets
  // 1|0 when it carries exactly the other non-reference haplotypes, as {3} does after {1,2}.
  const GroupCase cases[] = {
      {"a single site", {{100, {kG}, {1, 2}}}, {""}},
      {"same haplotypes", {{100, {kG}, {1, 2}}, {110, {kG}, {1, 2}}}, {"0|1", "0|1"}},
      {"complementary non-reference haplotypes", {{100, {kG}, {1, 2}}, {110, {kG}, {3}}}, {"0|1", "1|0"}},
      {"unrelated sites", {{100, {kG}, {1}}, {110, {kG}, {2}}}, {"", ""}},
      {"all-zero key first joins everyone",
       {{100, {kG}, {1, 2, 3}}, {110, {kG}, {1}}, {120, {kG}, {2}}},
       {"0|1", "0|1", "0|1"}},
      {"all-zero key after two unlinked sites: nothing",
       {{100, {kG}, {1}}, {110, {kG}, {2}}, {120, {kG}, {1, 2, 3}}},
       {"", "", ""}},
      {"two separate groups",
       {{100, {kG}, {1}}, {110, {kG}, {2}}, {120, {kG}, {1}}, {130, {kG}, {2}}},
       {"0|1", "0|1", "0|1", "0|1"}},
      {"a site linked only through an all-zero one before it joins its group",
       {{100, {kG}, {1}}, {110, {kG}, {1, 2, 3}}, {120, {kG}, {2}}},
       {"0|1", "0|1", "0|1"}},
      {"<NON_REF> does not count", {{100, {kG, NON_REF_ALLELE}, {1, 2}}, {110, {kG}, {1, 2}}}, {"0|1", "0|1"}},
      {"two real ALTs are skipped", {{100, {kG}, {1}}, {105, {kG, kT}, {1}}, {110, {kG}, {1}}}, {"0|1", "", "0|1"}},
      {"a dropped ALT does not count", {{100, {kG, Allele{"", 0}}, {3}}, {110, {kG}, {3}}}, {"0|1", "0|1"}},
  };
  for (const GroupCase& c : cases) EXPECT_EQ(pgts(phaseSites(c.sites)), c.expectedPgt) << c.what;
}

TEST(BuggyPhaserTest, PhaseIdAndSpan) {
  // Two groups: {1233, 1300} and {1250, 1400 opposite}.
  const Phased p = phaseSites({{1233, {kG}, {1, 2}}, {1249, {kT}, {1}}, {1299, {kG}, {1, 2}}, {1399, {kG}, {2, 3}}});
  ASSERT_EQ(pgts(p), (std::vector<std::string>{"0|1", "0|1", "0|1", "1|0"}));
  EXPECT_EQ(field(p.records[0], "PID"), "1234_A_G");
  EXPECT_EQ(field(p.records[2], "PID"), "1234_A_G");
  // The ID takes position and alleles from the first site of the group, so the A>G site at 1399
  // also gets the T of the site at 1249. Positions go from 0-based to 1-based, 1249 to 1250.
  EXPECT_EQ(field(p.records[1], "PID"), "1250_A_T");
  EXPECT_EQ(field(p.records[3], "PID"), "1250_A_T");
  EXPECT_EQ(field(p.records[0], "PS"), "");
  // The span adds up the groups even where they overlap: 66 + 150 = 216.
  EXPECT_EQ(p.span, (1299 - 1233) + (1399 - 1249));
}

TEST(BuggyPhaserTest, PhaseSetIsTheFirstSitesPosition) {
  const Phased p = phaseSites({{1233, {kG}, {1, 2}}, {1299, {kG}, {3}}}, true);
  EXPECT_EQ(field(p.records[0], "PS"), "1234");
  EXPECT_EQ(field(p.records[1], "PS"), "1234");
}

TEST(BuggyPhaserTest, EverySampleGetsItsOwnFieldsAndSpan) {
  std::vector<VCFRecord> records;
  // The phaser holds the address of the vector, which stays valid while the push_back calls below
  // move the elements.
  BuggyPhaser phaser(kHaplotypes, 0, &records);
  for (int32_t pos : {9, 19}) {
    VCFRecord r;
    r.pos = pos;
    r.ref = kA;
    r.alt = {kG};
    records.push_back(r);
    phaser.add({kG}, {{0, 3}, {1, 2}});
  }
  phaser.phase("T");
  phaser.phase("N");
  EXPECT_EQ(records[1].format["T"]["PID"], std::vector<std::string>{"10_A_G"});
  EXPECT_EQ(records[1].format["N"]["PGT"], std::vector<std::string>{"0|1"});
  // The span accumulates over phase calls: 19 - 9 = 10 for each of the two samples.
  EXPECT_EQ(phaser.phasedSpan(), 20);
}

}  // namespace
