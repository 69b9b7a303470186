/*
 * Turns uniform draws from one generator into an exponential variate or a slice-sampling step.
 * sliceSample takes the height of its slice from ExponentialVariate, which looks its tail up in
 * the table of exponentialQTable. The generator carries the state from call to call, so adding,
 * dropping or reordering a draw changes what follows for a given seed.
 */
#include "algo/copynumber/slice_sampler.h"

#include <cmath>
#include <limits>

#include "base/java_random.h"

namespace {

constexpr double kLn2 = 0.6931471805599453;
constexpr double kMargin = 1e-10;
constexpr int kDoublingCounter = 17;
constexpr int kShrinkTrials = 100;

// min and max that let a NaN through, so a NaN start stays NaN.
double clampInto(double v, double lo, double hi) {
  if (std::isnan(v)) return v;
  return v < lo ? lo : v > hi ? hi : v;
}

}  // namespace

const std::vector<double>& exponentialQTable() {
  static const std::vector<double> table = [] {
    std::vector<double> q;
    double sum = 0, factorial = 1;
    for (int k = 1; k <= 19; ++k) {
      factorial *= k;
      sum += std::pow(kLn2, k) / factorial;
      q.push_back(sum);
      // The sums climb towards e^(ln 2) - 1 = 1, and the table ends once rounding brings one to
      // 1.0. ExponentialVariate relies on that entry: its u is below 1, so the tail loop stops
      // there at the latest.
      if (!(sum < 1.0)) break;
    }
    return q;
  }();
  return table;
}

double ExponentialVariate(double mean, JavaUtil::Random& generator) {
  const std::vector<double>& q = exponentialQTable();
  double u = generator.nextDouble();
  // A draw of exactly 0 would double forever.
  while (u == 0.0) u = generator.nextDouble();
  double acc = 0;
  // Each doubling adds ln 2. For example u = 0.2 goes to 0.4 and 0.8 with acc = 2 ln 2; the next
  // step makes u 0.6, which is below ln 2, so the result is mean * (1.386 + 0.6).
  while (u < 0.5) {
    acc += q[0];
    u += u;
  }
  u += u - 1;
  if (u <= q[0]) return mean * (acc + u);
  double umin = generator.nextDouble();
  for (size_t k = 1;; ++k) {
    const double v = generator.nextDouble();
    if (v < umin) umin = v;
    if (!(u > q[k])) break;
  }
  return mean * (acc + umin * q[0]);
}

double sliceSample(JavaUtil::Random& generator, const LogDensity& logDensity, double a, double b, double x0,
                   double w) {
  constexpr double kMinusInf = -std::numeric_limits<double>::infinity();
  const double lo = a + kMargin, hi = b - kMargin;
  const double x = clampInto(x0, lo, hi);
  const double e = ExponentialVariate(1.0, generator);
  const double fx = logDensity(x);
  double left = x - generator.nextDouble() * w;
  double right = left + w;
  double fLeft = left > a ? logDensity(left) : kMinusInf;
  double fRight = right < b ? logDensity(right) : kMinusInf;
  // Subtracting an exponential draw from the log density amounts to multiplying the density by a
  // uniform draw, without leaving the log scale.
  const double level = fx - e;
  for (int counter = kDoublingCounter; fLeft > level || fRight > level;) {
    const bool growLeft = generator.nextBoolean();
    const double width = right - left;
    if (growLeft) {
      left -= width;
      fLeft = left > a ? logDensity(left) : kMinusInf;
    } else {
      right += width;
      fRight = right < b ? logDensity(right) : kMinusInf;
    }
    if (--counter == 1) break;
  }
  double x1 = left + generator.nextDouble() * (right - left);
  for (int trial = 0; trial < kShrinkTrials; ++trial) {
    const double f1 = x1 > a && x1 < b ? logDensity(x1) : kMinusInf;
    if (f1 > level) break;
    // Moving the end that lies on the rejected point's side keeps x inside the bracket while it
    // shrinks.
    if (x1 < x)
      left = x1;
    else
      right = x1;
    x1 = left + generator.nextDouble() * (right - left);
  }
  return clampInto(x1, lo, hi);
}
