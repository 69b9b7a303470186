/*
 * Exercises the feature graph assembler stage by stage and then as a whole. Small tests feed
 * hand-made features, scaffolds and colours to the merging, filling, haplotype-writing and
 * printing functions. The scaffold fixture takes synthetic reads through observation, feature
 * selection and scaffold building. The driver fixture runs colorScaffolds over a region starting
 * at 1000 and checks the result set and the text on standard error. Scaffold keys and colours hold
 * one allele number per feature, with -1 for undecided.
 */
#include "algo/assembler/feature_graph_assembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/cigar_text.h"
#include "fg_test_util.h"
#include "tests/base/printed_text.h"

namespace {

using fgtest::ReadFactory;
using fgtest::ReadShape;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Allele numbers follow the order of the list, and depth is the sum of the counts. The number is
// taken before push_back, while the size is still the new allele's position. An empty string is
// the deletion allele.
Feature makeFeature(uint32_t pos, char ref, std::vector<std::pair<std::string, int>> alleles) {
  Feature f;
  f.pos = pos;
  f.refBase = ref;
  for (auto& [t, n] : alleles) {
    f.alleleIndex[t] = static_cast<int>(f.alleles.size());
    f.alleles.push_back({t, n});
    f.depth += n;
  }
  return f;
}

std::string textOf(const std::function<void(FILE*)>& print) { return printedText(print); }

std::string colorText(const std::vector<Color>& colors) {
  std::string s;
  for (const Color& c : colors) {
    s += "{";
    for (int a : c.alleles) s += std::to_string(a) + ",";
    s += "}" + std::to_string(static_cast<int>(c.score)) + " ";
  }
  return s;
}

// ---- colours

TEST(Colors, StrongestScaffoldsFirstAndCompatibleOnesJoin) {
  struct Case {
    const char* what;
    ScaffoldMap scaffolds;
    int maxHaplotype;
    const char* expected;
  };
  // A scaffold joins a colour when no feature has two different decided alleles, and its support
  // is added to the score. In the second row {-1,0} fits both colours and goes to the stronger,
  // making 6. In the fourth, 0 clashes with 1 at the second feature, so the weaker scaffold starts
  // its own colour and its open entry stays -1. A maxHaplotype of -1 sets no limit, whereas 0
  // leaves no colours.
  const Case cases[] = {
      {"two colours by support", {{{0, 0}, 5}, {{1, 0}, 3}}, -1, "{0,0,}5 {1,0,}3 "},
      {"open first feature joins the stronger", {{{0, 0}, 5}, {{1, 0}, 3}, {{-1, 0}, 1}}, -1, "{0,0,}6 {1,0,}3 "},
      {"disjoint scaffolds merge", {{{0, -1}, 4}, {{-1, 1}, 2}}, -1, "{0,1,}6 "},
      {"conflict makes a new colour", {{{0, 1}, 4}, {{-1, 0}, 2}}, -1, "{0,1,}4 {-1,0,}2 "},
      {"equal scores: descending key order", {{{0, 0}, 2}, {{1, 1}, 2}}, -1, "{1,1,}2 {0,0,}2 "},
      {"cut to maxHaplotype", {{{0, 0}, 5}, {{1, 0}, 3}}, 1, "{0,0,}5 "},
      {"maxHaplotype 0", {{{0, 0}, 5}}, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(colorText(mergeScaffolds(c.scaffolds, 2, c.maxHaplotype)), c.expected) << c.what;
  }
}

TEST(Colors, UndecidedFeatureTakesItsHighestAlleleWithReads) {
  std::vector<Feature> features = {makeFeature(100, 'A', {{"A", 3}, {"C", 4}}),
                                   makeFeature(110, 'G', {{"G", 3}, {"T", 2}, {"", 0}})};
  // Highest means the highest allele number, not the largest count: at 110 the T with 2 reads is
  // taken over the G with 3, and the empty allele, number 2, is passed over because it has no
  // reads.
  std::vector<Color> colors = {{{0, -1}, 5}, {{-1, -1}, 1}};
  fillUndecided(colors, features);
  EXPECT_EQ(colorText(colors), "{0,1,}5 {1,1,}1 ");
}

// ---- scaffolds

class ScaffoldTest : public ::testing::Test {
 protected:
  ScaffoldTest() : ref_(fgtest::randomBases(11, 40)), f_(ref_, 90) {}

  char alt(uint32_t p) const { return f_.refAt(p) == 'A' ? 'C' : 'A'; }

  // Runs the stages in order over [90, 130). The allele numbers in the returned keys refer to
  // features_, so a map must be printed before the next build() replaces them.
  ScaffoldMap build(int minScaffoldSupport = 1) {
    std::vector<Feature> obs;
    std::vector<SoftClipSite> clips;
    collectObservations(90, 130, f_.clips, ref_.data(), obs, clips, 10, false, 1, 20);
    features_.clear();
    std::vector<Feature> singles;
    selectFeatures(obs, features_, singles, fgtest::lenientParam());
    ScaffoldMap m;
    buildScaffolds(90, 130, f_.clips, 10, features_, {}, m, minScaffoldSupport, false, 1, 20);
    return m;
  }

  std::string mapText(const ScaffoldMap& m) {
    std::string s;
    for (const auto& [key, support] : m) s += scaffoldToString(key, features_) + "(" + std::to_string(support) + ") ";
    return s;
  }

  // Must be declared before f_, which is constructed from it.
  std::string ref_;
  ReadFactory f_;
  std::vector<Feature> features_;
};

TEST_F(ScaffoldTest, ReadsCountOncePerReadAndUnkeptAllelesStayOpen) {
  f_.add({.pos = 95, .cigar = "20M", .snps = {{100, alt(100)}}}, 3);
  f_.add({.pos = 95, .cigar = "20M", .snps = {{110, alt(110)}}}, 2);
  // One read in two consecutive clips: one scaffold.
  Read* split = f_.make({.pos = 95, .cigar = "20M", .snps = {{100, alt(100)}}});
  // The read covers 95 to 114. Clip a takes the first ten bases with the feature at 100, clip b
  // the rest with the feature at 110. Counted per clip, they would give two half-open scaffolds.
  ReadClip a = ReadFactory::clipOf(split);
  ReadClip b = a;
  a.queryEnd = 10;
  a.refEnd = 105;
  b.queryStart = 10;
  b.refStart = 105;
  f_.clips.push_back(a);
  f_.clips.push_back(b);
  // A third base at 100 on one read only: not kept, so that entry stays open.
  f_.add({.pos = 95, .cigar = "20M", .snps = {{100, 'G' == f_.refAt(100) ? 'T' : 'G'}}});
  ScaffoldMap m = build();
  ASSERT_EQ(features_.size(), 2u);
  const std::string r100(1, f_.refAt(100)), r110(1, f_.refAt(110));
  const std::string a100(1, alt(100)), a110(1, alt(110));
  // Support 4 is the three plain reads plus the split one, counted once. The read with the third
  // base gives the last entry, which names 110 alone.
  EXPECT_EQ(mapText(m), "0:100_" + a100 + "+1:110_" + r110 + "+(4) 0:100_" + r100 + "+1:110_" + a110 + "+(2) 1:110_" +
                            r110 + "+(1) ");
  EXPECT_EQ(mapText(build(2)), "0:100_" + a100 + "+1:110_" + r110 + "+(4) 0:100_" + r100 + "+1:110_" + a110 + "+(2) ");
}

// ---- haplotype creation

TEST(CreateHaplotype, WritesColourAllelesAndSingleFeatures) {
  const char* ref = "ACGTACGT";  // 100..107
  struct Case {
    const char* what;
    std::vector<Feature> features;
    std::vector<int> colour;
    std::vector<Feature> singles;
    const char* bases;
    const char* cigar;
    bool isRef;
  };
  const Feature snp = makeFeature(102, 'G', {{"G", 3}, {"T", 3}});
  // An allele replaces the one reference base at its position, so AAT at 103 means two inserted
  // bases followed by the T that was there: 3M2I5M. The empty allele writes nothing and gives 1D.
  // A single feature has one allele, which is written whatever the colour. Where the bases come
  // out equal to the reference, isRef is expected to be set.
  const Case cases[] = {
      {"SNP allele", {snp}, {1}, {}, "ACTTACGT", "8M", false},
      {"reference allele", {snp}, {0}, {}, "ACGTACGT", "8M", true},
      {"deletion", {makeFeature(103, 'T', {{"T", 3}, {"", 3}})}, {1}, {}, "ACGACGT", "3M1D4M", false},
      {"insertion", {makeFeature(103, 'T', {{"T", 3}, {"AAT", 3}})}, {1}, {}, "ACGAATACGT", "3M2I5M", false},
      {"undecided feature left at the reference", {snp}, {-1}, {}, "ACGTACGT", "8M", true},
      {"nothing", {}, {}, {}, "ACGTACGT", "8M", true},
      {"single feature in every colour", {snp}, {0}, {makeFeature(106, 'G', {{"C", 4}})}, "ACGTACCT", "8M", false},
      {"single feature alone", {}, {}, {makeFeature(100, 'A', {{"", 4}})}, "CGTACGT", "1D7M", false},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Haplotype> h(createHaplotype(c.features, c.colour, c.singles, 100, 108, ref, false));
    EXPECT_EQ(std::string(h->bases, h->len), c.bases) << c.what;
    EXPECT_EQ(cigarToString(h->cigar), c.cigar) << c.what;
    EXPECT_EQ(h->isRef, c.isRef) << c.what;
    EXPECT_EQ(h->genomeLoc.contigName, nullptr) << c.what;
  }
}

TEST(CreateHaplotype, RealignedCigar) {
  const std::string ref = fgtest::randomBases(5, 60);
  std::vector<Feature> features = {makeFeature(130, ref[30], {{std::string(1, ref[30]), 3}, {"", 3}})};
  std::unique_ptr<Haplotype> h(createHaplotype(features, {1}, {}, 100, 160, ref.data(), true));
  EXPECT_EQ(h->len, 59u);
  Cigar c = h->cigar;
  // Only the lengths are checked, as the place of a one-base deletion can depend on its
  // neighbours.
  EXPECT_EQ(c.getReferenceLength(), 60);
  EXPECT_EQ(c.getReadLength(), 59);
}

// ---- diagnostics

TEST(Diagnostics, GoldenTexts) {
  std::vector<Feature> features = {makeFeature(102, 'C', {{"C", 4}, {"T", 4}}),
                                   makeFeature(105, 'A', {{"A", 4}, {"G", 4}}),
                                   makeFeature(110, 'A', {{"A", 4}, {"", 4}})};
  // The undecided middle entry is left out, the deletion allele prints as a dash and each entry
  // ends in a plus.
  EXPECT_EQ(scaffoldToString({1, -1, 1}, features), "0:102_T+2:110_-+");
  Feature f = makeFeature(102, 'G', {{"G", 5}, {"", 3}});
  EXPECT_EQ(textOf([&](FILE* o) { printFeature(o, "Features at", "chr1", f); }),
            "Features at chr1:102(G,8) G(5) -(3) \n");
  EXPECT_EQ(textOf([&](FILE* o) { printFeature(o, "Single Features at", "chr1", f); }),
            "Single Features at chr1:102(G,8) G(5) -(3) \n");
}

// ---- driver

class DriverTest : public ::testing::Test {
 protected:
  DriverTest() : ref_(fgtest::randomBases(3, 200)), f_(ref_, 1000), param_(fgtest::lenientParam()) {}

  // Runs the assembler over [1000, 1200) into result_; returns standard error.
  std::string run(int debugFlags = 0, uint32_t start = 1000, uint32_t stop = 1200) {
    // ref_ begins at position 1000, hence the subtraction. With start equal to stop the reference
    // haplotype is empty.
    refHap_ = fgtest::refHaplotype(ref_.substr(start - 1000, stop - start), static_cast<int32_t>(start));
    FeatureGraphAssembler a;
    a.param = &param_;
    a.debugFlags = debugFlags;
    // Capture has to start before the call and be closed by GetCapturedStderr, because only one
    // capture can be open at a time.
    CaptureStderr();
    colorScaffolds(a, *refHap_, f_.clips, *result_);
    return GetCapturedStderr();
  }
  char alt(uint32_t p) const { return f_.refAt(p) == 'A' ? 'C' : 'A'; }
  std::string withBase(uint32_t p, char b) const {
    std::string s = ref_;
    s[p - 1000] = b;
    return s;
  }
  std::vector<std::string> resultBases() const {
    std::vector<std::string> v;
    for (const Haplotype* h : result_->haplotypes) v.emplace_back(h->bases, h->len);
    return v;
  }

  std::string ref_;
  ReadFactory f_;
  FeatureGraphParam param_;
  std::unique_ptr<Haplotype> refHap_;
  // A fresh result set; the old one and its copies go.
  void resetResult() { result_ = std::make_unique<AssemblyResultSet>(); }

  // run() adds to whatever is already here, so a test that runs again from scratch calls
  // resetResult() first. Declared after refHap_, so it is destroyed before it.
  std::unique_ptr<AssemblyResultSet> result_ = std::make_unique<AssemblyResultSet>();
};

TEST_F(DriverTest, NoUsableReadsGiveOnlyTheReference) {
  struct Case {
    const char* what;
    ReadShape shape;
  };
  const Case cases[] = {
      {"low mapping quality", {.pos = 1050, .cigar = "50M", .snps = {{1060, 'N'}}, .mapq = 5}},
      {"mate on another contig", {.pos = 1050, .cigar = "50M", .snps = {{1060, 'N'}}, .extraFlags = 1}},
      {"outside the region", {.pos = 1300, .cigar = "50M"}},
  };
  for (const Case& c : cases) {
    f_.clips.clear();
    // Ten copies of each read, so thin support cannot be why nothing is added. The last shape
    // starts at 1300, past the region's end at 1200.
    f_.add(c.shape, 10);
    resetResult();
    run();
    ASSERT_EQ(result_->haplotypes.size(), 1u) << c.what;
    EXPECT_TRUE(result_->haplotypes[0]->isRef) << c.what;
    EXPECT_EQ(std::string(result_->haplotypes[0]->bases, result_->haplotypes[0]->len), ref_) << c.what;
  }
}

TEST_F(DriverTest, OneFeatureOfThreeAllelesGivesThreeHaplotypes) {
  const uint32_t p = 1100;
  std::string others;
  for (char b : std::string("ACGT")) {
    if (b != f_.refAt(p)) others += b;
  }
  // Each read spans 1080 to 1119 and so covers 1100. The counts fall in the order of adding, and
  // the haplotypes are expected in that same order.
  f_.add({.pos = 1080, .cigar = "40M"}, 4);
  f_.add({.pos = 1080, .cigar = "40M", .snps = {{p, others[0]}}}, 3);
  f_.add({.pos = 1080, .cigar = "40M", .snps = {{p, others[1]}}}, 2);
  const std::string err = run(4);
  EXPECT_NE(err.find("total haplotype: 3 \n"), std::string::npos) << err;
  EXPECT_NE(err.find("select 3 haplotypes\n"), std::string::npos) << err;
  ASSERT_EQ(result_->haplotypes.size(), 3u);
  EXPECT_TRUE(result_->haplotypes[0]->isRef);
  // With one feature the scores are 0, unlike the two-feature tests, where they equal the number
  // of reads behind the colour.
  for (const Haplotype* h : result_->haplotypes) EXPECT_EQ(h->score, 0);
  EXPECT_EQ(std::string(result_->haplotypes[1]->bases), withBase(p, others[0]));
  EXPECT_EQ(std::string(result_->haplotypes[2]->bases), withBase(p, others[1]));
}

// Two features 60 bases apart on opposite haplotypes.
void addTwoHaplotypes(ReadFactory& f, uint32_t p, uint32_t q, char altP, char altQ, int each) {
  for (int i = 0; i < each; ++i) {
    // Starts run from 1061 to 1090. A 100M read from 1061 just reaches 1160, so with p at 1100 and
    // q at 1160 each read covers both features and shows one alternate and one reference base.
    const uint32_t pos = 1061 + static_cast<uint32_t>(i % 30);
    f.add({.pos = pos, .cigar = "100M", .snps = {{p, altP}}});
    f.add({.pos = pos, .cigar = "100M", .snps = {{q, altQ}}});
  }
}

TEST_F(DriverTest, TwoHeterozygousSnpsOnOppositeHaplotypes) {
  const uint32_t p = 1100, q = 1160;
  addTwoHaplotypes(f_, p, q, alt(p), alt(q), 40);
  const std::string err = run(1);
  ASSERT_EQ(result_->haplotypes.size(), 3u);
  EXPECT_TRUE(result_->haplotypes[0]->isRef);
  std::vector<std::string> bases = resultBases();
  std::vector<std::string> expected = {ref_, withBase(p, alt(p)), withBase(q, alt(q))};
  // Both colours score 40, so their order can depend on the bases. Sorting from the second entry
  // keeps the reference first.
  std::sort(bases.begin() + 1, bases.end());
  std::sort(expected.begin() + 1, expected.end());
  EXPECT_EQ(bases, expected);
  EXPECT_EQ(result_->haplotypes[1]->score, 40);
  EXPECT_EQ(result_->haplotypes[2]->score, 40);
  EXPECT_EQ(cigarToString(result_->haplotypes[1]->cigar), "200M");
  // Debug flag 1: the colour-coverage table and nothing else.
  const std::string ap(1, alt(p)), rp(1, f_.refAt(p)), aq(1, alt(q)), rq(1, f_.refAt(q));
  // Which allele is printed first follows the first clip's read. A read with the alternate at p
  // has the reference at q, so the choice at q is the opposite one. Subtracting pos gives the
  // sequence index because these reads are 100M, without clips or indels.
  const std::string first = f_.clips[0].read->seq[p - f_.clips[0].read->pos] == alt(p) ? ap : rp;
  const std::string second = first == ap ? rp : ap;
  const std::string firstQ = first == ap ? rq : aq;
  const std::string secondQ = first == ap ? aq : rq;
  EXPECT_EQ(err, "Features covered by color:\nFeatures at chr1:1100(" + rp + ",80) " + first + "(40) " + second +
                     "(40) \nFeatures at chr1:1160(" + rq + ",80) " + firstQ + "(40) " + secondQ + "(40) \n");
}

TEST_F(DriverTest, MaxHaplotypeAndExistingHaplotypes) {
  const uint32_t p = 1100, q = 1160;
  addTwoHaplotypes(f_, p, q, alt(p), alt(q), 6);
  f_.add({.pos = 1065, .cigar = "100M", .snps = {{p, alt(p)}, {q, alt(q)}}}, 3);
  param_.maxHaplotype = 0;
  run();
  EXPECT_EQ(result_->haplotypes.size(), 1u);
  resetResult();

  // A haplotype found before (by another assembler) is not added again.
  auto prior = fgtest::refHaplotype(withBase(p, alt(p)), 1000);
  // The same helper builds the driver's reference haplotype; these bases are a variant, so the
  // flag must be off.
  prior->isRef = false;
  result_->add(prior.get());
  param_.maxHaplotype = -1;
  run();
  std::vector<std::string> bases = resultBases();
  // Four and not five: the prior sequence, the reference and the colours with scores 6 and 3. The
  // colour that spells the prior sequence adds nothing.
  ASSERT_EQ(bases.size(), 4u);
  EXPECT_EQ(bases[0], withBase(p, alt(p)));  // the prior one stays first
  EXPECT_EQ(bases[1], ref_);
  EXPECT_EQ(result_->haplotypes[2]->score, 6);
  EXPECT_EQ(bases[2], withBase(q, alt(q)));
  EXPECT_EQ(result_->haplotypes[3]->score, 3);
}

TEST_F(DriverTest, VerboseDumpsOfColours) {
  const uint32_t p = 1100, q = 1160;
  addTwoHaplotypes(f_, p, q, alt(p), alt(q), 2);
  const std::string err = run(4);
  EXPECT_NE(err.find("Features at chr1:1100("), std::string::npos) << err;
  EXPECT_NE(err.find("\n0:1100_"), std::string::npos) << err;
  EXPECT_NE(err.find("(2)\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Features covered by color:\n"), std::string::npos) << err;
  // The reads show two combinations of alleles, hence two scaffolds and two colours; the reference
  // brings the haplotypes to three.
  EXPECT_NE(err.find("FeatureGraphAssembler INFO :2 features, 2 scaffolds, 2 colors\n"), std::string::npos) << err;
  EXPECT_NE(err.find("total haplotype: 3 \n"), std::string::npos) << err;
  EXPECT_NE(err.find("haplotype 0 : bases="), std::string::npos) << err;
}

TEST_F(DriverTest, SoftClippedInsertionAtReadEndsGivesTheInsertionAllele) {
  const uint32_t p = 1150;  // inserted before this base
  const std::string ins = "TTGACCAGTA";
  // Both clips are 30 bases: the ten inserted ones plus 20 reference bases from the far side,
  // onwards from 1150 in after and up to 1149 in before.
  const std::string after = ins + ref_.substr(p - 1000, 20);
  const std::string before = ref_.substr(p - 1000 - 20, 20) + ins;
  for (int i = 0; i < 6; ++i) {
    const uint32_t s = 1100 + static_cast<uint32_t>(i);
    // The aligned part shrinks from 50M to 45M as s grows, so it ends at 1149 in each read and the
    // clips meet at one place. The temporary string behind c_str() lives until add() returns.
    f_.add({.pos = s, .cigar = (std::to_string(p - s) + "M30S").c_str(), .trail = after});
    f_.add({.pos = p, .cigar = "30S40M", .lead = before});
  }
  f_.add({.pos = 1120, .cigar = "60M"}, 2);
  param_.extendSoftclip = true;
  const std::string err = run(4);
  const std::string expected = ref_.substr(0, p - 1000) + ins + ref_.substr(p - 1000);
  std::vector<std::string> bases = resultBases();
  ASSERT_EQ(bases.size(), 2u) << err;
  EXPECT_EQ(bases[1], expected);
  // The insertion is reported at 1149, as that reference base followed by the ten inserted ones.
  EXPECT_NE(err.find("trailing softclip at chr1:1150 " + after + " generates 1149:" + ref_.substr(149, 1) + ins + " "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("leading softclip at chr1:1150 " + std::string(before.rbegin(), before.rend()) + " generates "),
            std::string::npos)
      << err;
}

TEST_F(DriverTest, SoftClipAllelesAreCreditedToTheirReads) {
  // An insertion seen only in soft clips, on the haplotype of a SNP 30 bases before it.
  const uint32_t p = 1150, snp = 1120;
  const std::string ins = "TTGACCAGTA";
  const std::string after = ins + ref_.substr(p - 1000, 20);
  const std::string before = ref_.substr(p - 1000 - 20, 20) + ins;
  for (int i = 0; i < 6; ++i) {
    const uint32_t s = 1100 + static_cast<uint32_t>(i);
    // This read has the SNP in its aligned part and the insertion only in its clip, which links
    // the two alleles. The leading-clip read starts at 1150, does not reach 1120 and joins the
    // colour through the insertion alone. The 60M read shows the reference at both places.
    f_.add({.pos = s, .cigar = (std::to_string(p - s) + "M30S").c_str(), .snps = {{snp, alt(snp)}}, .trail = after});
    f_.add({.pos = p, .cigar = "30S40M", .lead = before});
    f_.add({.pos = 1110, .cigar = "60M"});
  }
  param_.extendSoftclip = true;
  const std::string err = run(4);
  std::string expected = withBase(snp, alt(snp));
  expected.insert(p - 1000, ins);
  std::vector<std::string> bases = resultBases();
  ASSERT_EQ(bases.size(), 2u) << err;
  EXPECT_EQ(bases[1], expected);
  // Six clipped reads on each side of the insertion, all in one colour.
  EXPECT_EQ(result_->haplotypes[1]->score, 12) << err;
}

TEST_F(DriverTest, BadInput) {
  // Leading clips at the region's first position, and clips of 1000 bases.
  f_.add({.pos = 1000, .cigar = "8S60M", .lead = "ACGTACGT"}, 3);
  f_.add({.pos = 1100, .cigar = "50M1000S", .trail = std::string(1000, 'G')}, 3);
  f_.add({.pos = 1040, .cigar = "1200S60M", .lead = std::string(1200, 'C')}, 3);
  param_.extendSoftclip = true;
  run(4);
  ASSERT_GE(result_->haplotypes.size(), 1u);
  EXPECT_TRUE(result_->haplotypes[0]->isRef);

  // A zero-length region.
  resetResult();
  // The reads from above are still present, but [1100, 1100) has no bases, so the result is the
  // reference alone with length 0.
  const std::string err = run(4, 1100, 1100);
  ASSERT_EQ(result_->haplotypes.size(), 1u);
  EXPECT_EQ(result_->haplotypes[0]->len, 0u);
  EXPECT_NE(err.find("total haplotype: 1 \n"), std::string::npos) << err;
}

}  // namespace
