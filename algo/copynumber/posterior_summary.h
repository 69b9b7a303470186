// Summaries of a sampled parameter's recorded values: the mode of a Gaussian
// kernel density estimate, the narrowest interval holding 1 - alpha of the
// samples, and the nine deciles; and the comparison and combination of two
// summaries used when similar segments are merged.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

struct PosteriorSummary {
  double center = 0;
  double lower = 0;
  double upper = 0;
  std::array<double, 9> deciles{};  // 10th .. 90th percentile
};

// Throws InvalidArgument for no samples or alpha outside (0, 1).
PosteriorSummary posteriorSummary(const std::vector<double>& samples, double alpha);
// One summary per column of recorded vectors (samples[i][column]), columns
// 0 .. count - 1, each over every recorded vector in recording order.
std::vector<PosteriorSummary> columnSummaries(const std::vector<std::vector<double>>& samples, size_t count,
                                              double alpha);
// The 10th .. 90th percentiles; throws InvalidArgument for no samples.
std::array<double, 9> decileSummary(const std::vector<double>& samples);
// Gaussian kernel density of samples at x with bandwidth h; 0 for none.
double kernelDensity(double x, const std::vector<double>& samples, double bandwidth);
// True when a center is NaN or the centers lie within threshold interval
// widths of either summary.
bool similarSummaries(const PosteriorSummary& first, const PosteriorSummary& second, double threshold);
// Inverse-variance combination from the interval half-widths; deciles left
// as they are in first (a refit replaces them).
PosteriorSummary combineSummaries(const PosteriorSummary& first, const PosteriorSummary& second);
