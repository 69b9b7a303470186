#include "algo/metrics/het_snp_sensitivity.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

int drawWeightedIndex(const std::vector<double>& weights, JavaUtil::Random& random) {
  const double n = static_cast<double>(weights.size());
  for (int attempt = 0; attempt < 600; ++attempt) {
    const int j = static_cast<int>(random.nextDouble() * n);
    const double u = random.nextDouble();
    if (weights[static_cast<size_t>(j)] > u) return j;
  }
  return 0;
}

double hetSnpSensitivity(const std::vector<double>& quality, const std::vector<double>& depth, int sampleSize,
                         double threshold) {
  const size_t n = std::min<size_t>(depth.size(), 1001);
  if (n == 0 || sampleSize <= 0 || quality.empty()) return 0;
  const size_t samples = static_cast<size_t>(sampleSize);
  double top = 0;
  for (double q : quality) top = std::max(top, q);
  std::vector<double> weights(quality.size());
  for (size_t i = 0; i < quality.size(); ++i) weights[i] = top > 0 ? quality[i] / top : 0;

  // sums[k][r]: the sum of k drawn qualities in replicate r; the draws run
  // replicate by replicate, depth by depth, as the result depends on it.
  std::vector<std::vector<int32_t>> sums(n, std::vector<int32_t>(samples));
  JavaUtil::Random random(51);
  for (size_t r = 0; r < samples; ++r) {
    int32_t cum = 0;
    for (size_t k = 0; k < n; ++k) {
      sums[k][r] = cum;
      cum += drawWeightedIndex(weights, random);
    }
  }

  std::vector<double> thresholds(n);
  for (size_t i = 0; i < n; ++i) thresholds[i] = (threshold + static_cast<double>(i) * 0.3010299956639812) * 10;

  // pass[k][i]: the fraction of the sums of k qualities that reach threshold i.
  std::vector<std::vector<double>> pass(n, std::vector<double>(n, 0.0));
  for (size_t k = 0; k < n; ++k) {
    std::vector<int32_t>& s = sums[k];
    std::sort(s.begin(), s.end());
    size_t i = 0, j = 0;
    while (i < n && j < samples) {
      if (thresholds[i] > s[j]) {
        ++j;
      } else {
        pass[k][i] = static_cast<double>(samples - j) / static_cast<double>(samples);
        ++i;
      }
    }
  }

  // Binomial rows: binom[m] = C(d, m) / 2^d for the current depth d.
  double result = 0;
  std::vector<double> previous, row;
  for (size_t d = 0; d < n; ++d) {
    row.assign(d + 1, 0.0);
    row[0] = std::pow(0.5, static_cast<double>(d));
    for (size_t m = 1; m + 1 <= d; ++m) row[m] = (static_cast<double>(d) * 0.5 / static_cast<double>(m)) * previous[m - 1];
    if (d >= 1) row[d] = row[0];
    double atDepth = 0;
    for (size_t m = 0; m <= d; ++m) atDepth += row[m] * pass[m][d];
    result += depth[d] * atDepth;
    previous.swap(row);
  }
  return result;
}
