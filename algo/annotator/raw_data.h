// The raw-data accumulators of joint genotyping: median and sum of plain
// numbers, per-allele sums ("a,b|c,d") and per-allele histograms
// ("key,count,key,count|...").
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/annotator/annotator.h"

// The upper median of the values; "%d" while every text was digits only.
class MedianRawData : public Annotator::RawData {
 public:
  explicit MedianRawData(std::string name) : RawData(std::move(name)) {}
  void reset() override;
  [[nodiscard]] bool accumulate(const std::vector<int>& amap, const char* text, size_t len) override;
  [[nodiscard]] bool format(std::string& key, std::string& value) override;

  int32_t isInteger = -1;  // -1 nothing seen, 1 digits only so far, 0 otherwise
  std::vector<double> values;
};

// The sum of the values; "%d" while every text was digits only.
class SumRawData : public Annotator::RawData {
 public:
  explicit SumRawData(std::string name) : RawData(std::move(name)) {}
  void reset() override;
  [[nodiscard]] bool accumulate(const std::vector<int>& amap, const char* text, size_t len) override;
  [[nodiscard]] bool format(std::string& key, std::string& value) override;

  int32_t isInteger = -1;
  double total = 0;
};

// dim numbers per allele, summed per output allele (T = double or int32_t).
template <class T>
class ASSumRawData : public Annotator::RawData {
 public:
  ASSumRawData(std::string name, int dim) : RawData(std::move(name)), dim(dim) {}
  void reset() override { values.clear(); }
  [[nodiscard]] bool accumulate(const std::vector<int>& amap, const char* text, size_t len) override;
  [[nodiscard]] bool format(std::string& key, std::string& value) override;

  int32_t dim;
  std::vector<T> values;  // dim entries per output allele
};

// A histogram of values per output allele.
template <class K, class V>
class ASKVRawData : public Annotator::RawData {
 public:
  explicit ASKVRawData(std::string name) : RawData(std::move(name)) {}
  void reset() override { histograms.clear(); }
  [[nodiscard]] bool accumulate(const std::vector<int>& amap, const char* text, size_t len) override;
  [[nodiscard]] bool format(std::string& key, std::string& value) override;

  std::vector<std::map<K, V>> histograms;
};

extern template class ASSumRawData<double>;
extern template class ASSumRawData<int32_t>;
extern template class ASKVRawData<int, int>;
