// TrimPrimer, the primer trimming engine: matches each read to the amplicon
// it came from (both fragment ends within align_tol of the PCR ends, single
// ends with match_mode=0, or a soft-clipped end aligned against the primer),
// trims or masks its primer bases and counts how reads matched.
//
// The origin engine loads the table and the reference bases once; clones
// (one per worker) share them read-only and add their counts into the
// origin's when destroyed. Clones must be destroyed before their origin.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/amplicon/amplicon_stat.h"
#include "algo/amplicon/amplicon_table.h"
#include "algo/amplicon/primer_record_trim.h"
#include "readdata/bam_record.h"
#include "readdata/contig.h"

class FAHandle;
class Read;
class ReadLite;
namespace SMITHWATERMAN {
class SWPairwiseAlignment;
struct SWParameters;
}  // namespace SMITHWATERMAN

class TrimPrimer {
 public:
  // A rescue or candidate: the amplicon and the insert range to trim to.
  struct TrimTarget {
    const Amplicon* amplicon = nullptr;
    uint32_t insertStart = 0;
    uint32_t insertEnd = 0;
    int32_t startDistance = 0;
    int32_t endDistance = 0;
  };

  explicit TrimPrimer(const char* name);
  virtual ~TrimPrimer();
  TrimPrimer(const TrimPrimer&) = delete;
  TrimPrimer& operator=(const TrimPrimer&) = delete;

  // A worker's copy, owned by the caller; counts start at zero.
  virtual TrimPrimer* clone();
  // key=value pairs separated by commas; null sets nothing. Prints every
  // problem to standard error and returns false when any occurred.
  virtual bool parse(const char* options);
  // Loads the table and the amplicons' reference bases; false after the
  // message when that fails.
  virtual bool init(FAHandle* reference);

  // A new trimmed read (owned by the caller), the read itself (unmatched and
  // kept) or null (dropped).
  Read* applyToRead(Read* read);
  // The record trimmed in place, or null (dropped).
  BamRecord* applyToRecord(BamRecord* record);

  // In the origin, once every clone is gone: the summary on standard error
  // and the detailed report into the metrics file. False after the message
  // when the file cannot be written. Later calls and the destructor then do
  // nothing.
  bool report();

  // Inner steps, exposed for tests.
  const Amplicon* findAmplicon(ReadLite& read, int& sides);
  const Amplicon* matchAmplicon(ReadLite& read, int64_t lo, int64_t hi, int sides, bool rescueAllowed);
  void matchAmpliconEnds(ReadLite& read, const Amplicon*& own, const Amplicon*& other, int& sides);
  const TrimTarget& rescue() const { return rescue_; }
  const AmpliconStatBlock& stats() const { return stats_; }
  // Off for a read another shard owns: it is trimmed here too, counted there.
  void setCounting(bool counting) { counting_ = counting; }
  bool counting() const { return settings_.calcStat != 0 && counting_; }
  const std::vector<Amplicon>& amplicons() const { return amplicons_; }
  const std::string& name() const { return name_; }
  int32_t clipMode() const { return settings_.clip; }

 private:
  struct Settings {
    std::string ampliconTable;
    std::string metrics;
    std::string ampliconTag = "ZA";
    int32_t trimBaseQual = 0;
    int32_t alignTol = 5;
    int32_t matchMode = 1;
    int32_t trimMode = 1;
    int32_t discardUnmatched = -1;
    int32_t advancedMatch = 1;
    int32_t clip = -1;
    int32_t calcStat = 1;
  };
  struct Shared;  // what the origin owns and clones read

  const AmpliconPositions* positionsOf(const char* contig);
  const Amplicon* rescueMatch(ReadLite& read, int64_t lo, int64_t hi);
  bool alignClip(ReadLite& read, const Amplicon& a, bool startSide, int32_t distance, int32_t& offset,
                 int32_t& span);
  void trimRecord(const Amplicon* a, ReadLite& view, BamRecord* record, int sides, int clip);

  std::string name_;
  bool isClone_ = false;
  bool initialised_ = false;
  bool reported_ = false;
  Settings settings_;
  std::vector<Amplicon> amplicons_;
  AmpliconIndex index_;
  std::shared_ptr<Shared> shared_;
  AmpliconStatBlock stats_;
  bool counting_ = true;
  // Per read.
  const char* contig_ = nullptr;
  std::string cachedContig_;
  const AmpliconPositions* cachedPositions_ = nullptr;
  TrimTarget rescue_;
  TrimTarget candidate_;
  BamRecord scratch_{};
  BamRecord spare_{};
  std::string bases_;
  std::string clipBases_;
  std::vector<uint32_t> swCigar_;
  std::unique_ptr<SMITHWATERMAN::SWPairwiseAlignment> aligner_;  // made on the thread that aligns
};

// The trace of rescue alignments: dbg_amplicon_sw at start-up, 0 when unset.
int ampliconSwDebugLevel();
