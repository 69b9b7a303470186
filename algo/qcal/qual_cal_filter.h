// QualCalFilter, the read filter behind the driver's --qual_cal: applies a
// calibration table to every read as the read cache loads it (base, and
// unless indel=false, insertion and deletion qualities), or with use_oq=true
// puts back the qualities kept in the OQ tag. Several filters may each apply
// their own table to the read groups that table lists; the process-wide
// QualCalTableSet decides which table serves which read group.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "algo/qcal/read_qual_cal.h"
#include "readdata/read_filter.h"

class SamHeader;
struct ReadGroupRecord;

// Mode bits of a filter.
enum QualCalFilterFlag : uint32_t {
  kQualCalNoIndel = 1,      // indel=false
  kQualCalKeepOq = 2,       // keep_oq=true
  kQualCalUseOq = 4,        // use_oq=true
  kQualCalRemoveBiBd = 8,   // with use_oq, unless remove_bi_bd=false
  kQualCalRemoveOq = 16,    // with use_oq, unless remove_oq=false
};

// The tables of every QualCalFilter of the run, the flags of their filters,
// and the table serving each read group of the merged header. Filled while
// the driver parses its options and initialised once; read-only afterwards.
class QualCalTableSet {
 public:
  static QualCalTableSet& instance();
  // Takes table (null for a use_oq filter).
  void add(std::unique_ptr<ReadQualCal> table, uint32_t flags);
  // The first call maps the header's read groups onto the tables added so
  // far and builds their apply tables on the pool; later calls do nothing.
  // False after the messages when a read group is in more than one table.
  bool init(const SamHeader* header, thread_coop* pool);
  // The read, changed in place, or a new read that replaces it.
  Read* apply(Read* read, const ReadQualCal* table, uint32_t flags);
  // Whether reads of the group get BI and BD qualities from a table.
  bool readGroupInfo(const ReadGroupRecord* readGroup) const;
  // Forgets everything; for tests.
  void reset();

 private:
  QualCalTableSet() = default;
  Read* restoreOriginalQualities(Read* read, uint32_t flags);

  std::vector<std::unique_ptr<ReadQualCal>> tables_;
  std::vector<uint32_t> flags_;
  std::vector<ReadQualCal::ReadGroupEntry> entries_;  // by merged read-group index
  bool initialised_ = false;
  bool warnedOqLength_ = false;
};

class QualCalFilter : public ReadFilter {
 public:
  explicit QualCalFilter(const char* name) : ReadFilter(name) {}
  Read* apply(Read* read) override;
  // Prints its messages and returns false on bad options; throws
  // InvalidArgument when the table cannot be loaded.
  bool parse(const char* options) override;
  bool init(const SamHeader* header, FAHandle* reference, thread_coop* pool) override;
  bool readGroupInfo(const ReadGroupRecord* readGroup) override;
  ReadFilter* clone(FAHandle* reference) override;
  static void printHelp(const char* name);

  const ReadQualCal* table() const { return table_; }
  uint32_t flags() const { return flags_; }

 private:
  const ReadQualCal* table_ = nullptr;  // owned by the table set
  uint32_t flags_ = 0;
};
