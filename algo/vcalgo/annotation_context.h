// The per-site inputs of the calling pipeline (SampleLikelihoods) and the
// per-record view that the annotators read (AnnotationContext).
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "readdata/allele.h"

class Read;
struct ReadClip;
struct AlleleCount;
class VCFHeader;
struct AlgoContext;

// One sample column's genotype likelihoods at a site.
struct SampleLikelihoods {
  int32_t reserved = 0;  // carried for the callers; the calling core never reads it
  int32_t ploidy = 0;
  // log10 likelihoods in VCF genotype order; empty: the sample has no data.
  std::vector<double> likelihoods;
};

// Bits of AnnotationContext::variantType.
enum VariantTypeBit : int {
  kVariantSnp = 1,
  kVariantIndel = 2,
  kVariantMnp = 4,
  kVariantBreakend = 8,
};

// The variant-type bit set of the ALTs against REF. An ALT of length 0 or
// equal to REF adds nothing; a '.' at either end of an ALT marks a breakend
// whatever its length.
int getVariantType(const Allele& ref, const std::vector<Allele>& alts);

// Built on the stack by the pipeline for one emitted record and read by the
// annotators. Owns nothing it points to; only genotypeCounts is its own.
struct AnnotationContext {
  AnnotationContext() = default;
  AnnotationContext(const AnnotationContext&) = default;
  AnnotationContext& operator=(const AnnotationContext&) = default;
  virtual ~AnnotationContext();

  int32_t pos = 0;  // 0-based POS of the record
  const Allele* ref = nullptr;
  // Caller order; an entry of length 0 was dropped by the pipeline but keeps
  // its index in the likelihoods and in the read-likelihood rows.
  const std::vector<Allele>* alts = nullptr;
  double qual = 0;  // NaN: no QUAL
  const std::vector<SampleLikelihoods>* samples = nullptr;
  const std::list<Read*>* pileup = nullptr;      // pileup callers; start order
  const std::vector<ReadClip>* reads = nullptr;  // haplotype callers
  // reads->size() rows of alts->size() + 1 log10 likelihoods (column 0 REF).
  // Column 0 may hold kReadNotOverlapping or kReadNotGenotyped instead.
  const double* readLikelihoods = nullptr;
  const AlleleCount* alleleCount = nullptr;
  int32_t refStart = 0;  // the engine's reference window [refStart, refEnd)
  int32_t refEnd = 0;
  const std::vector<char>* refBases = nullptr;
  const std::vector<std::string>* sampleNames = nullptr;
  const std::vector<int>* sampleInputIndex = nullptr;   // column -> read-group sample number
  const std::vector<int>* sampleOutputIndex = nullptr;  // read-group sample number -> column, < 0: none
  int32_t variantType = 0;
  // Per sample column the best genotype as counts per allele (REF, then every
  // ALT, dropped ones included); empty for a sample without likelihoods.
  std::vector<std::vector<int>> genotypeCounts;
  double gqMean = 0;
  double gqStddev = 0;
  VCFHeader* header = nullptr;
  AlgoContext* context = nullptr;

  // Row r of readLikelihoods.
  const double* readRow(size_t r) const { return readLikelihoods + r * (alts->size() + 1); }
};

// The two markers that column 0 of a read-likelihood row may hold.
// A read that does not overlap the site: quiet NaN, sign clear.
double readNotOverlappingMarker();
// A read that overlaps the site but was left out of genotyping: sign set.
double readNotGenotypedMarker();
// True for the positive marker (the read does not overlap the site).
bool isReadNotOverlapping(double refEntry);
// True for the negative marker (overlapping read left out of genotyping).
bool isReadNotGenotyped(double refEntry);
