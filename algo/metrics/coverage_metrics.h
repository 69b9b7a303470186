// CoverageMetrics: depth of coverage per reference locus, per read group and
// summed over groups of read groups (partitions by sample, library, ...),
// written as a per-locus table plus per-partition summaries by interval,
// by group and, with a RefSeq gene list, by gene.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/text_output.h"
#include "readdata/contig.h"

class Read;
class RefSeqTable;
class SamHeader;

// Set of read-group fields: sample 1, readgroup 2, library 4, platform 8, center 16.
using PartitionMask = uint32_t;

enum CoverageField { kFieldSample, kFieldReadGroup, kFieldLibrary, kFieldPlatform, kFieldCenter, kFieldCount };

// Name indexes of one read group's SM, ID, LB, PL and CN (field order); -1 when the tag is absent.
struct ReadGroupTuple {
  int32_t field[kFieldCount] = {-1, -1, -1, -1, -1};
};

// A group of a partition: the tuple of its first read group and the partition.
struct GroupKey {
  ReadGroupTuple tuple;
  PartitionMask mask = 0;
};

// Group order: the tuples' entries of the mask's fields, in field order.
bool groupKeyLess(const GroupKey& a, const GroupKey& b);

// Counts of one read group at one locus.
struct LocusCounts {
  enum { kDepth, kA, kC, kG, kT, kN, kD, kCounters };
  int32_t c[kCounters] = {};
};

// Depth bins: bin i holds [boundaries[i], boundaries[i + 1]); the last bin
// every depth from its boundary up.
struct DepthBinning {
  int32_t low = 1;
  int32_t high = 500;
  int32_t binCount = 499;
  bool logScale = true;
  std::vector<int32_t> boundaries;
  std::vector<uint16_t> binOfDepth;  // depths 0 .. last boundary

  uint32_t binOf(int64_t depth) const {
    if (depth < 0) return 0;
    if (depth >= high) return static_cast<uint32_t>(boundaries.size() - 1);
    return binOfDepth[static_cast<size_t>(depth)];
  }
};

// Fills binning's boundaries and table from its low, high, bin count and
// scale (may change low and bin count). The caller has checked the options.
void buildDepthBins(DepthBinning& binning);

struct DepthHistogram {
  std::vector<uint64_t> bins;  // empty until first use
  int64_t count = 0;
  const DepthBinning* binning = nullptr;

  void record(int64_t depth, const DepthBinning* b) {
    if (!binning) {
      binning = b;
      bins.assign(b->boundaries.size(), 0);
    }
    ++bins[b->binOf(depth)];
    ++count;
  }
  void add(const DepthHistogram& other);
};

struct GroupDepthStats {
  DepthHistogram histogram;
  int64_t depthSum = 0;
};

// Statistics of a shard, an interval, a gene or the run. The groups of a
// partition are fixed by the header, so each partition holds its groups'
// statistics in group order rather than in a map keyed by GroupKey.
struct CoverageStats {
  int64_t loci = 0;
  int64_t depthSum = 0;
  std::map<PartitionMask, std::vector<GroupDepthStats>> groups;
  std::map<PartitionMask, std::vector<DepthHistogram>> ranks;  // entry k: (k+1)-th largest group depth
};

void addCoverageStats(CoverageStats& into, const CoverageStats& from);

// The label of a quantile f of h: "1" before any depth, else the upper
// boundary of the quantile's bin, or ">high" for the last bin.
std::string quantileLabel(const DepthHistogram& h, double f);
// The lower boundary of the median's bin (high past the last boundary).
int32_t intervalMedian(const DepthHistogram& h);
// 100 x the share of h's loci with depth in bin binOf(t) or above; 0 without loci.
double percentAbove(const GroupDepthStats& g, int32_t t);

// The mask of one --partition value; throws InvalidArgument (messages name algo).
PartitionMask parsePartition(const std::string& algo, const std::string& value);
// "sample", "sample_library", ...
std::string partitionLabel(PartitionMask mask);
// output + "." + label + "_" + kind.
std::string summaryFileName(const std::string& output, PartitionMask mask, const char* kind);

// Names of each field's values and every read group's tuple, from the header.
struct ReadGroupTables {
  std::vector<std::string> names[kFieldCount];
  std::vector<ReadGroupTuple> tuples;  // by read-group index

  void build(const SamHeader& header);
  // Sample name first ("null" when absent), then "_<abbreviation>_<name>" per other field of the key's mask.
  std::string groupName(const GroupKey& key) const;
};

// One partition: its groups in group order and the group of every read group.
struct CoveragePartition {
  PartitionMask mask = 0;
  std::string label;
  std::vector<GroupKey> keys;
  std::vector<std::string> names;
  std::vector<int32_t> groupOf;  // by read-group index
};

struct GeneCoverage {
  std::string name;
  CoverageStats stats;
};

struct CoverageOptions {
  uint32_t readFlagMask = 0x320704;
  int32_t minMapQual = -1;
  int32_t maxMapQual = 2147483647;
  int32_t minBaseQual = -1;
  int32_t maxBaseQual = 127;
  int32_t countType = 0;
  bool omitBaseOutput = false;
  bool printBaseCounts = false;
  bool omitLocusStat = false;
  bool omitIntervalStat = false;
  bool omitSampleStat = false;
  bool includeRefN = false;
  bool ignoreDelSites = false;
  bool includeDel = false;
  bool overlappingTranscriptCountMultiple = false;
  std::vector<int32_t> thresholds;
};

class CoverageMetrics : public Algo {
 public:
  class Engine;
  class Result;

  CoverageMetrics(AlgoContext* context, int argc, char** argv);
  ~CoverageMetrics() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result) override;
  Algo::Engine* createEngine(AlgoContext* context) override;

  const CoverageOptions& options() const { return options_; }
  const DepthBinning& binning() const { return binning_; }
  const std::vector<CoveragePartition>& partitions() const { return partitions_; }
  size_t readGroupCount() const { return tables_.tuples.size(); }
  const std::string& outputPath() const { return outputPath_; }

 private:
  struct SummaryFile {
    std::unique_ptr<TextOutput> output;
  };

  void buildPartitions();
  // Appends a shard's part to the per-locus table and removes it.
  void appendPart(const std::string& path);
  void writeLocusHeader();
  FILE* openSummary(TextOutput& out, PartitionMask mask, const char* kind);
  // A summary file of finish's own, kept until the set is committed.
  TextOutput& newSummary();
  // Closes a file of the set; finish commits them all at its end.
  void finishSummary(TextOutput& out);
  void closeInterval(const Contig& region, const CoverageStats& s);
  void writeSummaryFiles();
  void writeStatisticsFiles();
  void writeCumulativeFiles();
  void writeIntervalStatistics();
  void writeGeneSummary();
  const CoveragePartition& partition(PartitionMask mask) const;

  CoverageOptions options_;
  ReadGroupTables tables_;
  std::vector<CoveragePartition> partitions_;
  DepthBinning binning_;
  CoverageStats whole_;
  bool hasInterval_ = false;
  Contig interval_;
  std::string intervalName_;
  CoverageStats intervalStats_;
  std::string outputPath_;
  TextOutput output_;
  std::map<PartitionMask, std::unique_ptr<TextOutput>> intervalFiles_;
  std::vector<std::unique_ptr<TextOutput>> summaries_;
  // The summaries and the output, closed, in the order they are committed.
  std::vector<PendingOutput*> closed_;
  std::map<PartitionMask, std::vector<DepthHistogram>> intervalRanks_;
  std::unique_ptr<RefSeqTable> genes_;
  std::vector<GeneCoverage> geneCoverage_;
  std::vector<char> copyBuffer_;
};

class CoverageMetrics::Result : public Algo::Result {
 public:
  std::string path;  // empty when no per-locus rows were written
  CoverageStats stats;
};

class CoverageMetrics::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* context, CoverageMetrics* algo);
  ~Engine() override;
  void start() override;
  void process(uint32_t start, uint32_t end) override;
  Algo::Result* end() override;

  // A mate's walk over its blocks inside the step.
  struct Walk;

 private:
  void countSingleReads();
  void countMatePairs();
  bool beginWalk(Read* read, Walk& walk) const;
  void countBlock(const Walk& walk, uint32_t from, uint32_t to);
  void countAgreeingOverlap(const Walk& a, const Walk& b, uint32_t from, uint32_t to);
  void countLoci();
  void bindStats();
  // The row of step locus i (labelled by label_) at out; returns its end.
  char* putRow(char* out, size_t i, int64_t total);
  void setLocus(uint32_t p);
  void nextLocus();
  void flushRows();

  const CoverageMetrics* owner_;
  const CoverageOptions& opt_;
  std::string outputPath_;
  std::string reference_;
  uint32_t stepStart_ = 0, stepEnd_ = 0;
  // The step's counters, read group after read group: per locus the seven
  // counters of LocusCounts when base counts are printed, else the depth
  // alone (the only counter anything else reads).
  std::vector<int32_t> counts_;
  size_t width_ = 1;     // counters per locus
  size_t stepLen_ = 0;   // loci per read group in counts_
  // The step's counters per group (laid out as counts_), every partition's
  // groups in a row; groupBase_[k] is partition k's first group. totals_:
  // the step's total depth per locus.
  std::vector<int32_t> groupCounts_;
  std::vector<int64_t> totals_;
  std::vector<size_t> groupBase_;
  std::vector<int32_t> groupOf_;  // by partition, then read group: index into groupCounts_
  std::vector<int32_t> sorted_;
  std::list<Read*> readList_, pairs_;
  std::vector<Read*> readVector_;
  std::string tempPath_;
  FILE* temp_ = nullptr;
  const bool needLetters_;
  const char* contig_ = "";
  size_t contigLen_ = 0;
  size_t maxRow_ = 0;
  // "contig:position" of locus labelLocus_ (0-based): labelLen_ bytes of
  // label_, which holds at least kLabelCopy.
  static constexpr size_t kLabelCopy = 32;
  std::vector<char> label_;
  size_t labelLen_ = 0;
  uint32_t labelLocus_ = 0;
  std::vector<char> rows_;  // rows not yet written; used_ bytes of it
  size_t used_ = 0;
  CoverageStats stats_;
  // Bound at the shard's first counted locus (a shard without one holds no
  // statistics entry), in groupCounts_ order: each group's statistics and
  // histogram bins, each rank's histogram and bins (none under
  // omit_locus_stat). Depth sums and counts are added once per step.
  bool bound_ = false;
  std::vector<GroupDepthStats*> groupStats_;
  std::vector<DepthHistogram*> rankStats_;
  std::vector<uint64_t*> groupBins_, rankBins_;
  std::vector<int64_t> stepSums_;
};
