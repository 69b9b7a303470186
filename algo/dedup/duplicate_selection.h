// The duplicate decisions of one Dedup step: pair, half-pair and fragment
// records keyed by library and 5' ends, the best of each set of equal keys
// kept and the others marked; optical duplicates among a set's pairs; and
// the corrected mate fields of pairs and of reads with a far mate.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "algo/dedup/dedup_metrics.h"
#include "algo/dedup/locus_collector.h"
#include "algo/dedup/score_info.h"

class Read;

// The corrected 16-bit flag and template length of one read.
struct MateFix {
  uint16_t flag = 0;
  int32_t isize = 0;
};
using MateFixMap = std::unordered_map<const Read*, MateFix>;
using DuplicateSet = std::unordered_set<const Read*>;

// The parameters of the decisions of a step.
struct DecideParams {
  int32_t pairStartDistThr = 600;
  int32_t clip = 1;
  int32_t outputDupReadName = 0;
  int32_t opticalDupPixDist = -1;
  uint32_t mask = kDedupReadMask;
};

// The decided reads of a step: c <= start < hi and end > lo.
struct DecideRange {
  uint32_t c = 0;
  uint32_t lo = 0;
  uint32_t hi = 0;
  bool holds(const Read& r) const;
};

struct PairRecord {
  int32_t library = 0;
  int32_t mateContig = 0;
  uint32_t pos1 = 0;
  uint32_t pos2 = 0;
  int32_t score = 0;
  int32_t ordinal = 0;
  Read* first = nullptr;
  Read* second = nullptr;
  uint8_t orientation = 0;
  uint8_t duplicate = 0;
  uint8_t noMateInfo = 0;
};

// Per-library state of the engine: counters and optical histogram.
struct LibraryStats {
  std::vector<DedupCounters> counters;
  std::vector<LocusStat> stats;
};

// Counts the decided reads of the list, marks the step's duplicates into
// dups and, with fixes given, computes the mate fixes. libraryOf maps a
// read-group index to its library. tid is the step's contig.
void findDuplicates(const DecideParams& params, const MateInfoBase& mates, const DecideRange& range,
                    std::list<Read*>& reads, const std::vector<int32_t>& libraryOf, LibraryStats& lib,
                    DuplicateSet& dups, MateFixMap* fixes);

// The mate fixes of the fixmate function.
void computeMateFixes(int32_t pairStartDistThr, const MateInfoBase& mates, const DecideRange& range,
                      std::list<Read*>& reads, uint32_t mask, MateFixMap& fixes);

void fixPairMates(Read* u, Read* v, const DecideRange& range, MateFixMap& fixes);
void fixMateFromInfo(Read* r, const MateRecord& m, const DecideRange& range, MateFixMap& fixes);

// Optical duplicates among the k records of a duplicate set starting at set
// (the kept one last), pixel distance d.
int countOpticalDuplicates(const PairRecord* set, int k, const DecideRange& range, int32_t d);
