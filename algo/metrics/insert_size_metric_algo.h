// InsertSizeMetricAlgo: insert sizes of read pairs by pair orientation, a
// summary row per orientation and the insert-size histogram.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/metrics/read_metrics_algo.h"

enum PairOrientation { kPairFR = 0, kPairTandem = 1, kPairRF = 2 };

// Orientation of a mapped read whose mate is mapped.
PairOrientation pairOrientation(const Read& read);

class InsertSizeMetric : public ReadMetrics {
 public:
  struct Summary {
    int64_t readPairs = 0;
    int32_t maxInsertSize = 0, minInsertSize = 0;
    double median = 0, medianAbsoluteDeviation = 0, mean = 0, standardDeviation = 0;
    int64_t widths[10] = {};  // 10 % ... 90 %, then 99 %
  };

  void addRead(BAMRead* read, const std::string& reference, uint32_t refStart) override;
  void merge(const ReadMetrics& other) override;
  void reset() override;
  void finish() override;
  int nType() override { return 2; }
  void getTitles(std::vector<std::string>& titles) override;
  void getTextOutputs(std::vector<std::vector<std::string>>& lines) override;
  int64_t count() override { return total_; }

  // Summarises one histogram and trims it above median + deviations * MAD.
  static Summary summarize(std::map<int32_t, int64_t>& histogram, double deviations);

 private:
  std::map<int32_t, int64_t> histograms_[3];
  int64_t totals_[3] = {};
  int64_t total_ = 0;
  bool included_[3] = {};
  Summary summaries_[3];
  double deviations_ = 10.0;
  double minFraction_ = 0.05;
};

class InsertSizeMetricBuilder : public ReadMetricsFactory {
 public:
  ReadMetrics* create() override { return new InsertSizeMetric; }
};

class InsertSizeMetricAlgo : public ReadMetricsAlgo {
 public:
  InsertSizeMetricAlgo(AlgoContext* context, int argc, char** argv);
  ~InsertSizeMetricAlgo() override;
};
