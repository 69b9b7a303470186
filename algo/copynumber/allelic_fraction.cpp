/*
 * Fits minor-allele fractions to the read counts of het sites. sortHetSites turns the input list
 * into sites_, and buildSiteRecords must follow it, since it fills the records and the estimate
 * cache from sites_. With a segmentation in place, whose segments are index ranges into sites_,
 * fit starts from count-based fractions and alternates between the three shared parameters and the
 * fractions. The single-parameter fits are const and only return their optimum; fit stores it. The
 * optimizer and the merging coins are process-wide, so all models share them.
 */
#include "algo/copynumber/allelic_fraction.h"

#include <algorithm>
#include <array>
#include <boost/math/special_functions/beta.hpp>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include "algo/copynumber/cnv_debug.h"
#include "base/brent_optimizer.h"
#include "base/java_random.h"

namespace {

constexpr int kMaxFitIterations = 50;
// Below this an estimate would be dropped by the log2 step of the
// segmentation, shifting every later site index of the likelihood.
constexpr double kMinEstimate = 1e-10;

size_t sz(int i) { return static_cast<size_t>(i); }

// The saddle-point term of one allele placement: minor fraction f on the
// other allele's side, g = 1 - f on the reference side (either as given, so
// that the caller decides how each is rounded); logF and logG their logs,
// the same for every site of a segment.
double placementTerm(double lnHalfNotOutlier, double gammaConst, double alpha, double beta, int o, int r,
                     double f, double g, double logF, double logG) {
  // The unknown bias lam is integrated out under its gamma prior. The log integrand is a1 *
  // ln(lam) - beta * lam - n * ln(g * lam + f); setting its slope to zero gives beta * g * lam^2 +
  // p * lam - a1 * f = 0, and lam is the positive root. a1 must be above 0 for that peak to exist.
  const double n = static_cast<double>(o) + r;
  const double a1 = alpha + r - 1;
  const double p = (o - alpha + 1) * g + beta * f;
  const double lam = (std::sqrt(4 * beta * f * g * a1 + p * p) - p) / (2 * beta * g);
  const double d = g * lam + f;
  const double s = g / d;
  // The integrand is replaced by a gamma curve of shape tau and rate -rho with the same peak and
  // curvature: its mode (tau - 1) / -rho equals lam. rho is lam times the second derivative at the
  // peak, hence negative, so log(-rho) is defined. The result adds the log integral of that curve,
  // lgamma(tau) - tau * ln(-rho), to the log ratio of the two heights at lam.
  const double rho = lam * (n * s * s - a1 / (lam * lam));
  const double tau = 1 - lam * rho;
  return lnHalfNotOutlier + gammaConst + o * logF + r * logG + (alpha + r - tau) * std::log(lam) +
         (-rho - beta) * lam - n * std::log(d) + std::lgamma(tau) - tau * std::log(-rho);
}

}  // namespace

double hetSiteLogLikelihood(int other, int ref, double lam, double f) {
  const double n = static_cast<double>(other) + ref;
  const double a = other * std::log(f) + ref * (std::log(lam) + std::log(1 - f)) - n * std::log((1 - f) * lam + f);
  const double b = ref * (std::log(lam) + std::log(f)) + other * std::log(1 - f) - n * std::log(lam * f + (1 - f));
  const double hi = std::max(a, b), lo = std::min(a, b);
  // Factoring out the larger term keeps the result finite where exp(a) and exp(b) would both
  // underflow at deep sites. At f = 0.5 the two are equal and the result is hi + ln 2.
  return hi + std::log(1 + std::exp(lo - hi));
}

BrentOptimizer& alleleFractionOptimizer() {
  static BrentOptimizer optimizer(1000, 0.001, 0.001);
  return optimizer;
}

JavaUtil::Random& segmentMergeRandom() {
  static JavaUtil::Random random(42);
  return random;
}

AllelicFraction::AllelicFraction() = default;
AllelicFraction::~AllelicFraction() = default;

void AllelicFraction::resetParameters() {
  meanBias = 1.0;
  biasVariance = 0.1;
  outlierProbability = 0.01;
  cacheBias = 1.0;
}

void AllelicFraction::sortHetSites() {
  contigNames_.clear();
  std::map<std::string, std::vector<size_t>> byContig;
  droppedSites_ = 0;
  const std::string* previous = nullptr;
  for (size_t k = 0; k < inputSites_.size(); ++k) {
    const HetSiteCount& s = inputSites_[k];
    if (!previous || *previous != s.contig) contigNames_.push_back(s.contig);
    previous = &s.contig;
    // Summed in 64 bits so that two large counts cannot overflow. The contig is listed before this
    // test, so one whose sites are all dropped keeps its name but has no entry in byContig.
    if (int64_t{s.refCount} + s.otherCount <= 0) {
      ++droppedSites_;
      continue;
    }
    byContig[s.contig].push_back(k);
  }
  // A contig whose sites come in two runs is listed once, its runs gathered.
  std::vector<std::string> unique;
  for (const std::string& name : contigNames_)
    if (std::find(unique.begin(), unique.end(), name) == unique.end()) unique.push_back(name);
  contigNames_ = std::move(unique);
  sortedContigNames_ = contigNames_;
  std::sort(sortedContigNames_.begin(), sortedContigNames_.end());
  sites_.clear();
  for (const std::string& name : sortedContigNames_) {
    auto it = byContig.find(name);
    if (it == byContig.end()) continue;
    for (size_t k : it->second) sites_.push_back(inputSites_[k]);
  }
  // The outlier term's log-gammas depend on the counts alone; the fits
  // evaluate every site's term thousands of times.
  siteLgammas_.clear();
  for (const HetSiteCount& s : sites_)
    siteLgammas_.push_back({std::lgamma(s.otherCount + 1.0), std::lgamma(s.refCount + 1.0),
                            std::lgamma(static_cast<double>(s.otherCount) + s.refCount + 2.0)});
  if (tncnvDebug && droppedSites_ > 0)
    std::fprintf(stderr, "Tumor het sites without reads left out: %d.\n", droppedSites_);
}

void AllelicFraction::buildSiteRecords() {
  siteRecords_.clear();
  siteRecords_.reserve(sites_.size());
  for (const HetSiteCount& s : sites_) {
    IntervalRecord rec;
    rec.contig = s.contig.c_str();
    rec.start = s.position;
    rec.end = s.position + 1;
    rec.name = s.contig + "_" + std::to_string(s.position);
    siteRecords_.push_back(std::move(rec));
  }
  alleleFractionOptimizer() = BrentOptimizer(1000, 0.001, 0.001);
  // Emptied first, because siteEstimates would otherwise answer a request for cacheBias from the
  // old cache.
  estimateCache_.clear();
  estimateCache_ = siteEstimates(cacheBias);
  segmentMergeRandom().setSeed(42);
}

std::vector<double> AllelicFraction::siteEstimates(double bias) const {
  if (!estimateCache_.empty() && std::fabs(bias - cacheBias) < 1e-8) return estimateCache_;
  const BrentOptimizer& optimizer = alleleFractionOptimizer();
  std::vector<double> out;
  out.reserve(sites_.size());
  for (const HetSiteCount& s : sites_) {
    const double d = static_cast<double>(s.otherCount) / (static_cast<double>(s.refCount) + s.otherCount);
    // The search starts from the observed fraction folded to the minor side: 70 other and 30
    // reference reads give d = 0.7 and a start of 0.3. The divisor is above 0 because sortHetSites
    // dropped sites without reads.
    const double start = d < 0.5 ? d : 1 - d;
    const int o = s.otherCount, r = s.refCount;
    const double best =
        optimizer.optimize([&](double f) { return hetSiteLogLikelihood(o, r, bias, f); }, false, 0, 0.5, start).first;
    out.push_back(std::clamp(best, kMinEstimate, 0.5));
  }
  return out;
}

std::pair<int, int> AllelicFraction::siteRange(int i) const {
  const Segment& seg = *segmentation_->segments()[sz(i)];
  if (seg.start < 0 || seg.end <= seg.start) return {0, 0};
  return {seg.start, seg.end};
}

void AllelicFraction::initialMinorFractions() {
  minorFractions_.clear();
  if (!segmentation_) return;
  for (size_t i = 0; i < segmentation_->segments().size(); ++i) {
    const auto [first, last] = siteRange(static_cast<int>(i));
    if (first == last) {
      minorFractions_.push_back(0.5);
      continue;
    }
    double total = 0, minor = 0;
    for (int k = first; k < last; ++k) {
      const HetSiteCount& s = sites_[sz(k)];
      // h is the probability, under a flat prior, that the other allele's true fraction is below
      // 0.5, so each site adds its expected minor count instead of a hard choice. For 3 other and
      // 7 reference reads h is about 0.887 and minor is 7 * 0.113 + 3 * 0.887 = 3.45; a segment of
      // that site alone starts at 4.45 / 12 = 0.37.
      const long double h = boost::math::ibeta(static_cast<long double>(s.otherCount) + 1,
                                               static_cast<long double>(s.refCount) + 1, 0.5L);
      const double hd = static_cast<double>(h);
      total += static_cast<double>(s.refCount) + s.otherCount;
      minor += s.refCount * (1 - hd) + s.otherCount * hd;
    }
    minorFractions_.push_back((minor + 1) / (total + 2));
  }
}

double AllelicFraction::segmentLogLikelihood(int i, double mu, double var, double pi, double f) const {
  const auto [first, last] = siteRange(i);
  if (first == last) return 0;
  // Shape and rate of the gamma with mean mu and variance var; the starting values 1 and 0.1 give
  // alpha = beta = 10.
  const double alpha = mu * mu / var;
  const double beta = mu / var;
  const double lnHalf = std::log((1 - pi) * 0.5);
  const double gammaConst = alpha * std::log(beta) - std::lgamma(alpha);
  const double lnPi = std::log(pi);
  const double g = 1 - f;
  const double fBack = 1 - g;
  const double logF = std::log(f), logG = std::log(g), logFBack = std::log(fBack);
  double total = 0;
  for (int k = first; k < last; ++k) {
    const int o = sites_[sz(k)].otherCount, r = sites_[sz(k)].refCount;
    const std::array<double, 3>& lg = siteLgammas_[sz(k)];
    // An outlier's allele fraction is taken as uniform, which integrates to o! * r! / (n + 1)!, or
    // 1/6 for one read of each allele. It depends on neither f nor the bias.
    const double hOut = lnPi + lg[0] + lg[1] - lg[2];
    const double h1 = placementTerm(lnHalf, gammaConst, alpha, beta, o, r, f, g, logF, logG);
    // The reference allele minor: the roles of f and 1 - f swap.
    const double h2 = placementTerm(lnHalf, gammaConst, alpha, beta, o, r, g, fBack, logG, logFBack);
    const double m = std::max(std::max(h1, hOut), h2);
    total += m + std::log((std::exp(h1 - m) + std::exp(hOut - m)) + std::exp(h2 - m));
  }
  return total;
}

double AllelicFraction::logLikelihood(double mu, double var, double pi) const {
  if (!segmentation_) return 0;
  double total = 0;
  for (size_t i = 0; i < segmentation_->segments().size(); ++i)
    total += segmentLogLikelihood(static_cast<int>(i), mu, var, pi, minorFractions_[i]);
  return total;
}

double AllelicFraction::fitMeanBias() const {
  return alleleFractionOptimizer()
      .optimize([&](double mu) { return logLikelihood(mu, biasVariance, outlierProbability); }, false, 0, 5, meanBias)
      .first;
}

double AllelicFraction::fitBiasVariance() const {
  return alleleFractionOptimizer()
      .optimize([&](double var) { return logLikelihood(meanBias, var, outlierProbability); }, false, 0, 1,
                biasVariance)
      .first;
}

double AllelicFraction::fitOutlierProbability() const {
  return alleleFractionOptimizer()
      .optimize([&](double pi) { return logLikelihood(meanBias, biasVariance, pi); }, false, 0, 0.1,
                outlierProbability)
      .first;
}

// Each segment is maximised alone, since with the shared parameters fixed its likelihood involves
// no other fraction. A segment without sites has a constant objective of 0, so its result says
// nothing about reads.
std::vector<double> AllelicFraction::fitMinorFractions() const {
  std::vector<double> out;
  if (!segmentation_) return out;
  for (size_t i = 0; i < segmentation_->segments().size(); ++i) {
    const int seg = static_cast<int>(i);
    out.push_back(alleleFractionOptimizer()
                      .optimize(
                          [&](double f) {
                            return segmentLogLikelihood(seg, meanBias, biasVariance, outlierProbability, f);
                          },
                          false, 0, 0.5, minorFractions_[i])
                      .first);
  }
  return out;
}

double AllelicFraction::fit() {
  resetParameters();
  initialMinorFractions();
  double previous = logLikelihood(meanBias, biasVariance, outlierProbability);
  double current = previous;
  fitIterations_ = 0;
  for (int k = 0; k < kMaxFitIterations; ++k) {
    // All three are searched from the previous round's values before any is stored, so none sees
    // another's new value. The fractions, fitted afterwards, do use the new ones.
    const double mu = fitMeanBias();
    const double var = fitBiasVariance();
    const double pi = fitOutlierProbability();
    meanBias = mu;
    biasVariance = var;
    outlierProbability = pi;
    minorFractions_ = fitMinorFractions();
    current = logLikelihood(meanBias, biasVariance, outlierProbability);
    fitIterations_ = k + 1;
    // At least two rounds run, because of k > 0. A move from -1000.0 to -999.7 in the second round
    // ends the fit, with the newer parameters kept.
    if (k > 0 && std::fabs(current - previous) < 0.5) break;
    previous = current;
  }
  return current;
}
