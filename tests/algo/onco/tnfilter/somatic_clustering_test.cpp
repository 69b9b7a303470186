/*
 * Checks the somatic clustering model against stored reference numbers, hand-made edge cases and
 * simulated calls. A test builds a model, feeds it calls through the test utilities or accumulate,
 * runs a learn or fit step, then reads back clusters, priors, data or printed lines. Learning on
 * an empty model comes first where a fit or quantile is tested alone, because it sets the contig
 * walk order without using up any data. Comparisons are exact where two paths must agree to the
 * bit, and toleranced where a reference or a simulated truth is involved.
 */
#include "algo/onco/tnfilter/somatic_clustering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/onco/tnfilter/somatic_clustering_test_util.h"
#include "base/coop/thread_coop.h"
#include "base/exception.h"

// Hands the tests writable references into a model's private state, so the model must outlive what
// is returned here.
struct SomaticClusteringTestAccess {
  // Clusters changed by hand are never settled: nothing is kept for them.
  static std::vector<AlleleFractionCluster>& clusters(SomaticClustering& m) {
    // The reset happens at this call, not when the caller later writes through the reference.
    // KeptAnswersFollowTheClusters makes the call for this effect alone.
    m.shapeId_ = 0;
    return m.clusters_;
  }
  static int& maxClusterRounds(SomaticClustering& m) { return m.maxClusterRounds_; }
};

namespace {
#include "algo/onco/data/somatic_clustering_refs.inc"

using Access = SomaticClusteringTestAccess;
using namespace somatic_clustering_test;

// log10(e): multiplying turns a natural log into a log10, dividing goes back. A TLOD of 8 becomes
// 8 / 0.4343 = 18.42.
constexpr double kLog10E = 0.4342944819032518;

// Within 1e-12 relative (values below 1 in absolute terms). A case with a
// binomial cluster also allows 16 ulps of its largest log-gamma term: its
// log-likelihood is a difference of terms near 1e5 that no double evaluation
// resolves better (scipy's own values are off the 50-digit ones by up to
// 3e-11 relative there).
void expectClose(double got, double want, const std::string& what, double termScale = 0) {
  // For want = -250 the first part gives 2.5e-10, and for want = 0.01 it stays at 1e-12. A
  // termScale of 1e5 adds about 3.6e-10.
  const double tol = 1e-12 * std::max(1.0, std::fabs(want)) + 16 * DBL_EPSILON * termScale;
  EXPECT_LE(std::fabs(got - want), tol) << what << ": " << got << " vs " << want;
}

// Captures what write_priors prints by giving it an in-memory stream in place of a file.
std::string priorLines(SomaticClustering& m) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  m.write_priors(out);
  // The stream sets text and size when it is flushed or closed, so they must not be read before
  // this.
  fclose(out);
  std::string s(text, size);
  // open_memstream allocates the buffer with malloc and leaves it to the caller. The string above
  // already holds its own copy.
  free(text);
  return s;
}

// Replaces the model's clusters with those of a reference case, then compares the likelihoods,
// responsibilities, mixture and error probabilities computed from them.
TEST(SomaticClustering, MatchesScipyReferences) {
  int index = 0;
  for (const ClusteringCaseRef& c : kClusteringCases) {
    const std::string tag = "case " + std::to_string(index++);
    SomaticClustering m(1e6);
    std::vector<AlleleFractionCluster>& clusters = Access::clusters(m);
    // A new model starts with two clusters of its own. They would shift the indices and add to the
    // mixture if they stayed.
    clusters.clear();
    for (int j = 0; j < c.numClusters; ++j) {
      const ClusterRef& r = c.clusters[j];
      // A binomial cluster is built from its mean alone, so the alpha and beta checks below test
      // the shape derived from that mean.
      clusters.push_back(r.kind == kBinomialCluster ? AlleleFractionCluster::binomial(r.mean, r.logWeight)
                                                    : AlleleFractionCluster::betaBinomial(r.alpha, r.beta, r.logWeight));
      expectClose(clusters.back().alpha, r.alpha, tag + " alpha");
      expectClose(clusters.back().beta, r.beta, tag + " beta");
    }
    // The first flag asks for responsibilities instead of log-likelihoods, the second for log10
    // instead of natural logs.
    const std::vector<double> ll = m.cluster_log_likelihoods(c.k, c.n, false, false);
    const std::vector<double> ll10 = m.cluster_log_likelihoods(c.k, c.n, false, true);
    const std::vector<double> resp = m.cluster_log_likelihoods(c.k, c.n, true, false);
    ASSERT_EQ(ll.size(), static_cast<size_t>(c.numClusters));
    for (int j = 0; j < c.numClusters; ++j) {
      expectClose(ll[j], c.logLikelihoods[j], tag + " log-likelihood", c.termScale);
      expectClose(ll10[j], c.logLikelihoods[j] * kLog10E, tag + " log10-likelihood", c.termScale);
      expectClose(resp[j], c.responsibilities[j], tag + " responsibility", c.termScale);
    }
    expectClose(m.log_likelihood_given_somatic(c.k, c.n), c.logLikelihoodGivenSomatic, tag + " mixture", c.termScale);
    SomaticDatum d;
    // The reference table holds TLOD in log10 units while the datum holds natural logs, hence the
    // division.
    d.tumorLogOdds = c.tlod / kLog10E;
    d.altCount = c.k;
    d.depth = c.n;
    d.indelLength = c.indel;
    expectClose(m.probability_of_sequencing_error(d), c.sequencingError, tag + " sequencing error", c.termScale);
    expectClose(SomaticClustering::posterior_probability_of_error(c.logOdds, c.logPrior), c.posteriorError,
                tag + " posterior");
  }
}

TEST(SomaticClustering, BetaBinomialFitMatchesScipy) {
  SomaticClustering m(1e6);
  m.learn(kContigs);  // no data yet: only the walk order is set
  // Rising positions on one contig keep the calls in table order, so that responsibility i belongs
  // to row i of kFitData.
  for (int i = 0; i < 20; ++i) addCall(m, 1000 * (i + 1), kFitData[i][0], kFitData[i][1], 10.0);
  int index = 0;
  for (const FitRef& f : kFitCases) {
    const std::string tag = "fit " + std::to_string(index++);
    AlleleFractionCluster c = AlleleFractionCluster::betaBinomial(f.alpha, f.beta, 0.0);
    // The fit changes c in place, starting from the case's alpha and beta. The normalizer has to
    // be renewed with them, which is why it is checked too.
    m.fit_beta_binomial(c, std::vector<double>(f.responsibilities, f.responsibilities + 20));
    expectClose(c.alpha, f.fittedAlpha, tag + " alpha");
    expectClose(c.beta, f.fittedBeta, tag + " beta");
    expectClose(c.logNormalizer, f.fittedLogNormalizer, tag + " normalizer");
  }
  // Binomial: (1e-4 + sum k c) / (1e-4 + sum n c), here 30 / 100.
  AlleleFractionCluster b = AlleleFractionCluster::binomial(0.5, 0.0);
  std::vector<double> none(20, 0.0);
  none[0] = 1.0;  // kFitData[0] alone
  m.fit_binomial(b, none);
  EXPECT_NEAR(b.mean, (1e-4 + kFitData[0][0]) / (1e-4 + kFitData[0][1]), 1e-15);
  // The variance of a beta distribution is mean (1 - mean) / (alpha + beta + 1), so this sum makes
  // the standard deviation 1% of the mean. For a mean of 0.3, alpha + beta is 0.7 / 3e-5 - 1,
  // about 23332.
  EXPECT_NEAR(b.alpha + b.beta, (1 - b.mean) / (b.mean * 1e-4) - 1, 1e-6);
}

// The edge cases of the model, one row each.
TEST(SomaticClustering, EdgeCases) {
  // The SNV and indel priors a model starts with when the constructor gets the callable count
  // alone.
  const double lnSnv = std::log(1e-6), lnIndel = std::log(1e-7);
  struct Case {
    const char* name;
    std::function<void()> check;
  };
  // Each row builds its own model, so no row depends on what another one left behind.
  const Case cases[] = {
      {"symbolic-only ALT records and counts nothing",
       [] {
         SomaticClustering m(1e6);
         // A null ALT is the symbolic allele. The 0.95 would count as an artifact for a real
         // allele, and the zeros of the next call would record a datum.
         m.accumulate(makeCall("chr1", 10, "A", {nullptr}, {"10", "5"}, {"8"}), kTumor, {0.95}, {0.0});
         m.accumulate(makeCall("chr1", 11, "A", {nullptr}, {"10", "5"}, {"8"}), kTumor, {0.0}, {0.0});
         EXPECT_TRUE(m.data().empty());
         EXPECT_EQ(m.artifactCount(), 0);
       }},
      {"0.9 is recorded, 0.9000001 counted or dropped",
       [] {
         SomaticClustering m(1e6);
         // Against the reference AT, the ALT A is a deletion of length -1 and ATT an insertion of
         // length 1. Depth sums the reads of all alleles: 10 + 5 + 4 = 19.
         const VCFRecord r = makeCall("chr1", 10, "AT", {"A", "ATT"}, {"10", "5", "4"}, {"8", "6"});
         m.accumulate(r, kTumor, {0.9, 0.0}, {0.9, 0.0});
         const std::vector<SomaticDatum>& at = m.data().at("chr1").at(10);
         ASSERT_EQ(at.size(), 2u);
         // The two probabilities combine as independent chances: 1 - (1 - 0.9)(1 - 0.9) = 0.99.
         EXPECT_NEAR(at[0].nonSomaticProb, 1 - 0.1 * 0.1, 1e-15);
         EXPECT_EQ(at[0].depth, 19);
         EXPECT_EQ(at[0].indelLength, -1);
         EXPECT_EQ(at[1].indelLength, 1);
         EXPECT_NEAR(at[0].tumorLogOdds, 8 / kLog10E, 1e-12);
         // The first ALT is over the limit as an artifact and is counted. The second is over it as
         // non-somatic and is dropped without counting, so the count ends at 1 and the data stay
         // at 2.
         m.accumulate(r, kTumor, {0.9000001, 0.0}, {0.0, 0.9000001});
         EXPECT_EQ(m.data().at("chr1").at(10).size(), 2u);
         EXPECT_EQ(m.artifactCount(), 1);
       }},
      {"SNV prior is the stored value less ln 3; write_priors prints the stored one",
       [lnSnv] {
         SomaticClustering m(1e6);
         EXPECT_EQ(m.log_variant_prior(0), lnSnv - 1.0986122886681098);
         EXPECT_NE(priorLines(m).find("#<METADATA>Ln prior of SNV=-13.81551056\n"), std::string::npos);
       }},
      {"unknown lengths take the smallest prior; copies insert, a shared model does not",
       [lnIndel] {
         SomaticClustering m(1e6);
         m.setShared(true);
         EXPECT_EQ(m.log_variant_prior(15), lnIndel);
         EXPECT_EQ(m.log_variant_prior(-15), lnIndel);
         // Lengths -10 to 10 make 21 entries. The two lookups above missed and still added
         // nothing, because the model is shared.
         EXPECT_EQ(m.logVariantPriors().size(), 21u);
         SomaticClustering copy = m;
         EXPECT_FALSE(copy.shared());
         EXPECT_EQ(copy.log_variant_prior(15), lnIndel);
         EXPECT_EQ(copy.log_variant_prior(-15), lnIndel);
         // Copying does not carry the shared mark over, so the misses at 15 and -15 are stored: 21
         // + 2 = 23.
         EXPECT_EQ(copy.logVariantPriors().size(), 23u);
         EXPECT_EQ(copy.logVariantPriors().at(-15), lnIndel);
       }},
      {"no callable sites: priors stay, the variant-vs-artifact prior moves",
       [lnSnv, lnIndel] {
         SomaticClustering m(0);
         m.learn(kContigs);
         for (int i = 0; i < 50; ++i) addCall(m, 100 + i, 30, 100, 20.0);
         // The one artifact among 51 calls; the 50 before it are strong SNVs.
         m.accumulate(makeCall("chr1", 500, "A", {"C"}, {"10", "5"}, {"8"}), kTumor, {0.95}, {0.0});
         m.learn(kContigs);
         EXPECT_EQ(m.logVariantPriors().at(0), lnSnv);
         EXPECT_EQ(m.logVariantPriors().at(3), lnIndel);
         EXPECT_EQ(m.logVariantPriors().size(), 21u);
         EXPECT_GT(m.logVariantVsArtifactPrior(), std::log(0.5));  // about 50 of 51 calls are variants
       }},
      {"an allele fraction of 1 becomes the quantile 0.9999999999",
       [] {
         SomaticClustering m(1e6);
         m.learn(kContigs);
         for (int i = 0; i < 20; ++i) addCall(m, 100 + i, 10 + i, 40, 20.0);
         // All 40 reads carry the ALT, a fraction of exactly 1. The other calls run from 10/40 to
         // 29/40, so this one must end up last.
         addCall(m, 200, 40, 40, 20.0);
         const std::vector<double> q = m.weighted_af_quantiles(50);
         ASSERT_FALSE(q.empty());
         EXPECT_EQ(q.back(), 0.9999999999);
         EXPECT_TRUE(std::is_sorted(q.begin(), q.end()));
       }},
      {"the tallest peak below the tenth-percentile quantile adds no cluster",
       [] {
         SomaticClustering m(1e6);
         m.learn(kContigs);
         for (int i = 0; i < 2000; ++i) addCall(m, 100 + i, 1, 100, 20.0);
         for (int i = 0; i < 200; ++i) addCall(m, 5000 + i, 20 + (i * 61) % 61, 100, 20.0);
         // Called directly rather than through learn, to test the search for clusters by itself.
         m.learn_clusters();
         // The model counts as learned even when the search adds nothing to the two starting
         // clusters.
         EXPECT_TRUE(m.learned());
         EXPECT_EQ(m.clusters().size(), 2u);
       }},
      {"a rejected round removes its cluster and restores the log weights",
       [] {
         // Without low-fraction calls the 0.3 group takes two binomial
         // clusters in two rounds; the third round's cluster does not pay
         // for itself.
         SomaticClustering m(1e6);
         m.learn(kContigs);
         addRecoveryData(m, {{3000, 0.3}}, 0, 7);
         // Copied before any learning, so both models start from the same data and differ just in
         // the round limit.
         SomaticClustering twoRounds = m;
         Access::maxClusterRounds(twoRounds) = 2;
         twoRounds.learn_clusters();
         m.learn_clusters();
         ASSERT_EQ(twoRounds.clusters().size(), 4u);
         ASSERT_EQ(m.clusters().size(), 4u);
         // Undoing a round restores the log weights exactly but leaves the shapes as its EM steps
         // moved them. A changed alpha is therefore the proof that a third round ran.
         bool reshaped = false;
         for (size_t c = 0; c < m.clusters().size(); ++c) {
           EXPECT_EQ(m.clusters()[c].logWeight, twoRounds.clusters()[c].logWeight) << c;
           reshaped |= m.clusters()[c].alpha != twoRounds.clusters()[c].alpha;
         }
         EXPECT_TRUE(reshaped) << "the third round never ran its EM steps";
         const std::string lines = priorLines(m);
         // One line for each of the 21 priors and one for each of the 4 clusters.
         EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 21 + 4);
       }},
      {"the first prior line is the deletion of length -10",
       [] {
         SomaticClustering m(1e6);
         const std::string lines = priorLines(m);
         EXPECT_EQ(lines.substr(0, lines.find('\n')), "#<METADATA>Ln prior of deletion of length -10=-16.11809565");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed ASSERT inside a check returns from that lambda alone, so the rows after it still
    // run.
    c.check();
  }
}

TEST(SomaticClustering, PriorAndClusterLines) {
  // The arguments are callable sites, then the logs of the variant-vs-artifact, SNV and indel
  // priors. ln 2e-6 = -13.122 and ln 3e-7 = -15.019 are the values expected below.
  SomaticClustering m(1e6, std::log(0.2), std::log(2e-6), std::log(3e-7));
  EXPECT_EQ(m.logVariantVsArtifactPrior(), std::log(0.2));
  std::string want;
  for (int len = -10; len < 0; ++len)
    want += "#<METADATA>Ln prior of deletion of length " + std::to_string(len) + "=-15.01948336\n";
  want += "#<METADATA>Ln prior of SNV=-13.12236338\n";
  for (int len = 1; len <= 10; ++len)
    want += "#<METADATA>Ln prior of insertion of length " + std::to_string(len) + "=-15.01948336\n";
  // The background cluster comes first and the high-AF one second, so clusters found by learning
  // start at index 2.
  want += "#<METADATA>Background beta-binomial cluster=weight = 1.0100, alpha = 1.00, beta = 1.00\n";
  want += "#<METADATA>High-AF beta-binomial cluster=weight = 0.0100, alpha = 10.00, beta = 1.00\n";
  EXPECT_EQ(priorLines(m), want);
}

TEST(SomaticClustering, RecoversOneBinomialCluster) {
  const double callable = 1e6;
  SomaticClustering m(callable);
  addRecoveryData(m, {{3000, 0.3}}, 300, 11);
  m.learn(kContigs);
  // learn drops the data once it has used them, so the next call starts from new calls.
  EXPECT_TRUE(m.data().empty());
  ASSERT_EQ(m.clusters().size(), 3u);
  const AlleleFractionCluster& c = m.clusters()[2];
  EXPECT_EQ(c.kind, kBinomialCluster);
  EXPECT_NEAR(c.mean, 0.30, 0.01);
  // 3000 of the 3300 calls belong to this group, a share of about 0.91. The bound leaves room for
  // calls that the other clusters take.
  EXPECT_GE(std::exp(c.logWeight), 0.8);
  // The learned SNV prior is calls per callable site: 3300 / 1e6 = 0.0033, within 5%.
  EXPECT_NEAR(std::exp(m.logVariantPriors().at(0)) / (3300 / callable), 1.0, 0.05);
  const std::string lines = priorLines(m);
  EXPECT_NE(lines.find("#<METADATA>Binomial cluster=weight = 0.9"), std::string::npos) << lines;
  EXPECT_NE(lines.find(", mean = 0.30"), std::string::npos) << lines;
}

TEST(SomaticClustering, RecoversTwoBinomialClusters) {
  SomaticClustering m(1e6);
  addRecoveryData(m, {{1500, 0.15}, {1500, 0.45}}, 300, 13);
  m.learn(kContigs);
  std::vector<double> means;
  for (const AlleleFractionCluster& c : m.clusters())
    if (c.kind == kBinomialCluster) means.push_back(c.mean);
  // The order in which clusters are found is not part of the contract, so the means are sorted
  // before they are compared.
  std::sort(means.begin(), means.end());
  ASSERT_EQ(means.size(), 2u);
  EXPECT_NEAR(means[0], 0.15, 0.02);
  EXPECT_NEAR(means[1], 0.45, 0.02);
}

TEST(SomaticClustering, SecondLearnRefinesWithoutRediscovery) {
  SomaticClustering m(1e6);
  addRecoveryData(m, {{1000, 0.3}}, 100, 17);
  m.learn(kContigs);
  const size_t found = m.clusters().size();
  EXPECT_TRUE(m.learned());
  // A group at a new fraction, 0.6, would call for a cluster of its own if the search ran again.
  // The unchanged count shows that it did not.
  addRecoveryData(m, {{1000, 0.6}}, 100, 19);
  m.learn(kContigs);
  EXPECT_EQ(m.clusters().size(), found);
  // Data on contigs outside the walk order are never used, and are dropped.
  m.accumulate(makeCall("chrUn", 5, "A", {"C"}, {"10", "5"}, {"8"}), kTumor, {0.0}, {0.0});
  const auto before = m.clusters();
  m.learn(kContigs);
  EXPECT_TRUE(m.data().empty());
  EXPECT_EQ(m.clusters().size(), before.size());
}

// Answers kept per count pair follow the clusters: a copy that learns
// answers from its new clusters, the original as before.
TEST(SomaticClustering, KeptAnswersFollowTheClusters) {
  SomaticClustering m(1e6);
  SomaticDatum d;
  d.tumorLogOdds = 8;
  d.altCount = 30;
  d.depth = 100;
  // Asked before the copy is made, so an answer kept in m could travel with it. After learning,
  // the copy must not give that old answer.
  const double somatic = m.log_likelihood_given_somatic(30, 100);
  const double error = m.probability_of_sequencing_error(d);
  SomaticClustering learnt = m;
  addRecoveryData(learnt, {{1000, 0.3}}, 100, 17);
  learnt.learn(kContigs);
  SomaticClustering plain = learnt;
  SomaticClusteringTestAccess::clusters(plain);  // nothing kept for it
  // The second round repeats the questions, so an answer kept during the first is compared as
  // well.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(learnt.log_likelihood_given_somatic(30, 100), plain.log_likelihood_given_somatic(30, 100));
    EXPECT_EQ(learnt.probability_of_sequencing_error(d), plain.probability_of_sequencing_error(d));
    EXPECT_EQ(m.log_likelihood_given_somatic(30, 100), somatic);
    EXPECT_EQ(m.probability_of_sequencing_error(d), error);
  }
  // Without this, the test would pass even if learning had left the answers unchanged.
  EXPECT_NE(learnt.log_likelihood_given_somatic(30, 100), somatic);
}

// With a pool the count pairs' terms are split into tasks: with enough
// distinct pairs to split, the clusters and priors of learning alone, to the bit.
TEST(SomaticClustering, PoolSplitsPairTermsWithSameResults) {
  SomaticClustering serial(1e6), pooled(1e6);
  std::mt19937 rng(23);
  std::uniform_int_distribution<int> depth(20, 400);
  for (int i = 0; i < 800; ++i) {  // some 750 distinct pairs: two tasks
    const int n = depth(rng);
    std::binomial_distribution<int> alt(n, i % 3 == 0 ? 0.4 : 0.15);
    const int k = alt(rng);
    // Both models get the same draws, so a difference in the results can come from the pool alone.
    addCall(serial, 1000 + 10 * i, k, n, 20.0);
    addCall(pooled, 1000 + 10 * i, k, n, 20.0);
  }
  thread_coop pool;
  for (int i = 0; i < 3; ++i) pool.spawn([] {});
  serial.learn(kContigs);
  pooled.learn(kContigs, &pool);
  pool.join();
  ASSERT_EQ(serial.clusters().size(), pooled.clusters().size());
  // More than the two starting clusters, which shows that the search found something and the
  // comparison covers it.
  EXPECT_GE(serial.clusters().size(), 3u);
  for (size_t c = 0; c < serial.clusters().size(); ++c) {
    // Floating-point sums depend on their order, so exact equality requires the tasks' parts to be
    // combined in the same way as the serial run does.
    EXPECT_EQ(serial.clusters()[c].alpha, pooled.clusters()[c].alpha);
    EXPECT_EQ(serial.clusters()[c].beta, pooled.clusters()[c].beta);
    EXPECT_EQ(serial.clusters()[c].logWeight, pooled.clusters()[c].logWeight);
  }
  EXPECT_EQ(serial.logVariantPriors(), pooled.logVariantPriors());
  EXPECT_EQ(serial.logVariantVsArtifactPrior(), pooled.logVariantVsArtifactPrior());
}

TEST(SomaticClustering, MergeAppendsDataAndTakesPriors) {
  SomaticClustering a(1e6), b(1e6);
  addCall(a, 10, 3, 30, 5.0);
  addCall(b, 10, 4, 40, 6.0);
  addCall(b, 20, 5, 50, 7.0);
  b.accumulate(makeCall("chr1", 30, "A", {"C"}, {"10", "5"}, {"8"}), kTumor, {0.95}, {0.0});
  (void)b.log_variant_prior(12);  // inserted in b
  a.merge(b);
  const std::vector<SomaticDatum>& at10 = a.data().at("chr1").at(10);
  // At a position both models hold, a's own data stay in front and b's are appended.
  ASSERT_EQ(at10.size(), 2u);
  EXPECT_EQ(at10[0].altCount, 3);
  EXPECT_EQ(at10[1].altCount, 4);
  EXPECT_EQ(a.data().at("chr1").at(20).size(), 1u);
  EXPECT_EQ(a.artifactCount(), 1);
  EXPECT_EQ(a.logVariantPriors().count(12), 1u);

  SomaticClustering c(1e6, std::log(0.1), std::log(5e-6), std::log(5e-7));
  a.merge_priors(c);
  EXPECT_EQ(a.logVariantPriors().at(0), std::log(5e-6));
  // merge_priors overwrites the lengths c has and keeps the rest, so length 12 still has the value
  // merge brought from b.
  EXPECT_EQ(a.logVariantPriors().at(12), std::log(1e-7));  // c has no such length
  EXPECT_EQ(a.data().at("chr1").at(10).size(), 2u);
}

TEST(SomaticClustering, BadInput) {
  SomaticClustering m(1e6);
  struct Bad {
    VCFRecord record;
    std::vector<double> probs;
    const char* message;
  };
  // In turn: three AD values for two alleles, one TLOD for two ALTs, then a TLOD and an AD that
  // are not numbers. Field-count errors print the stored position, 99, and value errors print one
  // more, 100.
  const Bad bad[] = {
      {makeCall("chr1", 99, "A", {"C"}, {"10", "5", "1"}, {"8"}), {0.0},
       "Error: Invalid VCF format with inconsistent number of fields at chr1:99"},
      {makeCall("chr1", 99, "A", {"C", "G"}, {"10", "5"}, {"8"}), {0.0},
       "Error: Invalid VCF format with inconsistent number of fields at chr1:99"},
      {makeCall("chr1", 99, "A", {"C"}, {"10", "5"}, {"abc"}), {0.0}, "Error: Invalid TLOD value abc at chr1:100"},
      {makeCall("chr1", 99, "A", {"C"}, {"10", "x"}, {"8"}), {0.0},
       "Error: Invalid AD value x of sample TUMOR at chr1:100"},
  };
  for (const Bad& b : bad) {
    try {
      m.accumulate(b.record, kTumor, b.probs, b.probs);
      // Reached when nothing was thrown, which would otherwise pass unnoticed.
      ADD_FAILURE() << b.message << " not raised";
    } catch (const InvalidArgument& e) {
      EXPECT_STREQ(e.what(), b.message);
    }
  }
  // Missing values record nothing: a "." AD, a "." or NaN TLOD (not even as
  // an artifact), no AD, no tumor column.
  m.accumulate(makeCall("chr1", 1, "A", {"C"}, {".", "5"}, {"8"}), kTumor, {0.0}, {0.0});
  m.accumulate(makeCall("chr1", 2, "A", {"C"}, {"10", "5"}, {"."}), kTumor, {0.95}, {0.0});
  m.accumulate(makeCall("chr1", 3, "A", {"C"}, {"10", "5"}, {"nan"}), kTumor, {0.95}, {0.0});
  m.accumulate(makeCall("chr1", 4, "A", {"C"}, {}, {"8"}), kTumor, {0.0}, {0.0});
  m.accumulate(makeCall("chr1", 5, "A", {"C"}, {"10", "5"}, {"8"}), "NORMAL", {0.0}, {0.0});
  // Covers the rejected records above too: a call that throws must leave no datum and no artifact
  // count behind.
  EXPECT_TRUE(m.data().empty());
  EXPECT_EQ(m.artifactCount(), 0);

  // No data: learn changes nothing but the walk order.
  m.learn(kContigs);
  EXPECT_FALSE(m.learned());
  EXPECT_EQ(m.clusters().size(), 2u);

  // Data whose somatic weight is zero: no quantiles, no peaks, no cluster.
  for (int i = 0; i < 30; ++i) addCall(m, 100 + i, 20, 50, -1000.0);
  EXPECT_TRUE(m.weighted_af_quantiles(50).empty());
  m.learn(kContigs);
  EXPECT_TRUE(m.learned());
  EXPECT_EQ(m.clusters().size(), 2u);
  // The log of an empty cluster's weight would be minus infinity if zero totals went straight into
  // it.
  for (const AlleleFractionCluster& c : m.clusters()) EXPECT_TRUE(std::isfinite(c.logWeight));

  // A negative count reaches a pole of the gamma functions: the math
  // library's error, which the driver reports, not a NaN model.
  SomaticClustering negative(1e6);
  negative.learn(kContigs);
  // With alpha = 1 and an ALT count of -1, alpha + k is 0, a pole of the gamma function.
  // Accumulating the call does not throw; the fit does.
  negative.accumulate(makeCall("chr1", 5, "A", {"C"}, {"10", "-1"}, {"8"}), kTumor, {0.0}, {0.0});
  AlleleFractionCluster c = AlleleFractionCluster::betaBinomial(1, 1, 0);
  EXPECT_THROW(negative.fit_beta_binomial(c, {1.0}), std::domain_error);
  EXPECT_THROW(negative.learn(kContigs), std::domain_error);
}

TEST(SomaticClustering, WritesItsData) {
  const std::string dir = ::testing::TempDir() + "somatic_clustering_data";
  // Clears what an earlier run may have left, so that the check for the missing directory starts
  // from a known state.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  SomaticClustering m(1e6);
  // Sets the contig walk order while there are no data for learn to drop.
  m.learn(kContigs);
  addCall(m, 7, 3, 30, 5.0);
  // The combined probability is 1 - 0.75 * 0.5 = 0.625, and a TLOD of 2 is written as the natural
  // log 4.605.
  m.accumulate(makeCall("chr1", 9, "A", {"C"}, {"10", "5"}, {"2"}), kTumor, {0.25}, {0.5});
  const std::string path = dir + "/data.csv";
  ASSERT_TRUE(m.write_data(path));
  FILE* f = fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[512];
  const size_t n = fread(buf, 1, sizeof buf, f);
  fclose(f);
  EXPECT_EQ(std::string(buf, n),
            "contig,pos,tlod,artifact_prob,non_somatic_prob\n"
            "chr1,7,11.51292546,0,0\n"
            "chr1,9,4.605170186,0.25,0.625\n");
  // An unwritable path is reported by the return value, and the missing parent directory is not
  // created.
  EXPECT_FALSE(m.write_data(dir + "/missing/data.csv"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));
  std::filesystem::remove_all(dir);
}

}  // namespace
