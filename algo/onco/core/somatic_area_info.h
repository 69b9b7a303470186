// How well a region's reads sort onto its haplotypes (the area statistics of
// the haplotype-based somatic callers): usable, poor and diploid read counts
// and the entropy of the reads over the haplotypes, and the area-info table
// row that reports them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "algo/assembler/genome_loc.h"
#include "readdata/allele.h"
#include "readdata/read/read_clip.h"

// One region's summary over a chosen set of reads; all zero at first.
struct AreaInfo {
  int32_t total = 0;       // reads whose likelihood row starts with a number
  int32_t poor = 0;        // total minus the well-modelled ones
  int32_t diploid = 0;     // reads on the two haplotypes with the most (all good ones under 3 haplotypes)
  int32_t hap_count = 0;   // haplotypes of the region
  int32_t phase_span = 0;  // left by the caller proper
  double entropy = 0;      // natural-log entropy of the reads over the haplotypes, poor reads one class each
};

// Fills record (total, poor, diploid, hap_count, entropy) from the reads x
// views likelihoods and clipstatus (CLIP_PASS_LIKELIHOOD marks a good read,
// somatic_read_evidence.h). The reads: with tumor and normal all; with
// normal only those whose sample is not tumorIndex; with tumor only those of
// tumorIndex (a read without a read group is sample -1); with neither none.
// A good read goes to the haplotype that beats the best so far by more than
// 0.000001, visited in order (haplotype indexes by decreasing score, so ties
// go to the higher score). Returns false, leaving record as it was, when no
// read was counted. debug prints the counts line. Throws RuntimeError
// "calc_area_info: internal error: ih >=0" for a good read without a
// haplotype.
bool calc_area_info(const std::vector<Allele>& views, const std::vector<int>& order,
                    const std::vector<double>& likelihoods, const std::vector<ReadClip>& clips,
                    const std::vector<int32_t>& clipstatus, AreaInfo& record, bool tumor, bool normal, bool debug,
                    int32_t tumorIndex);

// One area-info row of region A (1-based start) to out, the columns of
// kAreaInfoHeader (somatic_frame.h). Write errors show when out is closed.
void writeAreaInfoRow(FILE* out, const GenomeLoc& A, const AreaInfo& record);
