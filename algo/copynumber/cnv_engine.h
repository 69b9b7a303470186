// The read pass of CNV: per worker, the reads that start in each step are
// counted for every target they overlap, per sample; a shard's counts go to
// the output thread as a CNV::Result.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "algo/copynumber/cnv.h"

class Read;

// Target row -> one count per sample column; only targets that got reads.
using CnvShardCounts = std::map<uint32_t, std::vector<uint32_t>>;

class CNV::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* context, CNV* algo);
  void start() override;
  void process(uint32_t start, uint32_t end) override;
  Algo::Result* end() override;

 private:
  void count(uint32_t row, uint32_t column);

  const CNV* cnv_;
  uint32_t sampleCount_;
  CnvShardCounts counts_;
  // The last row counted: consecutive reads mostly hit the same target.
  uint32_t lastRow_ = CNV::kNoRow;
  std::vector<uint32_t>* lastCounts_ = nullptr;
  const char* contig_ = nullptr;
  const CNV::ContigTargets* targets_ = nullptr;
  uint32_t cursor_ = 0;
  std::vector<Read*> reads_;
};

class CNV::Result : public Algo::Result {
 public:
  explicit Result(CnvShardCounts&& counts) : counts(std::move(counts)) {}
  CnvShardCounts counts;
};
