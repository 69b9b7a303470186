// Order statistics of arrays of doubles for the copy-number algos:
// quickselect, median, percentile (position (n + 1) p / 100, interpolated),
// sample standard deviation and per-row variances. A NaN in the array makes
// the result NaN; an empty array gives NaN.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

class RowMajorMatrix;

// Partitions values[lo..hi] around values[pivot]; returns the pivot value's
// final index (pivot itself, untouched, for a NaN). Throws InvalidArgument
// "Failed to perform array partition." when lo > hi or pivot lies outside.
int partitionRange(double* values, int lo, int hi, int pivot);

struct Selected {
  double value;
  int index;  // where the selection ended
};
// The value sorted order puts at position k of values[first..end-1]
// (first <= k < end); reorders that range.
Selected selectKth(double* values, int first, int end, int k);

// inPlace false works on a copy; true reorders values.
double median(double* values, size_t n, bool inPlace);
// p in percent: the minimum for p <= 0, the maximum for p >= 100.
double percentile(double* values, size_t n, bool inPlace, double p);
// The same on a copy of the first n values.
double medianOf(const std::vector<double>& values, size_t n);
double percentileOf(const std::vector<double>& values, size_t n, double p);
// Sample standard deviation (n - 1 in the divisor).
double standardDeviation(const double* values, size_t n);
// Per row: the sample standard deviation, or its square.
std::unique_ptr<double[]> rowVariances(const RowMajorMatrix& m, bool wantStandardDeviation);
