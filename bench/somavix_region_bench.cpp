// The Somavix small-variant caller's calcRegion on one simulated region at
// 1,000x per sample with 4 haplotypes (the reads and haplotypes of
// bench_somatic_region), timed on the calling thread alone (-t 1) and with a
// pool of 8 workers (-t 8), against VEverazerava2's region step (its pair-HMM
// matrix and realignment, as bench_somatic_region runs them) on the same
// clips, in one run, rounds alternating, medians. The caller's matrix and
// realigned reads must be the same for both thread counts. The engine is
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/somatic_area_info.h"
#include "algo/onco/tn_novo_algo.h"
#include "bench/somatic_region_sim.h"
#include "readdata/BamHandle/bam_handle.h"
#include "readdata/fa_handle.h"
#include "readdata/read_cache.h"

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
  const int threads = argc > 1 ? atoi(argv[1]) : 8;
  const int depth = argc > 2 ? atoi(argv[2]) : 1000;
  const int rounds = argc > 3 ? atoi(argv[3]) : 5;

  // The caller over the committed pair: its samples and settings.
  const std::string pairDir = std::string(QV_SOURCE_DIR) + "/tests/e2e/data/onco/somatic/";
  FAHandle reference((pairDir + "ref.fa").c_str());
  std::vector<std::unique_ptr<BAMHandle>> inputs;
  std::vector<BAMHandle*> raw;
  for (const char* b : {"tumor.bam", "normal.bam"}) {
    inputs.emplace_back(openReadInput(pairDir + b, nullptr, true));
    raw.push_back(inputs.back().get());
  }
  ReadCache cache(raw);
  // Removed after the engine and the algo, which write their parts there at their end.
  struct TempDir {
    char path[40] = "/tmp/somavix_region_bench_XXXXXX";
    ~TempDir() {
      if (system((std::string("rm -rf ") + path).c_str()) != 0) fprintf(stderr, "could not remove %s\n", path);
    }
  } temp;
  if (mkdtemp(temp.path) == nullptr) return 2;
  const char* dir = temp.path;
  AlgoContext ctx;
  ctx.reference = &reference;
  ctx.readCache = &cache;
  ctx.tempDir = dir;
  RErovivududaNovo::Param param;
  RErovivududaNovoBase::Inputs names;
  SynThresholdTable syn;
  applyTNnovoOptions("Somavix", {{"tumor_sample", "TUMOR"}, {"normal_sample", "NORMAL"}, {"ann_entropy", ""}}, param,
                     names, syn);
  names.output = std::string(dir) + "/out.vcf.gz";
  RErovivududaNovo algo(&ctx, "Somavix", param, names);
  algo.init();
  const ReadGroupRecord* groups[2] = {nullptr, nullptr};
  for (const ReadGroupRecord& rg : cache.header()->readGroups)
    groups[rg.sampleIndex == algo.tumor_index() ? 0 : 1] = &rg;

  // bench_somatic_region's region, under the pair's two samples.
  SimulatedSomaticRegion sim(depth, "w20", groups);
  for (size_t i = 0; i < sim.haps.size(); ++i) sim.haps[i]->score = -static_cast<double>(i);
  const int32_t windowStart = SimulatedSomaticRegion::kWindowStart;
  const GenomeLoc R{windowStart + 100, windowStart + 400, "w20"}, A{windowStart + 190, windowStart + 280, "w20"};
  const GenomeLoc H{windowStart, windowStart + SimulatedSomaticRegion::kWindowLength, "w20"};
  const size_t nRead = sim.clips.size(), nHap = sim.haps.size();

  thread_coop pool;
  for (int i = 0; i < threads; ++i) pool.spawn([] {});
  AlgoContext walker = ctx;
  BenchEngine engine(&walker, &algo);
  // One call: wall and CPU seconds.
  auto somavix = [&](thread_coop* p, double& cpu) {
    walker.pool = p;
    SomaticEventMap events;
    std::vector<Haplotype*> hs = sim.haps;
    const double c0 = benchCpuSeconds(), t0 = benchNow();
    engine.calcRegion(R, A, H, sim.refHap, hs, sim.list, events);
    const double t = benchNow() - t0;
    cpu = benchCpuSeconds() - c0;
    return t;
  };
  PairHMM vevHmm = PairHMM::haplotype(3);
  vevHmm.setParams({{"useSymmetricalCap", 1.0}});
  auto vev = [&](thread_coop* p, double& cpu) {
    const double c0 = benchCpuSeconds();
    std::vector<double> lik;
    std::string cigars;
    double hmmSeconds = 0, realignSeconds = 0;
    veverazerava2RegionStep(sim, vevHmm, p, lik, cigars, hmmSeconds, realignSeconds);
    cpu = benchCpuSeconds() - c0;
    return hmmSeconds + realignSeconds;
  };
  // Warm-up: each thread's kernels.
  double cpu = 0;
  somavix(&pool, cpu);
  vev(&pool, cpu);
  somavix(nullptr, cpu);
  const std::vector<double> serialLik = engine.likelihoods;
  const std::string serialReads = engine.realigned;
  std::vector<double> s1, sN, v1, vN, cs1, csN, l1, lN;
  size_t differ = 0;
  for (int r = 0; r < rounds; ++r) {
    s1.push_back(somavix(nullptr, cpu));
    cs1.push_back(cpu);
    l1.push_back(engine.locusSeconds / s1.back());
    sN.push_back(somavix(&pool, cpu));
    csN.push_back(cpu);
    lN.push_back(engine.locusSeconds / sN.back());
    if (engine.realigned != serialReads) ++differ;
    for (size_t i = 0; i < serialLik.size(); ++i)
      if (std::memcmp(&serialLik[i], &engine.likelihoods[i], sizeof(double)) != 0) ++differ;
    v1.push_back(vev(nullptr, cpu));
    vN.push_back(vev(&pool, cpu));
  }
  pool.join();

  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) < 1) load[0] = -1;
  printf(
      "region: %zu reads (%d per sample, %dx), %zu haplotypes, phmm_chunk_size 1000; %d rounds, medians; load %.1f\n",
      nRead, sim.perSample, depth, nHap, rounds, load[0]);
  printf("%-28s %10s %10s %10s\n", "", "-t 1 s", ("-t " + std::to_string(threads) + " s").c_str(), "speed-up");
  printf("%-28s %10.3f %10.3f %10.2f\n", "Somavix calcRegion", benchMedian(s1), benchMedian(sN),
         benchMedian(s1) / benchMedian(sN));
  printf("%-28s %10.3f %10.3f %10.2f\n", "VEverazerava2 region step", benchMedian(v1), benchMedian(vN),
         benchMedian(v1) / benchMedian(vN));
  printf("CPU s of Somavix calcRegion: -t 1 %.3f, -t %d %.3f (threads busy on average %.2f)\n", benchMedian(cs1),
         threads, benchMedian(csN), benchMedian(csN) / benchMedian(sN));
  printf("speed-up %.2f (floor %.1f, stretch %.1f); time against VEverazerava2: -t 1 %.2f, -t %d %.2f (floor <= 1.5)\n",
         benchMedian(s1) / benchMedian(sN), 0.6 * threads, 0.8 * threads, benchMedian(s1) / benchMedian(v1), threads,
         benchMedian(sN) / benchMedian(vN));
  printf("per-locus share of the region time (call_region): -t 1 %.1f%%, -t %d %.1f%% (floor <= 10%%, stretch <= 5%%)\n",
         100 * benchMedian(l1), threads, 100 * benchMedian(lN));
  printf("differing cells or alignments between thread counts: %zu\n", differ);
  return differ == 0 ? 0 : 1;
}
