// Physical phasing of the haplotype callers: sites of one active region whose
// ALT allele is carried by the same (or exactly the complementary) set of
// haplotypes form a phase group; phase writes the FORMAT fields "PGT", "PID"
// and optionally "PS" of one sample into the region's records.
#pragma once

#include <vector>

#include "readdata/allele.h"

class VCFRecord;

class Phaser {
 public:
  virtual ~Phaser();
  // Once per emitted site, right after its record was appended to the
  // caller's list. alts: the site's ALT alleles; alleleHaplotypes: per
  // allele, REF first, the indices of the haplotypes carrying it.
  virtual void add(const std::vector<Allele>& alts, const std::vector<std::vector<int>>& alleleHaplotypes) = 0;
  // Writes the phasing fields of sample into the records.
  virtual void phase(const char* sample) = 0;
};

// Groups sites by pairwise comparison and gives up on the whole region when
// a site not yet grouped links to one already grouped (groups never merge).
class BuggyPhaser : public Phaser {
 public:
  // records: the caller's list of emitted records, not owned.
  BuggyPhaser(int numHaplotypes, int refHaplotype, std::vector<VCFRecord>* records);
  ~BuggyPhaser() override;

  // Only sites with exactly one real ALT ("<NON_REF>" and dropped ALTs do
  // not count) are recorded.
  void add(const std::vector<Allele>& alts, const std::vector<std::vector<int>>& alleleHaplotypes) override;
  // Appends "PID", "PGT" (and with setWritePhaseSet "PS") to every member
  // of a group; nothing at all when the grouping meets a conflict.
  void phase(const char* sample) override;
  virtual void setWritePhaseSet(bool value);

  // Sum over the groups written of (last site's position - first site's).
  int phasedSpan() const { return phasedSpan_; }

 private:
  int numHaplotypes_;
  int refHaplotype_;
  std::vector<VCFRecord>* records_;
  int phasedSpan_ = 0;
  std::vector<bool> scratch_;
  std::vector<std::vector<bool>> keys_;
  std::vector<int> siteIds_;  // +-(1-based record number); + when the anchor carries the ALT
  bool writePhaseSet_ = false;
};
