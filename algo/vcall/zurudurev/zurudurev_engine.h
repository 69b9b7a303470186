// The per-thread worker of Zurudurev: base pileups into per-sample genotype
// likelihood rows, SNP sites, indel discovery and pair-HMM indel genotyping.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "algo/vcall/zurudurev/zurudurev.h"
#include "readdata/read/read_clip.h"

class Read;

class Zurudurev::Engine : public VariantCallAlgo::Engine, public Zurudurev::Param {
 public:
  Engine(AlgoContext* context, Zurudurev* algo);
  ~Engine() override;

  void process(uint32_t start, uint32_t end) override;

  // The span [start, end) of a read that is used for calling: its aligned
  // span, cut on the adaptor side of a fragment shorter than 100 bases.
  static void clippedSpan(const Read& read, uint32_t& start, uint32_t& end);

  // Given alleles: (REF, ALT) texts per position.
  using AllelePairs = std::vector<std::pair<std::string, std::string>>;

 private:
  void prepareBuffers(uint32_t n);
  bool loadGivenAlleles(uint32_t& start, uint32_t& end);
  void pileupReads(const std::list<Read*>& reads, uint32_t start, uint32_t end);
  void pileupMatePairs(const std::list<Read*>& pairs, uint32_t start, uint32_t end);
  void callSnp(uint32_t pos, uint32_t start, const std::list<Read*>& pileup);
  void findIndelCandidates(const std::list<Read*>& reads, uint32_t start, uint32_t end);
  void callIndel(uint32_t pos, uint32_t start, const std::list<Read*>& pileup);
  void emitWithoutData(uint32_t pos, const std::vector<Allele>& alts, const std::list<Read*>& pileup);

  int outputColumn(const Read& read) const;
  double* row(int sample, uint32_t offset) { return acc_ + (static_cast<size_t>(sample) * capacity_ + offset) * stride_; }
  void addSingle(const Read& read, double* accRow, uint32_t queryPos);
  // Index of the four-base genotype with these A, C, G, T counts.
  int tableIndex(const int* counts) const;

  int stride_ = 0;
  int nSamples_ = 0;
  uint32_t capacity_ = 0;
  double* acc_ = nullptr;
  std::vector<int> aligned_;  // per position of the step
  std::vector<int> deleted_;
  std::vector<int> coverage_;  // discovery scratch per position
  std::vector<int> events_;
  uint32_t stepStart_ = 0;
  const char* stepRef_ = nullptr;
  std::map<uint32_t, std::vector<IndelCandidate>> indels_;
  std::map<uint32_t, AllelePairs> givenSnps_;
  std::map<uint32_t, AllelePairs> givenNone_;
  std::vector<Allele> siteAlleles_;
  std::vector<std::string> siteBases_;
  std::vector<SampleLikelihoods> samples_;
  std::vector<int> gtCounts_;             // four-base genotypes in table order
  std::map<std::vector<int>, int> gtIndex_;  // other ploidies
  std::list<Read*> reads_;
  std::vector<VCFCache::Event*> givenEvents_;
  std::vector<VCFCache::Event*> dbsnpEvents_;
  std::vector<uint8_t> mateCode_;
  std::vector<uint8_t> mateQual_;
  std::vector<std::string> haplotypes_;
  std::vector<double> matrix_;
  // Per-site scratch of callSnp, reused.
  std::vector<char> hasData_;
  std::vector<double> best_;
  std::vector<uint8_t> altCodes_;
  std::vector<int> codes_;
};
