// Test-only somatic caller that prints the active-region pieces its engines
// hand on ("piece<TAB>contig<TAB>start<TAB>end", 0-based, end exclusive), for
// pieces starting inside the engine's shard, so the cases can compare
// shardings and check the pieces against planted variants.
#include <cstdio>

#include "algo/algo_builder.h"
#include "algo/onco/onco2_algo.h"

namespace {

class RecordingEngine : public VEverazerava2::Engine {
 public:
  using VEverazerava2::Engine::Engine;

 protected:
  void processActiveRegion(const char* contig, uint32_t start, uint32_t end) override {
    const Shard& shard = context()->shard;
    if (start < shard.start || start >= shard.end) return;
    fprintf(stderr, "piece\t%s\t%u\t%u\n", contig, start, end);
  }
};

class TestSomaticRegions : public VEverazerava2 {
 public:
  using VEverazerava2::VEverazerava2;
  Algo::Engine* createEngine(AlgoContext* context) override { return new RecordingEngine(context, this); }
};

}  // namespace

QV_REGISTER_ALGO("TestSomaticRegions", TestSomaticRegions)
