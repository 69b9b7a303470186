// Markov chain over the allele-fraction model of a tumour's joint segments:
// the mean bias, the bias variance, the outlier probability and a minor
// fraction per segment, started from the maximum-likelihood fit with slice
// widths from the log-likelihood's curvature there.
#pragma once

#include <functional>
#include <vector>

#include "algo/copynumber/joint_segment.h"
#include "algo/copynumber/posterior_summary.h"

class AllelicFraction;
namespace JavaUtil {
class Random;
}

// sqrt(-1 / g'') by a central second difference at x, or |x| / 10 where g is
// not concave there.
double posteriorWidth(const std::function<double(double)>& logDensity, double x);

class AllelicFractionModeller {
 public:
  AllelicFractionModeller() = default;
  virtual ~AllelicFractionModeller() = default;

  // likelihood's segmentation must hold one segment per joint segment; it is
  // refitted here and kept (not owned).
  void initialize(const std::vector<JointSegment>& segments, AllelicFraction* likelihood);
  void run(JavaUtil::Random& generator, int sampleCount, int burnin);

  double sampleMeanBias(JavaUtil::Random& generator) const;
  double sampleBiasVariance(JavaUtil::Random& generator) const;
  double sampleOutlierProbability(JavaUtil::Random& generator) const;
  // Also copied into the likelihood's minor fractions.
  std::vector<double> sampleMinorFractions(JavaUtil::Random& generator);

  PosteriorSummary summarizeMeanBias(double alpha) const;
  PosteriorSummary summarizeBiasVariance(double alpha) const;
  PosteriorSummary summarizeOutlierProbability(double alpha) const;
  std::vector<PosteriorSummary> summarizeMinorFractions(double alpha) const;

  double meanBias() const { return meanBias_; }
  double biasVariance() const { return biasVariance_; }
  double outlierProbability() const { return outlierProbability_; }
  const std::vector<double>& minorFractions() const { return minorFractions_; }
  double meanBiasWidth() const { return meanBiasWidth_; }
  double biasVarianceWidth() const { return biasVarianceWidth_; }
  double outlierProbabilityWidth() const { return outlierProbabilityWidth_; }
  const std::vector<double>& fractionWidths() const { return fractionWidths_; }
  const std::vector<double>& meanBiasSamples() const { return meanBiasSamples_; }
  const std::vector<double>& biasVarianceSamples() const { return biasVarianceSamples_; }
  const std::vector<double>& outlierProbabilitySamples() const { return outlierSamples_; }
  const std::vector<std::vector<double>>& fractionSamples() const { return fractionSamples_; }

 private:
  std::vector<JointSegment> segments_;
  AllelicFraction* likelihood_ = nullptr;
  double meanBias_ = 0, biasVariance_ = 0, outlierProbability_ = 0;
  std::vector<double> minorFractions_;
  double meanBiasWidth_ = 0, biasVarianceWidth_ = 0, outlierProbabilityWidth_ = 0;
  std::vector<double> fractionWidths_;
  std::vector<double> meanBiasSamples_;
  std::vector<double> biasVarianceSamples_;
  std::vector<double> outlierSamples_;
  std::vector<std::vector<double>> fractionSamples_;
};
