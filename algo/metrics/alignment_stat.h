// AlignmentStat: the alignment summary table (read counts, alignment,
// mismatch, error and indel rates, pairing, strand balance, chimeras,
// adapters, bad cycles) in one row per read category.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/metrics/read_metrics.h"
#include "algo/metrics/read_metrics_algo.h"

// Parameters shared by every alignment summary metric of one builder.
struct AlignmentSummaryParams {
  std::vector<std::string> adapterKmers;  // distinct 16-base windows and their reverse complements
  int32_t chimeraInsertLimit = 100000;
};

// The adapter k-mers of an adapter list: every 16-base window with fewer than
// two 'N' and its reverse complement, each once.
std::vector<std::string> buildAdapterKmers(const std::vector<std::string>& adapters);
// The default adapter list, in order.
const std::vector<std::string>& defaultAdapters();

class AlignmentSummaryMetric : public ReadMetrics {
 public:
  explicit AlignmentSummaryMetric(const AlignmentSummaryParams* params) : params_(params) {}

  void addRead(BAMRead* read, const std::string& reference, uint32_t refStart) override;
  void merge(const ReadMetrics& other) override;
  void reset() override;
  void finish() override;
  void getTitles(std::vector<std::string>& titles) override;
  void getTextOutputs(std::vector<std::vector<std::string>>& lines) override;
  int64_t count() override { return totalReads_; }

  // The one row of values (no category).
  std::string row() const;
  double pctAdapter() const { return pctAdapter_; }

 private:
  void addBadCycle(int cycle);
  void addNoCallCycles(const BAMRead& read);
  bool isAdapter(const char* bases) const;

  const AlignmentSummaryParams* params_;
  int64_t totalReads_ = 0, totalBases_ = 0, pfReads_ = 0, pfNoiseReads_ = 0, adapterReads_ = 0;
  int64_t pfAlignedReads_ = 0, pfAlignedForward_ = 0, alignedInPairs_ = 0, chimeraCandidates_ = 0, chimeras_ = 0;
  int64_t pfHqAlignedReads_ = 0, pfAlignedBases_ = 0, mismatches_ = 0, pfHqAlignedBases_ = 0;
  int64_t pfHqAlignedQ20Bases_ = 0, indels_ = 0;
  // Bad-cycle counts by cycle - 1 (a dense histogram: cycles run from 1 to
  // the read length).
  std::vector<int64_t> badCycles_;
  std::map<int64_t, int64_t> hqMismatches_;  // HQ mismatches of a read -> reads
  double pctPfReads_ = 0, pctPfReadsAligned_ = 0, hqMedianMismatches_ = 0, mismatchRate_ = 0, hqErrorRate_ = 0;
  double indelRate_ = 0, meanReadLength_ = 0, pctAlignedInPairs_ = 0, strandBalance_ = 0, pctChimeras_ = 0;
  double pctAdapter_ = 0;
  int64_t badCycleCount_ = 0;
};

class AlignmentSummaryMetricBuilder : public ReadMetricsFactory {
 public:
  explicit AlignmentSummaryMetricBuilder(AlignmentSummaryParams params) : params_(std::move(params)) {}
  ReadMetrics* create() override { return new AlignmentSummaryMetric(&params_); }
  AlignmentSummaryMetric* createMetric() { return new AlignmentSummaryMetric(&params_); }

 private:
  AlignmentSummaryParams params_;
};

// Four category metrics (UNPAIRED, FIRST_OF_PAIR, SECOND_OF_PAIR, PAIR) made
// by B; each read goes through a scratch metric into its categories.
template <class M, class B>
class MultiCategroyReadMetric : public ReadMetrics {
 public:
  enum Category { kUnpaired, kFirstOfPair, kSecondOfPair, kPair };
  explicit MultiCategroyReadMetric(B* builder) : scratch_(builder->createMetric()) {
    for (int i = 0; i < 4; ++i) categories_.emplace_back(builder->createMetric());
  }

  void addRead(BAMRead* read, const std::string& reference, uint32_t refStart) override;
  void merge(const ReadMetrics& other) override {
    const auto& o = static_cast<const MultiCategroyReadMetric&>(other);
    for (size_t i = 0; i < categories_.size(); ++i) categories_[i]->merge(*o.categories_[i]);
  }
  void reset() override {
    for (auto& c : categories_) c->reset();
  }
  void finish() override {
    for (auto& c : categories_) c->finish();
  }
  int nType() override { return categories_[kUnpaired]->nType(); }
  void getTitles(std::vector<std::string>& titles) override;
  void getTextOutputs(std::vector<std::vector<std::string>>& lines) override;
  int64_t count() override { return categories_[kUnpaired]->count() + categories_[kPair]->count(); }

  M& category(int i) { return *categories_[static_cast<size_t>(i)]; }

 private:
  std::vector<std::unique_ptr<M>> categories_;
  std::unique_ptr<M> scratch_;
};

class MultiCategroyAlignmentSummaryMetricBuilder : public ReadMetricsFactory {
 public:
  explicit MultiCategroyAlignmentSummaryMetricBuilder(AlignmentSummaryParams params) : inner_(std::move(params)) {}
  ReadMetrics* create() override;

 private:
  AlignmentSummaryMetricBuilder inner_;
};

class AlignmentStat : public ReadMetricsAlgo {
 public:
  AlignmentStat(AlgoContext* context, int argc, char** argv);
  ~AlignmentStat() override;
};
