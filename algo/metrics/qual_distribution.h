// QualDistribution: the number of counted bases per base quality.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/metrics/read_metrics_algo.h"

// Filters shared by the metrics of one builder. By default unmapped reads are counted, while reads
// failing quality checks and no-call bases are not.
struct QualityDistributionParams {
  bool alignedReadsOnly = false;
  bool pfReadsOnly = true;
  bool includeNoCalls = false;
  bool originalQuality = false;  // the metric reserved for original qualities, which counts nothing
};

class QualityDistributionMetric : public ReadMetrics {
 public:
  // The parameters are kept by pointer and must outlive the metric; the table starts with 128
  // zeros.
  explicit QualityDistributionMetric(const QualityDistributionParams* params) : params_(params), histogram_(128) {}

  void addRead(BAMRead* read, const std::string& reference, uint32_t refStart) override;
  void merge(const ReadMetrics& other) override;
  void reset() override;
  void getTitles(std::vector<std::string>& titles) override;
  void getTextOutputs(std::vector<std::vector<std::string>>& lines) override;
  int64_t count() override { return reads_; }

 private:
  const QualityDistributionParams* params_;
  std::vector<int64_t> histogram_;  // qualities 0-127
  // Reads that passed the filters, including those without qualities.
  int64_t reads_ = 0;
};

// Holds the parameters its metrics point to, so it must stay alive, and at the same address, as
// long as they do.
class QualityDistributionMetricBuilder : public ReadMetricsFactory {
 public:
  explicit QualityDistributionMetricBuilder(const QualityDistributionParams& params) : params_(params) {}
  ReadMetrics* create() override { return new QualityDistributionMetric(&params_); }

 private:
  QualityDistributionParams params_;
};

class QualDistribution : public ReadMetricsAlgo {
 public:
  QualDistribution(AlgoContext* context, int argc, char** argv);
  ~QualDistribution() override;
};
