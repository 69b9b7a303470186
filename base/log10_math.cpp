/*
 * Does probability arithmetic on log10 values, where products become sums and tiny probabilities
 * do not underflow. Sums and normalisation subtract the largest value, add up the powers of ten of
 * the differences and put the largest back; the approximate pair sums replace this with one table
 * lookup. Integer logs and factorials come from tables filled at start-up, with direct C library
 * calls beyond their end, and the binomial functions build on them. These tables are shared by the
 * whole process: the growth calls change them in place, the lookups only read them.
 */
#include "base/log10_math.h"

#include <algorithm>
#include <math.h>

#include <cmath>
#include <limits>

#include "base/special_functions.h"

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr double kLog10E = 0.4342944819032518;
constexpr int kStartEntries = 201;
// The extra entry, index 80000, is needed although differences stay below 8: 7.99996 becomes
// 79999.6 and rounds up to it.
constexpr int kSumEntries = 80001;  // log10(1 + 10^-d) for d = 0 .. 8 in steps of 1e-4
constexpr double kSumStep = 0.0001;
constexpr double kSumLimit = 8.0;

// Direct calls: the process's own libm is what every power goes through.
double powFn(double b, double e) { return std::pow(b, e); }
float powfFn(float b, float e) { return std::pow(b, e); }

// The sum tables take 160,000 libm calls: built on first use (thread-safe
// static initialisation), not by every process before main.
struct SumTables {
  std::vector<double> sum;
  std::vector<float> sumf;
  SumTables() {
    sum.resize(kSumEntries);
    for (int i = 0; i < kSumEntries; ++i) sum[i] = std::log10(1 + powerOfTen(-(i * kSumStep)));
    sumf.assign(sum.begin(), sum.end());
  }
};

const SumTables& sumTables() {
  static const SumTables tables;
  return tables;
}

struct DoubleTables {
  std::vector<double> log10;
  std::vector<double> log10Factorial;
  DoubleTables() { grow(kStartEntries); }
  // Only appends, so a smaller n changes nothing. Appending may move the storage, which
  // invalidates references into the tables.
  void grow(int n) {
    if (n <= static_cast<int>(log10.size())) return;
    if (log10.empty()) {
      // Entry 0 is set by hand because the two tables differ there: log10(0) is minus infinity,
      // but 0! is 1, so the running sum has to start at 0. Entry 3 is then 0 + 0.30103 + 0.47712 =
      // 0.77815, the log10 of 6.
      log10.push_back(kNegInf);
      log10Factorial.push_back(0.0);
    }
    for (int i = static_cast<int>(log10.size()); i < n; ++i) {
      double l = std::log10(static_cast<double>(i));
      log10.push_back(l);
      log10Factorial.push_back(log10Factorial.back() + l);
    }
  }
};

struct FloatTables {
  std::vector<float> log10;
  std::vector<float> log10Factorial;
  FloatTables() { grow(kStartEntries); }
  void grow(int n) {
    if (n <= static_cast<int>(log10.size())) return;
    if (log10.empty()) {
      log10.push_back(-std::numeric_limits<float>::infinity());
      log10Factorial.push_back(0.0f);
    }
    for (int i = static_cast<int>(log10.size()); i < n; ++i) {
      float l = static_cast<float>(std::log10(static_cast<double>(i)));
      log10.push_back(l);
      // The running sum is kept in float, so its rounding builds up entry by entry and the result
      // can differ from the double table narrowed to float.
      log10Factorial.push_back(log10Factorial.back() + l);
    }
  }
};

// Built before any other start-up code, which may already use them.
__attribute__((init_priority(1010))) DoubleTables doubleTables;
__attribute__((init_priority(1011))) FloatTables floatTables;

// Table index of a difference d = hi - lo in [0, 8): the nearest step, halves
// away from zero.
int sumIndex(double diff) {
  // 0.30004 gives 3000.4 and index 3000; 0.30006 gives 3000.6 and index 3001.
  double d = diff * 10000.0;
  return static_cast<int>(d > 0 ? d + 0.5 : d - 0.5);
}

// 10^d for a difference from the largest value: 10^0 is 1 for any base
// (C99 F.9.4.4), so the largest value's own term needs no call to pow.
double termOf(double d) { return d == 0 ? 1.0 : powFn(10.0, d); }

template <typename T>
const T* largest(const T* first, const T* last) {
  // The range must not be empty, since callers dereference the result. The first of equal values
  // wins, and a NaN after the first position is passed over because comparisons with it are false.
  const T* m = first;
  for (const T* p = first; p != last; ++p) {
    if (*p > *m) m = p;
  }
  return m;
}

}  // namespace

double powerOfTen(double x) { return powFn(10.0, x); }

float powerOfTenF(float x) { return powfFn(10.0f, x); }

double log10SumLog10(const double* first, const double* last) {
  if (first == last) return kNegInf;
  double m = *largest(first, last);
  // Without this return, minus infinity less itself would make each term NaN.
  if (m == kNegInf) return kNegInf;
  double sum = 0;
  // With the largest value taken out, every finite input gives terms of at most 1. Two values of
  // -1000 add 1 + 1 and yield -1000 + 0.30103, although 10^-1000 itself would underflow to 0.
  for (const double* p = first; p != last; ++p) sum += termOf(*p - m);
  return m + std::log10(sum);
}

double log10SumLog10(const std::vector<double>& values, size_t start, size_t end) {
  return log10SumLog10(values.data() + start, values.data() + end);
}

double log10SumLog10(const std::vector<double>& values, size_t start) {
  return log10SumLog10(values, start, values.size());
}

float log10SumLog10f(const float* first, const float* last) {
  if (first == last) return -std::numeric_limits<float>::infinity();
  float m = *largest(first, last);
  if (m == -std::numeric_limits<float>::infinity()) return m;
  float sum = 0;
  for (const float* p = first; p != last; ++p) sum += powerOfTenF(*p - m);
  return m + log10f(sum);
}

float log10SumLog10f(const std::vector<float>& values, size_t start, size_t end) {
  return log10SumLog10f(values.data() + start, values.data() + end);
}

float log10SumLog10f(const std::vector<float>& values, size_t start) {
  return log10SumLog10f(values, start, values.size());
}

double approxLog10SumLog10(double a, double b) {
  // A NaN would otherwise become a table index.
  if (std::isnan(a) || std::isnan(b)) return kNaN;
  double hi = a < b ? b : a;
  double lo = a < b ? a : b;
  // A zero power adds nothing. This also catches minus infinity on both sides, where the
  // difference below would be NaN.
  if (lo == kNegInf) return hi;
  double diff = hi - lo;
  // The negated test is true for a NaN difference too, so infinity less infinity never reaches the
  // table. From 8 on the smaller value is dropped: it would add at most log10(1 + 10^-8), about
  // 4.3e-9.
  if (!(diff < kSumLimit)) return hi;  // also +inf on both sides
  // For -1 and -1.5 the difference 0.5 picks entry 5000, about 0.1193, and the result is about
  // -0.8807.
  return hi + sumTables().sum[sumIndex(diff)];
}

double approxLog10SumLog10(double a, double b, double c) {
  // Each lookup rounds its difference to a table step, so another grouping of the three values can
  // give a slightly different result.
  return approxLog10SumLog10(a, approxLog10SumLog10(b, c));
}

float approxLog10SumLog10f(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return kNaNf;
  float hi = a < b ? b : a;
  float lo = a < b ? a : b;
  if (lo == -std::numeric_limits<float>::infinity()) return hi;
  float diff = hi - lo;
  if (!(diff < static_cast<float>(kSumLimit))) return hi;
  return hi + sumTables().sumf[sumIndex(static_cast<double>(diff))];
}

float approxLog10SumLog10f(float a, float b, float c) {
  return approxLog10SumLog10f(a, approxLog10SumLog10f(b, c));
}

namespace {

// log10 of the sum of the powers as normalizeFromLog10 takes it.
double normalizingTotal(const double* first, const double* last) {
  const double m = *largest(first, last);
  double sum = 0;
  for (const double* p = first; p != last; ++p) sum += termOf(*p - m);
  return m + std::log10(sum);
}

}  // namespace

void normalizeFromLog10(double* first, double* last, bool takeLog10, bool shiftOnly) {
  if (first == last) return;
  // takeLog10 has no effect in this mode. The largest value becomes 0 and the distances stay: {-5,
  // -7} turns into {0, -2}.
  if (shiftOnly) {
    const double m = *largest(first, last);
    for (double* p = first; p != last; ++p) *p -= m;
    return;
  }
  const double total = normalizingTotal(first, last);
  // The total is subtracted before the power is taken, which keeps small inputs in range: {-5, -5}
  // has the total -4.69897, and each value becomes 10^-0.30103 = 0.5.
  for (double* p = first; p != last; ++p) *p = takeLog10 ? *p - total : powerOfTen(*p - total);
}

void normalizedHeadFromLog10(const double* first, const double* last, size_t count, double* out) {
  if (first == last) return;
  // The total covers the whole range, not just the first count values, and is complete before the
  // first write, so out may overlay first. count must not exceed the length of the range.
  const double total = normalizingTotal(first, last);
  for (size_t i = 0; i < count; ++i) out[i] = powerOfTen(first[i] - total);
}

double normalizedFromLog10At(const double* first, const double* last, size_t index) {
  return powerOfTen(first[index] - normalizingTotal(first, last));
}

void normalizeFromLog10(std::vector<double>& values, bool takeLog10, bool shiftOnly) {
  normalizeFromLog10(values.data(), values.data() + values.size(), takeLog10, shiftOnly);
}

void normalizeFromLog10f(float* first, float* last, bool takeLog10, bool shiftOnly) {
  if (first == last) return;
  float m = *largest(first, last);
  if (shiftOnly) {
    for (float* p = first; p != last; ++p) *p -= m;
    return;
  }
  float sum = 0;
  for (float* p = first; p != last; ++p) sum += powerOfTenF(*p - m);
  float total = m + log10f(sum);
  for (float* p = first; p != last; ++p) *p = takeLog10 ? *p - total : powerOfTenF(*p - total);
}

void normalizeFromLog10f(std::vector<float>& values, bool takeLog10, bool shiftOnly) {
  normalizeFromLog10f(values.data(), values.data() + values.size(), takeLog10, shiftOnly);
}

void ensureLog10Tables(int n) { doubleTables.grow(n); }

void ensureLog10Tablesf(int n) { floatTables.grow(n); }

double log10OfInt(int n) {
  if (n < 0) return kNaN;
  if (n < static_cast<int>(doubleTables.log10.size())) return doubleTables.log10[n];
  return std::log10(static_cast<double>(n));
}

float log10OfIntf(int n) {
  if (n < 0) return kNaNf;
  if (n < static_cast<int>(floatTables.log10.size())) return floatTables.log10[n];
  return static_cast<float>(std::log10(static_cast<double>(n)));
}

double log10Factorial(int n) {
  if (n < 0) return kNaN;
  if (n < static_cast<int>(doubleTables.log10Factorial.size())) return doubleTables.log10Factorial[n];
  // lgamma_r: lgamma writes the global signgam, a race when threads estimate at once.
  int sign = 0;
  // lgamma_r of n + 1 is the natural log of n!, and kLog10E converts it to base 10. Adding 1.0
  // rather than 1 keeps the largest int from overflowing.
  return lgamma_r(n + 1.0, &sign) * kLog10E;
}

float log10Factorialf(int n) {
  if (n < 0) return kNaNf;
  if (n < static_cast<int>(floatTables.log10Factorial.size())) return floatTables.log10Factorial[n];
  int sign = 0;
  return static_cast<float>(lgamma_r(n + 1.0, &sign) * kLog10E);
}

double log10BinomialCoefficient(int n, int k) {
  if (n < k || n < 0 || k < 0) return kNaN;
  // k and n - k are at most n: all three in the table when n is.
  const std::vector<double>& table = doubleTables.log10Factorial;
  // For 5 choose 2 this is log10 of 120 / (2 x 6): 2.07918 - 0.30103 - 0.77815 = 1.
  if (n < static_cast<int>(table.size())) return table[n] - table[k] - table[n - k];
  return log10Factorial(n) - log10Factorial(k) - log10Factorial(n - k);
}

float log10BinomialCoefficientf(int n, int k) {
  if (n < k || n < 0 || k < 0) return kNaNf;
  // Each factorial chooses between table and lgamma_r by itself, so a large n can be combined with
  // a k from the table.
  return log10Factorialf(n) - log10Factorialf(k) - log10Factorialf(n - k);
}

// A term with no trials behind it is log10(1) = 0: without that, p = 1 with
// k = n and p = 0 with k = 0 would give 0 x infinity = NaN for a certain event.
double log10BinomialProbability(int n, int k, double log10p) {
  if (log10p > 1e-18) return kNaN;
  return log10BinomialProbability(n, k, log10p, log10OneMinusPowerOfTen(log10p));
}

double log10BinomialProbability(int n, int k, double log10p, double log10q) {
  if (log10p > 1e-18) return kNaN;
  double failures = n == k ? 0.0 : (n - k) * log10q;
  double successes = k == 0 ? 0.0 : k * log10p;
  // For n = 2, k = 1 and p = 0.5 this is -0.30103 + (-0.30103 + 0.30103), the log10 of 0.5. When k
  // exceeds n the coefficient is NaN, and so is the result.
  return failures + (successes + log10BinomialCoefficient(n, k));
}

// At log10p = 0 the logarithm of 0 gives minus infinity, so a single failure makes the probability
// zero.
double log10OneMinusPowerOfTen(double log10p) { return log10p > 0 ? 0.0 : std::log10(1 - powerOfTen(log10p)); }

float log10BinomialProbabilityf(int n, int k, float log10p) {
  if (static_cast<double>(log10p) > 1e-18) return kNaNf;
  // The complement is worked out in double and narrowed only at the end, as 1 - p loses digits
  // when p is close to 1.
  float c = log10p > 0 ? 0.0f : static_cast<float>(std::log10(1 - powerOfTen(log10p)));
  float failures = n == k ? 0.0f : static_cast<float>(n - k) * c;
  float successes = k == 0 ? 0.0f : static_cast<float>(k) * log10p;
  return failures + (successes + log10BinomialCoefficientf(n, k));
}
