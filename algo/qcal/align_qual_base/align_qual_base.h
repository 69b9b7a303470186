// AlignQualBase, the count store of QualCal: per read group one flat array
// of calibration cells (mismatch, insertion and deletion sections, each with
// a read-group cell, per-quality cells, context and cycle blocks), the
// read-group keys and names, the recalibration arguments, the fixed BAQ
// parameters and the per-thread scratch space of counting. The algo owns
// one; every counting thread owns a copy; copies are merged at the end.
// Also reads and writes the binary partial count files of sharded runs and
// writes the calibration table.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/qcal/covariates.h"
#include "algo/qcal/qcal_args.h"
#include "algo/qcal/qcal_data_unit.h"
#include "readdata/part_ranges.h"

inline constexpr int kQualitySlots = 94;

// Growing work arrays of the per-read counting; contents never carry over.
struct CountScratch {
  std::vector<int32_t> ops, lens;
  std::vector<int32_t> errorFlags[3];
  std::vector<uint8_t> skip, knownMask;
  std::vector<double> fractional[3];
  std::vector<int32_t> states;
  std::vector<uint8_t> baq, drops;
  std::vector<int32_t> indelCycles, contexts;
  std::vector<double> forward, backward, scale;
  std::vector<uint8_t> baqCodes;
  std::vector<double> baqEmissions;
  void grow(size_t length);
};

class AlignQualBase {
 public:
  struct ReadGroupSlot {
    int32_t platformClass = -1;
    std::string key;
  };
  using CountArrays = std::vector<std::unique_ptr<QCalDataUnit[]>>;
  // What a merge checks of a partial count file besides its counts.
  struct PartialFacts {
    PartRanges ranges;   // unknown for a file without a trailer (an earlier version's)
    std::string digest;  // of every byte before the trailer
    bool holdsData = false;
  };

  AlignQualBase();
  // The per-thread copy: the source's maximum cycle value, read-group table
  // and key names, no count arrays; it only counts.
  AlignQualBase(const AlignQualBase& source);
  AlignQualBase& operator=(const AlignQualBase&) = delete;
  ~AlignQualBase();

  void initTables();
  // Rebuilds the cycle tables and sizes for a new maximum cycle value.
  void setMaxCycle(int32_t value);

  // Creating: registers the read group (its key shared by groups with the
  // same platform unit) and returns its id. Looking up: the id or -1.
  int32_t getRGId(const char* name, const char* platformUnit, const char* platform, bool create);
  // getRGId without creating; safe from many threads while nothing registers.
  int32_t findRGId(const char* name, const char* platformUnit, const char* platform) const;
  // The class of a platform text; -1 with a warning for SOLID and unknown ones.
  int32_t platformClass(const char* platform);
  int32_t addKey(const std::string& key, int32_t platformClass);

  // Adds other's counts into this object's and empties other's.
  void merge(AlignQualBase& other);
  // The count arrays of a partial count file, whose arguments, dimensions
  // and read-group keys must agree with what this object holds (the first
  // file read sets them). Throws RuntimeError naming the file when it cannot
  // be read, ends early, does not match, holds counts no run writes, or its
  // trailer is damaged. Fills facts when given; without keep the arrays are
  // checked and dropped (the result holds none).
  CountArrays readPartial(const std::string& path, PartialFacts* facts = nullptr, bool keep = true);
  void mergeArrays(CountArrays&& arrays);
  // Merges partial count files into this object's counts. Every file is read
  // whole and checked, and the files' shard ranges (checkPartRanges, under
  // name), before any count is added; an output that is itself a part
  // holding what no file does is refused (refuseOutputThatIsAPart).
  void mergePartials(const std::string& name, const std::vector<std::string>& paths, const std::string& output = "");
  // Writes the calibration table, or with partial the binary partial count
  // file, which ends in a trailer with ranges (the run's shards) and a
  // checksum; nothing for an empty path. Throws (InvalidArgument when the
  // table cannot be created, RuntimeError on a failed write); a failed file
  // is removed.
  void writeTable(const std::string& path, bool partial, const PartRanges& ranges = PartRanges());

  // The cells of read group id, allocated (zeroed) on first use.
  QCalDataUnit* cells(int32_t id);
  QCalDataUnit* section(int32_t id, int event);
  int64_t sectionOffset(int event) const { return event == 0 ? 0 : event == 1 ? mismatchSection_ : mismatchSection_ + insertionSection_; }
  int32_t contextCells(int event) const { return event == 0 ? mismatchContextCells_ : indelContextCells_; }
  int32_t contextSize(int event) const { return event == 0 ? args.mismatchContextSize : args.indelContextSize; }
  int32_t cycleColumns() const { return highCycle_ - lowCycle_ + 2; }
  int32_t maxCycle() const { return args.maxCycleValue; }
  const int32_t* cycleIndexTable() const { return cycleIndexTable_.get(); }
  CycleDimension cycleDimension() const { return {lowCycle_, highCycle_}; }
  int64_t cellsPerReadGroup() const { return cellsPerReadGroup_; }
  size_t readGroupCount() const { return rgTable_.size(); }
  const ReadGroupSlot& readGroup(int32_t id) const { return rgTable_[static_cast<size_t>(id)]; }
  const CountArrays& countArrays() const { return counts_; }
  const std::map<std::string, std::vector<std::string>>& keyNames() const { return keyNames_; }

  QCalArgs args;
  // BAQ parameters.
  double gapOpen = 1e-4;
  double gapExtension = 0.1;
  int32_t bandWidth = 7;
  int8_t minBaseQual = 4;
  std::array<std::pair<double, double>, kQualitySlots> emission;  // {mismatch, match} by quality
  CountScratch scratch;
  int32_t quantMinimum = 6;

 private:
  void writeText(FILE* out);
  void writePartial(FILE* out, const PartRanges& ranges);
  bool sameLayout(const AlignQualBase& other) const;

  std::unique_ptr<int32_t[]> cycleIndexTable_;
  int32_t lowCycle_ = 0;
  int32_t highCycle_ = 0;
  std::map<std::string, int32_t> keyIds_;
  std::vector<ReadGroupSlot> rgTable_;
  int32_t qualitySlots_ = kQualitySlots;
  int32_t mismatchContextCells_ = 0;
  int32_t indelContextCells_ = 0;
  int32_t cycleCells_ = 0;
  int64_t cellsPerReadGroup_ = 0;
  int32_t mismatchSection_ = 0;
  int32_t insertionSection_ = 0;
  int32_t deletionSection_ = 0;
  CountArrays counts_;
  std::map<std::string, std::vector<std::string>> keyNames_;
  std::map<std::string, int32_t> platformCache_;
  bool layoutFromFile_ = false;  // a partial file has set arguments and keys
};
