// The Somavix small-variant caller's calcRegion on one simulated region at
// 1,000x per sample with 4 haplotypes (the reads and haplotypes of
// bench_somatic_region), timed on the calling thread alone (-t 1) and with a
// pool of 8 workers (-t 8), against VEverazerava2's region step (its pair-HMM
// matrix and realignment, as bench_somatic_region runs them) on the same
// clips, in one run, rounds alternating, medians (region_caller_bench.h). The
// caller's matrix and realigned reads must be the same for both thread counts. The engine is
// built over the committed simulated pair (for its two samples); the region's
// haplotype events, clips, pair-HMM, realignment, poor-read test and area
// statistics (ann_entropy) are all timed, with call_region's locus loop,
// whose share of the region time is reported (floor <= 10%, stretch <= 5%).
//
//   cmake --preset release -DQV_BENCH=ON -DQV_TESTS=OFF
//   cmake --build build/release --target bench_somavix_region
//   build/release/bench/bench_somavix_region [threads (8)] [depth per sample (1000)] [rounds (5)]
//
// Last figures: bench/onco/README.md.
#include <cstdlib>
#include <list>
#include <string>
#include <vector>

#include "algo/onco/core/somatic_area_info.h"
#include "algo/onco/somavix/somavix_algo.h"
#include "bench/region_caller_bench.h"

namespace {

// The engine with calcRegion open; call_region keeps what it was handed and
// times the caller's own.
class BenchEngine : public RErovivududaNovo::Engine {
 public:
  using RErovivududaNovo::Engine::Engine;
  using RErovivududaNovoBase::Engine::calcRegion;
  std::vector<double> likelihoods;
  std::string realigned;
  double locusSeconds = 0;

 protected:
  void call_region(const GenomeLoc& A, const Haplotype& refHap, std::list<Read*>& reads, std::vector<ReadClip>& clips,
                   const std::vector<Allele>& views, const AreaInfo& tumor, const AreaInfo& normal, int32_t D,
                   const std::vector<int>& mates, std::vector<double>& lik, SomaticEventMap& events,
                   std::vector<int32_t>& clipstatus, int32_t& span) override {
    likelihoods = lik;
    realigned.clear();
    for (const ReadClip& c : clips) realigned += c.read->cigarString() + std::to_string(c.read->pos) + ";";
    const double t0 = benchNow();
    RErovivududaNovo::Engine::call_region(A, refHap, reads, clips, views, tumor, normal, D, mates, lik, events,
                                          clipstatus, span);
    locusSeconds = benchNow() - t0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  // The caller over the committed pair: its samples and settings.
  BenchPair pair("somavix_region_bench");
  RErovivududaNovo::Param param;
  RErovivududaNovoBase::Inputs names;
  SynThresholdTable syn;
  applyTNnovoOptions("Somavix", {{"tumor_sample", "TUMOR"}, {"normal_sample", "NORMAL"}, {"ann_entropy", ""}}, param,
                     names, syn);
  names.output = std::string(pair.temp) + "/out.vcf.gz";
  RErovivududaNovo algo(&pair.ctx, "Somavix", param, names);
  algo.init();
  AlgoContext walker = pair.ctx;
  BenchEngine engine(&walker, &algo);
  auto calcRegion = [&](const GenomeLoc& R, const GenomeLoc& A, const GenomeLoc& H, const Haplotype& refHap,
                        std::vector<Haplotype*>& haps, std::list<Read*>& reads) {
    SomaticEventMap events;
    engine.calcRegion(R, A, H, refHap, haps, reads, events);
  };
  return runRegionCallerBench(
      argc, argv, pair, algo.tumor_index(),
      {"Somavix", &walker, calcRegion, &engine.likelihoods, &engine.realigned, &engine.locusSeconds});
}
