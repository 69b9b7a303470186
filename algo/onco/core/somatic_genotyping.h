// The per-locus arithmetic of the tumor/normal caller's genotyping step that
// needs no engine: the usable likelihood rows of each sample, the tumor,
// normal and normal-artifact log10 odds, which alternates a locus emits, the
// trimming of their shared padding, the record's own INFO and FORMAT values
// and the panel and population look-ups.
//
// Matrices are flat and read-major, log10, column 0 the reference; a row
// whose first cell is NaN takes no part. Positions are 0-based.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "readdata/allele.h"

class VCFRecord;
struct VCFCacheEvent;

// The usable rows of a locus matrix (nAllele columns) split by sample:
// rowSample[i] is the read-group sample number of row i (-1 without one);
// rows of tumorSample go to tumorRows, every other usable row to otherRows.
// Returns nothing; the outputs are replaced.
void splitUsableRows(const std::vector<double>& matrix, size_t nAllele, const std::vector<int32_t>& rowSample,
                     int32_t tumorSample, std::vector<double>& tumorRows, std::vector<double>& otherRows);

// The three log10 odds per alternate of a locus (nAllele - 1 values each).
struct SomaticLods {
  std::vector<double> tumor;           // TLOD: the alternate is present in the tumor
  std::vector<double> normal;          // NLOD: the normal is hom-ref rather than het; 0 without a normal
  std::vector<double> normalArtifact;  // NALOD as written: the negated odds of the alternate in the normal
};
void computeSomaticLods(const std::vector<double>& tumorRows, const std::vector<double>& otherRows, size_t nAllele,
                        bool hasNormal, SomaticLods& lods);

// NLOD_k = sum of column 0 - sum of (log10(10^c0 + 10^ck) + log10(0.5)).
void normalLog10Odds(const std::vector<double>& rows, size_t nAllele, std::vector<double>& out);

struct SomaticSelection {
  bool hasNormal = false;
  double minTumorLod = 3.0;
  double minNormalLod = 2.2;
};
// The alternates a locus emits, as indexes into alts (list order). With a
// normal the locus needs one non-empty alternate that is given or passes
// both NLOD and TLOD; then every non-empty alternate that is given or passes
// TLOD is kept. Alternates not kept get length 0. Returns kept.size().
size_t selectSomaticAlternates(std::vector<Allele>& alts, const std::vector<int>& given, const SomaticLods& lods,
                               const SomaticSelection& settings, std::vector<int>& kept);

// Cuts the reference padding all kept alternates share (their padding count
// is alts[k].isRef; "<NON_REF>" does not count), keeping one base. Returns
// the trimmed reference length; the kept alternates lose as many trailing
// bases and their padding count becomes 0.
int32_t trimSharedPadding(std::vector<Allele>& alts, const std::vector<int>& kept, int32_t refLength);

// "0/1", "0/1/2", ... for nKept alternates.
std::string somaticGenotypeText(size_t nKept);

// Allele fractions of the kept alternates over rows (nAllele columns): the
// posterior pseudocounts of the reference and the kept columns (flat prior
// of 1) normalised. False (af empty) when the posterior sums to no positive
// number.
bool somaticAlleleFractions(const std::vector<double>& rows, size_t nAllele, const std::vector<int>& kept,
                            std::vector<double>& af);
// The alternates' shares of posterior (REF first); false when it sums to no
// positive number.
bool alleleFractionsFromPosterior(const std::vector<double>& posterior, std::vector<double>& af);

// Appends "%.3g" of v to the INFO key, or "." when v is not finite.
void addInfoG3(VCFRecord& record, const std::string& key, double v);
void addFormatG3(VCFRecord& record, const std::string& sample, const std::string& key, double v);

// Whether (ref1, alt1) and (ref2, alt2) describe the same variant: equal
// pairs, or the longer pair is the shorter one with the same bases appended
// to both of its alleles.
bool sameSomaticVariant(const Allele& ref1, const Allele& alt1, const Allele& ref2, const Allele& alt2);

// A germline AF value of length bytes; false (frequency untouched) unless it
// is a whole number in (0, 1].
bool parseGermlineFrequency(const char* text, size_t length, double& frequency);

// Population frequency of every alternate of alts (ref the record's REF) from
// the germline records that span pos and carry INFO AF; alternates without a
// matching germline allele keep defaultFrequency. Later matches win.
void germlineFrequencies(const std::vector<VCFCacheEvent*>& events, int32_t pos, const Allele& ref,
                         const std::vector<Allele>& alts, double defaultFrequency, std::vector<double>& frequencies);

// True when a panel record starts at pos (its alleles are not compared).
bool panelHasSite(const std::vector<VCFCacheEvent*>& events, int32_t pos);

// Per read: bit CLIP_INFORMATIVE when it overlaps the locus and survived the
// downsampling; every read without it gets NaN in column 0 of the matrix.
void markInformativeReads(std::vector<int32_t>& clipstatus, std::vector<double>& matrix, size_t nAllele);

// INFO "ECNT" = records.size() on every record of a region.
void setEventCount(std::vector<VCFRecord>& records);
