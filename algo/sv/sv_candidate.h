// SV candidates: deletions, duplications and inversions whose breakpoint reads
// map poorly, held back so that the external read mapper can place their
// flanks; their FASTQ dump, and the read support that candidates and calls
// carry.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "algo/sv/sv_point_record.h"

namespace sv {

// All fields zero or empty when made; each producer fills what it uses.
struct SvCandidate {
  std::string flankL;  // dumped as the "L" record
  std::string contig;
  std::string flankR;  // dumped as the "R" record; empty for one-flank candidates
  int32_t support = 0;
  uint32_t posA = 0;
  uint32_t posB = 0;
  int32_t junctionA = 0;
  int32_t junctionB = 0;
  int32_t orientation = 0;  // 1, -1 or 0 as the producer sets it
  // Mean mapping qualities of up to four breakpoint records, producer's order.
  double mapqA = 0, mapqB = 0, mapqC = 0, mapqD = 0;
  // Coverage ratios (second sample over first, -1 unless two samples); ratioB
  // is also the threshold of the partner choice by ratio.
  float ratioA = 0;
  float ratioB = 0;
  std::vector<float> coverageA;  // per-sample mean coverage
  std::vector<float> coverageB;
  char refBase = '\0';
};

// Reads supporting the given records (null entries allowed): an ungrouped
// record counts its own support, a group counts every member once, found by
// contig name and index in lists, whether or not the member was given.
int32_t groupSupport(const std::vector<PMUGroup>& groups, const SvRecordLists& lists,
                     std::initializer_list<const PointMtStruct*> records);

// Two FASTQ records per candidate, "<prefix>_L_<i>" with flankL and
// "<prefix>_R_<i>" with flankR (empty lines for an empty flank); the quality
// line repeats the bases.
void writeCandidateFastq(const std::vector<SvCandidate>& candidates, FILE* stream, std::string_view prefix);

}  // namespace sv
