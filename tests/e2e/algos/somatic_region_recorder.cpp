// Test-only somatic caller that prints the active-region pieces its engines
// hand on ("piece<TAB>contig<TAB>start<TAB>end", 0-based, end exclusive); the
// engine hands on only the pieces its shard owns, so the cases can compare
// shardings and check the pieces against planted variants.
#include <cstdio>
#include <stdexcept>

#include "algo/algo_builder.h"
#include "algo/onco/veverazerava2/veverazerava2_algo.h"

namespace {

class RecordingEngine : public VEverazerava2::Engine {
 public:
  using VEverazerava2::Engine::Engine;

 protected:
  void processActiveRegion(const char* contig, uint32_t start, uint32_t end) override {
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

namespace {

// Test-only somatic caller whose every region reaching calcRegion throws; the
// engine catches and goes on, so a debug lock left held would hang the next
// matching region ("thrown<TAB>contig<TAB>start" per caught region).
class ThrowingEngine : public VEverazerava2::Engine {
 public:
  using VEverazerava2::Engine::Engine;

 protected:
  void processActiveRegion(const char* contig, uint32_t start, uint32_t end) override {
    try {
      VEverazerava2::Engine::processActiveRegion(contig, start, end);
    } catch (const std::runtime_error&) {
      fprintf(stderr, "thrown\t%s\t%u\n", contig, start);
    }
  }
  void calcRegion(const GenomeLoc&, const GenomeLoc&, const GenomeLoc&, const Haplotype&, std::vector<Haplotype*>&,
                  std::list<Read*>&, const SomaticEventMap&) override {
    throw std::runtime_error("region failed");
  }
};

class TestSomaticRegionThrow : public VEverazerava2 {
 public:
  using VEverazerava2::VEverazerava2;
  Algo::Engine* createEngine(AlgoContext* context) override { return new ThrowingEngine(context, this); }
};

}  // namespace

QV_REGISTER_ALGO("TestSomaticRegionThrow", TestSomaticRegionThrow)
