// WgsMetricsAlgo: depth of coverage over every traversed reference base that
// is not an N: mean, spread, median and MAD of the high-quality depth, the
// fractions of bases reaching 14 depths, the fractions of aligned bases lost
// to each filter, a depth histogram and the theoretical het-SNP sensitivity.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "algo/algo.h"
#include "algo/text_output.h"

class Read;

struct WgsMetricsParam {
  int32_t minMapQual = 20;
  int32_t minBaseQual = 20;
  int32_t coverageCap = 250;
  bool includeUnpaired = false;
  bool baseQualHistogram = false;
  int32_t sampleSize = 10000;
};

struct WgsMetricsCounts {
  static constexpr int kThresholds[14] = {1, 5, 10, 15, 20, 25, 30, 40, 50, 60, 70, 80, 90, 100};
  enum Exclusion { kMapq, kDupe, kUnpaired, kBaseq, kOverlap, kCapped, kExclusions };

  int64_t genomeTerritory = 0;
  double meanCoverage = 0, sdCoverage = 0, medianCoverage = 0, madCoverage = 0;
  double exclusions[kExclusions] = {};
  double pctExcTotal = 0;
  double thresholds[14] = {};
  double hetSnpSensitivity = 0, hetSnpQ = 0;
  std::vector<int64_t> baseQualities;     // index: base quality
  std::vector<int64_t> unfilteredDepths;  // index: capped unfiltered depth
  std::vector<int64_t> depths;            // index: capped high-quality depth

  // Adds the counts and histograms of other (not the derived values).
  void add(const WgsMetricsCounts& other);
  void clear();
};

// Derives the statistics of the merged counts (nothing, and every derived
// value 0, when GENOME_TERRITORY is 0).
void wgsSummaryStats(WgsMetricsCounts& counts, const WgsMetricsParam& param);

class WgsMetricsAlgo : public Algo {
 public:
  class Engine;
  class Result;

  WgsMetricsAlgo(AlgoContext* context, int argc, char** argv);
  ~WgsMetricsAlgo() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result) override;
  Algo::Engine* createEngine(AlgoContext* context) override;

  const WgsMetricsParam& param() const { return param_; }

 private:
  std::string outputPath_;
  TextOutput output_;
  WgsMetricsCounts counts_;
  WgsMetricsParam param_;
};

class WgsMetricsAlgo::Result : public Algo::Result {
 public:
  explicit Result(const WgsMetricsCounts& counts) : counts_(counts) {}
  WgsMetricsCounts counts_;
};

class WgsMetricsAlgo::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* context, WgsMetricsAlgo* algo) : Algo::Engine(context, algo), param_(&algo->param()) {}
  void start() override;
  void process(uint32_t start, uint32_t end) override;
  Algo::Result* end() override;

 private:
  // Per-step work arrays and lists, reused.
  const WgsMetricsParam* param_;
  WgsMetricsCounts counts_;
  std::string reference_;
  std::vector<int32_t> unfiltered_, depth_, local_;
  std::list<Read*> reads_;
  std::vector<Read*> kept_;
  std::unordered_map<std::string_view, int> names_;
  std::vector<int> groupOf_;
  std::vector<std::vector<Read*>> groups_;
};
