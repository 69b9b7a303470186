#include "algo/onco/tnfilter/digamma_rise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <boost/math/special_functions/digamma.hpp>
#include <cmath>

namespace {

// psi(x + m) - psi(x) in long double: the compensated sum of 1 / (x + j)
// up to a few thousand terms, past that the difference of the digammas,
// good to a few ulps of the rise while x stays below 100 m.
long double reference(double x, int m) {
  if (m > 5000) return boost::math::digamma(static_cast<long double>(x) + m) - boost::math::digamma(static_cast<long double>(x));
  long double sum = 0, carry = 0;
  for (int j = 0; j < m; ++j) {
    const long double y = 1.0L / (static_cast<long double>(x) + j) - carry;
    const long double t = sum + y;
    carry = (t - sum) - y;
    sum = t;
  }
  return sum;
}

}  // namespace

// Across the shapes and counts a fit meets and far past them (shapes from
// 0.5 to 1e15, counts to 1e5, k at both ends): within 4 ulps of 1 + the
// larger rise; a shape of 1 or more moves by a small multiple of it.
TEST(DigammaRise, GradientWithinAFewUlps) {
  const ShapeGradient flat = betaBinomialGradient(1, 1, 0, 0);
  EXPECT_EQ(flat.alpha, 0.0);
  EXPECT_EQ(flat.beta, 0.0);
  for (double a = 0.5; a < 1e15; a *= 3.7)
    for (double b = 0.5; b < 1e15; b *= 4.3)
      for (int n : {0, 1, 2, 5, 12, 13, 50, 137, 1000, 100000})
        for (int k : {0, 1, n / 7, n / 2, n - 1, n}) {
          if (k < 0 || k > n) continue;
          const ShapeGradient g = betaBinomialGradient(a, b, k, n);
          const long double rs = reference(a + b, n), ra = reference(a, k), rb = reference(b, n - k);
          const double ulpA = 0x1p-52 * static_cast<double>(1 + std::max(ra, rs));
          const double ulpB = 0x1p-52 * static_cast<double>(1 + std::max(rb, rs));
          EXPECT_NEAR(g.alpha, static_cast<double>(ra - rs), 4 * ulpA) << "a=" << a << " b=" << b << " k=" << k << " n=" << n;
          EXPECT_NEAR(g.beta, static_cast<double>(rb - rs), 4 * ulpB) << "a=" << a << " b=" << b << " k=" << k << " n=" << n;
        }
}

// The one-pass form gives the two-lane form's values to the bit, over the
// same grid.
TEST(DigammaRise, WideGradientIsTheSameToTheBit) {
  for (double a = 0.5; a < 1e15; a *= 3.7)
    for (double b = 0.5; b < 1e15; b *= 4.3)
      for (int n : {0, 1, 2, 5, 12, 13, 50, 137, 1000, 100000})
        for (int k : {0, 1, n / 7, n / 2, n - 1, n}) {
          if (k < 0 || k > n) continue;
          const ShapeGradient g = betaBinomialGradient(a, b, k, n), w = betaBinomialGradientWide(a, b, k, n);
          EXPECT_EQ(std::bit_cast<uint64_t>(g.alpha), std::bit_cast<uint64_t>(w.alpha)) << a << " " << b << " " << k << " " << n;
          EXPECT_EQ(std::bit_cast<uint64_t>(g.beta), std::bit_cast<uint64_t>(w.beta)) << a << " " << b << " " << k << " " << n;
        }
}
