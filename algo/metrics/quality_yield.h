// QualityYield: one row of read, base, Q20/Q30 and quality-20-equivalent
// yields for the whole run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/metrics/read_metrics_algo.h"

// Both off by default, so a read's extra alignment records do not add its bases again.
struct QualityYieldParams {
  bool includeSecondary = false;
  bool includeSupplementary = false;
};

// Keeps its results in one array of counters. The parameters belong to the builder, which must
// outlive the metric.
class QualityYieldMetrics : public ReadMetrics {
 public:
  explicit QualityYieldMetrics(const QualityYieldParams* params) : params_(params) {}

  void addRead(BAMRead* read, const std::string& reference, uint32_t refStart) override;
  void merge(const ReadMetrics& other) override;
  void reset() override;
  void finish() override;
  void getTitles(std::vector<std::string>& titles) override;
  void getTextOutputs(std::vector<std::vector<std::string>>& lines) override;
  // Includes reads that failed quality checks or carry no qualities.
  int64_t count() override { return c_[kTotalReads]; }

 private:
  // The order is that of the output columns, and getTextOutputs addresses the counters by number,
  // so a new or moved entry must be matched there and in getTitles.
  enum Counter {
    kTotalReads, kPfReads, kReadLength, kTotalBases, kPfBases, kQ20Bases, kPfQ20Bases, kQ30Bases, kPfQ30Bases,
    kQ20EquivalentYield, kPfQ20EquivalentYield, kCounters
  };
  const QualityYieldParams* params_;
  int64_t c_[kCounters] = {};  // the two yields hold quality sums until finish
};

class QualityYieldMetricsBuilder : public ReadMetricsFactory {
 public:
  explicit QualityYieldMetricsBuilder(const QualityYieldParams& params) : params_(params) {}
  // Hands out a pointer to the builder's own copy of the parameters.
  ReadMetrics* create() override { return new QualityYieldMetrics(&params_); }

 private:
  QualityYieldParams params_;
};

class QualityYield : public ReadMetricsAlgo {
 public:
  QualityYield(AlgoContext* context, int argc, char** argv);
  ~QualityYield() override;
};
