// Pair-HMM parameter models: per-read engine parameters from a read's
// qualities, and the post-processing of each read's row of likelihoods.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/vcall/phmm/pair_hmm.h"

class PairHMM::Model {
 public:
  virtual ~Model() = default;

  // Applies the named parameters this model knows, ignoring other keys;
  // false when at least one value was rejected (printed to standard error,
  // the parameter keeps its value, later parameters are still applied).
  virtual bool setParams(const std::map<std::string, double>& params) = 0;
  // Scratch bytes an engine must hold for a read of this length.
  virtual size_t numStates(int readLength) const = 0;
  // Loads read j into the engine, position by position from 0; prints the
  // read's debug line when asked.
  virtual void setupRead(const PairHMMReads& reads, size_t j, PairHMM::Engine& engine,
                         bool debug) const = 0;
  // Post-processes read j's row of `numAlleles` likelihoods in place;
  // refIndex is the reference allele's column or -1; alleles are the
  // row's sequences in column order.
  virtual void finalize(const PairHMMReads& reads, size_t j, double* row, int numAlleles,
                        int refIndex, const PairHMMAllele* alleles) const = 0;
};

// The haplotype callers' model: gap-open qualities from BI/BD lowered inside
// short tandem repeats by a PCR table, capped and floored; base qualities
// capped by the mapping quality; a mismapping floor and the poorly-modelled
// read filter.
class HaploModel : public PairHMM::Model {
 public:
  // pcrModel 0..3 (none, hostile, aggressive, conservative); InvalidArgument
  // otherwise.
  explicit HaploModel(int pcrModel);

  bool setParams(const std::map<std::string, double>& params) override;
  size_t numStates(int readLength) const override { return 3 * static_cast<size_t>(readLength); }
  void setupRead(const PairHMMReads& reads, size_t j, PairHMM::Engine& engine,
                 bool debug) const override;
  void finalize(const PairHMMReads& reads, size_t j, double* row, int numAlleles,
                int refIndex, const PairHMMAllele* alleles) const override;

  // Tandem-repeat length (copies of the unit starting after position i,
  // forward and backward, at most 20) in bases[0 .. length); i < length - 1.
  static int repeatLength(const char* bases, int length, int i);

  // log10 likelihood of read j along a path where every base matches a
  // sequence of hapLength bases, with the qualities the engine is loaded with.
  double perfectScore(const PairHMMReads& reads, size_t j, int hapLength) const;

  // Tests only, set before a run: every read is judged by the usual fixed
  // limit, also one whose perfect score is below it.
  static void setFixedPoorlyModelledLimit(bool on);

  const std::vector<uint8_t>& pcrRepeatQuals() const { return pcrRepeatQuals_; }
  double pcrErrorRate() const { return pcrErrorRate_; }
  uint8_t insQualCap() const { return insQualCap_; }
  uint8_t delQualCap() const { return delQualCap_; }
  uint8_t constantGCP() const { return constantGCP_; }
  uint8_t mapQualCap() const { return mapQualCap_; }
  uint8_t baseQualThresh() const { return baseQualThresh_; }
  double log10MismapRate() const { return log10MismapRate_; }
  int useSymmetricalCap() const { return useSymmetricalCap_; }

 private:
  void buildPcrTable();
  // Calls f(i, base, ins, del) with the qualities setupRead loads at each
  // position of read j; the clip may copy its arrays into scratch (3 x length).
  template <typename F>
  void forEachPosition(const PairHMMReads& reads, size_t j, uint8_t* scratch, bool debug, F&& f) const;

  int pcrModel_;
  double pcrErrorRate_;
  std::vector<uint8_t> pcrRepeatQuals_;  // by repeat length 0..20; empty: off
  uint8_t insQualCap_ = 255;
  uint8_t delQualCap_ = 255;
  uint8_t constantGCP_ = 10;
  uint8_t mapQualCap_ = 0;  // 0: the read's mapping quality
  uint8_t baseQualThresh_ = 18;
  double log10MismapRate_ = -4.5;
  double maxErrorRatePerBase_ = 0.02;
  double maxErrorsForRead_ = 2.0;
  double log10QualPerBase_ = -4.0;
  int filterPoorlyModeledRead_ = 1;
  int useSymmetricalCap_ = 0;
};

// The tumor/normal callers' model: one HaploModel for the normal sample's
// reads (mapping-quality cap 60) and one for all other reads. Keys prefixed
// "normal:" or "tumor:" set one of them, other keys both.
class TumorNormalModel : public PairHMM::Model {
 public:
  TumorNormalModel(int pcrModel, int normalSampleIndex);

  bool setParams(const std::map<std::string, double>& params) override;
  size_t numStates(int readLength) const override { return 3 * static_cast<size_t>(readLength); }
  void setupRead(const PairHMMReads& reads, size_t j, PairHMM::Engine& engine,
                 bool debug) const override;
  void finalize(const PairHMMReads& reads, size_t j, double* row, int numAlleles,
                int refIndex, const PairHMMAllele* alleles) const override;

  const HaploModel& tumor() const { return tumor_; }
  const HaploModel& normal() const { return normal_; }

 private:
  const HaploModel& modelFor(const PairHMMReads& reads, size_t j) const;

  int normalSampleIndex_;
  HaploModel tumor_;
  HaploModel normal_;
};

// The pileup caller's model: gap-open penalties from homopolymer runs when a
// read has no BI/BD values; no caps or floors, no post-processing.
class IndelModel : public PairHMM::Model {
 public:
  IndelModel(uint8_t gapOpen, uint8_t gapContinuation);

  bool setParams(const std::map<std::string, double>& params) override;
  size_t numStates(int readLength) const override { return static_cast<size_t>(readLength); }
  void setupRead(const PairHMMReads& reads, size_t j, PairHMM::Engine& engine,
                 bool debug) const override;
  void finalize(const PairHMMReads&, size_t, double*, int, int, const PairHMMAllele*) const override {}

  // Gap-open penalty by homopolymer run length 0..19.
  const std::vector<uint8_t>& gapOpenByRun() const { return gapOpenByRun_; }
  uint8_t indelGOP() const { return indelGOP_; }
  uint8_t indelGCP() const { return indelGCP_; }

 private:
  void buildTable();

  std::vector<uint8_t> gapOpenByRun_;
  uint8_t indelGOP_;
  uint8_t indelGCP_;
};
