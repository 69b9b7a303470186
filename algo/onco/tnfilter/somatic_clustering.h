// Somatic clustering model of the somatic filters: from the tumor evidence of
// calls that no filter calls an artifact or non-somatic, a mixture of
// allele-fraction clusters and per-indel-length priors of somatic variants
// per callable site; from them the probability that a call is a sequencing
// error and the priors the filters ask for. Logarithms are natural unless a
// name says log10.
//
// An instance changes only on the thread that owns it (a learning engine's
// copy, a filter clone's copy, or the algo's instance between passes). Once
// the algo marks its instance shared, walkers read it all at once and nothing
// inserts any more; copies of a shared instance are not shared.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "readdata/contig.h"
#include "readdata/vcf_record.h"

class thread_coop;
struct WalkCounts;

// One alt allele of one call.
struct SomaticDatum {
  double tumorLogOdds = 0;  // TLOD in natural-log units
  int altCount = 0;         // tumor AD of the allele
  int depth = 0;            // tumor AD of REF and of every ordinary ALT
  double artifactProb = 0;
  int indelLength = 0;      // ALT length minus REF length
  double nonSomaticProb = 0;  // 1 - (1 - non-somatic)(1 - artifact)
};

inline constexpr int kBetaBinomialCluster = 0;
inline constexpr int kBinomialCluster = 1;

// One component of the allele-fraction mixture. A binomial cluster is a
// beta-binomial whose beta has mean `mean` and a standard deviation of
// relativeStdDev of it.
struct AlleleFractionCluster {
  double alpha = 1;
  double beta = 1;
  double logWeight = 0;
  double mean = 0;  // binomial clusters only
  double learningRate = 0.01;
  int iterations = 10;
  double logNormalizer = 0;  // lnGamma(alpha + beta) - lnGamma(alpha) - lnGamma(beta)
  double relativeStdDev = 0.01;
  int kind = kBetaBinomialCluster;

  static AlleleFractionCluster betaBinomial(double alpha, double beta, double logWeight);
  // mean is capped at 1 - relativeStdDev.
  static AlleleFractionCluster binomial(double mean, double logWeight);
  // Sets alpha and beta and recomputes logNormalizer.
  void setShape(double newAlpha, double newBeta);
  // Sets the mean of a binomial cluster and its alpha and beta.
  void setBinomialMean(double newMean);
};

class SomaticClustering {
 public:
  // Contig -> 0-based position -> the data of the calls there, in order.
  using DataMap = std::map<std::string, std::map<uint32_t, std::vector<SomaticDatum>>>;

  // Initial priors: SNVs ln 1e-6, indels of length 1 to 10 ln 1e-7, variant
  // versus artifact ln 0.1.
  explicit SomaticClustering(double callableSites);
  SomaticClustering(double callableSites, double logVariantVsArtifactPrior, double logSnvPrior,
                    double logIndelPrior);

  // Records the ordinary ALT alleles of record from the tumor's AD and the
  // INFO TLOD: an allele whose artifact probability is above 0.9 is counted
  // as an artifact, one whose non-somatic probability is above 0.9 is
  // dropped, one with a TLOD that is not a finite number is skipped. The two
  // lists hold one probability per ALT. Missing AD or TLOD: nothing.
  // Throws InvalidArgument when AD, TLOD and ALT counts disagree.
  void accumulate(const VCFRecord& record, const std::string& tumorSample, const std::vector<double>& artifact_probs,
                  const std::vector<double>& non_somatic_probs);
  // Appends other's data, takes its priors and adds its artifact count.
  void merge(const SomaticClustering& other);
  // Takes other's per-length priors.
  void merge_priors(const SomaticClustering& other);
  // Discovers the clusters (once), refines clusters and priors, then drops
  // the data. Data are walked in the order of contigs; data on other contigs
  // are never used. With a pool of two or more threads the beta-binomial
  // clusters are refitted at once, the last on the calling thread, the others
  // each on its own task (same results).
  void learn(const std::vector<Contig>& contigs, thread_coop* pool = nullptr);

  // The steps of learn, over the data in walk order.
  void learn_clusters();
  // Weighted quantiles of the data's allele fractions; empty when no datum
  // has somatic weight.
  std::vector<double> weighted_af_quantiles(int count);
  // (allele fraction, area) of each segment of the density between its
  // local minima.
  static std::vector<std::pair<double, double>> identify_peaks(const std::vector<double>& af_quantiles,
                                                               const std::vector<double>& background_quantiles);
  void em_step(bool updatePriors);
  // Refit cluster from one responsibility per datum in walk order. A digamma
  // overflow raises the math library's error.
  void fit_binomial(AlleleFractionCluster& cluster, const std::vector<double>& responsibilities) const;
  void fit_beta_binomial(AlleleFractionCluster& cluster, const std::vector<double>& responsibilities) const;

  // Per cluster: log weight plus the log beta-binomial probability of k alt
  // reads out of n; in log10 units with either flag, as responsibilities
  // summing to 1 with normalize.
  std::vector<double> cluster_log_likelihoods(int k, int n, bool normalize, bool toLog10) const;
  // ln of the mixture's probability of k out of n.
  double log_likelihood_given_somatic(int k, int n) const;
  // Probability that the datum's evidence is a sequencing error rather than
  // a somatic variant.
  double probability_of_sequencing_error(const SomaticDatum& datum);
  // ln prior of a somatic variant of that indel length per callable site
  // (SNVs: less ln 3). An unknown length takes the smallest prior, which is
  // inserted for it unless the instance is shared.
  double log_variant_prior(int indelLength);
  // (1 - e^b) / (1 - e^b + e^(a + b)) for log odds a and log prior b.
  static double posterior_probability_of_error(double logOdds, double logPrior);

  // The "#<METADATA>" prior and cluster lines of the statistics file.
  void write_priors(FILE* out);
  // Debugging dump of the data as CSV. False when the file could not be
  // written (nothing is left behind then).
  bool write_data(const std::string& path) const;

  double logVariantVsArtifactPrior() const { return logVariantVsArtifactPrior_; }
  // Set by the algo once its learning passes are over.
  void setShared(bool shared) { shared_.on = shared; }
  bool shared() const { return shared_.on; }

  const std::vector<AlleleFractionCluster>& clusters() const { return clusters_; }
  const std::map<int, double>& logVariantPriors() const { return logVariantPriors_; }
  const DataMap& data() const { return data_; }
  int artifactCount() const { return artifactCount_; }
  bool learned() const { return learned_; }
  double callableSites() const { return callableSites_; }

 private:
  friend struct SomaticClusteringTestAccess;
  using Walk = std::vector<const SomaticDatum*>;

  // Copying never carries the shared mark.
  struct SharedMark {
    bool on = false;
    SharedMark() = default;
    SharedMark(const SharedMark&) {}
    SharedMark& operator=(const SharedMark&) { return *this; }
  };

  // The distinct (alt count, depth) pairs of a walk and each datum's pair:
  // what depends on the counts alone is computed once per pair.
  // Likewise the distinct indel lengths, and whether a datum with a depth
  // has each.
  struct Pairs {
    std::vector<uint32_t> of;  // per datum
    std::vector<std::pair<int, int>> counts;
    std::vector<uint32_t> lengthOf;  // per datum
    std::vector<int> lengths;
    std::vector<bool> lengthHasDepth;
  };
  // Per pair and cluster, with the clusters as they stand: the part of the
  // sequencing-error log odds that the counts give (see errorParts).
  using ErrorParts = std::vector<double>;
  class LnGammaMemo;

  // Calls fn(contig, position, datum) for every datum in walk order.
  template <class Fn>
  void forEachDatum(Fn&& fn) const;
  Walk walk() const;
  static Pairs pairsOf(const Walk& data);
  // lnBeta(alpha, beta) of each cluster, then lnBeta(1, 1): what errorParts
  // takes as shapes.
  void shapeTerms(double* out, LnGammaMemo& memo) const;
  // Writes one value per cluster for k of n to out.
  void errorParts(int k, int n, const double* shapes, double* out, LnGammaMemo& memo) const;
  ErrorParts errorParts(const Pairs& pairs) const;
  // Per pair: its errorParts into parts and its clusterLogLikelihoods(k, n,
  // true, false) into normalized, either may be null; m values per pair.
  void pairTerms(const Pairs& pairs, ErrorParts* parts, std::vector<double>* normalized) const;
  // fn(begin, end) over ranges that cover [0, count) once, on the pool's
  // tasks and the calling thread during learn when there are enough items;
  // the first error raised.
  template <class Fn>
  void inChunks(size_t count, Fn&& fn) const;
  // probability_of_sequencing_error from the datum's errorParts.
  double sequencingError(const double* parts, const SomaticDatum& datum);
  // log10 of the sum over clusters of e^(part + log weight): what the counts
  // and the clusters give the error, once per pair.
  double errorBase(const double* parts) const;
  // The same from the pair's errorBase, the datum's log prior and
  // log10(1 - e^prior).
  static double sequencingError(double base, double tumorLogOdds, double logPrior, double log10NotPrior);
  // Per datum of data (those with a depth only, with positiveDepth): its
  // sequencing error from its pair's parts, on the pool's tasks in chunks.
  // Unknown lengths get their priors first, as a walk would insert them.
  // Into out, one per datum; with positiveDepth those without a depth keep
  // what out held.
  void sequencingErrors(const Walk& data, const Pairs& pairs, const ErrorParts& parts, std::vector<double>& out,
                        bool positiveDepth = false);
  // What the steps of one learn fill anew each time, kept from step to step:
  // fresh buffers of a few MB per step cost more in page faults than the
  // step's own work outside the walks.
  struct Buffers;
  void learnClusters(const Walk& data, const Pairs& pairs, Buffers& buffers);
  std::vector<double> weightedAfQuantiles(const Walk& data, int count);
  std::vector<double> weightedAfQuantiles(const Walk& data, const Pairs& pairs, int count, Buffers& buffers);
  void emStep(const Walk& data, bool updatePriors);
  void emStep(const Walk& data, const Pairs& pairs, bool updatePriors, Buffers& buffers);
  void fitBinomial(const Walk& data, AlleleFractionCluster& cluster, const std::vector<double>& responsibilities) const;
  void fitBetaBinomial(const Walk& data, AlleleFractionCluster& cluster,
                       const std::vector<double>& responsibilities) const;
  // count refits over the same data at once, each as fitBetaBinomial would
  // give it; counts holds the data's counts side by side.
  void fitBetaBinomials(const Walk& data, AlleleFractionCluster* const* clusters,
                        const std::vector<double>* const* responsibilities, size_t count,
                        const WalkCounts* counts) const;
  // Writes one value per cluster to out.
  void clusterLogLikelihoods(int k, int n, bool normalize, bool toLog10, double* out, LnGammaMemo& memo) const;
  double logLikelihoodGivenSomatic(int k, int n, LnGammaMemo& memo) const;
  // The calling thread's memo, for questions outside learning.
  static LnGammaMemo& threadMemo();
  double somaticWeight(const SomaticDatum& datum);

  int maxIndelLength_ = 10;
  std::map<int, double> logVariantPriors_;
  double logVariantVsArtifactPrior_;
  std::vector<AlleleFractionCluster> clusters_;
  int maxClusterRounds_ = 5;
  int emIterations_ = 5;
  double peakQuantileFraction_ = 0.1;
  int numQuantiles_ = 50;
  double maxNewClusterWeight_ = 0.9;
  double callableSites_;
  double highAfAlpha_ = 10;
  double highAfBeta_ = 1;
  double initialHighAfWeight_ = 0.01;
  int artifactCount_ = 0;
  double probabilityThreshold_ = 0.9;
  DataMap data_;
  bool learned_ = false;
  std::vector<std::string> contigOrder_;
  SharedMark shared_;
  thread_coop* pool_ = nullptr;  // during learn only
  // Names the set of clusters while it stays as it is (copies share it), so
  // that each thread keeps what depends on the counts and the clusters alone;
  // 0 while the clusters may change.
  uint64_t shapeId_ = 0;
  void shapeSettled();
};
