// The read-orientation artifact model: per reference trinucleotide context,
// twelve hidden states of a site (an F1R2 or F2R1 artifact towards each base,
// or one of four genotypes) with priors and beta-binomial distributions of
// the alt allele fraction and of the F1R2 share of the alt reads; and the
// reader of the orientation prior table the orientation filter loads.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orientation {
class DepthHistogramSet;
struct AltSiteMap;
}  // namespace orientation

// The beta-binomial distribution of successes in n trials whose success
// probability follows Beta(alpha, beta). alpha and beta do not change once
// built. Several threads may ask one instance (and its copies) at once.
struct BetaBinomial {
  BetaBinomial(double alpha, double beta);
  // Natural log of P(k successes in n trials); NaN when k > n or an argument
  // is negative.
  double logProbability(int n, int k) const;
  // The same with ln C(n, k) given (NaN for k > n or a negative argument).
  double logProbability(int n, int k, double lnChoose) const;

  double alpha;
  double beta;
  double lnB;  // lgamma(alpha) + lgamma(beta) - lgamma(alpha + beta)

 private:
  struct Terms;
  // The log rising factorials of small counts, kept as computed (copies
  // share them).
  double risingTerm(int which, double x, int m) const;
  std::shared_ptr<Terms> terms_;
};

// Built with its constants, filled (from a prior table, or by learning),
// given its distributions by initStateDistributions, then only read: one
// model can serve several threads at once.
class OrientationBiasModel {
 public:
  static constexpr int kStates = 12;
  static constexpr int kHomRef = 8;
  static constexpr int kGermlineHet = 9;
  static constexpr int kSomaticHet = 10;
  static constexpr int kHomVar = 11;
  // What the state lookups answer for a base other than A, C, G, T.
  static constexpr int kNoState = 13;
  // Column headings of the prior table, in state order.
  static const char* const kStateNames[kStates];

  OrientationBiasModel();

  // Appends the 12 allele-fraction and 12 F1R2-fraction distributions in
  // state order. Called once, after the priors are in place.
  void initStateDistributions();
  // The posterior probability of each of the 12 states at a site with these
  // counts (summing to 1). States the alt base cannot reach keep a floor that
  // ends at probability 0; excludeHomRef gives hom_ref 0. Throws RuntimeError
  // when context is not in logPriors.
  std::vector<double> statePosteriors(const std::string& context, char altBase, int altCount, int altF1r2Count,
                                      int depth, bool excludeHomRef) const;
  // The larger of altBase's F1R2 and F2R1 artifact posteriors, as
  // statePosteriors gives them with hom_ref excluded (the same bits), without
  // the other states' probabilities; 0 when altBase is the reference base.
  // altBase is one of "A", "C", "G", "T".
  double artifactPosterior(const std::string& context, char altBase, int altCount, int altF1r2Count, int depth) const;
  // 0 to 3 (F1R2 artifact) and 4 to 7 (F2R1 artifact) for "A", "C", "G",
  // "T"; kNoState for any other character, lower case included.
  static int f1r2State(char base);
  static int f2r1State(char base);
  // Empties priors and logPriors and fills them from the orientation prior
  // table at path, which must name tumorSample. Throws InvalidArgument when
  // the file cannot be opened, names another sample, holds a line with fewer
  // than 12 priors or a prior that is not a number in [0, 1]; RuntimeError
  // when it has no "#" line (also when empty) or cannot be read or closed.
  // Lines stored before an error stay.
  void readPriorTable(const std::string& path, const std::string& tumorSample);

  // Learning (orientation_bias_learning.cpp). initialize prepares a model
  // built with the constants: the canonical contexts, their starting priors
  // (initPriors: 0.1 for each state but the two artifacts towards the
  // middle base, which are 0), the distributions and zero example counts.
  void initialize();
  void initPriors();
  // Counts the examples and learns the priors of the canonical contexts by
  // expectation-maximisation from the three folded stores. The contexts left
  // in `contexts` afterwards did not converge within maxIterations.
  void learn(const orientation::DepthHistogramSet& refHistograms, const orientation::DepthHistogramSet& altHistograms,
             const orientation::AltSiteMap& altSites);
  // Expected state counts per context of `contexts` from one store.
  std::map<std::string, std::vector<double>> refHistogramResponsibilities(
      const orientation::DepthHistogramSet& refHistograms) const;
  std::map<std::string, std::vector<double>> altHistogramResponsibilities(
      const orientation::DepthHistogramSet& altHistograms) const;
  std::map<std::string, std::vector<double>> altSiteResponsibilities(const orientation::AltSiteMap& altSites) const;
  // The prior table of all 64 contexts for tumorSample: into an open stream,
  // or into path under a temporary name (InvalidArgument "<algo>: cannot open
  // file <path>, <error>"; RuntimeError on a failing close).
  void writePriorTable(FILE* out, const std::string& tumorSample) const;
  void writePriorTable(const std::string& path, const std::string& tumorSample, const std::string& algoName) const;

  const int maxIterations;
  const double convergenceThreshold;
  const double artifactAfAlpha;
  const double artifactAfBeta;
  const double homRefAfAlpha;
  const double homRefAfBeta;
  const double germlineHetAf;
  const double nonArtifactF1r2;
  const double somaticHetAfAlpha;
  const double somaticHetAfBeta;
  const double artifactF1r2Major;
  const double artifactF1r2Minor;

  // Learning state (empty in the filter).
  std::vector<std::string> contexts;
  std::map<std::string, std::vector<double>> pseudoCounts;
  // Context -> 12 values in state order; logPriors holds their natural logs.
  std::map<std::string, std::vector<double>> priors;
  std::map<std::string, std::vector<double>> logPriors;
  std::map<std::string, int> refExamples;
  std::map<std::string, int> altExamples;
  std::map<std::string, int> totalExamples;
  std::vector<BetaBinomial> afDistributions;
  std::vector<BetaBinomial> f1r2Distributions;

 private:
  // The log10 scores statePosteriors normalises: count of them in v, their
  // states in computed; the alt base's two artifact states first when it
  // reaches them.
  int stateLog10Scores(const std::string& context, char altBase, int altCount, int altF1r2Count, int depth,
                       bool excludeHomRef, int computed[6], double v[6]) const;
};
