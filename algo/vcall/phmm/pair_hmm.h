// The pair-HMM front end: log10 likelihoods of reads against candidate
// sequences under a match/insertion/deletion model whose probabilities come
// from the reads' qualities.
//
// A PairHMM owns one parameter model and may be shared by all threads; each
// thread computes with its own pair of engines (a first-pass engine, normally
// single precision, and a double twin for results that underflow in float).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/vcall/phmm/pair_hmm_input.h"

class PairHMM {
 public:
  class Model;   // pair_hmm_model.h
  class Engine;  // pair_hmm_engine.h

  // The three models, by name so that integer arguments cannot pick the wrong
  // one. `pcrModel` is 0..3 (none, hostile, aggressive, conservative);
  // InvalidArgument otherwise.
  static PairHMM haplotype(int pcrModel);
  static PairHMM tumorNormal(int pcrModel, int normalSampleIndex);
  static PairHMM indel(uint8_t gapOpen, uint8_t gapContinuation);

  explicit PairHMM(std::unique_ptr<Model> model);
  PairHMM(PairHMM&&) noexcept;
  PairHMM& operator=(PairHMM&&) noexcept;
  ~PairHMM();

  // Sets model parameters by name; false when at least one value was
  // rejected (each rejection is printed to standard error). Not while any
  // thread computes.
  bool setParams(const std::map<std::string, double>& params);

  const Model& model() const { return *model_; }

 private:
  std::unique_ptr<Model> model_;
};

// Fills rows first .. last - 1 of `out` (row-major, reads x alleles, in the
// caller's allele order) with log10 likelihoods. A row whose first cell is NaN
// on entry is skipped; a NaN first cell on exit marks a poorly modelled read.
// `debug`: 0 none, negative everything, d > 0 the cell d - 1. Throws
// RuntimeError when the "phmm" kernel is unknown or cannot run here. Threads
// may run it at once on disjoint read ranges of one matrix.
void computeReadLikelihoods(const PairHMM* hmm, const PairHMMReads& reads,
                            const std::vector<PairHMMAllele>& alleles, double* out, unsigned first,
                            unsigned last, int debug);

// A new engine for one of the kernel names ("drh", "frh", "dhr", "fhr", ...),
// owned by the caller; null for a name with no engine in this build.
std::unique_ptr<PairHMM::Engine> createEngine(const char* name);

// Fills the calling thread's engine pair from "phmm" or the processor, once.
// RuntimeError when the kernel named by "phmm" cannot be created.
void selectPairHMMEngine();

// The calling thread's engines (null before selection; the double twin stays
// null when the first-pass engine is double).
PairHMM::Engine* threadFirstPassEngine();
PairHMM::Engine* threadDoubleEngine();
