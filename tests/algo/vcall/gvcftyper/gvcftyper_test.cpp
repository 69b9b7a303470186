/*
 * Checks how GVCF records from several inputs become one site with one allele list and one
 * likelihood table per sample. Site parses text lines into events and sites; mergeAlleles then
 * fills the common REF, the merged ALTs and the per-input allele numbers. From those numbers
 * buildAlleleTable makes a table from merged allele to record allele, which mergeGenotypes uses to
 * reorder PL and AD, so the three calls must run in that order. The last test covers reading the
 * input list and taking ploidy from GT.
 */
#include "algo/vcall/gvcftyper/gvcftyper.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "algo/assembler/cigar_utils.h"
#include "algo/vcalgo/allele_count.h"
#include "base/cigar_text.h"
#include "base/exception.h"

namespace {

using E = GVCFtyper::Engine;

// Hand-made GVCF lines (tabs written as '|' unless the line has tabs); one per input,
// "" for an input without a record. Each is parsed as starting at the site
// unless its POS is before it.
struct Site {
  // p is zero-based: the default 99 is what POS 100 parses to, so a record at POS 99 or 95 counts
  // as starting before the site.
  explicit Site(const std::vector<std::string>& lines, int32_t p = 99) {
    for (const std::string& l : lines) {
      std::string t = l;
      // A line that already has tabs is left alone, so that a literal '|' inside a value such as
      // BNDHAP survives.
      if (t.find('\t') == std::string::npos)
        for (char& c : t)
          if (c == '|') c = '\t';
      texts.push_back(t);
    }
    // Both vectors get their final size before parsing because parse receives the address of an
    // event, and growing events afterwards could move it.
    events.resize(texts.size());
    sites.resize(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      if (texts[i].empty()) continue;
      EXPECT_EQ(events[i].parse(texts[i].data()), 0);
      sites[i].parse(&events[i], events[i].pos == p);
    }
  }
  // Writes the merge result as REF>ALT,ALT. A one-character allele with a code below 32 is the
  // merged form of <NON_REF>, so it is spelled out.
  std::string alleles() const {
    std::string s = std::string(ref.bases, static_cast<size_t>(ref.length)) + ">";
    for (size_t m = 0; m < merged.size(); ++m) {
      if (m) s += ",";
      s += merged[m].length == 1 && merged[m].bases[0] < 32 ? "<NON_REF>" : std::string(merged[m].bases, merged[m].length);
    }
    return s;
  }
  std::deque<std::string> texts;
  std::vector<VCFCache::Event> events;
  std::vector<GVCFInputSite> sites;
  Allele ref;
  std::vector<Allele> merged;
  std::string extension;
  bool refSite = false, isSnp = false;
};

TEST(GVCFtyperMerge, AlleleTable) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    // With 0 a site covered only by reference blocks yields nothing; with 1 it is kept.
    int emitMode;
    const char* want;  // REF>ALTs, or "" for no site
    bool snp;
  };
  // In the first case the longest REF is ACT, so the other record gains the missing CT and its G
  // becomes GCT. In the second, A>G grows to AC>GC, which the other input already lists, so GC
  // appears once. A deletion CA>C at 99 removes base 100 and therefore adds *, while the insertion
  // C>CA at 99 covers no base of the site and adds nothing.
  const Case cases[] = {
      {"longer REF extends the others",
       {"c|100|.|ACT|A,<NON_REF>|.|.|.|GT:PL|0/1:10,0,10,20,20,30", "c|100|.|A|G,<NON_REF>|.|.|.|GT:PL|0/1:10,0,10,20,20,30"},
       0, "ACT>A,GCT", true},
      {"same allele twice is merged once",
       {"c|100|.|A|G,<NON_REF>|.|.|.|GT|0/1", "c|100|.|AC|GC,A,<NON_REF>|.|.|.|GT|0/1"}, 0, "AC>GC,A", true},
      {"a deletion spanning the site gives *",
       {"c|99|.|CA|C,<NON_REF>|.|.|.|GT|0/1", "c|100|.|A|T,<NON_REF>|.|.|.|GT|0/1"}, 0, "A>T,*", true},
      {"only * at a one-base REF uses the SNP prior",
       {"c|99|.|CA|C,<NON_REF>|.|.|.|GT|0/1", "c|100|.|A|*,<NON_REF>|.|.|.|GT|0/1"}, 0, "A>*", true},
      {"indel only: indel prior", {"c|100|.|A|AT,<NON_REF>|.|.|.|GT|0/1"}, 0, "A>AT", false},
      {"blocks only: skipped in variant mode", {"c|95|.|A|<NON_REF>|.|.|END=120|GT|0/0"}, 0, "", false},
      {"blocks only: a reference site otherwise", {"c|95|.|A|<NON_REF>|.|.|END=120|GT|0/0"}, 1, "G><NON_REF>", false},
      {"an insertion spanning nothing is dropped",
       {"c|99|.|C|CA,<NON_REF>|.|.|.|GT|0/1", "c|100|.|A|T,<NON_REF>|.|.|.|GT|0/1"}, 0, "A>T", true},
      {"breakend without BNDHAP left out", {"c|100|.|A|A.,T,<NON_REF>|.|.|.|GT|0/1"}, 0, "A>T", true},
  };
  // Differs from the records' own REF bases, so it shows up only where no record starts at the
  // site and REF must come from the reference.
  static const char kRefBase = 'G';
  for (const Case& c : cases) {
    Site s(c.lines);
    const bool ok = E::mergeAlleles(s.sites, &kRefBase, s.ref, s.merged, s.extension, c.emitMode, s.refSite, s.isSnp);
    EXPECT_EQ(ok ? s.alleles() : std::string(), c.want) << c.name;
    if (ok) {
      EXPECT_EQ(s.isSnp, c.snp) << c.name;
    }
  }
}

// Two bases-then-dot breakends, one a prefix of the other, whose haplotype
// sequences share n trailing characters.
TEST(GVCFtyperMerge, BreakendsMergeFromTwentySharedCharacters) {
  const std::string shared20 = "ACGTACGTACGTACGTACGT";
  for (int n : {20, 19}) {
    // For 19 the first shared character is dropped. The characters before the tail are T and G, so
    // the haplotypes agree on exactly n trailing characters.
    const std::string tail = shared20.substr(static_cast<size_t>(20 - n));
    const std::string hapLong = "TTTTT" + tail + "|" + std::to_string(5 + n) + "M";
    const std::string hapShort = "GG" + tail + "|" + std::to_string(2 + n) + "M";
    Site s({"c\t100\t.\tA\tACG.,<NON_REF>\t.\t.\tBNDHAP=" + hapLong + ",\tGT\t0/1",
            "c\t100\t.\tA\tAC.,<NON_REF>\t.\t.\tBNDHAP=" + hapShort + ",\tGT\t0/1"});
    static const char kRefBase = 'A';
    std::vector<std::string> texts;
    std::vector<char> missing(2, 0);
    ASSERT_TRUE(E::mergeAlleles(s.sites, &kRefBase, s.ref, s.merged, s.extension, 0, s.refSite, s.isSnp, 20, &texts,
                                &missing));
    if (n == 20) {
      EXPECT_EQ(s.alleles(), "A>ACG.");
      // Allele numbers count REF as 0, so 1 means the second input's AC. was folded into the first
      // merged ALT.
      EXPECT_EQ(s.sites[1].index[0], 1);
      // The longer allele's haplotype cut to the shared part.
      EXPECT_EQ(texts[0].substr(0, texts[0].find('|')), tail);
    } else {
      EXPECT_EQ(s.alleles(), "A>ACG.,AC.");
      EXPECT_EQ(texts[1], hapShort);
    }
    EXPECT_FALSE(s.isSnp);
    EXPECT_EQ(missing, (std::vector<char>{0, 0}));
  }
}

// The soft clip takes query 0 to 3, the first match 3 to 8 and the second 8 to 12. The range keeps
// 4 to 8 and 8 to 10, and the deletion between them stays.
TEST(GVCFtyperMerge, ClipCigarToQueryRange) {
  std::vector<uint32_t> cigar{cigarElement(4, 3), cigarElement(0, 5), cigarElement(2, 2), cigarElement(0, 4)};
  E::clipCigarToRange(cigar, 4, 10);  // 3S5M2D4M, query [4, 10)
  EXPECT_EQ(cigarToString(cigar), "4M2D2M");
}

// The block has no G of its own, so G reads the block's <NON_REF> values; PL 0,30,300 divided by
// -10 gives 0, -3 and -30. For the first sample the genotypes with <NON_REF> fall away, as does
// its AD entry: 2,3,0 becomes 2,3.
TEST(GVCFtyperMerge, BlockSampleTakesNonRefLikelihoodsAndMinDp) {
  Site s({"c|100|.|A|G,<NON_REF>|.|.|DP=5|GT:AD:DP:PL|0/1:2,3,0:5:30,0,40,60,50,90",
          "c|90|.|C|<NON_REF>|.|.|END=120|GT:DP:GQ:MIN_DP:PL|0/0:9:30:7:0,30,300"});
  static const char kRefBase = 'A';
  ASSERT_TRUE(E::mergeAlleles(s.sites, &kRefBase, s.ref, s.merged, s.extension, 0, s.refSite, s.isSnp));
  ASSERT_EQ(s.alleles(), "A>G");
  std::vector<SampleLikelihoods> samples(2);
  std::vector<E::MergedSampleData> data(2);
  std::vector<int> table;
  for (int i = 0; i < 2; ++i) {
    E::buildAlleleTable(s.sites[i], s.merged.size(), table);
    E::mergeGenotypes(s.sites[i], table, {i}, "in.g.vcf", samples, data);
  }
  // The block's REF/REF, REF/<NON_REF> and <NON_REF>/<NON_REF> for A/A, A/G, G/G.
  EXPECT_EQ(samples[1].likelihoods, (std::vector<double>{-0.0, -3.0, -30.0}));
  // MIN_DP, 7, is taken before the block's DP of 9.
  EXPECT_EQ(data[1].dp, 7);
  EXPECT_TRUE(data[1].ad.empty());
  EXPECT_EQ(samples[0].likelihoods, (std::vector<double>{-3.0, -0.0, -4.0}));
  EXPECT_EQ(data[0].ad, (std::vector<int>{2, 3}));
  ASSERT_EQ(data[1].other.size(), 1u);
  EXPECT_EQ(data[1].other[0].first, "MIN_DP");
}

// A haploid PL has one value per allele, so 50,0,60 maps straight to A, G and, through <NON_REF>,
// T. Each sample keeps its own ploidy and list length, three values beside six.
TEST(GVCFtyperMerge, HaploidBesideDiploid) {
  Site s({"c|100|.|A|G,<NON_REF>|.|.|.|GT:PL|1:50,0,60", "c|100|.|A|T,<NON_REF>|.|.|.|GT:PL|0/1:40,0,50,60,70,80"});
  static const char kRefBase = 'A';
  ASSERT_TRUE(E::mergeAlleles(s.sites, &kRefBase, s.ref, s.merged, s.extension, 0, s.refSite, s.isSnp));
  ASSERT_EQ(s.alleles(), "A>G,T");
  std::vector<SampleLikelihoods> samples(2);
  std::vector<E::MergedSampleData> data(2);
  std::vector<int> table;
  E::buildAlleleTable(s.sites[0], s.merged.size(), table);
  EXPECT_EQ(table, (std::vector<int>{0, 1, 2}));
  E::mergeGenotypes(s.sites[0], table, {0}, "a", samples, data);
  E::buildAlleleTable(s.sites[1], s.merged.size(), table);
  // Position is the merged allele, value the record's: G is missing here and reads <NON_REF>,
  // number 2, while T reads ALT 1.
  EXPECT_EQ(table, (std::vector<int>{0, 2, 1}));
  E::mergeGenotypes(s.sites[1], table, {1}, "b", samples, data);
  EXPECT_EQ(samples[0].ploidy, 1);
  EXPECT_EQ(samples[0].likelihoods, (std::vector<double>{-5.0, -0.0, -6.0}));
  EXPECT_EQ(samples[1].ploidy, 2);
  // Merged A/A A/G G/G A/T G/T T/T from record A/A A/T T/T A/N T/N N/N.
  EXPECT_EQ(samples[1].likelihoods, (std::vector<double>{-4.0, -6.0, -8.0, -0.0, -7.0, -5.0}));
}

TEST(GVCFtyperMerge, TriploidRemapThroughAlleleCounts) {
  // One ALT, triploid: merged [REF, X, Y] where Y is the record's ALT and X its <NON_REF>.
  std::vector<int> pl{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};  // alleles REF, ALT, NON_REF
  std::vector<double> out;
  // Three alleles at ploidy three give 10 genotypes, hence the ten values.
  ASSERT_TRUE(E::remapLikelihoods(pl, 3, 3, {0, 2, 1}, out));
  ASSERT_EQ(out.size(), 10u);
  // The genotype with every copy on merged allele 1 is the record's NON_REF x 3 (last).
  GenotypeAlleleCounts g(2, 3);
  for (; g.index >= 0; g.advance())
    if (g.counts[1] == 3) break;
  EXPECT_DOUBLE_EQ(out[static_cast<size_t>(g.index)], -0.9);
  // Three values cannot fill ten genotypes; the call reports this by returning false.
  EXPECT_FALSE(E::remapLikelihoods({0, 1, 2}, 3, 3, {0, 2, 1}, out));
}

TEST(GVCFtyperMerge, MaxAltAllelesTieKeepsEarlier) {
  // G and T score -10 each, C -30: with two kept, C and then the earlier G.
  Site s({"c|100|.|A|G,<NON_REF>|.|.|.|GT:PL|0/1:10,0,50,60,60,90", "c|100|.|A|T,<NON_REF>|.|.|.|GT:PL|0/1:10,0,50,60,60,90",
          "c|100|.|A|C,<NON_REF>|.|.|.|GT:PL|0/1:30,0,50,60,60,90"});
  static const char kRefBase = 'A';
  ASSERT_TRUE(E::mergeAlleles(s.sites, &kRefBase, s.ref, s.merged, s.extension, 0, s.refSite, s.isSnp));
  ASSERT_EQ(s.alleles(), "A>G,T,C");
  E::pruneAlleles(s.sites, {{0}, {1}, {2}}, s.merged, 2, {"a", "b", "c"});
  // Survivors keep their merged order, not their score order, so G stays ahead of the better C.
  EXPECT_EQ(s.alleles(), "A>G,C");
  EXPECT_EQ(s.sites[0].index[0], 1);
  // A dropped allele gets number -1 and its ALT is emptied, while C moves from 3 to 2 to match the
  // shortened list.
  EXPECT_EQ(s.sites[1].index[0], -1);
  EXPECT_EQ(s.sites[1].alts[0].length, 0);
  EXPECT_EQ(s.sites[2].index[0], 2);
}

// With two ALTs, a diploid PL needs six values and AD three, so these lists are too short. The
// error must name the file, the one-based position and the key.
TEST(GVCFtyperMerge, ListsThatDoNotFitNameFilePositionAndKey) {
  const struct {
    const char* line;
    const char* key;
  } cases[] = {
      {"c|100|.|A|G,<NON_REF>|.|.|.|GT:PL|0/1:10,0,50", "PL"},
      {"c|100|.|A|G,<NON_REF>|.|.|.|GT:AD:PL|0/1:1,2:10,0,50,60,60,90", "AD"},
      {"c|100|.|A|G,<NON_REF>|.|.|.|GT:SAC:PL|0/1:1,2,3:10,0,50,60,60,90", "SAC"},
  };
  static const char kRefBase = 'A';
  for (const auto& c : cases) {
    Site s({c.line});
    ASSERT_TRUE(E::mergeAlleles(s.sites, &kRefBase, s.ref, s.merged, s.extension, 0, s.refSite, s.isSnp));
    std::vector<SampleLikelihoods> samples(1);
    std::vector<E::MergedSampleData> data(1);
    std::vector<int> table;
    E::buildAlleleTable(s.sites[0], s.merged.size(), table);
    try {
      E::mergeGenotypes(s.sites[0], table, {0}, "x.g.vcf.gz", samples, data);
      // Unlike FAIL, this does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << c.key << " accepted";
    } catch (const RuntimeError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("x.g.vcf.gz: c:100: "), std::string::npos) << what;
      EXPECT_NE(what.find(std::string(" ") + c.key + " has "), std::string::npos) << what;
    }
  }
}

// Line ends of the form CR LF are stripped, a 3000-character path comes back in one piece, and the
// last line counts without a newline.
TEST(GVCFtyperInputs, ListReadInWholeLinesAndPloidyFromGT) {
  std::string longPath(3000, 'p');
  const std::string text = "a.g.vcf.gz\r\n" + longPath + "\r\nlast.g.vcf.gz";
  FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  std::vector<std::string> paths;
  GVCFtyper::readInputList("GVCFtyper", f, paths);
  fclose(f);
  EXPECT_EQ(paths, (std::vector<std::string>{"a.g.vcf.gz", longPath, "last.g.vcf.gz"}));
  // An empty line between paths is rejected, not skipped.
  const std::string bad = "a\n\nb\n";
  f = fmemopen(const_cast<char*>(bad.data()), bad.size(), "r");
  paths.clear();
  EXPECT_THROW(GVCFtyper::readInputList("GVCFtyper", f, paths), InvalidArgument);
  fclose(f);
  // The text is passed with its length. The ploidy is the number of alleles between '/' or '|'
  // separators, so 0|1|1 gives 3.
  EXPECT_EQ(GVCFtyper::ploidyOfGT("0/1", 3), 2);
  EXPECT_EQ(GVCFtyper::ploidyOfGT("1", 1), 1);
  EXPECT_EQ(GVCFtyper::ploidyOfGT("0|1|1", 5), 3);
}

}  // namespace
