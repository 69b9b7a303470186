// CNV: read-depth copy number of capture targets. Counts, per target and
// sample, the reads that overlap the target, then writes the counts as a
// coverage table (--create_coverage), builds a panel of normals
// (--create_pon) or calls one sample against a panel (--pon). Counts can also
// come from an earlier coverage table (--coverage).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/copynumber/matrix.h"
#include "algo/copynumber/panel_of_normals.h"
#include "readdata/interval_list.h"

class PendingOutput;
class TextOutput;

// The numeric options, with their defaults.
struct CnvParams {
  double minMedianTargetPercentile = 25.0;
  double maxZeroSamplePercentile = 2.0;
  double maxZeroTargetPercentile = 5.0;
  double outlierMedianSamplePercentile = 2.5;
  double truncatePercentile = 0.1;
  int32_t numEigenSamples = -1;
  int32_t targetPadding = 250;
  int32_t targetMinSplit = 500;
  int32_t minTargetPerSegment = 2;
  double alpha = 0.01;
  int32_t nperm = 10000;
  int32_t kmax = 25;
  int32_t nmin = 200;
  double eta = 0.05;
  double trim = 0.025;
  std::string undoSplits;
  double undoPrune = 0.05;
  int32_t undoSD = 3;
  double outlierCutoff = 0.1;
  double neutralThreshold = 2.0;
};

class CNV : public Algo {
 public:
  class Engine;
  class Result;

  // One contig's targets, ordered by start, then end, with each target's
  // row in the counts matrix (kNoRow for none) and the largest end of the
  // targets up to each one (the ends of overlapping targets need not ascend).
  struct ContigTargets {
    std::vector<IntervalRecord> targets;
    std::vector<uint32_t> rows;
    std::vector<uint32_t> maxEnd;
  };
  static constexpr uint32_t kNoRow = UINT32_MAX;

  // The bits of the drop mask that read_flag_mask cannot change: unmapped,
  // QC-failed and the program's two extra flags.
  static constexpr uint32_t kDefaultDropMask = 0x220604;
  static constexpr uint32_t kFixedDropBits = 0x220204;

  CNV(AlgoContext* context, int argc, char** argv);
  ~CNV() override;

  // Targets and samples; loads the coverage table; the zero-filled counts.
  void init() override;
  // Completes and writes the coverage table, then the mode's own work.
  void finish() override;
  // Adds a shard's counts into the counts matrix.
  void merge(const Shard& shard, Algo::Result* result) override;
  Algo::Engine* createEngine(AlgoContext* context) override;

  void printParameters(FILE* out) const;
  // The contig's targets, or null when it has none.
  const ContigTargets* findContigTargets(const char* contig) const;

  const CnvParams& params() const { return params_; }
  uint32_t readDropMask() const { return readDropMask_; }
  bool noReadInput() const { return noReadInput_; }
  uint64_t sampleCount() const { return sampleCount_; }
  uint64_t targetCount() const { return targetCount_; }
  // Column of each sample number of the run's merged header.
  const std::vector<uint32_t>& columnOfSample() const { return columnOfSample_; }
  const std::vector<const IntervalRecord*>& targetList() const { return targetList_; }
  const std::vector<const char*>& sampleNames() const { return sampleNames_; }
  // The counts: made from reads, or the coverage input table itself.
  TargetWeightMatrix* counts() const { return counts_ ? counts_.get() : coverageInput_.get(); }
  const std::string& coverageTablePath() const { return coveragePath_; }
  // The loaded panel (calling mode), or null.
  const PanelOfNormals* panel() const { return panel_.get(); }

 private:
  void parseOption(const char* option, const char* value);
  void prepareFileTargets();
  void indexTableTargets();
  void writeProcessedBed() const;
  void prepareSamples();
  // Panel mode: builds the panel from the fractions in the counts matrix and
  // saves it at the output path; coverage (the complete coverage table, or
  // null) is committed with it.
  void finishPanel(PendingOutput* coverage);
  // Calling mode: m (a copy of the counts) is reordered and normalized in
  // place; writes the tangent-normalized table into tn and the segment table
  // into table, complete under their temporary names, for finish to commit
  // with the coverage table.
  void finishCalling(TargetWeightMatrix& m, TextOutput& tn, TextOutput& table);

  std::string outputPath_;
  std::string coveragePath_;
  std::string targetPath_;
  std::map<std::string, uint32_t> targetIndex_;
  std::vector<const IntervalRecord*> targetList_;
  std::map<std::string, ContigTargets, std::less<>> contigTargets_;
  std::vector<const char*> sampleNames_;
  std::map<std::string, uint32_t> sampleIndex_;
  std::vector<uint32_t> columnOfSample_;
  uint32_t readDropMask_ = kDefaultDropMask;
  uint64_t sampleCount_ = 0;
  uint64_t targetCount_ = 0;
  bool createPon_ = false;
  bool createCoverage_ = false;
  bool noReadInput_ = false;
  std::string panelPath_;
  const char* coverageInputPath_ = nullptr;
  bool noQc_ = false;
  bool dumpPon_ = false;
  std::unique_ptr<TargetWeightMatrix> counts_;
  std::unique_ptr<TargetWeightMatrix> coverageInput_;
  std::unique_ptr<PanelOfNormals> panel_;
  // Panel mode's filtered copy of the counts: the panel's log-normals.
  std::unique_ptr<TargetWeightMatrix> workingPanel_;
  CnvParams params_;
  std::unique_ptr<IntervalList> targetFile_;
};
