// Interval lists: intervals from region text and interval files (Picard
// interval lists, BED, VCF, region lists), prepared for sharding and targets.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "readdata/contig.h"

// One interval; 0-based start, exclusive end. Empty when end <= start.
struct IntervalRecord {
  const char* contig = nullptr;  // points at a name stored in the owning list
  uint32_t start = 0;
  uint32_t end = 0;
  bool negativeStrand = false;  // "-" in a Picard interval list
  std::string name;
};

// Contig name -> its intervals sorted by start, then end.
using TargetMap = std::map<std::string, std::vector<IntervalRecord>>;

class IntervalList {
 public:
  // Bits of sourceKinds(): the kinds of file loaded into the list.
  static constexpr uint32_t kRegionListFile = 1;
  static constexpr uint32_t kPicardFile = 2;
  static constexpr uint32_t kBedFile = 4;
  static constexpr uint32_t kVcfFile = 8;

  IntervalList() = default;
  // Records point into the list's own name keys, so copies would dangle.
  IntervalList(const IntervalList&) = delete;
  IntervalList& operator=(const IntervalList&) = delete;
  IntervalList(IntervalList&&) = default;
  IntervalList& operator=(IntervalList&&) = default;

  // Reads one interval file of any kind (found from its first lines; ".gz"
  // names through BGZF). On failure prints the reason naming the file and
  // returns false; intervals read before the failure stay.
  bool load(const char* path);

  // Adds comma-separated region text. A bad region prints
  // "Failed to parse interval string %s\n" and returns false. whole: regions
  // are parsed with parseRegionText (text after a range fails; the whole name
  // of a contig isContig knows is that contig).
  bool addRegions(const char* text, bool whole = false, const ContigNameTest& isContig = {});

  // Widens (n > 0) or narrows (n < 0) every non-empty interval on both sides;
  // starts floor at 0, ends saturate at kContigToEnd. Not bounded by contig length.
  void pad(int32_t n);

  // Sorts each contig's intervals, drops empty ones and folds overlapping or
  // touching ones together, joining their names with "|".
  void merge();

  // Cuts intervals of at least 2 * bin bases into chunks of step bases
  // (bin <= step < 2 * bin), the last chunk taking the rest; named chunks get
  // "_<i>". Throws InvalidArgument for a bin of 0.
  void splitIntervals(uint64_t bin);

  // Moves the shared boundary of each overlapping consecutive pair (in list
  // order) to the midpoint rounded up; a contained or out-of-order pair may
  // leave an interval with end < start.
  void splitOverlaps();

  // Compares the list's contigs with the reference's {name, 0, length}.
  // Returns -1 when a known length differs (printed per contig), 1 when every
  // contig of the list is in the reference, 0 otherwise.
  int checkContigs(const std::vector<Contig>& reference) const;

  // Only lists holding a Picard interval list or a BED file have targets:
  // returns false otherwise. Adds each contig not yet in targets, sorted.
  bool getTargets(TargetMap& targets) const;

  // Appends every interval (empty ones included) as {contig, start, end};
  // the names point into this list, which must outlive the map.
  void getRegions(RegionMap& map) const;

  uint32_t sourceKinds() const { return sourceKinds_; }
  // {name, 0, length}, length kContigToEnd while unknown, in order of first appearance.
  const std::vector<Contig>& contigs() const { return contigs_; }
  // Indexed by contig number; may be shorter than contigs().
  const std::vector<std::vector<IntervalRecord>>& intervals() const { return intervals_; }

 private:
  // Number of the named contig, adding it with the given length when new.
  uint32_t contigNumber(const std::string& name, uint32_t length);
  // Number of the named contig, or -1 when the list does not know it.
  int64_t findContig(const std::string& name) const;
  std::vector<IntervalRecord>& intervalsOf(uint32_t contig);
  void add(uint32_t contig, uint32_t start, uint32_t end, bool negative, std::string name);

  // Readers of the kinds of interval file (interval_list_load.cpp).
  class Reader;
  friend class Reader;

  uint32_t sourceKinds_ = 0;
  std::vector<Contig> contigs_;
  std::map<std::string, uint32_t> contigNumbers_;
  std::vector<std::vector<IntervalRecord>> intervals_;
};
