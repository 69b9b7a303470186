// The given alleles of a somatic caller: the records of the --given VCF,
// read once and normalised against the reference, as the callers match them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class FAHandle;

// One given record after normalisation. Positions are 0-based.
struct GivenRecord {
  int32_t pos = 0;
  std::string ref;
  std::string alt;   // the ALT column, upper case ("." when none)
  bool pass = true;  // FILTER PASS or "."
};

enum class GivenNormalisation { kKept, kRefMismatch, kNoVariant };

// Normalises one record in place: REF and ALT upper case (VCF alleles are
// case-insensitive); REF must be the reference at pos; alternates equal to
// REF go; a record with one plain alternate is trimmed of its common suffix
// and prefix and, if an indel, shifted left as far as the reference repeats,
// keeping one anchor base, as `bcftools norm` writes it. refBase(p) is the
// reference base at p (upper case), or 0 outside the contig.
GivenNormalisation normaliseGivenRecord(GivenRecord& record, const std::function<char(int64_t)>& refBase);

class SomaticGivenAlleles {
 public:
  // Reads every record of path on the reference's contigs and normalises it;
  // records left out are counted. Throws RuntimeError naming the file on a
  // read or format error.
  SomaticGivenAlleles(const std::string& path, FAHandle& reference);

  // The records of contig with pos in [start, end), in position order.
  void query(const char* contig, int64_t start, int64_t end, std::vector<const GivenRecord*>& out) const;

  // The longest REF kept, so that a query can reach back to records that
  // start before it and overlap it.
  int64_t maxRefLength() const { return maxRefLength_; }
  size_t refMismatches() const { return refMismatches_; }
  size_t noVariants() const { return noVariants_; }
  // The warning for the records left out, or "" when none was.
  std::string skippedWarning(const std::string& algoName) const;

 private:
  std::string path_;
  std::map<std::string, std::vector<GivenRecord>> records_;
  size_t refMismatches_ = 0, noVariants_ = 0;
  int64_t maxRefLength_ = 1;
};
