/*
 * Tests the orientation bias model from its beta-binomial terms up to the posteriors over 12
 * states, along with the reader of the prior table. States 0 to 3 are the F1R2 artifacts for A, C,
 * G and T, 4 to 7 the F2R1 ones, and 8 to 11 are hom_ref, germline_het, somatic_het and hom_var;
 * table columns, priors and posteriors share this order. A model needs both its priors and its
 * state distributions before it can give posteriors, and loaded() fills in both. The two are
 * independent, so the reader tests leave the distributions out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "algo/onco/orientation/orientation_bias_model.h"
#include "algo/onco/tnfilter/tn_filter_test_util.h"
#include "base/exception.h"

#include "algo/onco/data/orientation_refs.inc"

using tn_filter_test::errorOf;
using tn_filter_test::writeTempFile;

namespace {

const std::string kTable = std::string(QV_ONCO_TEST_DATA_DIR) + "/orientation_priors.tsv";

// The prefix keeps these files apart from those that other tests write under the same short name.
// A repeated name is reused, so each content must be read before the next is written.
std::string writeFile(const std::string& name, const std::string& content) {
  return writeTempFile("orientation_model_" + name, content);
}

// The sample name has to be the one in the table's metadata, or the reader throws before any
// posterior can be asked for.
OrientationBiasModel loaded(const std::string& path = kTable) {
  OrientationBiasModel model;
  model.readPriorTable(path, "TUMOR");
  model.initStateDistributions();
  return model;
}

double sum(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s;
}

TEST(BetaBinomial, AgainstReferences) {
  for (const BetaBinomialRef& r : kBetaBinomialRefs) {
    SCOPED_TRACE(std::to_string(r.k) + " of " + std::to_string(r.n) + " at " + std::to_string(r.alpha) + ", " +
                 std::to_string(r.beta));
    const BetaBinomial d(r.alpha, r.beta);
    // Exact equality ties lnB to these three lgamma terms, the log of the Beta function.
    EXPECT_EQ(d.lnB, std::lgamma(r.alpha) + std::lgamma(r.beta) - std::lgamma(r.alpha + r.beta));
    EXPECT_NEAR(d.logProbability(r.n, r.k), r.value, 1e-12 * std::max(1.0, std::fabs(r.value)));
  }
  const BetaBinomial d(2, 5);
  // More successes than trials, or a negative count, gives NaN and not an exception. Zero of zero
  // is certain, so its log is 0.
  EXPECT_TRUE(std::isnan(d.logProbability(3, 4)));
  EXPECT_TRUE(std::isnan(d.logProbability(3, -1)));
  EXPECT_TRUE(std::isnan(d.logProbability(-1, 0)));
  EXPECT_EQ(d.logProbability(0, 0), 0.0);
}

// Terms of small counts are kept once computed: asked again, from a copy, or
// from threads filling a fresh instance at once, the answers stay the bits
// first computed, below and beyond the kept counts.
TEST(BetaBinomial, KeptTermsAnswerAsFirstComputed) {
  auto answers = [](const BetaBinomial& d) {
    std::vector<double> out;
    // For n = 0 the list also asks for k = 1 and k = -1. Without a third argument such a k gives
    // NaN, as tested above, and NaN differs from itself, so the vectors could not compare equal;
    // passing 0.0 avoids that.
    for (int n : {0, 1, 7, 60, 1023, 1024, 1500})
      for (int k : {0, 1, n / 2, n - 1, n}) out.push_back(d.logProbability(n, k, 0.0));
    return out;
  };
  const BetaBinomial first(2.5, 7.25);
  const std::vector<double> want = answers(first);
  EXPECT_EQ(answers(first), want);
  EXPECT_EQ(answers(BetaBinomial(first)), want);
  // A new instance has no kept terms yet, so the threads really compete to fill them; with first
  // they would just read finished ones.
  const BetaBinomial fresh(2.5, 7.25);
  std::vector<std::vector<double>> got(8);
  std::vector<std::thread> threads;
  // t is captured by value because the loop goes on changing it. Each thread writes its own
  // element of got, and all are joined before the results are read.
  for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { got[t] = answers(fresh); });
  for (std::thread& t : threads) t.join();
  for (const std::vector<double>& g : got) EXPECT_EQ(g, want);
}

TEST(OrientationBiasModel, ConstantsAndStateDistributions) {
  OrientationBiasModel m;
  EXPECT_EQ(m.maxIterations, 20);
  EXPECT_EQ(m.convergenceThreshold, 1e-4);
  EXPECT_TRUE(m.afDistributions.empty() && m.priors.empty() && m.contexts.empty());
  m.initStateDistributions();
  ASSERT_EQ(m.afDistributions.size(), 12u);
  ASSERT_EQ(m.f1r2Distributions.size(), 12u);
  // Alpha and beta per state, with mean alpha / (alpha + beta): 0.1 for the eight artifacts, about
  // 0.0003 for hom_ref, 0.5 for germline_het, 0.29 for somatic_het and 0.9997 for hom_var.
  const double af[12][2] = {{1, 9}, {1, 9}, {1, 9}, {1, 9}, {1, 9}, {1, 9}, {1, 9}, {1, 9},
                            {3, 10000}, {5, 5}, {2, 5}, {10000, 3}};
  // The expected F1R2 share of alt reads is 100 / 101 for the first four artifacts, 1 / 101 for
  // the next four and one half for the rest. This is what separates the two orientations.
  const double f1[12][2] = {{100, 1}, {100, 1}, {100, 1}, {100, 1}, {1, 100}, {1, 100},
                            {1, 100}, {1, 100}, {10, 10}, {10, 10}, {10, 10}, {10, 10}};
  for (int s = 0; s < 12; ++s) {
    SCOPED_TRACE(OrientationBiasModel::kStateNames[s]);
    EXPECT_EQ(m.afDistributions[s].alpha, af[s][0]);
    EXPECT_EQ(m.afDistributions[s].beta, af[s][1]);
    EXPECT_EQ(m.f1r2Distributions[s].alpha, f1[s][0]);
    EXPECT_EQ(m.f1r2Distributions[s].beta, f1[s][1]);
  }
  const char bases[] = "ACGTacgtN*";
  for (int i = 0; bases[i]; ++i) {
    // Only upper-case bases have a state. Everything else gives 13, which lies outside the 12
    // states and must not be used as an index.
    EXPECT_EQ(OrientationBiasModel::f1r2State(bases[i]), i < 4 ? i : 13) << bases[i];
    EXPECT_EQ(OrientationBiasModel::f2r1State(bases[i]), i < 4 ? i + 4 : 13) << bases[i];
  }
}

TEST(OrientationBiasModel, StatePosteriorsAgainstReferences) {
  const OrientationBiasModel m = loaded();
  for (const PosteriorRef& r : kPosteriorRefs) {
    SCOPED_TRACE(std::string(r.context) + " " + r.alt + " " + std::to_string(r.altCount) + "/" +
                 std::to_string(r.altF1r2) + " of " + std::to_string(r.depth) + (r.excludeHomRef ? " excl" : ""));
    const std::vector<double> p =
        m.statePosteriors(r.context, r.alt, r.altCount, r.altF1r2, r.depth, r.excludeHomRef);
    ASSERT_EQ(p.size(), 12u);
    for (int s = 0; s < 12; ++s) EXPECT_NEAR(p[s], r.p[s], 1e-12) << OrientationBiasModel::kStateNames[s];
  }
}

TEST(OrientationBiasModel, PosteriorEdgeCases) {
  const OrientationBiasModel m = loaded();
  struct Case {
    const char* what;
    const char* context;
    char alt;
    int altCount, altF1r2, depth;
    bool exclude;
    bool artifactMass;  // may the artifact states of the alt base hold mass
  };
  // An alt equal to the middle base has prior 0 in both its artifact states, and N has no such
  // states, so neither can hold artifact mass. A lower-case t does get mass from statePosteriors,
  // although f1r2State('t') gives 13.
  const Case cases[] = {
      {"alt equal to the middle base", "AGC", 'G', 12, 12, 40, true, false},
      {"alt other than ACGT", "AGC", 'N', 12, 12, 40, true, false},
      {"a lower-case alt", "AGC", 't', 12, 12, 40, false, true},
      {"an artifact-like site", "AGC", 'T', 12, 12, 40, true, true},
      {"hom_ref kept", "AGC", 'T', 1, 1, 80, false, true},
      {"alt count 0", "CCA", 'A', 0, 0, 30, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<double> p = m.statePosteriors(c.context, c.alt, c.altCount, c.altF1r2, c.depth, c.exclude);
    EXPECT_NEAR(sum(p), 1.0, 1e-15);
    if (c.exclude) {
      // Excluding hom_ref makes it exactly 0, and the other states still add up to 1, so the
      // normalisation comes after the exclusion.
      EXPECT_EQ(p[OrientationBiasModel::kHomRef], 0.0);
    } else {
      EXPECT_GT(p[OrientationBiasModel::kHomRef], 0.0);
    }
    double artifact = 0;
    for (int s = 0; s < 8; ++s) artifact += p[s];
    if (c.artifactMass) {
      EXPECT_GT(artifact, 0.0);
    } else {
      EXPECT_EQ(artifact, 0.0);
    }
  }
  // Only the alt base's two artifact states are computed.
  const std::vector<double> p = m.statePosteriors("AGC", 'T', 12, 12, 40, true);
  // T is base 3, so its states are 3 for F1R2 and 7 for F2R1; the other six artifact states must
  // be exactly 0.
  for (int s = 0; s < 8; ++s) {
    EXPECT_TRUE(s == 3 || s == 7 || p[s] == 0.0) << s;
  }
  EXPECT_GT(p[3], 0.5);  // all alt reads F1R2
  // With no alt read the F1R2 term is 0 whatever the state.
  for (int s = 0; s < 12; ++s) EXPECT_EQ(m.f1r2Distributions[s].logProbability(0, 0), 0.0);
  // A context with a base other than ACGT is an error, whereas an alt of N is accepted.
  EXPECT_EQ(errorOf([&] { m.statePosteriors("ANC", 'T', 1, 1, 10, true); }), "Un-recognized reference encountered.");
}

TEST(OrientationBiasModel, ArtifactPosteriorIsTheLargerArtifactState) {
  const OrientationBiasModel m = loaded();
  struct Case {
    const char* context;
    char alt;
    int altCount, altF1r2, depth;
  };
  // Twelve of 12 alt reads in F1R2 favour state 3, and none of 12 favours state 7, so both sides
  // of the maximum are used. For AGC with alt G both states are 0.
  const Case cases[] = {{"AGC", 'T', 12, 12, 40}, {"AGC", 'T', 12, 0, 40}, {"AGC", 'A', 3, 1, 90},
                        {"CCA", 'A', 0, 0, 30},  {"AGC", 'G', 12, 12, 40}, {"TTT", 'C', 7, 4, 7}};
  for (const Case& c : cases) {
    // artifactPosterior has no flag for hom_ref; it must equal the result with hom_ref excluded.
    const std::vector<double> p = m.statePosteriors(c.context, c.alt, c.altCount, c.altF1r2, c.depth, true);
    const int a = OrientationBiasModel::f1r2State(c.alt), b = OrientationBiasModel::f2r1State(c.alt);
    EXPECT_EQ(m.artifactPosterior(c.context, c.alt, c.altCount, c.altF1r2, c.depth), std::max(p[a], p[b]))
        << c.context << " " << c.alt << " " << c.altCount;
  }
  EXPECT_EQ(errorOf([&] { m.artifactPosterior("ANC", 'T', 1, 1, 10); }), "Un-recognized reference encountered.");
}

TEST(OrientationBiasModel, SixtyFourLineTable) {
  const OrientationBiasModel m = loaded();
  ASSERT_EQ(m.priors.size(), 64u);
  ASSERT_EQ(m.logPriors.size(), 64u);
  const std::string bases = "ACGT";
  for (char a : bases)
    for (char b : bases)
      for (char c : bases) {
        const std::string context{a, b, c};
        SCOPED_TRACE(context);
        ASSERT_EQ(m.priors.count(context), 1u);
        const std::vector<double>& p = m.priors.at(context);
        ASSERT_EQ(p.size(), 12u);
        // Changing the middle base to itself is no substitution, so both artifact priors for it
        // are 0. In AGC these are states 2 and 6.
        const int own = OrientationBiasModel::f1r2State(b);
        EXPECT_EQ(p[own], 0.0);
        EXPECT_EQ(p[own + 4], 0.0);
        EXPECT_EQ(m.logPriors.at(context)[own], -INFINITY);
        // Exact comparison also works for a prior of 0, since log(0) is -inf and equal infinities
        // compare equal.
        for (int s = 0; s < 12; ++s) EXPECT_EQ(m.logPriors.at(context)[s], std::log(p[s]));
        // The table prints about six significant digits, so a row adds up to 1 only within that
        // rounding.
        EXPECT_NEAR(sum(p), 1.0, 1e-5);
      }
  // The first data line as printed.
  EXPECT_EQ(m.priors.at("AAA")[2], 0.00109683);
  EXPECT_EQ(m.priors.at("AAA")[8], 0.970451);
}

TEST(OrientationBiasModel, PriorTableReader) {
  const std::string head = "context\trev_comp\tf1r2_a\tf1r2_c\tf1r2_g\tf1r2_t\tf2r1_a\tf2r1_c\tf2r1_g\tf2r1_t\t"
                           "hom_ref\tgermline_het\tsomatic_het\thom_var\tnum_examples\tnum_alt_examples\n";
  const std::string sample = "#<METADATA>SAMPLE=TUMOR\n";
  // Twelve priors that add up to 1. The first takes two characters with its tab, so
  // values.substr(2) leaves the other eleven behind a field of the case's own.
  const std::string values = "0\t0.01\t0.02\t0.03\t0\t0.04\t0.05\t0.06\t0.7\t0.05\t0.02\t0.02";
  const std::string aaa = "AAA\tTTT\t" + values + "\t10\t2\n";
  // Twelve halves add up to 6, yet the line is accepted: each value is checked against [0, 1], but
  // not the sum of the row.
  std::string halves;
  for (int s = 0; s < 12; ++s) halves += "\t0.5";
  struct Case {
    const char* what;
    std::string content;
    std::string error;  // with the path after "file " where it names it
    // Number of contexts in the model after the call, also when it throws.
    size_t contexts;
  };
  const Case cases[] = {
      {"a table", sample + head + aaa, "", 1},
      {"metadata without SAMPLE", "#<METADATA>version=1\n" + head + aaa, "", 1},
      {"no metadata line", head + aaa, "Empty orientation bias prior table file @", 1},
      {"no line", "", "Empty orientation bias prior table file @", 0},
      {"another sample", "#<METADATA>SAMPLE=OTHER\n" + head + aaa,
       "Sample name in orientation bias prior table file @ does not match tumor sample name. ", 0},
      {"a sample with a suffix", "#<METADATA>SAMPLE=TUMOR2\n" + aaa,
       "Sample name in orientation bias prior table file @ does not match tumor sample name. ", 0},
      {"one value after the context", sample + "AAA\tTTT\n",
       "Incomplete line in orientation bias prior table file @: AAA\tTTT", 0},
      {"eleven values", sample + "AAA\tTTT\t0\t0\t0\t0\t0\t0\t0\t0\t1\t0\t0\n",
       "Incomplete line in orientation bias prior table file @: AAA\tTTT\t0\t0\t0\t0\t0\t0\t0\t0\t1\t0\t0", 0},
      {"more than 12 values keep 12", sample + "AAA\tTTT\t" + values + "\t0.5\t0.5\t0.5\n", "", 1},
      {"rev_comp not read", sample + "AAA\tanything at all\t" + values + "\n", "", 1},
      {"later line replaces", sample + "AAA\tTTT" + halves + "\n" + aaa, "", 1},
      {"line without tab skipped", sample + "just text\n\n" + aaa, "", 1},
      {"not a number", sample + "AAA\tTTT\tx\t" + values.substr(2) + "\n",
       "Invalid prior 'x' in orientation bias prior table file @ line 2: not a number in [0, 1]", 0},
      {"negative", sample + "AAA\tTTT\t-0.1\t" + values.substr(2) + "\n",
       "Invalid prior '-0.1' in orientation bias prior table file @ line 2: not a number in [0, 1]", 0},
      {"above 1", sample + aaa + "AAC\tGTT\t1.5\t" + values.substr(2) + "\n",
       "Invalid prior '1.5' in orientation bias prior table file @ line 3: not a number in [0, 1]", 1},
      {"nan", sample + "AAA\tTTT\tnan\t" + values.substr(2) + "\n",
       "Invalid prior 'nan' in orientation bias prior table file @ line 2: not a number in [0, 1]", 0},
      {"inf", sample + "AAA\tTTT\tinf\t" + values.substr(2) + "\n",
       "Invalid prior 'inf' in orientation bias prior table file @ line 2: not a number in [0, 1]", 0},
      {"empty field", sample + "AAA\tTTT\t\t" + values.substr(2) + "\n",
       "Invalid prior '' in orientation bias prior table file @ line 2: not a number in [0, 1]", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = writeFile("reader.tsv", c.content);
    OrientationBiasModel m;
    // This earlier entry has to be gone after every call, or the counts below would be one too
    // high.
    m.priors["old"] = std::vector<double>(12, 0.1);
    std::string want = c.error;
    // The path is known only once the file is written, so it replaces the '@' here. Expected
    // successes have an empty text and stay empty.
    if (const size_t at = want.find('@'); at != std::string::npos) want.replace(at, 1, path);
    EXPECT_EQ(errorOf([&] { m.readPriorTable(path, "TUMOR"); }), want);
    EXPECT_EQ(m.priors.size(), c.contexts);
    EXPECT_EQ(m.logPriors.size(), c.contexts);
    if (c.error.empty()) {
      // Index 1 shows that the later of two AAA lines won, as the earlier one would give 0.5;
      // index 11 shows that surplus values did not displace the twelfth.
      EXPECT_EQ(m.priors.at("AAA")[1], 0.01);
      EXPECT_EQ(m.priors.at("AAA")[11], 0.02);
    }
  }
  // Lines are read whole: a long metadata line and a long context.
  const std::string longContext(1500, 'A');
  // A line buffer of fixed size would cut these lines of over 3000 and 1500 characters into
  // pieces. The long context also shows that the reader does not insist on three bases.
  const std::string path = writeFile("long.tsv", "#" + std::string(3000, 'x') + "\n" + sample + head + aaa +
                                                     longContext + "\tTTT\t" + values + "\n");
  OrientationBiasModel m;
  m.readPriorTable(path, "TUMOR");
  EXPECT_EQ(m.priors.size(), 2u);
  EXPECT_EQ(m.priors.count(longContext), 1u);
  const std::string missing = testing::TempDir() + "orientation_model_nothere.tsv";
  EXPECT_EQ(errorOf([&] { m.readPriorTable(missing, "TUMOR"); }),
            "Cannot open orientation bias prior table file " + missing + ", No such file or directory");
  // The model held two contexts before this call, so a file that cannot be opened still clears the
  // old priors.
  EXPECT_TRUE(m.priors.empty());
}

}  // namespace
