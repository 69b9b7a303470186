/*
 * Finds medians, percentiles and single ranks by quickselect, which narrows a range around one
 * pivot at a time instead of sorting, and computes standard deviations directly. The selecting
 * functions go through selectIn, which calls partitionRange until the pivot lands on the wanted
 * rank. Selection reorders the array, so median and percentile take a flag that decides whether
 * Work copies it first. A second selection on the same array still works, since the order changes
 * but not the values.
 */
#include "algo/copynumber/order_stats.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "algo/copynumber/matrix.h"
#include "base/exception.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool differ(double a, double b) { return !(a == b); }

// The value at sorted position k of values[lo..hi], with the index where
// the search ended.
// A NaN anywhere in the range makes the selection NaN: the partition cannot
// order it, and without this a NaN off the pivot would keep it swapping.
Selected selectIn(double* values, int lo, int hi, int k) {
  for (int i = lo; i <= hi; ++i)
    if (std::isnan(values[i])) return {kNaN, lo};
  while (lo < hi) {
    // The pivot sits 60% into the range, rounded down, so it stays inside: 0..9 gives index 5 and
    // 0..1 gives index 0.
    const int pivot = lo + static_cast<int>(std::floor((hi - lo) * 0.6));
    const int i = partitionRange(values, lo, hi, pivot);
    const double v = values[i];
    if (std::isnan(v)) return {kNaN, i};
    if (i == k) return {v, i};
    // k is an index into the whole array, so it needs no adjusting when the range shrinks to one
    // side of the pivot.
    if (i < k) {
      lo = i + 1;
    } else {
      hi = i - 1;
    }
  }
  // k never leaves lo..hi, so once a single element remains it is the one at k.
  return {values[lo], lo};
}

// A working copy unless the caller lets the values be reordered.
struct Work {
  Work(double* values, size_t n, bool inPlace) : ptr(values) {
    if (!inPlace && n > 0) {
      copy.reset(new double[n]);
      std::memcpy(copy.get(), values, n * sizeof(double));
      ptr = copy.get();
    }
  }
  std::unique_ptr<double[]> copy;
  double* ptr;
};

}  // namespace

int partitionRange(double* values, int lo, int hi, int pivot) {
  if (lo > hi || pivot < lo || pivot > hi) throw InvalidArgument("Failed to perform array partition.");
  // The value is held in v because swaps may move the pivot. With {5, 2, 8, 1, 9} and pivot 2, the
  // 8 and the 1 change places, the scans meet at index 3, and 3 is returned as the place of the 8.
  const double v = values[pivot];
  if (std::isnan(v)) return pivot;
  if (lo >= hi) return hi;
  int i = lo, j = hi;
  while (i < j) {
    // Bounded: once a NaN has been passed, no value need stop the scans.
    while (i < hi && values[i] < v) ++i;
    while (j > lo && values[j] > v) --j;
    if (std::isnan(values[i]) || std::isnan(values[j])) {
      // Unordered: swapped, then passed, or the scans would stop here again.
      if (i < j) std::swap(values[i], values[j]);
      ++i;
      --j;
    } else if (differ(values[i], values[j])) {
      if (i < j) std::swap(values[i], values[j]);
    } else {
      // Swapping two equal values would make no progress, so the bounds close in instead: {7, 7,
      // 7} goes from 0, 2 to 1, 1 in one step.
      while (i < j && values[i] == values[j]) {
        if (j - 1 > i && values[j - 1] == values[i]) ++i;
        --j;
      }
    }
  }
  return j;
}

Selected selectKth(double* values, int first, int end, int k) { return selectIn(values, first, end - 1, k); }

double median(double* values, size_t n, bool inPlace) {
  if (n == 0) return kNaN;
  Work w(values, n, inPlace);
  const int last = static_cast<int>(n) - 1;
  if (n % 2 == 1) return selectIn(w.ptr, 0, last, static_cast<int>(n / 2)).value;
  // For {4, 1, 3, 2} ranks 2 and 1 give 3 and 2, so the median is 2.5.
  const double upper = selectIn(w.ptr, 0, last, static_cast<int>(n / 2)).value;
  const double lower = selectIn(w.ptr, 0, last, static_cast<int>(n / 2) - 1).value;
  return (upper + lower) * 0.5;
}

double percentile(double* values, size_t n, bool inPlace, double p) {
  if (n == 0 || std::isnan(p)) return kNaN;
  Work w(values, n, inPlace);
  const int last = static_cast<int>(n) - 1;
  double pos;
  if (p <= 0) {
    pos = 0;
  } else if (p >= 100) {
    pos = static_cast<double>(n);
  } else {
    // The position counts from 1. For 10, 20, 30, 40 and p = 25 it is 5 * 25 / 100 = 1.25, so k is
    // 1 and the result lies a quarter of the way from 10 to 20: 12.5.
    pos = (static_cast<double>(n) + 1) * p / 100;
  }
  const auto k = static_cast<int64_t>(std::floor(pos));
  // Positions below 1 have no lower neighbour and those from n on no upper one. With four values p
  // = 10 gives 0.5 and so the minimum, p = 90 gives 4.5 and so the maximum.
  if (k <= 0) return selectIn(w.ptr, 0, last, 0).value;
  if (k >= static_cast<int64_t>(n)) return selectIn(w.ptr, 0, last, last).value;
  const double lower = selectIn(w.ptr, 0, last, static_cast<int>(k) - 1).value;
  const double upper = selectIn(w.ptr, 0, last, static_cast<int>(k)).value;
  return (pos - static_cast<double>(k)) * (upper - lower) + lower;
}

double medianOf(const std::vector<double>& values, size_t n) {
  // n must not exceed values.size(), as the iterator range is not checked.
  std::vector<double> copy(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
  return median(copy.data(), n, true);
}

double percentileOf(const std::vector<double>& values, size_t n, double p) {
  std::vector<double> copy(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
  return percentile(copy.data(), n, true, p);
}

double standardDeviation(const double* values, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += values[i];
  const double mean = sum / static_cast<double>(n);
  double squares = 0;
  for (size_t i = 0; i < n; ++i) squares += (values[i] - mean) * (values[i] - mean);
  // For {2, 4, 6} the squares add up to 8, and 8 / 2 gives a deviation of 2. A single value
  // divides 0 by 0 and gives NaN.
  return std::sqrt(squares / static_cast<double>(n - 1));
}

std::unique_ptr<double[]> rowVariances(const RowMajorMatrix& m, bool wantStandardDeviation) {
  std::unique_ptr<double[]> out(new double[static_cast<size_t>(m.rows)]);
  for (int r = 0; r < m.rows; ++r) {
    const double* row = m.data.get() + static_cast<size_t>(r) * static_cast<size_t>(m.cols);
    const double s = standardDeviation(row, static_cast<size_t>(m.cols));
    out[static_cast<size_t>(r)] = wantStandardDeviation ? s : s * s;
  }
  return out;
}
