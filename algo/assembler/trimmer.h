// Narrows an assembled active region to where its haplotypes differ from the
// reference and cuts every haplotype to the padded window around that span.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "algo/assembler/genome_loc.h"
#include "algo/assembler/haplotype.h"

struct TrimmerParams {
  int32_t indelPad = 0;           // padding when an event is not a mismatch
  int32_t snvPad = 0;             // padding when all events are mismatches
  int32_t repeatPad = 0;          // added to an indel's repeat length (with haplotypes)
  int32_t regionExtension = 0;    // reach of the extended region beyond the region
  bool keepEventSpan = false;     // active region without padding (trimActiveRegion)
  bool extendOverIndels = false;  // widen over the bases next to indel events
  bool padByDeletions = false;    // widen the haplotype region by the haplotypes' deletions
};

// Event span and padding of the germline callers. When neither knownEvents
// nor the haplotypes' own events (against refHaplotype) hold anything, the
// outputs are left untouched. Otherwise writes activeRegion and extendedRegion
// (padding limits how far the latter reaches around the former) and appends
// the distinct cut haplotypes, shortest first, then by bases; they are new
// and belong to the caller. debugFile, when not null, gets the dump of the
// result when it holds two haplotypes or more.
void trimActiveRegion(const TrimmerParams& params, const GenomeLoc& region, int32_t padding,
                      const Haplotype& refHaplotype, const std::vector<Haplotype*>& haplotypes,
                      const EventMap& knownEvents, GenomeLoc& activeRegion,
                      GenomeLoc& extendedRegion, std::vector<Haplotype*>& trimmed, FILE* debugFile);

// The same with each indel padded by the length of the tandem repeat it sits
// in (the tumor/normal caller).
void trimActiveRegionWithHaplotypes(const TrimmerParams& params, const GenomeLoc& region,
                                    const Haplotype& refHaplotype,
                                    const std::vector<Haplotype*>& haplotypes,
                                    const EventMap& knownEvents, GenomeLoc& activeRegion,
                                    GenomeLoc& extendedRegion, std::vector<Haplotype*>& trimmed,
                                    FILE* debugFile);
