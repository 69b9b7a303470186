// Per-position evidence of the somatic caller: the tumor and normal pileup
// tallies of one step, the quick tumor log-odds and the locus flags that
// decide whether a position is a candidate somatic locus.
//
// Tables are indexed by position minus the step start a. One per engine.
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <vector>

class Read;
class VCFCache;

struct SomaticLocusStats {
  int32_t depth = 0;
  int32_t altCount = 0;
  int32_t altQualSum = 0;
  int32_t altAllele = 0;
  double entropySum = 0;
  double logBeta = 0;
  double readSum = 0;
};

enum SomaticLocusFlag : int32_t {
  LOW_TUMOR_LOD = 0x04,
  NO_TUMOR_DEPTH = 0x08,
  NORMAL_EVIDENCE = 0x10,
  GERMLINE_AF = 0x20,
  IN_PON = 0x40,
  DEBUG_MARK = 0x100,
  DEBUG_DUMP = 0x200,
};

// Prints the read's line of a pileup dump at pos ("name mapq base qual R|N"),
// nothing when the read has no base, deletion or indel start there.
void dumpPileupForRead(FILE* out, Read& read, uint32_t pos, char refBase);

// Allele codes: 0-3 ACGT, 4 other base, 5 insertion, deletion or clip boundary.
int somaticAlleleCode(char base);

class SomaticActivity {
 public:
  struct CheckParam {
    double minInitTumorLod = 2.0;
    bool hasNormal = true;
    double maxGermlineAf = 0.01;
    bool callPonSites = false;
    VCFCache* germline = nullptr;  // tumor-only mode only
    std::vector<VCFCache*> pons;
  };

  // Sizes and zeroes the tables for [a, h).
  void resize(uint32_t a, uint32_t h);
  // Tallies the reads over [a, h); ref holds the bases of [a, h).
  void lociCalcSingleRead1(uint32_t a, uint32_t h, const std::list<Read*>& reads, const char* ref,
                           int32_t tumorSampleNumber);
  void lociCalcSingleRead1(uint32_t a, uint32_t h, const std::vector<Read*>& reads, const char* ref,
                           int32_t tumorSampleNumber);
  // Sets the locus flags; debug (may be null) receives the per-locus lines.
  void lociCheckActive(uint32_t a, const CheckParam& param, FILE* debug);
  // (logBeta + readSum + entropySum) in log10 units.
  double tumorLod(size_t n) const;
  // Sets the diagnostic marks of every position.
  void mark(int32_t bits);

  const std::vector<SomaticLocusStats>& tumor() const { return tumor_; }
  const std::vector<SomaticLocusStats>& normal() const { return normal_; }
  const std::vector<int32_t>& flags() const { return flags_; }
  size_t size() const { return flags_.size(); }

 private:
  struct NormalTally {
    int32_t count[6];
    int32_t qual[6];
  };
  void addEvidence(bool isTumor, int64_t index, int allele, int quality);
  template <class Reads>
  void tally(uint32_t a, uint32_t h, const Reads& reads, const char* ref, int32_t tumorSampleNumber);

  uint32_t a_ = 0;
  std::vector<SomaticLocusStats> tumor_;
  std::vector<SomaticLocusStats> normal_;
  std::vector<int32_t> flags_;
  std::vector<std::vector<uint32_t>> evidence_;  // allele << 16 | quality
  std::vector<NormalTally> normalTally_;
};
