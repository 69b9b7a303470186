// MeanQualityByCycle: the mean base quality at every sequencing cycle, the
// cycles of second-of-pair reads numbered after those of the other reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/metrics/read_metrics_algo.h"

class MeanQualityByCycleMetric : public ReadMetrics {
 public:
  // originalQuality: the metric reserved for original qualities, which counts
  // reads but collects none.
  explicit MeanQualityByCycleMetric(const bool* originalQuality) : originalQuality_(originalQuality) {}

  void addRead(BAMRead* read, const std::string& reference, uint32_t refStart) override;
  void merge(const ReadMetrics& other) override;
  void reset() override;
  void getTitles(std::vector<std::string>& titles) override;
  void getTextOutputs(std::vector<std::vector<std::string>>& lines) override;
  int64_t count() override { return reads_; }

 private:
  void grow(size_t n);

  const bool* originalQuality_;
  std::vector<double> sums_[2];    // [0] reads other than second of pair, [1] second of pair
  std::vector<int64_t> counts_[2];
  int64_t reads_ = 0;
};

class MeanQualityByCycleMetricBuilder : public ReadMetricsFactory {
 public:
  explicit MeanQualityByCycleMetricBuilder(bool originalQuality) : originalQuality_(originalQuality) {}
  ReadMetrics* create() override { return new MeanQualityByCycleMetric(&originalQuality_); }

 private:
  bool originalQuality_;
};

class MeanQualityByCycle : public ReadMetricsAlgo {
 public:
  MeanQualityByCycle(AlgoContext* context, int argc, char** argv);
  ~MeanQualityByCycle() override;
};
