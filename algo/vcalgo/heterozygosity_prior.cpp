/*
 * Derives log10 priors of the total ALT count from a heterozygosity, caches them per variant kind
 * and chromosome count, and scales the multinomial pseudo-counts.
 */
#include "algo/vcalgo/heterozygosity_prior.h"

#include <cmath>
#include <cstdio>

#include "base/exception.h"

void computeAlleleCountPriors(std::vector<double>& priors, double h) {
  const size_t n = priors.empty() ? 0 : priors.size() - 1;
  double sum = 0;
  for (size_t i = 1; i <= n; ++i) {
    priors[i] = std::log10(h / static_cast<double>(i));
    sum += h / static_cast<double>(i);
  }
  if (sum > 1) {
    // The sum is proportional to h, so h / sum brings it to exactly 1: n = 2 and h = 0.8 give 1.2,
    // and 0.666667 is printed.
    fprintf(stderr, "The heterozygosity value is set too high, please reduce it to below %g\n", h / sum);
    throw RuntimeError("Invalid sum of priors");
  }
  if (!priors.empty()) priors[0] = std::log10(1 - sum);
}

const std::vector<double>& HeterozygosityPrior::getPriors(int n, bool isSnp) {
  // An empty vector means not computed yet; std::map keeps the returned reference valid when other
  // counts are added.
  std::vector<double>& priors = (isSnp ? snpCache : indelCache)[n];
  if (!priors.empty()) return priors;
  std::vector<double> v(static_cast<size_t>(n) + 1);
  try {
    computeAlleleCountPriors(v, isSnp ? snpHeterozygosity : indelHeterozygosity);
  } catch (const RuntimeError&) {
    // Leave no half-built entry behind for the next call.
    (isSnp ? snpCache : indelCache).erase(n);
    throw;
  }
  priors.swap(v);
  return priors;
}

void HeterozygosityPrior::setPseudoCounts() {
  // The defaults 0.001 and 0.01 give k = 10, hence 0.01 for SNPs and 0.00125 for indels.
  const double k = snpHeterozygosity / (heterozygosityStdev * heterozygosityStdev);
  refPseudoCount = k;
  snpPseudoCount = k * snpHeterozygosity;
  indelPseudoCount = k * indelHeterozygosity;
}
