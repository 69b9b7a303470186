// The gradient of a beta-binomial log-likelihood in its shape: rises of the
// digamma function, psi(x + m) - psi(x), for both shape parameters, less the
// rise of their sum. A fit takes one such step per datum, each waiting for
// the last, so the work is laid out to overlap: two lanes at once (or all
// six digammas at once where vectors hold eight), two divisions per pass,
// two logarithms.
#pragma once

#include <cmath>

namespace digamma_rise_detail {

// Doubles side by side; the arithmetic below runs on every lane at once.
typedef double Lanes __attribute__((vector_size(16)));
// Eight lanes: the six digammas of one gradient in one pass, for the code
// built for processors with such vectors (the same arithmetic per lane).
typedef double Lanes8 __attribute__((vector_size(64)));

// tail = log(x + 8) - psi(x), per lane, for 0.5 <= x < 1e15; sets y = x + 8.
// The recurrence psi(x) = psi(x + 8) - sum 1/(x + j), j < 8, with the sum
// as one fraction built pair by pair, then the asymptotic series at y >= 8.5,
// whose terms past z^8 stay below 6e-17. By reference: inlined wherever the
// lanes are wide.
template <class V>
[[gnu::always_inline]] inline void psiTail(const V& x, V& y, V& tail) {
  const V u0 = x, u1 = x + 1, u2 = x + 2, u3 = x + 3, u4 = x + 4, u5 = x + 5, u6 = x + 6, u7 = x + 7;
  const V p0 = u0 * u1, p1 = u2 * u3, p2 = u4 * u5, p3 = u6 * u7;
  const V n0 = u0 + u1, n1 = u2 + u3, n2 = u4 + u5, n3 = u6 + u7;
  const V p01 = p0 * p1, p23 = p2 * p3;
  const V n01 = n0 * p1 + n1 * p0, n23 = n2 * p3 + n3 * p2;
  const V product = p01 * p23, numerator = n01 * p23 + n23 * p01;
  y = x + 8;
  // Two divisions that start at once rather than one that holds up both.
  const V shift = numerator / product, r = 1 / y;
  // 1/(2y) + sum B_2k / (2k y^2k), k <= 8, in powers of z = 1/y^2 taken in
  // pairs: a shorter chain than Horner's.
  const V z = r * r, z2 = z * z, z4 = z2 * z2;
  const V c12 = 1.0 / 12 - 1.0 / 120 * z, c34 = 1.0 / 252 - 1.0 / 240 * z;
  const V c56 = 1.0 / 132 - 691.0 / 32760 * z, c78 = 1.0 / 12 - 3617.0 / 8160 * z;
  const V series = z * ((c12 + z2 * c34) + z4 * (c56 + z2 * c78));
  tail = (0.5 * r + series) + shift;
}

}  // namespace digamma_rise_detail

struct ShapeGradient {
  double alpha;  // psi(alpha + k) - psi(alpha) - g
  double beta;   // psi(beta + n - k) - psi(beta) - g
};

// With g = psi(alpha + beta + n) - psi(alpha + beta), for 0.5 <= alpha, beta
// < 1e15 and 0 <= k <= n: each to within 4 ulps of 1 + the larger of its
// two rises (a fit adds a small multiple of it to a shape of 1 or more).
inline ShapeGradient betaBinomialGradient(double alpha, double beta, int k, int n) {
  using digamma_rise_detail::Lanes;
  const double sum = alpha + beta;
  const Lanes lo = {alpha, beta}, hi = {alpha + k, beta + (n - k)}, sums = {sum, sum + n};
  Lanes yLo, yHi, ySums, tLo, tHi, tSums;
  digamma_rise_detail::psiTail(lo, yLo, tLo);
  digamma_rise_detail::psiTail(hi, yHi, tHi);
  digamma_rise_detail::psiTail(sums, ySums, tSums);
  // The four logarithms of each difference as one.
  const Lanes ratio = (yHi * ySums[0]) / (yLo * ySums[1]);
  const Lanes rest = (tLo - tHi) + (tSums[1] - tSums[0]);
  return {std::log(ratio[0]) + rest[0], std::log(ratio[1]) + rest[1]};
}

// The same to the bit from one pass over eight lanes, for code built for
// processors with such vectors (elsewhere it is slower, not wrong); that
// code must not fuse a multiply and an add.
[[gnu::always_inline]] inline ShapeGradient betaBinomialGradientWide(double alpha, double beta, int k, int n) {
  using digamma_rise_detail::Lanes;
  const double sum = alpha + beta;
  const Lanes lo = {alpha, beta}, hi = {alpha + k, beta + (n - k)}, sums = {sum, sum + n};
  const digamma_rise_detail::Lanes8 x = {lo[0], lo[1], hi[0], hi[1], sums[0], sums[1], 1, 1};
  digamma_rise_detail::Lanes8 y, t;
  digamma_rise_detail::psiTail(x, y, t);
  // The logarithms' side from the two-lane values again, x + 8 as psiTail
  // has it: no wait for the lanes to come out of the wide pass.
  const Lanes yLo = lo + 8, yHi = hi + 8, ySums = sums + 8;
  const Lanes tLo = {t[0], t[1]}, tHi = {t[2], t[3]};
  const Lanes ratio = (yHi * ySums[0]) / (yLo * ySums[1]);
  const Lanes rest = (tLo - tHi) + (t[5] - t[4]);
  return {std::log(ratio[0]) + rest[0], std::log(ratio[1]) + rest[1]};
}
