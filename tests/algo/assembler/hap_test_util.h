// Test helpers: haplotypes from text.
#pragma once

#include <cstring>
#include <memory>

#include "algo/assembler/haplotype.h"

namespace haptest {

// A haplotype owning a copy of bases, on contig "chr1" from start over the
// CIGAR's reference length.
inline std::unique_ptr<Haplotype> makeHap(const char* bases, const char* cigar, int32_t start,
                                          bool isRef = false) {
  auto h = std::make_unique<Haplotype>();
  h->len = std::strlen(bases);
  h->bases = copyBases(bases, h->len);
  h->ownsBases = true;
  h->cigar = Cigar(cigar);
  h->genomeLoc =
      GenomeLoc{start, start + static_cast<int32_t>(h->cigar.getReferenceLength()), "chr1"};
  h->isRef = isRef;
  return h;
}

}  // namespace haptest
