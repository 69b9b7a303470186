// Rise of the digamma function over a whole step: psi(x + m) - psi(x), what
// the gradient of a beta-binomial likelihood needs, without the cancellation
// and the two logarithms of a difference of two digammas.
#pragma once

#include <cmath>

namespace digamma_rise_detail {

// Sum of 1 / (x + j) for 0 <= j < m, two terms per division: divisions are
// what the rise spends most time on.
inline double reciprocalSum(double x, int m) {
  double sum = 0;
  int j = 0;
  for (; j + 1 < m; j += 2) {
    const double a = x + j, b = x + (j + 1);
    sum += (a + b) / (a * b);
  }
  if (j < m) sum += 1 / (x + j);
  return sum;
}

// h(y) = ln y - psi(y) = 1/(2y) + sum B_2k / (2k y^2k) from r = 1/y; from
// y = 10 the terms past z^7 are below 5e-17.
inline double asymptoticTail(double r) {
  const double z = r * r;
  return 0.5 * r +
         z * (1.0 / 12 -
              z * (1.0 / 120 -
                   z * (1.0 / 252 - z * (1.0 / 240 - z * (1.0 / 132 - z * (691.0 / 32760 - z * (1.0 / 12)))))));
}

}  // namespace digamma_rise_detail

// psi(x + m) - psi(x) for 0.5 <= x < 1e15 and whole m >= 0, to a few ulps:
// the sum of 1 / (x + j) for small m; otherwise that sum while x + j < 10,
// then the asymptotic series at both ends with one logarithm of their ratio.
// Inline: callers chain one step's rises into the next step's x.
inline double digammaRise(double x, int m) {
  using namespace digamma_rise_detail;
  if (m <= 12) return reciprocalSum(x, m);
  // Shift to x + s >= 10, s <= 10 < m.
  const int s = x < 10 ? static_cast<int>(10 - x) + 1 : 0;
  const double lo = x + s, hi = x + m;
  const double rLo = 1 / lo, rHi = 1 / hi;
  // Near 1 the ratio's logarithm would lose digits: log1p of the step.
  const double ratio = hi * rLo;
  const double logRatio = ratio >= 2 ? std::log(ratio) : std::log1p((m - s) * rLo);
  return reciprocalSum(x, s) + logRatio + (asymptoticTail(rLo) - asymptoticTail(rHi));
}
