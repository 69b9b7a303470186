// Rise of the digamma function over a whole step: psi(x + m) - psi(x), what
// the gradient of a beta-binomial likelihood needs, without the cancellation
// and the two logarithms of a difference of two digammas.
#pragma once

#include <cmath>

// psi(x + m) - psi(x) for 0.5 <= x < 1e15 and whole m >= 0, to a few ulps:
// the sum of 1 / (x + j) for small m; otherwise that sum while x + j < 10,
// then the asymptotic series at both ends with one logarithm of their ratio.
// Inline: callers chain one step's rises into the next step's x.
inline double digammaRise(double x, int m) {
  if (m <= 12) {
    // Two partial sums halve the chain of additions.
    double even = 0, odd = 0;
    int j = 0;
    for (; j + 1 < m; j += 2) {
      even += 1 / (x + j);
      odd += 1 / (x + (j + 1));
    }
    if (j < m) even += 1 / (x + j);
    return even + odd;
  }
  // Shift to x + s >= 10, s <= 10 < m. The loop's count follows the shape,
  // which moves little, so it is predicted rather than waited for.
  double shift = 0;
  int s = 0;
  for (; x + s < 10; ++s) shift += 1 / (x + s);
  const double lo = x + s, hi = x + m;
  // psi(y) = ln y - h(y), h(y) = 1/(2y) + sum B_2k / (2k y^2k); from y = 10
  // the terms past z^7 are below 5e-17.
  const auto h = [](double y) {
    const double r = 1 / y, z = r * r;
    const double series =
        z * (1.0 / 12 -
             z * (1.0 / 120 -
                  z * (1.0 / 252 - z * (1.0 / 240 - z * (1.0 / 132 - z * (691.0 / 32760 - z * (1.0 / 12)))))));
    return 0.5 * r + series;
  };
  // Near 1 the ratio's logarithm would lose digits: log1p of the step.
  const double ratio = hi / lo;
  const double logRatio = ratio >= 2 ? std::log(ratio) : std::log1p((m - s) / lo);
  return shift + logRatio + (h(lo) - h(hi));
}
