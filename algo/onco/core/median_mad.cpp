/*
 * Sorts the counts to read the median from the middle, then does the same with their absolute
 * distances from it.
 */
#include "algo/onco/core/median_mad.h"

#include <algorithm>
#include <cmath>

void calcMedianAndMad(std::vector<uint64_t>& values, double& median, double& mad) {
  if (values.empty()) {
    median = mad = -1;
    return;
  }
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  if (n % 2 == 1) {
    median = static_cast<double>(values[n / 2]);
  } else {
    const uint64_t s = values[n / 2 - 1] + values[n / 2];
    // Middle counts 3 and 4 sum to 7 and give 3.5.
    median = static_cast<double>(static_cast<float>(s) * 0.5f);
  }
  std::vector<double> dev(n);
  for (size_t i = 0; i < n; ++i) dev[i] = std::fabs(median - static_cast<double>(values[i]));
  std::sort(dev.begin(), dev.end());
  mad = n % 2 == 1 ? dev[n / 2] : (dev[n / 2 - 1] + dev[n / 2]) * 0.5;
}
