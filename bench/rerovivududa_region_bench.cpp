// RErovivududa's calcRegion on one simulated region at 1,000x per sample
// with 4 haplotypes (the reads and haplotypes of bench_somatic_region), at -t
// 1 and with a pool of 8 workers, against VEverazerava2's region step (its
// pair-HMM matrix and realignment, as bench_somatic_region runs them) on the
// same clips, in one run, rounds alternating, medians (region_caller_bench.h).
// The engine is built over the committed simulated pair (for its two
// samples) with --area_info, so the region's haplotype events, clips and
// mates, read filter, pair-HMM, realignment, explained reads and area
// statistics are all timed (not the hap.bam records, which VEverazerava2's
// step does not make either); call_region is empty until the calls come.
//
//   cmake --preset release -DQV_BENCH=ON -DQV_TESTS=OFF
//   cmake --build build/release --target bench_rerovivududa_region
//   build/release/bench/bench_rerovivududa_region [threads (8)] [depth per sample (1000)] [rounds (5)]
//
// Last figures: bench/onco/README.md.
#include <list>
#include <string>
#include <vector>

#include "algo/onco/core/somatic_region_engine.h"
#include "algo/onco/rerovivududa/rerovivududa.h"
#include "bench/region_caller_bench.h"

namespace {

// The engine with calcRegion open; call_region keeps what it was handed.
class BenchEngine : public RErovivududa::Engine {
 public:
  using RErovivududa::Engine::calcRegion;
  using RErovivududa::Engine::Engine;
  std::vector<double> likelihoods;
  std::string realigned;

  // The shard's area-info part, as start opens it.
  void openAreaInfoPart() {
    openRegionSideParts(*this, owner_->area_info(), area_info_part_file_, area_info_part_, nullptr, bam_output_,
                        bam_part_);
  }

 protected:
  void call_region(const GenomeLoc&, const Haplotype&, std::list<Read*>&, std::vector<ReadClip>& clips,
                   const std::vector<Allele>&, int32_t, const std::vector<int>&, std::vector<double>& lik,
                   HaplotypeEventMap&, std::vector<int32_t>&, int32_t&) override {
    likelihoods = lik;
    realigned.clear();
    for (const ReadClip& c : clips) realigned += c.read->cigarString() + std::to_string(c.read->pos) + ";";
  }
};

}  // namespace

int main(int argc, char** argv) {
  BenchPair pair("rerovivududa_region_bench");
  const std::string dir = pair.temp;
  std::vector<std::string> args{"RErovivududa", "--tumor_sample", "TUMOR",          "--normal_sample",
                                "NORMAL",       "--area_info",    dir + "/ai.tsv", dir + "/out.vcf.gz"};
  std::vector<char*> argvAlgo;
  for (std::string& a : args) argvAlgo.push_back(a.data());
  argvAlgo.push_back(nullptr);
  RErovivududa algo(&pair.ctx, static_cast<int>(args.size()), argvAlgo.data());
  algo.init();
  AlgoContext walker = pair.ctx;
  BenchEngine engine(&walker, &algo);
  engine.openAreaInfoPart();
  auto calcRegion = [&](const GenomeLoc& R, const GenomeLoc& A, const GenomeLoc& H, const Haplotype& refHap,
                        std::vector<Haplotype*>& haps, std::list<Read*>& reads) {
    HaplotypeEventMap events;
    engine.calcRegion(R, A, H, refHap, haps, reads, events);
  };
  return runRegionCallerBench(argc, argv, pair, algo.tumor_sample_index(),
                              {"RErovivududa", &walker, calcRegion, &engine.likelihoods, &engine.realigned});
}
