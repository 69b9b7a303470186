// Read-pair evidence of the third stage: whether a read and its mate make a
// usable pair, judged from the read and the mate's own evidence record, and
// the counters of the candidates whose read-pair ranges take the pair.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/sv/read_pair_ranges.h"

class Read;
struct VCFCacheEvent;

namespace sv {

// Reads marked by name; nothing fills it yet, reads named in it are skipped.
using FILTEDREADFLAG = uint32_t;
using ReadFlagMap = std::map<std::string, FILTEDREADFLAG>;

// A window's mate evidence records by read name (the ID column).
using EvidenceByName = std::map<std::string, std::vector<const VCFCacheEvent*>>;

// One (kind, side) slice of a contig's ranges for a window: entries
// [first, last) of the map, meaningful only when set.
struct RangeSlice {
  using Entries = std::map<uint32_t, std::vector<RPRangeStruct>>;
  bool set = false;
  Entries::const_iterator first;
  Entries::const_iterator last;
};
using RangeWindow = std::array<std::array<RangeSlice, 2>, 3>;

struct PairRead {
  int32_t kind = 0;  // ReadPairRanges::Kind
  bool tumor = false;
  int32_t side = 0;  // 1 forward strand, 0 reverse
  uint32_t j = 0;    // the read's position
  uint32_t i = 0;    // the mate's position (kinds 0 and 1)
  std::string mateContig;
};

// Accepts a read of the window [windowStart, windowEnd) on contigName and
// fills *out; a pair is accepted only at its earlier read.
bool classifyPairRead(const Read& read, uint32_t windowStart, uint32_t windowEnd, const std::string& contigName,
                      const ReadFlagMap& readFlags, const EvidenceByName& mateRecords, int32_t tumorSample,
                      uint8_t minMapq, PairRead* out);

// Adds the pair to the counters of every range of (kind, side) that takes it;
// mateContigNumber matters for kinds 0 and 1 only.
void countPairRead(const RangeWindow& ranges, int32_t mateContigNumber, uint32_t j, int32_t kind, bool tumor,
                   int32_t side, uint32_t i);

}  // namespace sv
