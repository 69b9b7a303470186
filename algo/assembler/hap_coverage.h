// Ranking of candidate haplotypes by the assembly input that only they
// explain: the haplotype explaining the least on its own is dropped first and
// its input is credited to the others; the reverse order of dropping is the
// ranking.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/assembler/read_sequence_set.h"

class AssemblerBase;
class Haplotype;

struct HapCoverInfo {
  int32_t hapIndex = 0;                // in the input list
  int32_t coveredWeight = 0;           // weight of all sequences found in the haplotype
  int32_t initialUniqueWeight = 0;     // before any haplotype was dropped
  int32_t uniqueWeight = 0;            // when it was dropped
  int32_t cumulativeUniqueWeight = 0;  // this entry's and those ranked above
};

// A sequence of the set (reference and alleles included) counts, with its
// count as weight, for each haplotype whose bases hold it verbatim.
// orderedHapCoverInfo receives one entry per haplotype, best first.
// haplotypeBases are NUL-terminated.
void evaluateHaps(const ReadSequenceSet& readSequenceSet, const std::vector<const char*>& haplotypeBases,
                  std::vector<HapCoverInfo>& orderedHapCoverInfo);

// The rows of evaluateHaps for the haplotypes' bases, in the given order (the
// haplotypes' bases NUL-terminated); the assembler is the one that made them.
void evaluateHaplotypes(const AssemblerBase& assembler, const ReadSequenceSet& set,
                        const std::vector<Haplotype*>& haplotypes, std::vector<HapCoverInfo>& rows);
