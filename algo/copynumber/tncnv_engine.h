// The read pass of TNcnv: per worker, the bases of tumour and normal reads at
// the capture-target positions of each window, the normal's het sites and the
// tumour's counts there; a shard's records go to the output thread as a
// TNcnv::Result.
#pragma once

#include <string>
#include <vector>

#include "algo/copynumber/tncnv.h"

class Read;

class TNcnv::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* context, TNcnv* algo);
  void start() override;
  void process(uint32_t start, uint32_t end) override;
  Algo::Result* end() override;

 private:
  // Marks the target positions of [start, stop) and sizes the counters;
  // false when the window holds none.
  bool markTargets(const std::vector<IntervalRecord>& targets, uint32_t start, uint32_t stop);
  void countRead(Read& read, std::vector<BaseCounts>& counts, uint32_t start, uint32_t stop);

  const TNcnv* tncnv_;
  std::vector<char> reference_;
  size_t cursor_ = 0;
  std::string contig_;
  // Per window position: its counters' index, or -1 off the targets.
  std::vector<int32_t> slot_;
  std::vector<BaseCounts> tumorCounts_;
  std::vector<BaseCounts> normalCounts_;
  std::vector<HetSiteCount> normal_;
  std::vector<HetSiteCount> tumor_;
  // Het sites of two non-reference alleles, recorded by the larger.
  uint64_t nonReferencePairs_ = 0;
  std::vector<Read*> reads_;
};

class TNcnv::Result : public Algo::Result {
 public:
  Result(std::vector<HetSiteCount>&& tumorSites, std::vector<HetSiteCount>&& normalSites)
      : tumor(std::move(tumorSites)), normal(std::move(normalSites)) {}
  std::vector<HetSiteCount> tumor;
  std::vector<HetSiteCount> normal;
  uint64_t nonReferencePairs = 0;
};
