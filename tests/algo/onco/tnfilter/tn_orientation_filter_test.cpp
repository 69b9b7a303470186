/*
 * Checks the orientation filter against an OrientationBiasModel that the fixture loads from the
 * same prior table. The table is generated with high artifact priors around G, and records are
 * placed on a short reference window so that each position has a known three-base context. The
 * tests compare the filter's list with posteriors taken from the model directly, then cover
 * records it cannot judge, contexts absent from the table, header and annotation output, cloning
 * and a table that cannot be opened.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/orientation/orientation_bias_model.h"
#include "algo/onco/tnfilter/tn_filter.h"
#include "base/exception.h"
#include "tn_filter_test_util.h"

using namespace tn_filter_test;

namespace {

using List = std::vector<double>;

// A prior table of every context: artifact priors 0.05 around a G, 1e-4
// elsewhere, 0 for the middle base's own columns; contexts in skip left out.
std::string writePriorTable(const std::string& name, const std::string& skip = "") {
  std::string text = "#<METADATA>SAMPLE=TUMOR\ncontext\trev_comp\tf1r2_a\tf1r2_c\tf1r2_g\tf1r2_t\tf2r1_a\t"
                     "f2r1_c\tf2r1_g\tf2r1_t\thom_ref\tgermline_het\tsomatic_het\thom_var\tnum_examples\t"
                     "num_alt_examples\n";
  const std::string bases = "ACGT";
  for (char a : bases)
    for (char b : bases)
      for (char c : bases) {
        const std::string context{a, b, c};
        // A substring search, so pass a single context: in a joined string such as "GCAAGC" the
        // inner triples CAA and AAG would be skipped as well.
        if (skip.find(context) != std::string::npos) continue;
        const double artifact = b == 'G' ? 0.05 : 1e-4;
        std::string cols;
        // Eight columns, four bases for each read orientation. The middle base's own two are 0,
        // which leaves six with the artifact prior.
        for (int strand = 0; strand < 2; ++strand)
          for (char x : bases) cols += x == b ? "\t0" : "\t" + std::to_string(artifact);
        char tail[96];
        // The homozygous-reference prior takes the rest, so a row sums to 1. Around a G that is 1
        // - 0.3 - 0.003 = 0.697, elsewhere 0.9964.
        snprintf(tail, sizeof tail, "\t%g\t0.001\t0.001\t0.001\t100\t10\n", 1 - 6 * artifact - 0.003);
        text += context + "\tXXX" + cols + tail;
      }
  return writeTempFile("tn_orientation_" + name, text);
}

// The reference from 0-based position 100 on; N at 105.
const std::string kWindow = "TAGCANGAGT";
// Built from kWindow, so it must come after it. Index 0 is position 100: the G at 102 has context
// AGC and the C at 103 has GCA.
const std::vector<char> kRef(kWindow.begin(), kWindow.end());
constexpr int kRefStart = 100;

// Holds the filter under test and a separate model that supplies expected values. Both are set up
// anew for each test, so one test may destroy the filter without affecting another.
class OrientationFilter : public testing::Test {
 protected:
  void SetUp() override {
    table_ = writePriorTable("priors.tsv");
    filter_ = makeFilter("orientation", {{"orientation_priors", table_}});
    ASSERT_NE(filter_, nullptr);
    // The priors must be read and the state distributions set up before artifact() asks for
    // posteriors.
    model_.readPriorTable(table_, kTumor);
    model_.initStateDistributions();
  }
  List predict(const char* ref, const std::vector<const char*>& alts, const std::string& info,
               const std::string& tumor, int pos) const {
    return filter_->predict(makeRecord(ref, alts, info, tumor, pos), kRef, kRefStart);
  }
  // The larger artifact posterior of an alt base at a context.
  double artifact(const char* context, char alt, int f1, int f2, int refF1, int refF2) const {
    // Passes the ALT depth, its F1R2 part and the total depth. For 10 and 0 ALT reads with 20 and
    // 20 REF reads that is 10, 10 and 50.
    const List p = model_.statePosteriors(context, alt, f1 + f2, f1, refF1 + refF2 + f1 + f2, true);
    return std::max(p[OrientationBiasModel::f1r2State(alt)], p[OrientationBiasModel::f2r1State(alt)]);
  }

  std::string table_;
  std::unique_ptr<TNFilter> filter_;
  OrientationBiasModel model_;
};

TEST_F(OrientationFilter, JudgesSubstitutionsByContext) {
  // Alt reads all F1R2 at a G-centred context: an artifact; half and half: not.
  const List oneSided = predict("G", {"T"}, "TLOD=20", "F1R2=20,10:F2R1=20,0", 102);
  ASSERT_EQ(oneSided.size(), 1u);
  EXPECT_GT(oneSided[0], 0.9);
  EXPECT_NEAR(oneSided[0], artifact("AGC", 'T', 10, 0, 20, 20), 1e-15);
  const List balanced = predict("G", {"T"}, "TLOD=20", "F1R2=20,5:F2R1=20,5", 102);
  EXPECT_LT(balanced[0], 1e-3);
  // The ALT and total depths are as before; only the split between orientations differs.
  EXPECT_EQ(balanced[0], artifact("AGC", 'T', 5, 5, 20, 20));
  // The same reads at a context of prior 1e-4 weigh less.
  EXPECT_LT(predict("C", {"T"}, "TLOD=20", "F1R2=20,10:F2R1=20,0", 103)[0], oneSided[0]);

  struct Case {
    const char* what;
    const char* ref;
    std::vector<const char*> alts;
    const char* info;
    const char* tumor;
    int pos;
    List expected;
  };
  // GC to TA is judged as two substitutions, G to T and C to A. Each context comes from the
  // reference, so the second is GCA and not TCA.
  const double two = std::max(artifact("AGC", 'T', 10, 0, 20, 20), artifact("GCA", 'A', 10, 0, 20, 20));
  // A substitution without a usable context gives 0, while an indel, a symbolic ALT or short
  // counts give an empty list. One ALT decides for all: with TLOD 20,3 the first, with 10 and 0
  // reads, is used and its answer repeated. The answer equals that of the record without the
  // second ALT, although that ALT has 3 reads in each orientation.
  const Case cases[] = {
      {"the window's first base", "T", {"G"}, "TLOD=20", "F1R2=20,10:F2R1=20,0", 100, {0}},
      {"the window's last base", "T", {"G"}, "TLOD=20", "F1R2=20,10:F2R1=20,0", 109, {0}},
      {"a neighbour N", "G", {"T"}, "TLOD=20", "F1R2=20,10:F2R1=20,0", 106, {0}},
      {"an alt base N", "G", {"N"}, "TLOD=20", "F1R2=20,10:F2R1=20,0", 102, {0}},
      {"two bases: the larger", "GC", {"TA"}, "TLOD=20", "F1R2=20,10:F2R1=20,0", 102, {two}},
      {"an alt equal to REF among two", "G", {"G", "T"}, "TLOD=1,20", "F1R2=20,3,10:F2R1=20,3,0", 102,
       {oneSided[0], oneSided[0]}},
      {"the strongest ALT by TLOD", "G", {"T", "A"}, "TLOD=20,3", "F1R2=20,10,3:F2R1=20,0,3", 102,
       {oneSided[0], oneSided[0]}},
      {"an insertion", "G", {"GT"}, "TLOD=20", "F1R2=20,10:F2R1=20,0", 102, {}},
      {"a deletion", "GC", {"G"}, "TLOD=20", "F1R2=20,10:F2R1=20,0", 102, {}},
      {"an SNV beside an indel", "GC", {"TC", "G"}, "TLOD=20,1", "F1R2=20,10,0:F2R1=20,0,0", 102, {}},
      {"a symbolic ALT", "G", {nullptr}, "TLOD=20", "F1R2=20,10:F2R1=20,0", 102, {}},
      {"a single ALT equal to REF", "G", {"G"}, "TLOD=20", "F1R2=20,10:F2R1=20,0", 102, {}},
      {"no TLOD", "G", {"T"}, "", "F1R2=20,10:F2R1=20,0", 102, {}},
      {"no F2R1", "G", {"T"}, "TLOD=20", "F1R2=20,10", 102, {}},
      {"F1R2 shorter than the ALTs plus one", "G", {"T", "A"}, "TLOD=3,20", "F1R2=20,10:F2R1=20,0,3", 102, {}},
      {"F2R1 shorter than the ALTs plus one", "G", {"T"}, "TLOD=20", "F1R2=20,10:F2R1=20", 102, {}},
      {"a \".\" count", "G", {"T"}, "TLOD=20", "F1R2=20,.:F2R1=20,0", 102, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(predict(c.ref, c.alts, c.info, c.tumor, c.pos), c.expected);
  }
}

TEST_F(OrientationFilter, ContextMissingFromTheTable) {
  // Only GCA is left out, so G to T at 102, which needs AGC, is still judged. This differs from an
  // N in the context, which gives 0.
  const auto partial = makeFilter("orientation", {{"orientation_priors", writePriorTable("partial.tsv", "GCA")}});
  const VCFRecord single = makeRecord("G", {"T"}, "TLOD=20", "F1R2=20,10:F2R1=20,0", 102);
  EXPECT_GT(partial->predict(single, kRef, kRefStart)[0], 0.9);
  // Either base's context missing: no opinion for the record.
  EXPECT_EQ(partial->predict(makeRecord("GC", {"TA"}, "TLOD=20", "F1R2=20,10:F2R1=20,0", 102), kRef, kRefStart),
            List{});
}

TEST_F(OrientationFilter, ScopeHeaderAnnotationAndClones) {
  EXPECT_EQ(filter_->errorKind(), kArtifactError);
  EXPECT_EQ(filter_->name(), "orientation");
  EXPECT_TRUE(filter_->alleleFilters({0.7, 0.7}, 0.5).empty());
  // The first probability decides for the site: 0.7 is reported here, and the reversed list below
  // reports nothing. The extra parentheses keep the macro from splitting its arguments at the
  // commas.
  EXPECT_EQ(filter_->siteFilters({0.7, 0.2}, 0.5), (std::map<std::string, double>{{"orientation", 0.7}}));
  EXPECT_TRUE(filter_->siteFilters({0.2, 0.7}, 0.5).empty());
  VCFHeader header;
  filter_->addHeaderLines(header);
  size_t at = 0;
  const VCFHeaderEntry* e = header.findDefinition("FILTER", "orientation", at);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->attributes[0], "Description=\"Orientation bias detected by the orientation bias mixture model\"");
  at = 0;
  e = header.findDefinition("INFO", "ROQ", at);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->attributes, (std::vector<std::string>{
                               "Number=1", "Type=Float",
                               "Description=\"Phred-scaled qualities that alt allele are not due to read "
                               "orientation artifact\""}));

  // ROQ with "%d": 93 for 0 or no opinion, 1 for 1.
  const std::pair<List, const char*> roq[] = {{{0}, "93"}, {{}, "93"}, {{1}, "1"}, {{0.05, 0.9}, "13"}};
  // The value again follows the first probability: -10 log10(0.05) is 13.01, written as 13, and
  // the 0.9 after it has no effect.
  for (const auto& [p, text] : roq) {
    VCFRecord r = makeRecord("G", {"T"}, "TLOD=20");
    filter_->annotate(r, p, 0.5);
    EXPECT_EQ(r.info.at("ROQ"), std::vector<std::string>{text});
  }
  // Without the option: no opinion and no ROQ.
  const auto none = makeFilter("orientation");
  VCFRecord r = makeRecord("G", {"T"}, "TLOD=20", "F1R2=20,10:F2R1=20,0", 102);
  EXPECT_EQ(none->predict(r, kRef, kRefStart), List{});
  // With a table an empty list would be written as 93; without one the record must stay untouched.
  none->annotate(r, {}, 0.5);
  EXPECT_EQ(r.info.count("ROQ"), 0u);

  // A clone shares the loaded model and outlives the filter it came from.
  const List want = filter_->predict(r, kRef, kRefStart);
  std::unique_ptr<TNFilter> clone(filter_->clone());
  // Destroyed before the clone is used, so a clone that merely pointed into this filter would fail
  // below.
  filter_.reset();
  EXPECT_EQ(clone->predict(r, kRef, kRefStart), want);
}

// An unreadable table must stop makeFilter itself, not the first predict.
TEST_F(OrientationFilter, TableErrorsStopTheFilter) {
  const std::string missing = testing::TempDir() + "tn_orientation_nothere.tsv";
  try {
    makeFilter("orientation", {{"orientation_priors", missing}});
    // Reached only if nothing was thrown. An exception of another type is not caught here and
    // fails the test too.
    FAIL() << "no error";
  } catch (const InvalidArgument& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot open orientation bias prior table file " + missing + ", No such file or directory");
  }
}

}  // namespace
