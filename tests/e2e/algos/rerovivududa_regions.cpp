// Test-only RErovivududa callers whose calcRegion is a test double, until the
// region evidence exists. "_RErovivududaRegions" prints what each region
// hands on ("calcRegion<TAB>piece<TAB>trimmed<TAB>extended<TAB>haplotypes
// <TAB>reads", regions as contig:start-end, 1-based); "_RErovivududaThrow"
// throws in every calcRegion and the engine catches and goes on
// ("thrown<TAB>contig<TAB>start" per caught region), so a debug lock left
// held would hang the next matching region.
#include <cstdio>
#include <stdexcept>

#include "algo/algo_builder.h"
#include "algo/onco/rerovivududa/rerovivududa.h"

namespace {

class RecordingEngine : public RErovivududa::Engine {
 public:
  using RErovivududa::Engine::Engine;

 protected:
  void calcRegion(const GenomeLoc& piece, const GenomeLoc& active, const GenomeLoc& extended, const Haplotype&,
                  std::vector<Haplotype*>& haplotypes, std::list<Read*>& reads, HaplotypeEventMap&) override {
    fprintf(stderr, "calcRegion\t%s:%d-%d\t%s:%d-%d\t%s:%d-%d\t%zu\t%zu\n", piece.contigName, piece.start + 1,
            piece.stop, active.contigName, active.start + 1, active.stop, extended.contigName, extended.start + 1,
            extended.stop, haplotypes.size(), reads.size());
  }
};

class ThrowingEngine : public RErovivududa::Engine {
 public:
  using RErovivududa::Engine::Engine;

 protected:
  void processActiveRegion(const char* contig, uint32_t start, uint32_t end) override {
    try {
      RErovivududa::Engine::processActiveRegion(contig, start, end);
    } catch (const std::runtime_error&) {
      fprintf(stderr, "thrown\t%s\t%u\n", contig, start);
    }
  }
  void calcRegion(const GenomeLoc&, const GenomeLoc&, const GenomeLoc&, const Haplotype&, std::vector<Haplotype*>&,
                  std::list<Read*>&, HaplotypeEventMap&) override {
    throw std::runtime_error("region failed");
  }
};

template <class E>
class TestCaller : public RErovivududa {
 public:
  using RErovivududa::RErovivududa;
  Algo::Engine* createEngine(AlgoContext* context) override { return new E(context, this); }
};

}  // namespace

QV_REGISTER_ALGO("_RErovivududaRegions", TestCaller<RecordingEngine>)
QV_REGISTER_ALGO("_RErovivududaThrow", TestCaller<ThrowingEngine>)
