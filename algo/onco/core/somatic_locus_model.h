// The per-locus model of the Somavix caller: the tumor/normal likelihood
// record of one evidence class (TNInfo, computeTNInfo), the high-confidence
// allele counts, the overlapping-pair resolution and the greedy choice of
// the haplotypes the reads support. Engine-free: the reads come as arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

struct ReadClip;

// Per-locus read class bits of the Somavix caller beyond those of
// somatic_read_evidence.h (1, 2, 4 and 8).
inline constexpr int32_t CLIP_ALLELE_PASS_OVERLAP_LOWMQ = 16;
inline constexpr int32_t CLIP_ALLELE_PASS_OVERLAP = 64;
inline constexpr int32_t CLIP_ANNOTATE = 128;

// The tumor/normal evidence of one class at a locus of n alternates.
struct TNInfo {
  int32_t besti = -1;
  int32_t bestj = -1;
  int32_t depth = 0;
  std::vector<double> af;          // n
  std::vector<int32_t> refCount;   // n
  std::vector<int32_t> altCount;   // n
  std::vector<double> tumorGLs;    // n + 1, [0] the background
  std::vector<double> normalGLs;   // n + 1
  std::vector<double> normalGLFs;  // n + 1

  TNInfo() = default;
  explicit TNInfo(int n) { reset(n); }
  // Back to the built state for n alternates.
  void reset(int n);

  double tlod(int a) const { return tumorGLs[a + 1] - tumorGLs[0]; }
  double nlod(int a) const { return normalGLs[0] - normalGLs[a + 1]; }
  double nlodf(int a) const { return normalGLFs[0] - normalGLFs[a + 1]; }
};

// The reads of one locus as the model sees them. L: nRead x nAllele log10
// likelihoods (reference first; NaN rows for reads not at the locus).
// clips, when given, only name reads in the debug lines.
struct LocusReads {
  size_t nRead = 0;
  size_t nAllele = 0;
  const double* L = nullptr;
  const int32_t* sample = nullptr;     // read-group sample number, -1 without
  const uint8_t* mapq = nullptr;
  const int32_t* clipstatus = nullptr;
  int32_t tumorIndex = -1;
  int32_t normalIndex = -1;
  const std::vector<ReadClip>* clips = nullptr;
};

// Fills sample and mapq of every clip (the arrays LocusReads points at).
void readSamplesAndMapq(const std::vector<ReadClip>& clips, std::vector<int32_t>& sample, std::vector<uint8_t>& mapq);

// The record of the reads whose class holds every bit of mask; out must be
// built for nAllele - 1 alternates. triallelic: the best-allele counting
// form. debug (may be null) gets the lines of the model.
void computeTNInfo(const LocusReads& in, int32_t mask, TNInfo& out, bool triallelic, double tumorAfFloor,
                   double nlodfAfFloor, FILE* debug);

// The nine high-confidence counters of alternate callAltIdx (0-based).
void calcAltRefCnt(const LocusReads& in, int32_t mask, int callAltIdx, int32_t counts[9], bool triallelic,
                   double hcSigFactor, FILE* debug);

// Gives CLIP_ALLELE_PASS_OVERLAP to every read kept by the downsampling,
// then takes it from one mate (or, in the tumor with different best
// alleles, both) of each pair covering pos. link: the mate links (index or
// -1), left symmetric. Throws RuntimeError "!isnan(*t)" for a kept read
// without a reference likelihood.
void call_region_removeOverlap(const LocusReads& in, int32_t pos, std::vector<int>& link,
                               std::vector<int32_t>& clipstatus, FILE* debug);

// Greedy cover of the reads by the haplotypes they prefer: selected[h] = 1
// for the chosen ones (selected sized nHap, zero on entry).
void selectSupportedHaplotypes(size_t nRead, size_t nHap, const std::vector<double>& likelihoods,
                               std::vector<int32_t>& selected, int32_t pruneFactor);

class VCFCache;
class VCFRecord;
struct VCFCacheEvent;
struct Allele;

// A dbSNP position (dbsnp may be null) that no COSMIC file lists: the normal
// must then meet the stricter normal-LOD threshold. Alleles are not compared.
bool isGermlineAtRisk(VCFCache* dbsnp, const std::vector<VCFCache*>& cosmic, int32_t pos,
                      std::vector<VCFCacheEvent*>& scratch, FILE* debug);
// The ID of the first dbSNP record at pos whose REF is ref and one of whose
// ALTs is alt goes into record's ID, with the INFO flag "DB".
void lookupDbsnpId(VCFCache* dbsnp, int32_t pos, VCFRecord& record, const Allele& ref, const Allele& alt,
                   std::vector<VCFCacheEvent*>& scratch);
