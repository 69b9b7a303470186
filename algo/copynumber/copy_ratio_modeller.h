// Markov chain over the copy ratios of a tumour's joint segments: a mean per
// segment, one variance for all targets, an outlier probability and an
// outlier bit per target (an outlier is uniform over the range of all values).
#pragma once

#include <vector>

#include "algo/copynumber/joint_segment.h"
#include "algo/copynumber/posterior_summary.h"

namespace JavaUtil {
class Random;
}

class CopyRatioModeller {
 public:
  CopyRatioModeller() = default;
  virtual ~CopyRatioModeller() = default;

  // Collects each segment's target values and the starting state; discards
  // earlier samples. Throws InvalidArgument with fewer than two targets in all.
  void initialize(const std::vector<JointSegment>& segments);
  // sampleCount - max(burnin, 1) recorded iterations (none below 2 samples).
  void run(JavaUtil::Random& generator, int sampleCount, int burnin);

  double segmentMeanLogLikelihood(double mean, unsigned long segment) const;
  double varianceLogLikelihood(double variance) const;
  double sampleVariance(JavaUtil::Random& generator) const;
  double sampleOutlierProbability(JavaUtil::Random& generator) const;
  std::vector<double> sampleSegmentMeans(JavaUtil::Random& generator) const;
  std::vector<std::vector<bool>> sampleOutlierIndicators(JavaUtil::Random& generator) const;

  std::vector<PosteriorSummary> summarizeSegmentMeans(double alpha) const;
  PosteriorSummary summarizeVariance(double alpha) const;
  PosteriorSummary summarizeOutlierProbability(double alpha) const;

  const std::vector<JointSegment>& segments() const { return segments_; }
  const std::vector<std::vector<double>>& values() const { return values_; }
  int targetCount() const { return targetCount_; }
  double variance() const { return variance_; }
  double initialVariance() const { return initialVariance_; }
  double varianceWidth() const { return varianceWidth_; }
  double meanWidth() const { return meanWidth_; }
  double outlierProbability() const { return outlierProbability_; }
  const std::vector<double>& means() const { return means_; }
  const std::vector<std::vector<bool>>& indicators() const { return indicators_; }
  const std::vector<double>& varianceSamples() const { return varianceSamples_; }
  const std::vector<double>& outlierProbabilitySamples() const { return outlierSamples_; }
  const std::vector<std::vector<double>>& meanSamples() const { return meanSamples_; }
  const std::vector<std::vector<std::vector<bool>>>& indicatorSamples() const { return indicatorSamples_; }

  // State setters for tests that start a step from a chosen state.
  void setState(double variance, double outlierProbability, std::vector<double> means,
                std::vector<std::vector<bool>> indicators);

 private:
  std::vector<JointSegment> segments_;
  std::vector<std::vector<double>> values_;
  int targetCount_ = 0;
  double minimum_ = 0, maximum_ = 0;
  double outlierLogDensity_ = 0;
  std::vector<double> means_;
  double variance_ = 0;
  double outlierProbability_ = 0.05;
  std::vector<std::vector<bool>> indicators_;
  double initialVariance_ = 0;
  double varianceWidth_ = 0;
  double meanWidth_ = 0;
  std::vector<double> varianceSamples_;
  std::vector<double> outlierSamples_;
  std::vector<std::vector<double>> meanSamples_;
  std::vector<std::vector<std::vector<bool>>> indicatorSamples_;
};
