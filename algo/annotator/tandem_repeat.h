// Tandem-repeat arithmetic of an indel: its repeat unit and the number of
// unit copies in the reference and alternate alleles, extended into the
// reference after the site. Shared by the standard and the somatic annotators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "readdata/allele.h"

struct TandemRepeatCounts {
  int unitLength = 0;
  const char* unit = nullptr;  // into the longer allele, after its padding base
  int refCount = 0;
  int altCount = 0;
};

// Unit of the longer of ref and alt (bases after the padding base): the
// smallest period dividing their number, else all of them.
int tandemRepeatUnit(const char* event, int length);

// Counts for alt against ref at pos (0-based), the reference window
// [refStart, refEnd) holding refBases (may be null). False when alt is empty
// or as long as ref, or when either count is 0 (no repeat on one side).
bool findTandemRepeat(const Allele& ref, const Allele& alt, int32_t pos, int32_t refStart, int32_t refEnd,
                      const std::vector<char>* refBases, TandemRepeatCounts& out);
