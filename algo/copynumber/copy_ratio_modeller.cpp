#include "algo/copynumber/copy_ratio_modeller.h"

#include <boost/math/special_functions/beta.hpp>
#include <cmath>
#include <limits>

#include "algo/copynumber/segments.h"
#include "algo/copynumber/slice_sampler.h"
#include "base/exception.h"
#include "base/java_random.h"
#include "base/log10_math.h"

namespace {

constexpr double kLog10E = 0.4342944819032518;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sample variance by the corrected two-pass sum; NaN below two values.
double sampleVarianceOf(const std::vector<double>& v, double mean) {
  const double k = static_cast<double>(v.size());
  double sumD = 0, sumD2 = 0;
  for (double x : v) {
    sumD += x - mean;
    sumD2 += (x - mean) * (x - mean);
  }
  return (sumD2 - sumD * sumD / k) / (k - 1);
}

double meanOf(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

}  // namespace

void CopyRatioModeller::initialize(const std::vector<JointSegment>& segments) {
  if (&segments != &segments_) segments_ = segments;
  targetCount_ = 0;
  means_.clear();
  values_.clear();
  indicators_.clear();
  minimum_ = 2147483647.0;
  maximum_ = -2147483647.0;
  std::vector<double> variances;
  std::vector<double> all;
  for (const JointSegment& s : segments_) {
    std::vector<double> v;
    if (s.crOwner && s.firstTarget >= 0) {
      const double* source = s.crOwner->values();
      for (int k = s.firstTarget; k < s.endTarget; ++k) v.push_back(source[k]);
    }
    targetCount_ += static_cast<int>(v.size());
    for (double x : v) {
      if (x < minimum_) minimum_ = x;
      if (x > maximum_) maximum_ = x;
    }
    const double m = meanOf(v);
    variances.push_back(sampleVarianceOf(v, m));
    means_.push_back(m);
    indicators_.emplace_back(v.size(), false);
    all.insert(all.end(), v.begin(), v.end());
    values_.push_back(std::move(v));
  }
  if (targetCount_ < 2)
    throw InvalidArgument("TNcnv: fewer than two copy-ratio targets in the segments; no variance to start from.");
  // Segments of one target have no variance: average the finite ones, or
  // take the variance of all values when no segment has one.
  double sum = 0;
  int finite = 0;
  for (double v : variances) {
    if (!std::isfinite(v)) continue;
    sum += v;
    ++finite;
  }
  const double average = finite > 0 ? sum / finite : sampleVarianceOf(all, meanOf(all));
  const double n = static_cast<double>(targetCount_);
  variance_ = initialVariance_ = average;
  varianceWidth_ = std::sqrt(2 * average / n) / 10;
  meanWidth_ = std::sqrt(static_cast<double>(segments_.size()) * average / n);
  outlierLogDensity_ = -std::log(maximum_ - minimum_);
  outlierProbability_ = 0.05;
  varianceSamples_.clear();
  outlierSamples_.clear();
  meanSamples_.clear();
  indicatorSamples_.clear();
}

void CopyRatioModeller::setState(double variance, double outlierProbability, std::vector<double> means,
                                 std::vector<std::vector<bool>> indicators) {
  variance_ = variance;
  outlierProbability_ = outlierProbability;
  means_ = std::move(means);
  indicators_ = std::move(indicators);
}

double CopyRatioModeller::segmentMeanLogLikelihood(double mean, unsigned long segment) const {
  const std::vector<double>& v = values_[segment];
  const std::vector<bool>& out = indicators_[segment];
  double total = 0;
  for (size_t k = 0; k < v.size(); ++k)
    if (!out[k]) total += (v[k] - mean) * (v[k] - mean) / (-2 * variance_);
  return total;
}

double CopyRatioModeller::varianceLogLikelihood(double variance) const {
  double total = 0;
  for (size_t s = 0; s < values_.size(); ++s) {
    const double mean = means_[s];
    for (size_t k = 0; k < values_[s].size(); ++k)
      if (!indicators_[s][k]) {
        const double d = values_[s][k] - mean;
        total += d * d / (variance + variance) + 0.5 * std::log(variance);
      }
  }
  return -total;
}

double CopyRatioModeller::sampleVariance(JavaUtil::Random& generator) const {
  return sliceSample(
      generator, [this](double x) { return varianceLogLikelihood(x); }, 1e-10, 10, variance_, varianceWidth_);
}

double CopyRatioModeller::sampleOutlierProbability(JavaUtil::Random& generator) const {
  int outliers = 0;
  for (const std::vector<bool>& bits : indicators_)
    for (bool b : bits) outliers += b ? 1 : 0;
  const double u = generator.nextDouble();
  return boost::math::ibeta_inv(5.0 + outliers, 95.0 + targetCount_ - outliers, u);
}

std::vector<double> CopyRatioModeller::sampleSegmentMeans(JavaUtil::Random& generator) const {
  std::vector<double> out;
  out.reserve(values_.size());
  for (size_t s = 0; s < values_.size(); ++s) {
    if (values_[s].empty()) {
      out.push_back(kNaN);
      continue;
    }
    out.push_back(sliceSample(
        generator, [this, s](double m) { return segmentMeanLogLikelihood(m, s); }, minimum_, maximum_, means_[s],
        meanWidth_));
  }
  return out;
}

std::vector<std::vector<bool>> CopyRatioModeller::sampleOutlierIndicators(JavaUtil::Random& generator) const {
  const double o = (std::log(outlierProbability_) + outlierLogDensity_) * kLog10E;
  const double c = std::log(1 - outlierProbability_) - 0.5 * std::log(kTwoPi * variance_);
  const double minusInf = -std::numeric_limits<double>::infinity();
  std::vector<std::vector<bool>> out;
  out.reserve(values_.size());
  for (size_t s = 0; s < values_.size(); ++s) {
    std::vector<bool> bits(values_[s].size(), false);
    for (size_t k = 0; k < values_[s].size(); ++k) {
      const double d = values_[s][k] - means_[s];
      const double n = (d * d / (-2 * variance_) + c) * kLog10E;
      double p;
      if (o == minusInf) {
        p = 0;
      } else if (n == minusInf) {
        p = 1;
      } else {
        double pair[2] = {o, n};
        normalizeFromLog10(pair, pair + 2, false, false);
        p = pair[0];
      }
      bits[k] = generator.nextDouble() < p;
    }
    out.push_back(std::move(bits));
  }
  return out;
}

void CopyRatioModeller::run(JavaUtil::Random& generator, int sampleCount, int burnin) {
  if (sampleCount < 2) return;
  for (int i = 1; i < sampleCount; ++i) {
    variance_ = sampleVariance(generator);
    outlierProbability_ = sampleOutlierProbability(generator);
    means_ = sampleSegmentMeans(generator);
    indicators_ = sampleOutlierIndicators(generator);
    if (i < burnin) continue;
    varianceSamples_.push_back(variance_);
    outlierSamples_.push_back(outlierProbability_);
    meanSamples_.push_back(means_);
    indicatorSamples_.push_back(indicators_);
  }
}

std::vector<PosteriorSummary> CopyRatioModeller::summarizeSegmentMeans(double alpha) const {
  return columnSummaries(meanSamples_, segments_.size(), alpha);
}

PosteriorSummary CopyRatioModeller::summarizeVariance(double alpha) const {
  return posteriorSummary(varianceSamples_, alpha);
}

PosteriorSummary CopyRatioModeller::summarizeOutlierProbability(double alpha) const {
  return posteriorSummary(outlierSamples_, alpha);
}
