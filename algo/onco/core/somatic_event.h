// The candidate alleles of a somatic region, shared by the haplotype-based
// somatic callers.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "readdata/allele.h"

// One candidate allele at a locus: the haplotype it came from (-1 for a given
// allele), its reference and alternate bases and its padding count.
struct LocusEvent {
  int hap = -1;
  Allele ref;
  Allele alt;
  int pad = 0;
};

// A region's alleles by reference position (the locus-event map). Given
// alleles have hap -1, a REF into the VCF record's text (or a symbolic code)
// and an ALT that is empty when the entry carries none.
using SomaticEventMap = std::map<int32_t, std::vector<LocusEvent>>;
