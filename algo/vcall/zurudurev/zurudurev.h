// Zurudurev: the pileup germline caller. SNPs are genotyped from base
// pileups against a table of precomputed base likelihoods; indels from
// candidate alleles found in the reads' CIGARs (or given), scored with the
// pair-HMM. Headers, annotations, outputs and merges come from
// VariantCallAlgo.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/vcalgo/variant_call_algo.h"
#include "algo/vcall/zurudurev/pileup_genotype_table.h"

class PairHMM;

class Zurudurev : public VariantCallAlgo {
 public:
  class Engine;

  // Bits of var_type.
  static constexpr int kTypeSnp = 1;
  static constexpr int kTypeIndel = 2;

  struct Param {
    int var_type = kTypeSnp;
    int min_base_qual = 17;
    int ploidy = 2;
    uint32_t read_flag_mask = 0x370704;
    uint32_t fixed_flags = 0x360204;  // bits read_flag_mask cannot change
    const PairHMM* hmm = nullptr;
    const PileupGenotypeTable* table = nullptr;  // set in the engines' copies
  };

  static const OptionSpec kOptions[];

  Zurudurev(AlgoContext* context, int argc, char** argv);
  ~Zurudurev() override;

  Algo::Engine* createEngine(AlgoContext* context) override;
  bool ignoreNoCoor() override { return true; }

  const Param& param() const { return param_; }
  const PileupGenotypeTable& table() const { return table_; }

 private:
  void selectSamples(const std::vector<std::string>& requested);

  Param param_;
  PileupGenotypeTable table_;
  std::unique_ptr<PairHMM> hmm_;
};

// One indel allele of a site. Discovered candidates hold the removed and
// inserted bases without the anchor (the event starts one base after the
// site); given ones hold the trimmed VCF alleles with the anchor.
struct IndelCandidate {
  std::string ref;
  std::string alt;
  int anchored = 0;  // INT32_MIN: discovered
};
