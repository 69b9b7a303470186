// The median of a histogram as the metrics tables report it.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

// Keys ascending with their counts (n their sum): 0 when n is 0; otherwise
// the mean of the key at which the running count first reaches n/2 + n%2 and
// the key at which it first exceeds n/2: the middle key for odd n, the mean of
// the two middle keys for even n.
template <class Iter, class KeyOf, class CountOf>
double histogramMedian(Iter first, Iter last, KeyOf keyOf, CountOf countOf) {
  int64_t n = 0;
  for (Iter it = first; it != last; ++it) n += static_cast<int64_t>(countOf(it));
  if (n == 0) return 0;
  const int64_t low = n / 2 + n % 2;
  int64_t running = 0;
  double lowKey = 0;
  bool haveLow = false;
  for (Iter it = first; it != last; ++it) {
    running += static_cast<int64_t>(countOf(it));
    if (!haveLow && running >= low) {
      lowKey = static_cast<double>(keyOf(it));
      haveLow = true;
    }
    if (running > n / 2) return (lowKey + static_cast<double>(keyOf(it))) / 2;
  }
  return lowKey;
}

template <class K, class V>
double histogramMedian(const std::map<K, V>& histogram) {
  return histogramMedian(
      histogram.begin(), histogram.end(), [](auto it) { return it->first; }, [](auto it) { return it->second; });
}

// Index i of the vector is key i.
template <class V>
double histogramMedian(const std::vector<V>& histogram) {
  return histogramMedian(
      histogram.begin(), histogram.end(), [&](auto it) { return it - histogram.begin(); },
      [](auto it) { return *it; });
}
