#include "algo/vcalgo/heterozygosity_prior.h"

#include <cmath>
#include <cstdio>

#include "base/exception.h"

const std::vector<double>& HeterozygosityPrior::getPriors(int n, bool isSnp) {
  std::vector<double>& priors = (isSnp ? snpCache : indelCache)[n];
  if (!priors.empty()) return priors;
  const double h = isSnp ? snpHeterozygosity : indelHeterozygosity;
  std::vector<double> v(n + 1);
  double sum = 0;
  for (int i = 1; i <= n; ++i) {
    v[i] = std::log10(h / i);
    sum += h / i;
  }
  if (sum > 1) {
    fprintf(stderr, "The heterozygosity value is set too high, please reduce it to below %g\n", h / sum);
    // Leave no half-built entry behind for the next call.
    (isSnp ? snpCache : indelCache).erase(n);
    throw RuntimeError("Invalid sum of priors");
  }
  v[0] = std::log10(1 - sum);
  priors.swap(v);
  return priors;
}

void HeterozygosityPrior::setPseudoCounts() {
  const double k = snpHeterozygosity / (heterozygosityStdev * heterozygosityStdev);
  refPseudoCount = k;
  snpPseudoCount = k * snpHeterozygosity;
  indelPseudoCount = k * indelHeterozygosity;
}
