// TNcnv: allele-aware copy number of a tumour/normal pair. Takes the tumour's
// tangent-normalized table (--tan_normal) and CNV segment table (--cnv) of
// earlier CNV runs, counts both samples' bases at every capture-target
// position of the reads, keeps the normal's heterozygous sites and writes the
// het files "<output>_normal.het" and "<output>_tumor.het". Without reads the
// tumour sites come from an earlier tumour het file (--tumor_het). Then the
// tumour sites are segmented by allele fraction, joined with the CNV
// segments, modelled by Markov chains with merging of alike neighbours, and
// written as "<output>.seg", "<output>.af.param" and "<output>.cr.param".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/copynumber/allelic_fraction.h"
#include "algo/copynumber/cnv_debug.h"
#include "algo/copynumber/het_site_count.h"
#include "algo/copynumber/matrix.h"
#include "algo/copynumber/segments.h"
#include "readdata/interval_list.h"

class TNcnv : public Algo {
 public:
  class Engine;
  class Result;

  // Unmapped, secondary, QC-failed, duplicate, supplementary and the two
  // extra flags; read_flag_mask cannot clear the fixed bits.
  static constexpr uint32_t kDefaultDropMask = 0x220f04;
  static constexpr uint32_t kFixedDropBits = 0x220204;

  // Role of a read's sample in the pileup.
  enum SampleRole : uint8_t { kOtherSample = 0, kNormalSample = 1, kTumorSample = 2 };

  TNcnv(AlgoContext* context, int argc, char** argv);
  ~TNcnv() override;

  // Tumour column, target list in reference order, CNV segments, then the
  // tumour het file (no reads) or both samples in the reads.
  void init() override;
  // Writes the het files (with reads), then segments, models and writes the
  // segment and parameter files; all take their names together at the end.
  void finish() override;
  // Appends a shard's het records (with reads).
  void merge(const Shard& shard, Algo::Result* result) override;
  Algo::Engine* createEngine(AlgoContext* context) override;
  bool ignoreNoCoor() override { return true; }

  bool noReadInput() const { return noReadInput_; }
  uint32_t readDropMask() const { return readDropMask_; }
  int minMapQual() const { return minMapQual_; }
  int minBaseQual() const { return minBaseQual_; }
  int minRawReads() const { return minRawReads_; }
  double pThresh() const { return pThresh_; }
  const std::string& tumorSample() const { return tumorSample_; }
  const std::string& normalSample() const { return normalSample_; }
  // The capture targets of a contig (sorted), or null.
  const std::vector<IntervalRecord>* contigTargets(const char* contig) const;
  // Role of each sample number of the merged header.
  const std::vector<uint8_t>& sampleRoles() const { return sampleRoles_; }
  const std::vector<HetSiteCount>& normalHets() const { return normalHets_; }
  const std::vector<HetSiteCount>& tumorHets() const { return tumorHets_; }
  const std::vector<const IntervalRecord*>& targetList() const { return targetList_; }
  const TargetWeightMatrix* tangentNormal() const { return tangentNormal_.get(); }
  const Segments* cnvSegments() const { return cnvSegments_.get(); }
  const std::string& outputPath() const { return outputPath_; }
  const AllelicFraction& alleleFraction() const { return alleleFraction_; }

 private:
  void parseOption(const char* option, const char* value);
  // The matrix rows of each reference contig, in reference order; rows of a
  // contig the reference lacks, or of a later run of a contig, are left out.
  void regroupTargets();
  void checkSamples();

  std::string outputPath_;
  std::string tumorHetPath_;
  TargetMap targetMap_;
  std::vector<const IntervalRecord*> targetList_;
  uint32_t readDropMask_ = kDefaultDropMask;
  uint32_t baseDropMask_ = kFixedDropBits;
  bool noReadInput_ = false;
  std::string tumorSample_;
  std::string normalSample_;
  std::vector<HetSiteCount> normalHets_;
  std::vector<HetSiteCount> tumorHets_;
  uint64_t nonReferencePairs_ = 0;
  int minMapQual_ = 30;
  int minBaseQual_ = 20;
  int minRawReads_ = 15;
  double pThresh_ = 0.05;
  std::unique_ptr<TargetWeightMatrix> tangentNormal_;
  std::string tangentNormalPath_;  // the --tan_normal file, for messages
  std::unique_ptr<Segments> cnvSegments_;
  AllelicFraction alleleFraction_;
  // The SNP segments the allele-fraction model holds.
  const Segments* snpSegments_ = nullptr;
  std::string cnvPath_;
  bool noMergeNeutral_ = false;
  int maxSnpIter_ = 25;
  int minSnpWidth_ = 3;
  // Handed to the modeller as one block, in this order.
  struct McmcCounts {
    int copyRatioSamples = 100;
    int copyRatioBurnin = 50;
    int alleleFractionSamples = 200;
    int alleleFractionBurnin = 100;
  } mcmc_;
  double copyRatioThresh_ = 2.0;
  double alleleFractionThresh_ = 2.0;
  int segmentMergingIter_ = 2;
  int resampleAfterIterations_ = 1;
  IntervalList* intervals_ = nullptr;
  std::vector<uint8_t> sampleRoles_;
};
