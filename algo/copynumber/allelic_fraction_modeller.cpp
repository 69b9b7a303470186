/*
 * Samples the bias, its variance, the outlier probability and the segment fractions in turn, each
 * conditional on the latest values of the others. initialize must come first: it refits the
 * likelihood, starts the chain at that fit and clears earlier samples. run then advances the chain
 * and records sweeps, which the summarize methods reduce. The fractions are held both here and in
 * the likelihood, and the copies must stay equal because logLikelihood reads its own.
 */
#include "algo/copynumber/allelic_fraction_modeller.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "algo/copynumber/allelic_fraction.h"
#include "algo/copynumber/slice_sampler.h"
#include "base/java_random.h"

double posteriorWidth(const std::function<double(double)>& logDensity, double x) {
  // The step is at most half of x, so a positive x never steps to 0 or below, where the logs are
  // undefined. A curvature of -400 gives a width of 0.05; a NaN fails the d2 < 0 test and takes
  // the |x| / 10 fallback.
  const double eps = std::min(0.5 * std::fabs(x), 1e-6);
  const double up = logDensity(x + eps);
  const double mid = logDensity(x);
  const double down = logDensity(x - eps);
  const double d2 = (up - 2 * mid + down) / (eps * eps);
  return d2 < 0 ? std::sqrt(-1 / d2) : std::fabs(x) / 10;
}

void AllelicFractionModeller::initialize(const std::vector<JointSegment>& segments, AllelicFraction* likelihood) {
  if (&segments != &segments_) segments_ = segments;
  likelihood_ = likelihood;
  AllelicFraction& model = *likelihood_;
  // Must precede the widths: they are curvatures at the fitted point, and the three shared ones
  // also read the fractions that fit leaves in the model.
  model.fit();
  meanBias_ = model.meanBias;
  biasVariance_ = model.biasVariance;
  outlierProbability_ = model.outlierProbability;
  minorFractions_ = model.minorFractions();
  const double mu = meanBias_, var = biasVariance_, pi = outlierProbability_;
  meanBiasWidth_ = posteriorWidth([&](double x) { return model.logLikelihood(x, var, pi); }, mu);
  biasVarianceWidth_ = posteriorWidth([&](double x) { return model.logLikelihood(mu, x, pi); }, var);
  outlierProbabilityWidth_ = posteriorWidth([&](double x) { return model.logLikelihood(mu, var, x); }, pi);
  fractionWidths_.clear();
  for (size_t i = 0; i < minorFractions_.size(); ++i) {
    const int seg = static_cast<int>(i);
    fractionWidths_.push_back(posteriorWidth(
        [&](double f) { return model.segmentLogLikelihood(seg, mu, var, pi, f); }, minorFractions_[i]));
  }
  meanBiasSamples_.clear();
  biasVarianceSamples_.clear();
  outlierSamples_.clear();
  fractionSamples_.clear();
}

double AllelicFractionModeller::sampleMeanBias(JavaUtil::Random& generator) const {
  const AllelicFraction& model = *likelihood_;
  return sliceSample(
      generator, [&](double x) { return model.logLikelihood(x, biasVariance_, outlierProbability_); }, 0, 5,
      meanBias_, meanBiasWidth_);
}

double AllelicFractionModeller::sampleBiasVariance(JavaUtil::Random& generator) const {
  const AllelicFraction& model = *likelihood_;
  return sliceSample(
      generator, [&](double x) { return model.logLikelihood(meanBias_, x, outlierProbability_); }, 0, 1,
      biasVariance_, biasVarianceWidth_);
}

double AllelicFractionModeller::sampleOutlierProbability(JavaUtil::Random& generator) const {
  const AllelicFraction& model = *likelihood_;
  return sliceSample(
      generator, [&](double x) { return model.logLikelihood(meanBias_, biasVariance_, x); }, 0, 0.1,
      outlierProbability_, outlierProbabilityWidth_);
}

std::vector<double> AllelicFractionModeller::sampleMinorFractions(JavaUtil::Random& generator) {
  const AllelicFraction& model = *likelihood_;
  std::vector<double> out;
  out.reserve(segments_.size());
  for (size_t i = 0; i < segments_.size(); ++i) {
    // The slice sampler is skipped, so this segment uses up no random numbers. The NaN stays out
    // of the likelihood sums because segmentLogLikelihood returns 0 for an empty site range before
    // using f; siteCount and that range must therefore agree.
    if (segments_[i].siteCount == 0) {
      out.push_back(std::numeric_limits<double>::quiet_NaN());
      continue;
    }
    const int seg = static_cast<int>(i);
    out.push_back(sliceSample(
        generator,
        [&](double f) { return model.segmentLogLikelihood(seg, meanBias_, biasVariance_, outlierProbability_, f); },
        0, 0.5, minorFractions_[i], fractionWidths_[i]));
  }
  minorFractions_ = out;
  // Without this copy the next draws of the shared parameters would still be scored against the
  // old fractions.
  likelihood_->minorFractions() = out;
  return out;
}

void AllelicFractionModeller::run(JavaUtil::Random& generator, int sampleCount, int burnin) {
  if (sampleCount < 2) return;
  // The starting point counts as sample 0: sampleCount 200 makes 199 sweeps, and burnin 100
  // records sweeps 100 to 199, 100 in all. A burnin of sampleCount or more records nothing. Each
  // draw is stored before the next one, which conditions on it, so reordering them changes the
  // chain for a given seed.
  for (int i = 1; i < sampleCount; ++i) {
    meanBias_ = sampleMeanBias(generator);
    biasVariance_ = sampleBiasVariance(generator);
    outlierProbability_ = sampleOutlierProbability(generator);
    sampleMinorFractions(generator);
    if (i < burnin) continue;
    meanBiasSamples_.push_back(meanBias_);
    biasVarianceSamples_.push_back(biasVariance_);
    outlierSamples_.push_back(outlierProbability_);
    fractionSamples_.push_back(minorFractions_);
  }
}

PosteriorSummary AllelicFractionModeller::summarizeMeanBias(double alpha) const {
  return posteriorSummary(meanBiasSamples_, alpha);
}

PosteriorSummary AllelicFractionModeller::summarizeBiasVariance(double alpha) const {
  return posteriorSummary(biasVarianceSamples_, alpha);
}

PosteriorSummary AllelicFractionModeller::summarizeOutlierProbability(double alpha) const {
  return posteriorSummary(outlierSamples_, alpha);
}

std::vector<PosteriorSummary> AllelicFractionModeller::summarizeMinorFractions(double alpha) const {
  return columnSummaries(fractionSamples_, segments_.size(), alpha);
}
