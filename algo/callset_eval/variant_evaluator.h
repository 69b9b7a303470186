// VariantEvaluator: pairs the records of evaluation tracks with the records
// of comparison tracks that start at the same position, sorts the pairs into
// strata (comparison track, evaluation track, expression, novelty), counts
// them with eight evaluation modules and writes a GATKReport v1.1 text.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/callset_eval/evaluation_module.h"
#include "algo/callset_eval/track_variant.h"

class VCFCache;
struct VCFCacheEvent;

class VariantEvaluator : public Algo {
 public:
  class Engine;
  class Result : public Algo::Result {
   public:
    ~Result() override;
    uint64_t processedLoci = 0;
    std::vector<Evaluation*> cells;  // owned, null allowed
  };

  VariantEvaluator(AlgoContext* context, int argc, char** argv);
  ~VariantEvaluator() override;
  void init() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result) override;
  Algo::Engine* createEngine(AlgoContext* context) override;

  // Counts one pair into cells at every combination of its strata.
  void evaluatePair(const VariantPair& pair, std::vector<Evaluation*>& cells,
                    std::vector<std::vector<bool>>& flags) const;
  // The report text for the accumulated result.
  void writeReport(FILE* out) const;

  const std::vector<std::string>& evalNames() const { return evalNames_; }
  const std::vector<std::string>& compNames() const { return compNames_; }
  const std::set<int>& knownComps() const { return knownComps_; }
  Result& accumulated() { return accumulated_; }

 private:
  friend class Engine;
  std::vector<std::string> evalFiles_, evalNames_, compFiles_, compNames_;
  std::set<int> knownComps_;
  std::string output_;
  std::vector<std::unique_ptr<Evaluator>> evaluators_;
  std::vector<std::unique_ptr<Stratifier>> stratifiers_;
  size_t cellCount_ = 0;
  Result accumulated_;
  std::vector<std::unique_ptr<VCFCache>> evalCaches_, compCaches_;
};
