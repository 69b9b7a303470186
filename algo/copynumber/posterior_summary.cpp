/*
 * Reduces sampled values to a center, an interval and deciles, and compares or merges such
 * summaries. posteriorSummary finds the center by maximising kernelDensity and the interval by
 * sliding a window over the sorted samples; columnSummaries applies it to each parameter. A NaN
 * center marks a summary without a usable mode, and similarSummaries and combineSummaries both
 * handle it before doing arithmetic.
 */
#include "algo/copynumber/posterior_summary.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "algo/copynumber/order_stats.h"
#include "base/brent_optimizer.h"
#include "base/exception.h"

namespace {

constexpr double kLnSqrt2Pi = 0.9189385332046727;

}  // namespace

// The normalising factor is subtracted inside the exponent as a logarithm. A single sample at x
// with bandwidth 1 gives exp(-0.9189), about 0.399.
double kernelDensity(double x, const std::vector<double>& samples, double bandwidth) {
  const double n = static_cast<double>(samples.size());
  const double logNorm = std::log(bandwidth) + kLnSqrt2Pi;
  double total = 0;
  for (double s : samples) {
    const double d = (x - s) / bandwidth;
    total += std::exp(-0.5 * d * d - logNorm) / n;
  }
  return total;
}

std::array<double, 9> decileSummary(const std::vector<double>& samples) {
  if (samples.empty()) throw InvalidArgument("Cannot get percentile for zero-length dataset.");
  // percentile gets a copy because it takes a mutable pointer and samples is const.
  std::vector<double> copy = samples;
  std::array<double, 9> out{};
  for (size_t k = 0; k < out.size(); ++k)
    out[k] = percentile(copy.data(), copy.size(), false, 10.0 * static_cast<double>(k + 1));
  return out;
}

PosteriorSummary posteriorSummary(const std::vector<double>& samples, double alpha) {
  if (samples.empty()) throw InvalidArgument("Cannot get posterior for zero-length dataset.");
  if (alpha <= 0 || alpha >= 1) throw InvalidArgument("Alpha should be within 0 and 1.");
  const size_t n = samples.size();
  const double count = static_cast<double>(n);
  double sum = 0;
  for (double s : samples) sum += s;
  const double mean = sum / count;
  double sumD = 0, sumD2 = 0;
  double lo = samples[0], hi = samples[0];
  for (double s : samples) {
    const double d = s - mean;
    sumD += d;
    sumD2 += d * d;
    if (s < lo) lo = s;
    if (s > hi) hi = s;
  }
  // sumD would be 0 in exact arithmetic; its square removes the rounding error left in mean. One
  // sample gives 0 / 0, hence NaN.
  const double sd = std::sqrt((sumD2 - sumD * sumD / count) / (count - 1));
  double mode = mean;
  // A NaN sd (one sample) does not stop the search.
  if (!std::isnan(mean) && !(std::fabs(sd) < 1e-10)) {
    // The bandwidth shrinks slowly with the sample count: 32 samples give a factor of 0.5, so h is
    // 0.53 sd. Samples with almost no spread skip the search and keep the mean as mode.
    const double h = (sd * 1.06) * std::pow(count, -0.2);
    const BrentOptimizer optimizer(100, 0.01, 0.01 * (hi - lo));
    mode = optimizer.optimize([&](double x) { return kernelDensity(x, samples, h); }, false, lo, hi, mean).first;
  }
  PosteriorSummary out;
  out.deciles = decileSummary(samples);
  if (std::isnan(mode)) {
    out.center = out.lower = out.upper = std::numeric_limits<double>::quiet_NaN();
    return out;
  }
  out.center = mode;
  // Distance in sorted positions between the interval's ends: 10 samples with alpha 0.25 give 7,
  // so each window spans 8 samples and i runs from 0 to 2.
  const size_t t = static_cast<size_t>(std::floor(count * (1 - alpha)));
  // Reached when alpha is too small to change 1 in the subtraction, so t equals n and no window
  // fits.
  if (t >= n) {
    out.lower = lo;
    out.upper = hi;
    return out;
  }
  std::vector<double> sorted = samples;
  std::sort(sorted.begin(), sorted.end());
  out.lower = sorted.front();
  out.upper = sorted.back();
  double width = out.upper - out.lower;
  for (size_t i = 0; i + t < n; ++i) {
    // The strict comparison keeps the lowest of equally narrow windows.
    if (sorted[i + t] - sorted[i] < width) {
      width = sorted[i + t] - sorted[i];
      out.lower = sorted[i];
      out.upper = sorted[i + t];
    }
  }
  return out;
}

// Every recorded vector must hold at least count values, as the index is not checked. Without any
// vectors, a count above 0 makes posteriorSummary throw.
std::vector<PosteriorSummary> columnSummaries(const std::vector<std::vector<double>>& samples, size_t count,
                                              double alpha) {
  std::vector<PosteriorSummary> out;
  std::vector<double> column;
  for (size_t c = 0; c < count; ++c) {
    column.clear();
    for (const std::vector<double>& recorded : samples) column.push_back(recorded[c]);
    out.push_back(posteriorSummary(column, alpha));
  }
  return out;
}

bool similarSummaries(const PosteriorSummary& first, const PosteriorSummary& second, double threshold) {
  if (std::isnan(first.center) || std::isnan(second.center)) return true;
  const double delta = std::fabs(first.center - second.center);
  // The wider interval decides: with threshold 0.5 and widths 0.2 and 0.1, centers less than 0.1
  // apart are similar. Two zero-width summaries are not, even with equal centers.
  return threshold * (first.upper - first.lower) > delta || threshold * (second.upper - second.lower) > delta;
}

PosteriorSummary combineSummaries(const PosteriorSummary& first, const PosteriorSummary& second) {
  if (std::isnan(first.center)) return std::isnan(second.center) ? first : second;
  if (std::isnan(second.center)) return first;
  const double h1 = (first.upper - first.lower) / 2;
  const double h2 = (second.upper - second.lower) / 2;
  // Half-widths 0.1 and 0.2 weigh 100 and 25, so v is 0.008; centers 1 and 2 combine to 1.2, with
  // a new half-width of about 0.089.
  const double v = 1 / (1 / (h1 * h1) + 1 / (h2 * h2));
  PosteriorSummary out = first;
  out.center = (second.center / (h2 * h2) + first.center / (h1 * h1)) * v;
  out.lower = out.center - std::sqrt(v);
  out.upper = out.center + std::sqrt(v);
  return out;
}
