// Allele: a light, non-owning view of one allele's bases.
//
// Header-only and free of dependencies so that the alignment kernels, which
// sit below this layer, can take candidate sequences in the same form.
#pragma once

#include <cstdint>

// A view of length 1 whose byte is below 32 is a symbolic-allele code, not a
// base (see lookupSymbolicAllele in readdata/vcf_record.h).
struct Allele {
  const char* bases = nullptr;  // not owned, not NUL-terminated in general
  int32_t length = 0;
  int32_t isRef = 0;  // non-zero: this sequence is the reference haplotype
};

// True for a symbolic-allele code (see above).
inline bool isSymbolicCode(const Allele& a) { return a.length == 1 && static_cast<unsigned char>(a.bases[0]) < 32; }
