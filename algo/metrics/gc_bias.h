// GCBias: how read coverage depends on the GC content of the reference. Every
// reference position starts a window of 100 bases in one of 101 GC bins; per
// bin and accumulation unit (all reads, and on request each sample, library
// and read group, each optionally with a twin that leaves duplicates out) the
// windows, read starts, bases and errors are counted. Writes a detail table
// per bin and a summary table per unit.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "algo/metrics/read_metrics_algo.h"

class SamHeader;
struct ReadGroupRecord;

struct AccumulationUnit {
  std::string level;  // "ALL_READS", "SAMPLE", "LIBRARY" or "READ_GROUP"
  bool uniqueOnly = false;
  std::string name;  // "All Reads", or the sample, library or read-group name
};

struct GCBiasParams {
  int32_t windowSize = 100;
  bool ignoreDuplicatesToo = false;
  std::set<std::string> levels{"ALL_READS"};
  const std::vector<AccumulationUnit>* units = nullptr;
};

struct GCBiasDetailRow {
  int32_t gc = 0;
  int64_t windows = 0;
  int64_t readStarts = 0;
  int32_t meanBaseQuality = 0;
  double normalizedCoverage = 0;
  double errorBarWidth = 0;
};

struct GCBiasUnitData {
  int64_t windows[101] = {};
  int64_t readStarts[101] = {};
  int64_t bases[101] = {};
  int64_t errors[101] = {};
  int64_t totalClusters = 0;
  int64_t alignedReads = 0;
  std::vector<GCBiasDetailRow> rows;
  double atDropout = 0, gcDropout = 0, nc0to19 = 0, nc20to39 = 0, nc40to59 = 0, nc60to79 = 0, nc80to100 = 0;
};

// The rolling GC count of consecutive windows.
struct GcWindowState {
  int32_t nCount = 0;
  int32_t gcCount = 0;
  char firstBase = 0;
  bool fresh = true;
};

// Bin of the window [p, q) (text holds reference position x at x - refStart),
// or -1 when it holds more than 4 'N'; consecutive calls move by one base.
int windowGc(const char* text, uint32_t refStart, uint32_t p, uint32_t q, GcWindowState& state);
// Alignment errors of a read against the reference text: mismatching M/=/X
// bases (any letter case) plus inserted and deleted bases.
int32_t countMismatchesWithInsDel(BAMRead& read, const std::string& text, uint32_t refStart);
// Fills the unit list from the header's read groups (header order).
void buildUnits(const GCBiasParams& params, const std::vector<const ReadGroupRecord*>& groups,
                std::vector<AccumulationUnit>& units);
// The accumulation levels of a comma-separated list (case-sensitive; unknown
// names are kept and match nothing).
std::set<std::string> parseAccumLevels(const std::string& text);
const char* levelDisplayName(const std::string& level);
// Derives the rows and summary values: -1 when they exist already, 0 when
// the unit has no read starts, 1 otherwise.
int computeUnit(GCBiasUnitData& unit);
void addUnitCounts(GCBiasUnitData& target, const GCBiasUnitData& source);

class GCBiasMetric : public ReadMetrics {
 public:
  explicit GCBiasMetric(const GCBiasParams* params);

  // Fed only by its own engine: throws RuntimeError.
  void addRead(BAMRead* read, const std::string& reference, uint32_t refStart) override;
  void merge(const ReadMetrics& other) override;
  void reset() override;
  void finish() override;
  void getTitles(std::vector<std::string>& titles) override;
  void getTextOutputs(std::vector<std::vector<std::string>>& lines) override;
  int64_t count() override { return 0; }
  void getTitles2(std::string& title);
  void getTextOutputs2(std::vector<std::string>& lines);

  // One read for unit i: clusters, aligned reads and its window's bin.
  void addReadToUnit(BAMRead& read, const std::string& text, uint32_t refStart, const std::vector<int32_t>& table,
                     uint32_t tableBase, int unit, int32_t errors);
  void addWindow(int bin);
  std::vector<GCBiasUnitData>& units() { return units_; }

 private:
  std::string unitColumns(const AccumulationUnit& unit) const;

  const GCBiasParams* params_;
  std::vector<GCBiasUnitData> units_;
  std::vector<int32_t> hasOutput_;
};

class GCBiasMetricMetricBuilder : public ReadMetricsFactory {
 public:
  explicit GCBiasMetricMetricBuilder(const GCBiasParams& params) : params_(params) {}
  ReadMetrics* create() override { return new GCBiasMetric(&params_); }

 private:
  GCBiasParams params_;
};

class GCBias : public ReadMetricsAlgo {
 public:
  class Engine;

  GCBias(AlgoContext* context, int argc, char** argv);
  ~GCBias() override;
  void finish() override;
  Algo::Engine* createEngine(AlgoContext* context) override;
  // The units a read's read group belongs to.
  const std::vector<int>& unitsOf(const Read& read) const;

 private:
  std::string summaryPath_;
  TextOutput summary_;
  std::vector<AccumulationUnit> units_;
  std::vector<std::vector<int>> unitsOfGroup_;
};

class GCBias::Engine : public ReadMetricsAlgo::Engine {
 public:
  Engine(AlgoContext* context, GCBias* algo) : ReadMetricsAlgo::Engine(context, algo) {}
  void start() override;
  void processRegion(std::list<Read*>& reads, uint32_t countFrom, uint32_t stepEnd, uint32_t maxEnd) override;

 private:
  std::vector<int32_t> table_;  // bin of the window starting at tableBase_ + k; -1: none
  uint32_t tableBase_ = 0;
  bool tableFresh_ = true;
  GcWindowState window_;
  std::string text_;
};
