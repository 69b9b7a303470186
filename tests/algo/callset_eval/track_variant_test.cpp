/*
 * Checks how a VCF text line becomes a variant with a type mask, an allele count and genotype
 * classes, and how two such variants are compared and given strata. The variant tests keep their
 * lines in an EvalLines store and build each TrackVariant from what add returns plus a track
 * number. The last test walks hand-written flag vectors of the kind the stratifiers fill, with no
 * variant involved.
 */
#include "algo/callset_eval/track_variant.h"

#include <gtest/gtest.h>

#include <string>

#include "algo/callset_eval/eval_lines.h"

namespace {

// Without samples the line ends at INFO, which makes a sites-only record; with them a GT column
// comes first, so the text must hold tab-separated genotypes.
std::string line(const char* ref, const char* alt, const char* samples = "") {
  std::string l = std::string("20\t100\t.\t") + ref + "\t" + alt + "\t50\tPASS\t.";
  if (*samples) l += std::string("\tGT\t") + samples;
  return l;
}

TEST(TrackVariant, Classification) {
  EvalLines lines;
  struct Case {
    const char *ref, *alt;
    int mask, count;
  } cases[] = {
      {"G", "<*:DEL>,A", kTypeSymbolic | kTypeSnp, 2}, {"G", "AC,<*:DEL>", kTypeIndel | kTypeSymbolic, 2},
      {"G", "G", 0, 1}, {"G", ".", 0, 0}, {"AT", "GC", kTypeMnp, 1}, {"A", "C,AT", kTypeSnp | kTypeIndel, 2},
      {"A", "<DUP>", kTypeSymbolic, 1},
  };
  for (const Case& c : cases) {
    TrackVariant v(lines.add(line(c.ref, c.alt)), 0);
    EXPECT_EQ(v.typeMask, c.mask) << c.ref << " " << c.alt;
    EXPECT_EQ(v.altCount, c.count) << c.ref << " " << c.alt;
  }
  TrackVariant sym(lines.add(line("G", "<*:DEL>,A")), 0);
  EXPECT_EQ(sym.firstAlt.length, 1);
  EXPECT_EQ(sym.firstAlt.bases[0], 4);  // the symbolic deletion's code
  TrackVariant dot(lines.add(line("G", ".")), 0);
  EXPECT_EQ(std::string(dot.firstAlt.bases, dot.firstAlt.length), ".");
}

TEST(TrackVariant, GenotypeClasses) {
  EvalLines lines;
  TrackVariant v(lines.add(line("A", "G", "0|1\t2/2\t0/0\t./.\t.|.\t1\t.\t1/1:30")), 0);
  std::vector<int> g;
  parseGenotypeClasses(v, g);
  EXPECT_EQ(g, (std::vector<int>{kHet, kHomVar, kHomRef, kNoCall, kNoCall, kUnparsed, kUnparsed, kHomVar}));
  TrackVariant sites(lines.add(line("A", "G")), 0);
  // The vector still holds the eight classes from above, so the single kUnparsed also shows that
  // old contents are replaced.
  parseGenotypeClasses(sites, g);
  EXPECT_EQ(g, (std::vector<int>{kUnparsed}));
}

TEST(TrackVariant, ContainmentAndComparison) {
  EvalLines lines;
  auto tv = [&](const char* ref, const char* alt) { return TrackVariant(lines.add(line(ref, alt)), 0); };
  // The reference counts as an allele on both sides, so swapped REF and ALT still match.
  EXPECT_TRUE(allelesContained(tv("A", "G"), tv("G", "A")));
  EXPECT_TRUE(allelesContained(tv("A", "G"), tv("A", "C,G")));
  EXPECT_FALSE(allelesContained(tv("A", "G,T"), tv("A", "G")));
  EXPECT_FALSE(allelesContained(tv("A", "g"), tv("A", "G")));  // bytes, case-sensitive
  // The results seen here: 2 for equal alleles, 1 for the same type with other alleles or when one
  // ALT is ".", 0 for a SNP against an indel.
  EXPECT_EQ(compareVariants(tv("A", "."), tv("A", "AT")), 1);
  EXPECT_EQ(compareVariants(tv("A", "G"), tv("A", "AT")), 0);
  EXPECT_EQ(compareVariants(tv("A", "G"), tv("A", "G")), 2);
  EXPECT_EQ(compareVariants(tv("A", "G"), tv("A", "C")), 1);
  std::vector<Allele> all;
  alleleList(tv("A", "G,.,<*:DEL>"), all);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(std::string(all[2].bases, all[2].length), ".");
  EXPECT_EQ(all[3].length, 1);
  EXPECT_EQ(all[3].bases[0], 4);
}

TEST(TrackVariant, Stratifiers) {
  EvalLines lines;
  std::vector<std::string> comps{"dbsnp", "truth"}, evals{"eval"};
  std::set<int> known{1};
  VariantPair p;
  p.eval = TrackVariant(lines.add(line("A", "G")), 0);
  p.comp = TrackVariant(lines.add(line("A", "G")), 1);
  std::vector<bool> f;
  // There is one flag per comparison name, and the record's track number 1 sets the flag at index
  // 1.
  CompRod(&comps).stratify(p, f);
  EXPECT_EQ(f, (std::vector<bool>{false, true}));
  EvalRod(&evals).stratify(p, f);
  EXPECT_EQ(f, (std::vector<bool>{true}));
  JexlExpression().stratify(p, f);
  EXPECT_EQ(f, (std::vector<bool>{true}));
  Novelty novelty(&known);
  novelty.stratify(p, f);
  // The flags stand for all, known and novel in that order; track 1 is in the known set, so this
  // pair is known.
  EXPECT_EQ(f, (std::vector<bool>{true, true, false}));
  p.eval = TrackVariant();  // a comparison record alone is novel
  p.eval.track = 0;
  novelty.stratify(p, f);
  EXPECT_EQ(f, (std::vector<bool>{true, false, true}));
}

TEST(TrackVariant, StateCombinations) {
  // State counts 1, 2, 1, 3, every flag set: six combinations in order.
  std::vector<std::vector<bool>> all{{true}, {true, true}, {true}, {true, true, true}};
  std::vector<int> seen;
  for (StateCombinationIterator it(all); it.index() >= 0; it.advance()) seen.push_back(it.index());
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  // One pair: "all" and "novel" of comp 1, eval 0.
  std::vector<std::vector<bool>> pair{{false, true}, {true}, {true}, {true, false, true}};
  seen.clear();
  std::vector<int> novelty;
  for (StateCombinationIterator it(pair); it.index() >= 0; it.advance()) {
    seen.push_back(it.index());
    novelty.push_back(it.digit(3));
  }
  // The last digit moves fastest. With sizes 2, 1, 1, 3 and comp digit 1, the index is 1 * 3 +
  // novelty, giving 3 and 5; index 4 is passed over because its flag is false.
  EXPECT_EQ(seen, (std::vector<int>{3, 5}));
  EXPECT_EQ(novelty, (std::vector<int>{0, 2}));
  std::vector<std::vector<bool>> noComp{{}, {true}, {true}, {true, true, true}};
  EXPECT_EQ(StateCombinationIterator(noComp).index(), -1);
}

}  // namespace
