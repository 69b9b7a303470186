// BaseDistributionByCycle: the percentages of A, C, G, T and N among the
// bases of every sequencing cycle, second-of-pair cycles numbered after the
// others.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/metrics/read_metrics_algo.h"

struct BaseDistributionParams {
  bool alignedReadsOnly = false;
  bool pfReadsOnly = false;
};

class BaseDistributionByCycleMetrics : public ReadMetrics {
 public:
  explicit BaseDistributionByCycleMetrics(const BaseDistributionParams* params) : params_(params) {}

  void addRead(BAMRead* read, const std::string& reference, uint32_t refStart) override;
  void merge(const ReadMetrics& other) override;
  void reset() override;
  void getTitles(std::vector<std::string>& titles) override;
  void getTextOutputs(std::vector<std::vector<std::string>>& lines) override;
  int64_t count() override { return reads_; }

 private:
  void grow(size_t n);

  const BaseDistributionParams* params_;
  std::vector<double> letters_[2][5];  // [end][A C G T N] by cycle - 1
  std::vector<int64_t> bases_[2];
  int64_t reads_ = 0;
};

class BaseDistributionByCycleMetricsBuilder : public ReadMetricsFactory {
 public:
  explicit BaseDistributionByCycleMetricsBuilder(const BaseDistributionParams& params) : params_(params) {}
  ReadMetrics* create() override { return new BaseDistributionByCycleMetrics(&params_); }

 private:
  BaseDistributionParams params_;
};

class BaseDistributionByCycle : public ReadMetricsAlgo {
 public:
  BaseDistributionByCycle(AlgoContext* context, int argc, char** argv);
  ~BaseDistributionByCycle() override;
};
