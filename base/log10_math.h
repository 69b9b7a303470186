// Log-space arithmetic in base 10: powers of ten, log10 sums and normalisation,
// integer log10 and factorial tables, binomial terms, and the Mann-Whitney
// rank-sum z-score. Every function has a double form; most have a float twin
// (suffix f / F) for the single-precision engines.
//
// The integer tables are built before main and only read afterwards; they grow
// only through ensureLog10Tables, which must not run while other threads read
// them. The log10-sum tables are built on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// 10^x through the C library's pow (powf for the float form).
double powerOfTen(double x);
float powerOfTenF(float x);

// log10 of the sum of 10^v over the values; minus infinity when empty or when
// every value is minus infinity.
double log10SumLog10(const double* first, const double* last);
double log10SumLog10(const std::vector<double>& values, size_t start, size_t end);
double log10SumLog10(const std::vector<double>& values, size_t start);
float log10SumLog10f(const float* first, const float* last);
float log10SumLog10f(const std::vector<float>& values, size_t start, size_t end);
float log10SumLog10f(const std::vector<float>& values, size_t start);

// log10(10^a + 10^b) by table lookup (steps of 1e-4); NaN if either is NaN.
// The three-value form sums b and c first, then a.
double approxLog10SumLog10(double a, double b);
double approxLog10SumLog10(double a, double b, double c);
float approxLog10SumLog10f(float a, float b);
float approxLog10SumLog10f(float a, float b, float c);

// Normalises log10 values in place: shiftOnly subtracts the largest value;
// otherwise takeLog10 keeps log10 values whose powers sum to 1, or else the
// values become probabilities summing to 1.
void normalizeFromLog10(double* first, double* last, bool takeLog10, bool shiftOnly);
void normalizeFromLog10(std::vector<double>& values, bool takeLog10, bool shiftOnly);
// The probabilities normalizeFromLog10(first, last, false, false) leaves in
// the first count values, the same bits, written to out (which may be first)
// without the powers of the values after them.
void normalizedHeadFromLog10(const double* first, const double* last, size_t count, double* out);
// The one probability normalizeFromLog10(first, last, false, false) leaves
// in first[index], the same bits. first != last.
double normalizedFromLog10At(const double* first, const double* last, size_t index);
void normalizeFromLog10f(float* first, float* last, bool takeLog10, bool shiftOnly);
void normalizeFromLog10f(std::vector<float>& values, bool takeLog10, bool shiftOnly);

// Grows the log10 and log10-factorial tables to at least n entries.
void ensureLog10Tables(int n);
void ensureLog10Tablesf(int n);

// log10(n); NaN for negative n.
double log10OfInt(int n);
float log10OfIntf(int n);
// log10(n!); NaN for negative n.
double log10Factorial(int n);
float log10Factorialf(int n);
// log10 of n choose k; NaN when k > n or either is negative.
double log10BinomialCoefficient(int n, int k);
float log10BinomialCoefficientf(int n, int k);
// log10 of the probability of k successes in n trials of probability
// 10^log10p. NaN when log10p > 1e-18; log10p in (0, 1e-18] counts as p = 1.
double log10BinomialProbability(int n, int k, double log10p);
// The same with log10q = log10OneMinusPowerOfTen(log10p) given, for callers
// that weigh many counts against one p.
double log10BinomialProbability(int n, int k, double log10p, double log10q);
// log10(1 - 10^log10p) as the binomial terms take it: 0 for log10p > 0.
double log10OneMinusPowerOfTen(double log10p);
float log10BinomialProbabilityf(int n, int k, float log10p);

// One group per distinct value, ascending: {count in sample 1, count in sample 2}.
using RankSumGroups = std::vector<std::pair<int32_t, int32_t>>;
// Mann-Whitney z-score of sample 1 against sample 2, positive when sample 1
// ranks high. Exact (mid-p) when both samples have 9 or fewer observations,
// else the normal approximation with tie and continuity corrections, its sign
// taken from *direction when direction is not null. NaN when a sample is empty.
double rankSumZScore(const int* direction, int n1, int n2, const RankSumGroups& groups);
