// The allele-fraction model of a tumour's het sites: per-segment minor-allele
// fractions, a gamma-distributed reference bias shared by all sites and an
// outlier probability; its likelihoods, maximum-likelihood fit, per-site
// estimates, and the SNP segmentation of those estimates.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "algo/copynumber/het_site_count.h"
#include "algo/copynumber/segments.h"
#include "readdata/interval_list.h"

class BrentOptimizer;
namespace JavaUtil {
class Random;
}

// ln of the probability of o other and r reference reads at minor fraction f
// with the reference reads over-sampled by lam, either allele being minor.
double hetSiteLogLikelihood(int other, int ref, double lam, double f);

// The one optimizer of every maximisation of the model.
BrentOptimizer& alleleFractionOptimizer();
// The coins of the segment merging, set to seed 42 by buildSiteRecords.
JavaUtil::Random& segmentMergeRandom();

class AllelicFraction {
 public:
  AllelicFraction();
  virtual ~AllelicFraction();
  AllelicFraction(const AllelicFraction&) = delete;
  AllelicFraction& operator=(const AllelicFraction&) = delete;

  // The tumour het list as the read pass or the het file delivers it.
  void setInputSites(std::vector<HetSiteCount> sites) { inputSites_ = std::move(sites); }
  // Input sites -> sites grouped by contig in byte order of the names, each
  // contig's sites in input order wherever they stand. Sites without reads
  // are left out (they carry no allele fraction and would give NaN).
  void sortHetSites();
  // Site records, optimizer settings, the estimate cache at the cache bias;
  // resets segmentMergeRandom to seed 42.
  void buildSiteRecords();
  // One maximum-likelihood minor fraction per site at the given bias, within
  // [1e-10, 0.5]; served from the cache within 1e-8 of the cache bias.
  std::vector<double> siteEstimates(double bias) const;

  // Count-based fractions, one per segment (0.5 for a segment without sites).
  void initialMinorFractions();
  // Saddle-point log-likelihood of segment i's sites; 0 without sites.
  double segmentLogLikelihood(int i, double meanBias, double biasVariance, double outlierProb, double f) const;
  double logLikelihood(double meanBias, double biasVariance, double outlierProb) const;
  double fitMeanBias() const;
  double fitBiasVariance() const;
  double fitOutlierProbability() const;
  std::vector<double> fitMinorFractions() const;
  // Alternating maximisation, at most 50 rounds; the final log-likelihood.
  double fit();
  void resetParameters();

  // Passes of estimation and segmentation until a breakpoint list recurs or
  // maxPasses ran; refits the model between passes.
  void segmentSnps(int maxPasses);
  void segmentSnpsOnce();
  // Where the debug tables go: the job's temporary directory, or (empty)
  // beside outputPrefix.
  void setDiagnosticPlace(std::string tempDir, std::string outputPrefix) {
    diagnosticDir_ = std::move(tempDir);
    diagnosticPrefix_ = std::move(outputPrefix);
  }

  const std::vector<HetSiteCount>& sites() const { return sites_; }
  const std::vector<HetSiteCount>& inputSites() const { return inputSites_; }
  const std::vector<std::string>& contigNames() const { return contigNames_; }
  const std::vector<std::string>& sortedContigNames() const { return sortedContigNames_; }
  const std::vector<IntervalRecord>& siteRecords() const { return siteRecords_; }
  // The estimates at the cache bias (the per-site fractions of the merging).
  const std::vector<double>& estimateCache() const { return estimateCache_; }
  Segments* segmentation() { return segmentation_.get(); }
  const Segments* segmentation() const { return segmentation_.get(); }
  std::vector<double>& minorFractions() { return minorFractions_; }
  const std::vector<double>& minorFractions() const { return minorFractions_; }
  int droppedSites() const { return droppedSites_; }
  int fitIterations() const { return fitIterations_; }

  double cacheBias = 1.0;
  double meanBias = 1.0;
  double biasVariance = 0.1;
  double outlierProbability = 0.01;

 private:
  // The segment's site range, or an empty one.
  std::pair<int, int> siteRange(int i) const;
  void writeDiagnostic(const char* base, const std::string& text) const;

  std::vector<HetSiteCount> sites_;
  std::vector<HetSiteCount> inputSites_;
  std::vector<std::string> contigNames_;
  std::vector<std::string> sortedContigNames_;
  std::vector<IntervalRecord> siteRecords_;
  std::unique_ptr<Segments> segmentation_;
  std::vector<double> minorFractions_;
  std::vector<double> estimateCache_;
  std::vector<std::array<double, 3>> siteLgammas_;  // lgamma(o + 1), lgamma(r + 1), lgamma(n + 2)
  int droppedSites_ = 0;
  int fitIterations_ = 0;
  std::string diagnosticDir_;
  std::string diagnosticPrefix_;
};
