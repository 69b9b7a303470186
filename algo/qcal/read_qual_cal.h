// ReadQualCal, the calibration-table object: loads a calibration table,
// maps the inputs' read groups onto the table's, builds one compact apply
// table per read group and event, and rewrites the base, insertion and
// deletion qualities of reads through them. A raw-only object only keeps the
// loaded cells, for the plot rows of QualCal.
//
// Insertion and deletion qualities are kept as their BI/BD bytes (Phred + 33)
// throughout, so their ranges and apply-table entries are in that domain.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/qcal/apply_kernels.h"
#include "algo/qcal/covariates.h"
#include "algo/qcal/qcal_args.h"
#include "algo/qcal/qcal_data_unit.h"
#include "algo/qcal/quant_map.h"

class Read;
class thread_coop;
class IOHandle;

class ReadQualCal {
 public:
  // The event of a cell, in table order.
  enum MUTATION { kMismatch = 0, kInsertion = 1, kDeletion = 2 };
  static constexpr int kEvents = 3;
  // A range of quality bytes; empty while hi < lo.
  struct DimensionIndex {
    int32_t lo = 255;
    int32_t hi = 0;
    bool empty() const { return hi < lo; }
    void widen(int32_t q) {
      lo = std::min(lo, q);
      hi = std::max(hi, q);
    }
  };
  // {table number, read-group index in that table}; negative when none.
  using ReadGroupEntry = std::pair<int32_t, int32_t>;
  using EventRanges = std::array<DimensionIndex, kEvents>;
  // Cells keyed by event, quality byte and covariate value text.
  using CovariateCells = std::map<int, std::map<int, std::map<std::string, QCalDataUnit>>>;

  // Nothing is read yet; rawOnly keeps cells and never builds apply tables.
  ReadQualCal(std::string path, bool rawOnly);
  ~ReadQualCal();
  ReadQualCal(const ReadQualCal&) = delete;
  ReadQualCal& operator=(const ReadQualCal&) = delete;

  // Static quantization levels for the build; an empty list warns.
  void setQuantLevels(const std::vector<int32_t>& levels);
  // Reads the table; unless deferred (or raw-only) builds the apply tables at
  // once. Throws InvalidArgument "Error: QualCal failed to load table file
  // <path>" after the reader's own message, and RuntimeError for a line of
  // 4095 bytes or more.
  void loadTable(bool deferred);
  // Stores the pool and runs a deferred build on it.
  void setThreadPool(thread_coop* pool);
  // Builds every apply table: one pool task per read group when there is a
  // pool with workers, inline otherwise. Frees the loaded cells.
  void buildApplyTables();

  // The read group's index (-1 when the table lacks it); with a platform the
  // platform class is recorded for the index (-1 when unknown).
  int mapReadGroup(const char* name, const char* platform);
  int readGroupIndex(const char* name) const;

  // Rewrites quals (and bi, bd when given: Phred + 33 bytes) of the read in
  // place. False, unchanged, when the entry's index is negative, the read has
  // no read group, or its platform is not mapped. Safe from many threads.
  // Throws InvalidArgument for a discrete-platform read longer than the
  // table's maximum cycle value.
  bool recalibrateRead(Read& read, uint8_t* quals, char* bi, char* bd, ReadGroupEntry entry) const;
  bool recalibrateBases(int readGroup, int length, const char* bases, int platformClass, bool reverse, bool paired,
                        bool second, uint8_t* quals, uint8_t* bi, uint8_t* bd) const;

  // The plot rows of a raw-only table, each ending in label and a newline.
  void writePlotRows(std::string& out, const char* label);

  // --- The table reader. Each prints its own message and returns false on a
  // malformed line.
  bool readTableFile(const char* path, const char* separator, bool rawOnly);
  bool parseReadGroupRow(const char* line);
  bool parseQualityRow(const char* line);
  bool parseCovariateRow(const char* line);

  // The read filter's options (prior, min_qual) live in args; set them, the
  // rounding mode and the levels before the build.
  QCalArgs args;
  bool roundDown = false;

  // Loaded cells (raw-only objects keep them; the build frees them).
  std::map<std::string, std::map<int, QCalDataUnit>> rgTable;
  std::map<std::string, std::map<int, std::map<int, QCalDataUnit>>> qualTable;
  std::map<std::string, CovariateCells> contextTable;
  std::map<std::string, CovariateCells> cycleTable;
  std::map<std::string, EventRanges> qualRange;
  int32_t minCycle = 2147483647;
  int32_t maxCycle = -2147483647;
  QuantMap quantMap;

  const std::string& path() const { return path_; }
  bool rawOnly() const { return rawOnly_; }
  // The built ranges and table of a read group's event (null when the event
  // had no row); for tests.
  DimensionIndex builtRange(int readGroup, int event) const {
    const size_t i = static_cast<size_t>(3 * readGroup + event);
    return i < builtRanges_.size() ? builtRanges_[i] : DimensionIndex{};
  }
  const uint8_t* applyTable(int readGroup, int event) const {
    const size_t i = static_cast<size_t>(3 * readGroup + event);
    return i < tables_.size() ? tables_[i].get() : nullptr;
  }
  size_t applyTableBytes(int readGroup, int event) const;
  // The read group's insertion and deletion cells interleaved, or null.
  const uint8_t* indelPairTable(int readGroup) const {
    const size_t i = static_cast<size_t>(readGroup);
    return i < indelPairs_.size() ? indelPairs_[i].get() : nullptr;
  }
  // The read group's three-event table (see ReadApplyJob), or null.
  const uint8_t* combinedTable(int readGroup) const {
    const size_t i = static_cast<size_t>(readGroup);
    return i < combined_.size() ? combined_[i].table.get() : nullptr;
  }
  size_t readGroupCount() const { return rgIndex_.size(); }

  struct RowFields;

  // The largest apply tables a table may ask for, in bytes.
  static constexpr uint64_t kApplyTableBudget = 1ull << 30;
  // The largest three-event table of a read group, in bytes: past it the
  // lookups leave the processor's caches and the separate tables serve better.
  static constexpr uint64_t kCombinedTableCap = 8ull << 20;

 private:
  void buildReadGroupTable(const std::string& name, std::map<int, QCalDataUnit>& cells, const EventRanges& ranges,
                           DimensionIndex* built, std::unique_ptr<uint8_t[]>* tables);
  uint8_t qualityByte(double x, int event) const;
  int contextSize(int event) const { return event == kMismatch ? args.mismatchContextSize : args.indelContextSize; }
  // Checks the loaded arguments and the apply-table budget; prints why not.
  bool checkLoaded(const char* path);
  // Bytes of the apply tables of the numbered read groups, with the
  // interleaved indel and three-event tables or without.
  uint64_t applyTableTotal(bool withExtras) const;
  // Bytes of a read group's three-event table, 0 when it gets none: the
  // table's only read group, every event, insertion and deletion ranges of
  // one and the same quality, the usual read's context sizes (2 and 3, the
  // only pass that reads it) and within kCombinedTableCap.
  uint64_t combinedBytes(const std::map<int, QCalDataUnit>& cells, DimensionIndex mismatch, DimensionIndex insertion,
                         DimensionIndex deletion) const;
  void buildCombined(size_t readGroup);
  // Whether a read group with these cells and ranges gets an interleaved
  // indel table: both events, one range.
  static bool hasIndelPairs(const std::map<int, QCalDataUnit>& cells, DimensionIndex insertion,
                            DimensionIndex deletion);
  void buildIndelPairs(size_t readGroup);
  bool readTables(IOHandle* file, const char* path, const char* separator);
  int readRowQuality(const RowFields& row, size_t fields, size_t eventField, const char* line, int& event, int& b);

  std::string path_;
  bool rawOnly_;
  bool staticLevels_ = false;
  std::vector<int32_t> levels_;
  bool deferred_ = false;
  thread_coop* pool_ = nullptr;
  std::map<std::string, int32_t> rgIndex_;
  std::vector<int32_t> platformClasses_;
  // Per read group and event: the read group's byte, then one block per
  // quality of the built range, cycle-major with the contexts of a cycle
  // side by side (a read's bases walk the cycles, so its lookups stay close).
  std::vector<std::unique_ptr<uint8_t[]>> tables_;
  // Per read group and event, each quality byte's block (see apply_kernels.h)
  // and the view the apply loops take; table null when the event has none.
  std::vector<std::unique_ptr<QualityBlocks>> qualityBlocks_;
  std::vector<EventApplyTable> eventTables_;
  // Per read group, the insertion and deletion tables interleaved byte by
  // byte (2 readable bytes past the end), where hasIndelPairs holds and the
  // budget leaves room: one lookup then serves both events of a position.
  std::vector<std::unique_ptr<uint8_t[]>> indelPairs_;
  // Per read group, the three-event table where combinedBytes allows it
  // and the budget leaves room: one lookup for all events of a position.
  struct CombinedTable {
    std::unique_ptr<uint8_t[]> table;
    int32_t indelQual = 0;
    int32_t block = 0;
  };
  std::vector<CombinedTable> combined_;
  void buildQualityBlocks(size_t slot);
  std::vector<DimensionIndex> builtRanges_;
  CycleDimension cycleDim_;
  std::unique_ptr<int32_t[]> cycleIndexTable_;
};

// "M" 0, "I" 1, "D" 2; anything else prints "Error: invalid operation <text>"
// and gives 3.
int parseEventType(const char* text);
// The next line of a table file without its line feed, false at the end.
// Throws RuntimeError "Recal table line is too long" for 4095 bytes or more.
bool readTableLine(IOHandle* file, char* buffer, std::string& line);
// The packed value of a context string of A, C, G, T (letter i in bits 2i).
int32_t contextValue(const std::string& text);
