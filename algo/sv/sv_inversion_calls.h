// Inversions from two clip pairs of one contig (a clip pair is an 'L' and an
// 'R' breakpoint a few bases apart): the clips of each pair must be the
// reverse complement of the reference next to the other pair. An accepted
// inversion appends its two junction sequences, retires its records and is
// written as "INV", or kept as a candidate when a pair maps poorly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "algo/sv/sv_candidate.h"
#include "algo/sv/sv_coverage.h"
#include "algo/sv/sv_facing_clips.h"
#include "algo/sv/sv_point_record.h"
#include "algo/sv/sv_record_lines.h"

namespace sv {

struct InversionJoin {
  bool success = false;
  std::string seq1, seq2;
  int32_t off1 = 0, off2 = 0;
};

// Junction sequences of an inversion from reads in sequencing orientation: A1
// and B1 of two 'R' slots, A2 and B2 of two 'L' slots, each with its junction
// (an empty read has junction 0). B1 is laid on rc(A1), from passing A1's
// junction by one base onwards, until the first exact overlap (likewise B2 on
// rc(A2)); orientation 0 follows the B reads, 1 the A reads.
InversionJoin joinInversionReads(std::string_view a1, std::string_view a2, std::string_view b1, std::string_view b2,
                                 int32_t ja1, int32_t ja2, int32_t jb1, int32_t jb2, int orientation);

// The records of one contig's list and the state an accepted inversion
// updates. The core passes "INV", its MinSVSize and MaxSVSize.
struct InversionContext {
  std::string_view contig;
  SvOutput* out = nullptr;
  const char* typeName = "INV";
  std::vector<JunctionSequence>* junctions = nullptr;
  std::vector<PMUGroup>* groups = nullptr;
  const SvRecordLists* lists = nullptr;
  int32_t* counter = nullptr;
  std::vector<CoverageFileCache>* caches = nullptr;
  const std::vector<std::string>* prefixes = nullptr;
  std::vector<SvCandidate>* candidatesOne = nullptr;  // one-flank candidates
  std::vector<SvCandidate>* candidatesTwo = nullptr;  // two-flank candidates
  uint32_t minSvSize = 0;
  uint32_t maxSvSize = 0;
};

// Pair 1 is records[index], records[index + 1] (records[index] alone when
// pair1Single), pair 2 likewise at idx. True when the inversion was accepted,
// whether or not a line or a candidate was made. Activity is not checked
// here: the caller chooses what it offers.
bool testInversionPairs(std::vector<PointMtStruct>& records, size_t index, size_t idx, const InversionContext& ctx,
                        bool pair1Single, bool pair2Single, int32_t maxGap);

}  // namespace sv
