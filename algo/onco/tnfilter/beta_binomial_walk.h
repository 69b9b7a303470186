// The refit of a beta-binomial cluster of the somatic clustering model: a
// walk of its shape over the data, one gradient step per datum, each step's
// shape feeding the next. Used by somatic_clustering.cpp and its 8-lane
// build, beta_binomial_walk_avx512.cpp.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "algo/onco/tnfilter/digamma_rise.h"

// One refit in progress.
struct BetaBinomialWalk {
  double alpha, beta, rate;
  const double* responsibilities;  // one per datum
  int iterations;
  // The digammas of the shape alone, kept while the shape does not move.
  double psiAlpha = 0, psiBeta = 0, psiSum = 0, shapeAlpha = -1, shapeBeta = -1;
};

// The alt count and depth of one datum.
struct WalkCounts {
  int k, n;
};

// The step where the rises do not apply: from the digammas themselves,
// which raise the math library's error at a pole or on overflow. Returns the
// next (alpha, beta).
std::pair<double, double> digammaStep(BetaBinomialWalk& walk, double alpha, double beta, double c, int k, int n);

// count walks (1 or 2) over size data for iterations rounds, their steps
// taken in turn so that they overlap, on code built for 8-lane vectors:
// only where avx512Walks() holds. The same shapes to the bit as
// walkBetaBinomials<false, count>.
void walkBetaBinomialsAvx512(BetaBinomialWalk* walks, size_t count, const WalkCounts* counts, size_t size,
                             int iterations);
bool avx512Walks();

namespace beta_binomial_walk_detail {

// Below it x + j stays distinct for every whole j a count can reach.
constexpr double kRiseLimit = 1e15;

template <bool kWide>
[[gnu::always_inline]] inline void step(BetaBinomialWalk& walk, double& alpha, double& beta, double c, int k, int n) {
  const bool ordinary = 0 <= k && k <= n && alpha >= 1 && beta >= 0.5;
  // The step moves alpha by rate c x with |x| <= n / alpha <= n and beta by
  // rate c y with |y| <= n / min(beta, alpha + beta) <= 2n. Below an eighth
  // of the smallest spacing of doubles a shape of alpha >= 1, beta >= 0.5
  // can have, 2^-53, it leaves both as they are: skipped, the same to the
  // bit. The test reads the datum alone, so it never waits for the shape.
  if (ordinary && std::fabs(walk.rate * c) * (2.0 * n + 2) < 0x1p-56) return;
  // The rises psi(x + m) - psi(x) in one go: no cancellation of large
  // digammas, fewer logarithms and divisions, a short chain from one step's
  // shape to the next.
  if (ordinary && alpha < kRiseLimit && beta < kRiseLimit) {
    const ShapeGradient g = kWide ? betaBinomialGradientWide(alpha, beta, k, n) : betaBinomialGradient(alpha, beta, k, n);
    const double nextAlpha = std::max(1.0, alpha + walk.rate * c * g.alpha);
    const double nextBeta = std::max(0.5, beta + walk.rate * c * g.beta);
    alpha = nextAlpha;
    beta = nextBeta;
    return;
  }
  const std::pair<double, double> next = digammaStep(walk, alpha, beta, c, k, n);
  alpha = next.first;
  beta = next.second;
}

}  // namespace beta_binomial_walk_detail

// The walks' loop, the shapes held in registers; W walks at once (1 or 2).
template <bool kWide, size_t W>
[[gnu::always_inline]] inline void walkBetaBinomials(BetaBinomialWalk* walks, const WalkCounts* counts, size_t size,
                                                     int iterations) {
  double alpha[W], beta[W];
  for (size_t w = 0; w < W; ++w) {
    alpha[w] = walks[w].alpha;
    beta[w] = walks[w].beta;
  }
  for (int it = 0; it < iterations; ++it)
    for (size_t i = 0; i < size; ++i) {
      const WalkCounts kn = counts[i];
      // Unrolled, so that the shapes stay in registers.
#pragma GCC unroll 2
      for (size_t w = 0; w < W; ++w)
        beta_binomial_walk_detail::step<kWide>(walks[w], alpha[w], beta[w], walks[w].responsibilities[i], kn.k, kn.n);
    }
  for (size_t w = 0; w < W; ++w) {
    walks[w].alpha = alpha[w];
    walks[w].beta = beta[w];
  }
}
