// Checks of a merge's partial outputs apart from the lines the scan checks:
// whether a part's own index still describes its text.
#pragma once

#include <string>

#include "readdata/iohandle/genome_index.h"
#include "readdata/vcf_part_scan.h"

class IOHandle;

// Where a part's own index disagrees with its text (scanVcfPart's layout of
// it under rules, read through in): a contig with records in one and none in
// the other, a contig whose records do not begin where the index says, or
// records that reach past the file's end in the index. Returns the cause and
// its remedy; empty when they agree. Moves in.
std::string vcfPartIndexMismatch(GenomeIndex& index, const VcfPartLayout& layout, IOHandle* in,
                                 const VcfPartRules& rules);
