/*
 * Feeds hand-written VCF lines, as pairs of an evaluated and a comparison record, to the
 * evaluators from makeEvaluators and checks the table cells they print. The fixture owns the
 * evaluators, the parsed lines and one cell for each evaluator. Counting a pair passes it to all
 * eight, and an evaluator creates its cell once it has something to record. Tests then read a
 * whole printed row, or one value looked up by column name.
 */
#include "algo/callset_eval/evaluation_module.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "algo/callset_eval/eval_lines.h"

namespace {

// These values index both the evaluators and the cells, so their order has to follow the order in
// which makeEvaluators returns the modules.
enum { kCompOverlap, kCountVariants, kHistogram, kIndelSummary, kMultiallelic, kTiTv, kValidation, kSummary };

struct Modules {
  // The evaluators are given the address of this count, so ZeroLociDividesByOne can still change
  // it after they are built.
  uint64_t loci = 1000;
  std::vector<std::unique_ptr<Evaluator>> e = makeEvaluators(&loci);
  EvalLines lines;
  // A cell stays null until update creates it; ComparisonOnlyPairs relies on that to see which
  // modules ignored a pair. The destructor frees the cells while the evaluators and lines still
  // exist.
  Evaluation* cells[8] = {};
  ~Modules() {
    for (Evaluation* c : cells) delete c;
  }
  // Counts a pair made of an eval line and an optional comp line.
  void count(const std::string& eval, const std::string& comp = "") {
    VariantPair p;
    if (!eval.empty()) p.eval = TrackVariant(lines.add(eval), 0);
    if (!comp.empty()) p.comp = TrackVariant(lines.add(comp), 0);
    for (int k = 0; k < 8; ++k) e[k]->update(&cells[k], p);
  }
  std::string row(int k, int r = 0) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    e[k]->print(out, cells[k], r);
    fclose(out);
    std::string s(text, size);
    free(text);
    return s;
  }
  // The value of a column by name.
  std::string value(int k, const char* column, int r = 0) {
    std::string s = row(k, r);
    std::vector<std::string> fields;
    // A row starts with a tab, so the scan begins at 1. A missing tab is taken as the end of the
    // text, which also keeps an empty last field: "\t-1\t0.50" splits into -1 and 0.50.
    for (size_t at = 1, tab; at <= s.size(); at = tab + 1) {
      tab = std::min(s.find('\t', at), s.size());
      fields.push_back(s.substr(at, tab - at));
    }
    const auto& cols = e[k]->columns();
    for (size_t i = 0; i < cols.size(); ++i) {
      if (std::string(cols[i].name) == column) return fields[i];
    }
    ADD_FAILURE() << "no column " << column;
    return "";
  }
};

// An empty gts drops FORMAT and the samples together, which makes a sites-only record. Tabs inside
// gts give several samples.
std::string rec(const char* ref, const char* alt, const char* gts = "0/1", const char* filter = "PASS",
                const char* format = "GT") {
  std::string l = std::string("20\t100\t.\t") + ref + "\t" + alt + "\t50\t" + filter + "\t.";
  if (*gts) l += std::string("\t") + format + "\t" + gts;
  return l;
}

TEST(EvaluationModules, ComparisonOnlyPairs) {
  Modules m;
  m.count("", rec("A", "G"));
  EXPECT_EQ(m.cells[kCompOverlap], nullptr);
  EXPECT_EQ(m.cells[kCountVariants], nullptr);
  EXPECT_EQ(m.cells[kHistogram], nullptr);
  ASSERT_NE(m.cells[kTiTv], nullptr);
  // A to G is a transition, but it is seen only in the comparison record, so the evaluated count
  // stays 0.
  EXPECT_EQ(m.value(kTiTv, "nTiInComp"), "1");
  EXPECT_EQ(m.value(kTiTv, "nTi"), "0");
  EXPECT_EQ(m.value(kValidation, "nComp"), "1");
  EXPECT_EQ(m.value(kValidation, "sensitivity"), "0.00");  // a poly comp site without call: FN
}

TEST(EvaluationModules, OverlapWithFilteredPartner) {
  Modules m;
  m.count(rec("A", "G"), rec("A", "G", "0/1", "LowQual"));
  m.count(rec("A", "G"), rec("G", "A"));
  EXPECT_EQ(m.row(kCompOverlap), "\t2\t1\t1\t50.00\t1\t100.00");
}

TEST(EvaluationModules, VariantClasses) {
  Modules m;
  m.count(rec("A", "AT"));
  m.count(rec("AT", "A", "1/1"));
  m.count(rec("AT", "GC"));
  // The length changes by one but a base is replaced as well, so this counts as complex and not as
  // a deletion.
  m.count(rec("ATG", "AC"));
  m.count(rec("A", ".", "0/0"));
  m.count(rec("A", "<DEL>"));
  m.count(rec("A", "C,AT"));
  EXPECT_EQ(m.value(kCountVariants, "nInsertions"), "1");
  EXPECT_EQ(m.value(kCountVariants, "nDeletions"), "1");
  EXPECT_EQ(m.value(kCountVariants, "nMNPs"), "1");
  EXPECT_EQ(m.value(kCountVariants, "nComplex"), "1");
  EXPECT_EQ(m.value(kCountVariants, "nRefLoci"), "1");
  EXPECT_EQ(m.value(kCountVariants, "nSymbolic"), "1");
  EXPECT_EQ(m.value(kCountVariants, "nMixed"), "1");
  EXPECT_EQ(m.value(kCountVariants, "nVariantLoci"), "5");
  EXPECT_EQ(m.value(kCountVariants, "nCalledLoci"), "7");
  EXPECT_EQ(m.value(kCountVariants, "nHomRef"), "1");
  EXPECT_EQ(m.value(kCountVariants, "nHomVar"), "1");
  // Histogram: +1 and -1 only.
  EXPECT_EQ(m.row(kHistogram, 9), "\t-1\t0.50");
  EXPECT_EQ(m.row(kHistogram, 10), "\t1\t0.50");
  EXPECT_EQ(m.row(kHistogram, 0), "\t-10\t0.00");
  // The mixed site made an IndelSummary cell but no VariantSummary count.
  EXPECT_EQ(m.value(kSummary, "nSNPs"), "0");
}

TEST(EvaluationModules, ZeroLociDividesByOne) {
  Modules m;
  m.loci = 0;
  m.count(rec("A", "G"));
  // One heterozygous variant over a divisor of 1 in place of 0 gives 1 for both rates.
  EXPECT_EQ(m.value(kCountVariants, "variantRate"), "1.00000000");
  EXPECT_EQ(m.value(kCountVariants, "heterozygosity"), "1.00e+00");
}

TEST(EvaluationModules, HistogramFractions) {
  Modules m;
  m.count(rec("A", "ATT"));
  m.count(rec("A", "AGC"));
  m.count(rec("ATGC", "A"));
  // Two of the three indels insert 2 bases and one deletes 3, hence 0.67 and 0.33.
  EXPECT_EQ(m.row(kHistogram, 11), "\t2\t0.67");
  EXPECT_EQ(m.row(kHistogram, 7), "\t-3\t0.33");
  EXPECT_EQ(m.row(kHistogram, 12), "\t3\t0.00");
}

TEST(EvaluationModules, IndelSummaryLengths) {
  Modules m;
  m.count(rec("ACGTA", "ACGTAT,A"));  // +1 and -4
  m.count(rec("ACCCCCCCCCCC", "A"));  // -11: large
  m.count(rec("A", "AC,G"));          // mixed: cell only
  EXPECT_EQ(m.value(kIndelSummary, "n_multiallelic_indel_sites"), "1");
  // Alleles are counted, not sites: the first record brings one insertion and one deletion, the
  // second a deletion, 3 indels in all.
  EXPECT_EQ(m.value(kIndelSummary, "n_insertions"), "1");
  EXPECT_EQ(m.value(kIndelSummary, "n_deletions"), "2");
  EXPECT_EQ(m.value(kIndelSummary, "n_large_deletions"), "1");
  EXPECT_EQ(m.value(kIndelSummary, "n_indels"), "3");
  // There is one insertion of 1 base and none of 3, and the ratio still prints as a number.
  EXPECT_EQ(m.value(kIndelSummary, "ratio_of_1_and_2_to_3_bp_insertions"), "1.00");
}

TEST(EvaluationModules, MultiallelicSnps) {
  Modules partial, complete;
  // G to A is a transition and G to T a transversion. The comparison record shares only A, so the
  // site is partly known.
  partial.count(rec("G", "A,T"), rec("G", "A,C"));
  EXPECT_EQ(partial.value(kMultiallelic, "nTi"), "1");
  EXPECT_EQ(partial.value(kMultiallelic, "nTv"), "1");
  EXPECT_EQ(partial.value(kMultiallelic, "knownSNPsPartial"), "1");
  // The same alleles in another order still make the site completely known.
  complete.count(rec("G", "A,T"), rec("G", "T,A"));
  EXPECT_EQ(complete.value(kMultiallelic, "knownSNPsComplete"), "1");
  EXPECT_EQ(complete.value(kMultiallelic, "SNPNoveltyRate"), "0.00");
}

TEST(EvaluationModules, ValidationStatuses) {
  Modules m;
  m.count(rec("A", "G", "0/1"), rec("A", "G", "0/1"));          // TP
  m.count(rec("A", "G", "0/1"), rec("A", "G", "0/0"));          // FP
  m.count(rec("A", "G", "0/0"), rec("A", "G", "1/1"));          // FN (eval mono)
  m.count(rec("A", "G", "0/1", "LowQual"), rec("A", "G", "1/1"));  // FN (eval filtered)
  m.count(rec("A", "G", ""), rec("A", "G", "", "LowQual"));    // comp filtered; sites-only eval is poly
  m.count("", rec("A", ".", "0/0"));                            // comp no-call
  // With 1 TP, 1 FP and 2 FN the sensitivity is 1 / (1 + 2) = 33.33, and 1 / (1 + 1) gives 50.00.
  EXPECT_EQ(m.row(kValidation),
            "\t6\t1\t1\t2\t0\t33.33\t0.00\t50.00\t50.00\t0\t0\t0\t1\t0\t1\t1\t1\t1\t0");
}

TEST(EvaluationModules, VariantSummaryCellsGrow) {
  Modules m;
  m.count(rec("A", "G", "0/1", "PASS", "GT:DP"), rec("A", "G"));
  m.count(rec("A", "G", "0/1\t1/1\t0/0"));  // more samples: the cell grows
  m.count(rec("A", std::string("A" + std::string(51, 'C')).c_str()));  // 51 b: an SV
  m.count(rec("A", std::string("A" + std::string(50, 'C')).c_str()));  // 50 b: an indel
  m.count(rec("A", "<INS>"));
  EXPECT_EQ(m.value(kSummary, "nSamples"), "3");
  EXPECT_EQ(m.value(kSummary, "nSNPs"), "2");
  // Both SNP records count, but only the first has a comparison partner, so half of them are
  // novel.
  EXPECT_EQ(m.value(kSummary, "SNPNoveltyRate"), "50.00");
  EXPECT_EQ(m.value(kSummary, "nSNPsPerSample"), "1");  // (2 + 1 + 0) / 3
  // The 51-base insertion and the symbolic one count as SVs, while 50 bases still make an indel.
  EXPECT_EQ(m.value(kSummary, "nSVs"), "2");
  EXPECT_EQ(m.value(kSummary, "nIndels"), "1");
  // Merging a larger cell into a smaller one keeps the larger size.
  Modules small;
  small.count(rec("A", "G"));
  // The target was sized for one sample and the source for three. Both fixtures delete their own
  // cells afterwards, so merge must add the counts without handing over the source cell.
  small.e[kSummary]->merge(&small.cells[kSummary], &m.cells[kSummary]);
  EXPECT_EQ(small.value(kSummary, "nSamples"), "3");
  // One SNP from the small cell plus two from the larger one.
  EXPECT_EQ(small.value(kSummary, "nSNPs"), "3");
}

}  // namespace
