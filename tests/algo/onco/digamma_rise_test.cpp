#include "algo/onco/digamma_rise.h"

#include <gtest/gtest.h>

#include <boost/math/special_functions/digamma.hpp>
#include <cmath>
#include <string>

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

// Across the shapes and counts a fit meets, and the branches (direct sum,
// shift, log of the ratio or log1p of the step): within 4 ulps, where the
// difference of two double digammas is off by millions of ulps for small
// rises.
TEST(DigammaRise, WithinAFewUlps) {
  EXPECT_EQ(digammaRise(3.5, 0), 0.0);
  EXPECT_EQ(digammaRise(1, 1), 1.0);
  for (int m : {1, 2, 5, 12, 13, 14, 20, 29, 50, 100, 300, 1000, 5000, 100000, 10000000}) {
    for (double x = 0.5; x < (m > 5000 ? 100.0 * m : 1e9); x *= 1.37) {
      const long double want = reference(x, m);
      const double ulp = std::nextafter(static_cast<double>(want), INFINITY) - static_cast<double>(want);
      const double tolerance = 4 * ulp;
      EXPECT_NEAR(digammaRise(x, m), static_cast<double>(want), tolerance) << "x=" << x << " m=" << m;
    }
  }
}
