// HsMetricAlgo: hybrid-selection metrics from a target and a bait list. Reads
// and bases passing the filters, aligned bases on, near or off the baits, the
// high-quality depth of every target base and the reasons bases were left out;
// at the end coverage percentiles, enrichment, the library size from selected
// pairs, sequencing penalties and GC/AT dropout, as one row of 50 columns and
// a coverage histogram with base-quality counts.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "algo/metrics/read_metrics_algo.h"
#include "readdata/interval_list.h"

class Read;

struct HsMetricParam {
  int32_t nearDistance = 250;
  int32_t minMapQual = 20;
  int32_t minBaseQual = 20;
  bool clipOverlappingReads = true;
  int16_t coverageCap = 200;
};

struct BaitSetInfo {
  std::string baitSetName;
  int64_t baitTerritory = 0;
  int64_t targetTerritory = 0;
  int64_t genomeSize = 0;
  // Per contig, parallel to the contig's targets.
  std::map<std::string, std::vector<double>> targetGc;
};

// G+C fraction of the bases (0.5 for none; other letters count in the length only).
double gcFraction(std::string_view bases);
// Reference bases of the read at or after its mate's start, when it is the
// later read of an overlapping pair; 0 otherwise.
int64_t countMateOverlap(const Read& read);
namespace hs_metric {
// Library size from n selected pairs of which c are unique (0 when n <= c).
// Throws RuntimeError when the counts admit no size. Its own search and
// truncation, not Dedup's (the two tables round differently).
int64_t estimateLibrarySize(int64_t n, int64_t c);
}  // namespace hs_metric
// The bait file's name without its directories and last extension.
std::string baitSetNameOf(const std::string& path);

class TargetMetric : public ReadMetrics {
 public:
  enum Counter {
    kTotalReads,
    kPfReads,
    kPfBases,
    kPfUniqueReads,
    kPfSelectedPairs,
    kPfSelectedUniquePairs,
    kPfUqReadsAligned,
    kPfUqBasesAligned,
    kOnBaitBases,
    kNearBaitBases,
    kOffBaitBases,
    kOnTargetBases,
    kOnTargetFromPairBases,
    kCounters
  };
  enum Exclusion { kExcDupe, kExcMapq, kExcBaseq, kExcOverlap, kExcOffTarget, kExclusions };
  enum Derived {
    kPctPfReads,
    kPctPfUqReads,
    kPctPfUqReadsAligned,
    kPctSelectedBases,
    kPctOffBait,
    kOnBaitVsSelected,
    kMeanBaitCoverage,
    kFoldEnrichment,
    kMeanTargetCoverage,
    kZeroCvgTargetsPct,
    kFold80BasePenalty,
    kPctTargetBases1x,  // then 2, 10, 20, 30, 40, 50, 100
    kAtDropout = kPctTargetBases1x + 8,
    kGcDropout,
    kDerived
  };
  static constexpr int kDepthThresholds[8] = {1, 2, 10, 20, 30, 40, 50, 100};

  TargetMetric(const HsMetricParam* param, const BaitSetInfo* info, const TargetMap* targets, const TargetMap* baits,
               int64_t loadedTargets);
  ~TargetMetric() override = 0;

  void addRead(BAMRead* read, const std::string& reference, uint32_t refStart) override;
  void addReadPlain(BAMRead* read, BAMRead* mate, const std::string& reference, uint32_t refStart) override;
  // Counts one read (any Read: the counting needs no BAM record).
  void addAlignedRead(const Read& read);
  void merge(const ReadMetrics& other) override;
  void reset() override;
  void finish() override;

  int64_t counters[kCounters] = {};
  int64_t pfBasesAligned = 0;
  double exclusions[kExclusions] = {};  // fractions after finish
  double derived[kDerived] = {};
  std::map<const IntervalRecord*, std::vector<int16_t>> depths;
  std::vector<int64_t> baseQualCounts;  // index: base quality, cap + 1 entries
  std::vector<int64_t> coverageHistogram;

 protected:
  void targetCoverageStats();
  void gcDropout();
  void debugDump() const;

  const HsMetricParam* param_;
  const BaitSetInfo* info_;
  const TargetMap* targets_;
  const TargetMap* baits_;
  int64_t loadedTargets_;

 private:
  // Intervals of v overlapping [s - pad, e + pad), the cursor moving forward.
  void lookup(const std::vector<IntervalRecord>& v, uint32_t& cursor, uint32_t s, uint32_t e, uint32_t pad,
              std::vector<const IntervalRecord*>& out);

  uint32_t targetCursor_ = 0;
  uint32_t baitCursor_ = 0;
  std::string cursorContig_;
  std::vector<const IntervalRecord*> hitTargets_, hitBaits_;
};

class HsMetric : public TargetMetric {
 public:
  using TargetMetric::TargetMetric;
  ~HsMetric() override;

  void finish() override;
  int nType() override { return 2; }
  void getTitles(std::vector<std::string>& titles) override;
  void getTextOutputs(std::vector<std::vector<std::string>>& lines) override;
  int64_t count() override { return counters[kTotalReads]; }
  // Penalty to reach the goal depth with a library of the given size: 0 for
  // no library, -1 when it cannot be computed.
  double hsPenalty(int64_t librarySize, int goal) const;

  double baitDesignEfficiency = 0;
  double pctUsableBasesOnBait = 0;
  double pctUsableBasesOnTarget = 0;
  int64_t hsLibrarySize = 0;
  double hsPenalties[6] = {};  // 10, 20, 30, 40, 50, 100
};

class HsMetricBuilder : public ReadMetricsFactory {
 public:
  HsMetricBuilder(HsMetricParam param, BaitSetInfo info, TargetMap targets, TargetMap baits, int64_t loadedTargets)
      : param_(param),
        info_(std::move(info)),
        targets_(std::move(targets)),
        baits_(std::move(baits)),
        loadedTargets_(loadedTargets) {}
  ReadMetrics* create() override { return new HsMetric(&param_, &info_, &targets_, &baits_, loadedTargets_); }

 private:
  HsMetricParam param_;
  BaitSetInfo info_;
  TargetMap targets_;
  TargetMap baits_;
  int64_t loadedTargets_;
};

class HsMetricAlgo : public ReadMetricsAlgo {
 public:
  class Engine;

  HsMetricAlgo(AlgoContext* context, int argc, char** argv);
  ~HsMetricAlgo() override;
  Algo::Engine* createEngine(AlgoContext* context) override;

 private:
  // Loads, merges and checks one list; its targets go into map. Returns the
  // number of intervals loaded, before the merge.
  int64_t loadList(IntervalList& list, const std::string& path, TargetMap& map, const char* kind);

  // The interval records the tables point at keep their contig names here.
  IntervalList targetList_, baitList_;
};

// The counting needs no reference: reads go straight to the metric.
class HsMetricAlgo::Engine : public ReadMetricsAlgo::Engine {
 public:
  using ReadMetricsAlgo::Engine::Engine;
  void processRegion(std::list<Read*>& reads, uint32_t refStart, uint32_t stepEnd, uint32_t maxEnd) override;
};
