// CollectVCMetrics: summary and per-sample metrics of a call set against a
// VCF of known sites: SNP, multi-allelic SNP, simple and complex indel
// counts, known/novel splits with Ti/Tv and insertion/deletion ratios,
// singletons and the reference bias of heterozygous SNPs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "algo/algo.h"

class VCFCache;
class PendingOutput;
struct VCFCacheEvent;

class CollectVCMetrics : public Algo {
 public:
  class Engine;

  // Raw counters are added up shard by shard; the derived ratios are set by
  // finish only.
  struct Metrics {
    int64_t TOTAL_SNPS = 0, NUM_IN_DB_SNP = 0, FILTERED_SNPS = 0, TOTAL_INDELS = 0, FILTERED_INDELS = 0,
            NUM_IN_DB_SNP_INDELS = 0;
    double TOTAL_MULTIALLELIC_SNPS = 0, NUM_IN_DB_SNP_MULTIALLELIC = 0, TOTAL_COMPLEX_INDELS = 0,
           NUM_IN_DB_SNP_COMPLEX_INDELS = 0;
    int64_t NUM_SINGLETONS = 0;
    int64_t NOVEL_SNPS = 0;
    float PCT_DBSNP = 0;
    double DBSNP_TITV = 0, NOVEL_TITV = 0;
    int64_t NOVEL_INDELS = 0;
    float PCT_DBSNP_INDELS = 0;
    double DBSNP_INS_DEL_RATIO = 0, NOVEL_INS_DEL_RATIO = 0, SNP_REFERENCE_BIAS = 0;
    int64_t refDepth = 0, altDepth = 0, novelDeletions = 0, novelInsertions = 0, novelTransitions = 0,
            novelTransversions = 0, knownDeletions = 0, knownInsertions = 0, knownTransitions = 0,
            knownTransversions = 0;
    void add(const Metrics& o);
    void derive();
    // The twenty summary fields joined by tabs.
    std::string row() const;
  };
  struct SampleMetrics : Metrics {
    double HET_HOMVAR_RATIO = 0;
    int64_t hets = 0, homVars = 0;
    void add(const SampleMetrics& o);
    void derive();
  };
  class Result : public Algo::Result {
   public:
    Metrics totals;
    std::vector<SampleMetrics> samples;
  };

  CollectVCMetrics(AlgoContext* context, int argc, char** argv);
  ~CollectVCMetrics() override;
  void init() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result) override;
  Algo::Engine* createEngine(AlgoContext* context) override;

  const std::vector<std::string>& samples() const { return sampleNames_; }

 private:
  friend class Engine;
  std::string vcfPath_, dbsnpPath_, prefix_, commandLine_;
  Metrics totals_;
  std::unique_ptr<VCFCache> vcf_, dbsnp_;
  std::vector<SampleMetrics> sampleMetrics_;
  std::vector<std::string> sampleNames_;
  std::unique_ptr<PendingOutput> summary_, detail_;
};

// Type bits of REF against the ALT alleles of `mask` (all when mask is
// null): 1 SNP, 2 indel, 4 MNP, 8 symbolic (angle brackets, dots around,
// breakends).
int classifyAlleles(const char* ref, const std::vector<std::string_view>& alts, const std::vector<bool>* mask);
// Default stream formatting of a metric: "%g", never "nan".
std::string metricText(double v);
