// Physical phasing of the calls of one Somavix region: calls whose sets of
// supported haplotypes coincide share a "PID" and get "PGT" by orientation.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "readdata/allele.h"

class Haplotype;
class VCFRecord;

class TNPhaser {
 public:
  virtual ~TNPhaser();
  // After the call's record was appended. alleles: the call's alternates (an
  // empty one is not part of it); alleleHaplotypes: per allele, reference
  // first, the haplotypes carrying it; flag: a germline-risk call.
  virtual void add(const std::vector<Allele>& alleles, const std::vector<std::vector<int>>& alleleHaplotypes,
                   bool flag) = 0;
  // Writes "PID" and "PGT" of sample into the grouped records.
  virtual void finish(const char* sample) = 0;
};

class BuggyTNPhaser : public TNPhaser {
 public:
  // All borrowed: only the number of haplotypes is used; records are
  // written by finish; selected: nonzero for a supported haplotype.
  BuggyTNPhaser(const std::vector<Haplotype*>* haplotypes, std::vector<VCFRecord>* records,
                const std::vector<int32_t>* selected);
  ~BuggyTNPhaser() override;

  void add(const std::vector<Allele>& alleles, const std::vector<std::vector<int>>& alleleHaplotypes,
           bool flag) override;
  // Once per sample; a second call writes the same groups and adds the
  // spans again.
  void finish(const char* sample) override;

  const std::vector<Haplotype*>* haplotypes;
  std::vector<VCFRecord>* records;
  const std::vector<int32_t>* selected;
  int32_t phase_span = 0;
  int32_t ref_haplotype = 0;
  std::vector<bool> scratch;
  std::vector<std::vector<bool>> call_sets;
  std::vector<int32_t> call_ids;
  std::vector<bool> call_flags;
};
