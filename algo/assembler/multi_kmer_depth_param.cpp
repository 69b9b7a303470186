#include "algo/assembler/multi_kmer_depth_param.h"

#include <cmath>

#include "base/log10_math.h"

namespace {

// No region is deeper than this; the depth search ends here at the latest
// (an allele fraction close to 0 would otherwise need billions of steps).
constexpr int kMaxMinDepth = 100000;

double normalCdf(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

}  // namespace

double log10ProbBelowPruneFactor(int n, int pruneFactor, double log10p) {
  double sum = log10BinomialProbability(n, 0, log10p);
  for (int i = 1; i < pruneFactor; ++i) sum = approxLog10SumLog10(sum, log10BinomialProbability(n, i, log10p));
  return sum;
}

void MultiKmerDepthParam::compute(int kmerSize, int pruneFactor, MultiKmerDepthParam& param, double af,
                                  double missRate, double readLength) {
  param.af = af;
  param.missRate = missRate;
  param.log10MissRate = std::log10(missRate);
  const double p = std::log10(af * (readLength - kmerSize) / readLength);

  for (int n = 10;; n += 5) {
    param.minDepth = n;
    // A variant k-mer no read can carry, or a miss rate of 0, has no depth
    // that suffices: stop rather than search forever.
    if (!std::isfinite(p) || !std::isfinite(param.log10MissRate) || n >= kMaxMinDepth) break;
    const double L = log10ProbBelowPruneFactor(n, pruneFactor, p);
    if (!std::isfinite(L) || param.log10MissRate > L) break;
  }

  double z = 3.0;
  const double target = 1 - missRate;
  // Once the distribution function reads 1.0 it cannot rise further; a miss
  // rate below the double resolution would otherwise never be met.
  while (!(normalCdf(z) > target) && normalCdf(z) < 1.0) z += 0.2;
  param.zThreshold = z;
}
