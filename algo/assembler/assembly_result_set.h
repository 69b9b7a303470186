// The distinct haplotypes assembled for one active region, in the order they
// were added, with the reference haplotype among them.
#pragma once

#include <cstring>
#include <set>
#include <vector>

#include "algo/assembler/haplotype.h"

// Shorter first, then by the bases (strncmp over len); equal length and bases
// make the same entry.
struct HaplotypeSetLess {
  using is_transparent = void;
  bool operator()(const Haplotype* a, const Haplotype* b) const {
    if (a->len != b->len) return a->len < b->len;
    return std::strncmp(a->bases, b->bases, a->len) < 0;
  }
};

class AssemblyResultSet {
 public:
  AssemblyResultSet() = default;
  // Deletes every haplotype it added.
  ~AssemblyResultSet();
  AssemblyResultSet(const AssemblyResultSet&) = delete;
  AssemblyResultSet& operator=(const AssemblyResultSet&) = delete;

  // Adds a copy of h (the caller keeps h) unless a haplotype with the same
  // bases is present; returns whether it added. A null h stops the program.
  bool add(const Haplotype* h);

  std::set<Haplotype*, HaplotypeSetLess> haplotypeSet;
  std::vector<Haplotype*> haplotypes;  // owned, in the order added
  Haplotype* refHaplotype = nullptr;   // the first reference added
};
