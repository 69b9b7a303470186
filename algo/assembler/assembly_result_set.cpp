/*
 * Keeps owned copies of distinct haplotypes, with a set to detect duplicates and a vector for
 * order and deletion.
 */
#include "algo/assembler/assembly_result_set.h"

#include <cassert>

AssemblyResultSet::~AssemblyResultSet() {
  for (Haplotype* h : haplotypes) delete h;
}

bool AssemblyResultSet::add(const Haplotype* h) {
  assert(h != NULL);
  // Only length and bases are compared, so a duplicate's score or isRef is dropped.
  if (haplotypeSet.count(h)) return false;
  auto* copy = new Haplotype;
  copy->bases = copyBases(h->bases, h->len);
  copy->len = h->len;
  copy->genomeLoc = h->genomeLoc;
  copy->isRef = h->isRef;
  copy->givenAllele = h->givenAllele;
  copy->score = h->score;
  copy->cigar = h->cigar;
  copy->ownsBases = true;
  haplotypeSet.insert(copy);
  haplotypes.push_back(copy);
  if (copy->isRef && !refHaplotype) refHaplotype = copy;
  return true;
}
