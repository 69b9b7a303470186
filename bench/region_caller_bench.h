// What the benchmarks of a caller's whole calcRegion share (bench_somavix_region,
// bench_rerovivududa_region): the committed simulated pair as the run's
// context, and the run itself: the caller's calcRegion on bench_somatic_region's
// simulated region at -t 1 and with a pool, against VEverazerava2's region
// step on the same reads, rounds alternating, medians, with the matrix and
// realigned reads of every round checked against the first -t 1 call.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/assembler/genome_loc.h"
#include "bench/somatic_region_sim.h"
#include "readdata/bam_handle/bam_handle.h"
#include "readdata/fa_handle.h"
#include "readdata/read_cache.h"

// The committed simulated pair (for its two samples) and a temporary
// directory, removed last: declare it before the algo and engine, which
// write their parts there at their end.
struct BenchPair {
  explicit BenchPair(const char* name) {
    inputs.reserve(2);
    std::vector<BAMHandle*> raw;
    for (const char* b : {"tumor.bam", "normal.bam"}) {
      inputs.emplace_back(openReadInput(dir() + b, nullptr, true));
      raw.push_back(inputs.back().get());
    }
    cache = std::make_unique<ReadCache>(raw);
    snprintf(temp, sizeof temp, "/tmp/%s_XXXXXX", name);
    if (mkdtemp(temp) == nullptr) {
      perror(temp);
      exit(2);
    }
    ctx.reference = &reference;
    ctx.readCache = cache.get();
    ctx.tempDir = temp;
  }
  ~BenchPair() {
    if (system((std::string("rm -rf ") + temp).c_str()) != 0) fprintf(stderr, "could not remove %s\n", temp);
  }
  static std::string dir() { return std::string(QV_SOURCE_DIR) + "/tests/e2e/data/onco/somatic/"; }
  // groups[0] the tumor's read group, groups[1] the normal's.
  void groups(int32_t tumorIndex, const ReadGroupRecord* out[2]) const {
    for (const ReadGroupRecord& rg : cache->header()->readGroups) out[rg.sampleIndex == tumorIndex ? 0 : 1] = &rg;
  }

  FAHandle reference{(dir() + "ref.fa").c_str()};
  std::vector<std::unique_ptr<BAMHandle>> inputs;
  std::unique_ptr<ReadCache> cache;
  char temp[64] = {};
  AlgoContext ctx;
};

// The caller under test: its calcRegion on region piece R, active region A
// and haplotype region H of the reference haplotype's window, with the run's
// pool in walker (set per call); then its matrix, realigned reads and the
// seconds of its own call_region in the last call.
using BenchCalcRegion = std::function<void(const GenomeLoc& R, const GenomeLoc& A, const GenomeLoc& H,
                                           const Haplotype& refHap, std::vector<Haplotype*>& haps,
                                           std::list<Read*>& reads)>;
struct RegionCallerUnderTest {
  const char* name;
  AlgoContext* walker;
  BenchCalcRegion calcRegion;
  const std::vector<double>* likelihoods;
  const std::string* realigned;
  const double* callSeconds = nullptr;  // null: no call_region of its own timed
};

// The run: argv [threads (8)] [depth per sample (1000)] [rounds (5)];
// bench_somatic_region's region under the pair's two samples (tumor: the
// sample of tumorIndex). Prints the table and returns 0, or 1 when a round's
// matrix or realigned reads differ from the first -t 1 call's.
inline int runRegionCallerBench(int argc, char** argv, const BenchPair& pair, int32_t tumorIndex,
                                const RegionCallerUnderTest& c) {
  const int threads = argc > 1 ? atoi(argv[1]) : 8;
  const int depth = argc > 2 ? atoi(argv[2]) : 1000;
  const int rounds = argc > 3 ? atoi(argv[3]) : 5;
  const ReadGroupRecord* groups[2] = {nullptr, nullptr};
  pair.groups(tumorIndex, groups);
  SimulatedSomaticRegion sim(depth, "w20", groups);
  for (size_t i = 0; i < sim.haps.size(); ++i) sim.haps[i]->score = -static_cast<double>(i);
  const int32_t windowStart = SimulatedSomaticRegion::kWindowStart;
  const GenomeLoc R{windowStart + 100, windowStart + 400, "w20"}, A{windowStart + 190, windowStart + 280, "w20"};
  const GenomeLoc H{windowStart, windowStart + SimulatedSomaticRegion::kWindowLength, "w20"};
  thread_coop pool;
  for (int i = 0; i < threads; ++i) pool.spawn([] {});
  // One call: wall seconds, CPU seconds in cpu.
  auto caller = [&](thread_coop* p, double& cpu) {
    c.walker->pool = p;
    std::vector<Haplotype*> hs = sim.haps;
    const double c0 = benchCpuSeconds(), t0 = benchNow();
    c.calcRegion(R, A, H, sim.refHap, hs, sim.list);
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
  caller(&pool, cpu);
  vev(&pool, cpu);
  caller(nullptr, cpu);
  const std::vector<double> serialLik = *c.likelihoods;
  const std::string serialReads = *c.realigned;
  std::vector<double> s1, sN, v1, vN, cs1, csN, l1, lN;
  size_t differ = 0;
  auto share = [&](double seconds) { return c.callSeconds != nullptr ? *c.callSeconds / seconds : 0.0; };
  for (int r = 0; r < rounds; ++r) {
    s1.push_back(caller(nullptr, cpu));
    cs1.push_back(cpu);
    l1.push_back(share(s1.back()));
    sN.push_back(caller(&pool, cpu));
    csN.push_back(cpu);
    lN.push_back(share(sN.back()));
    if (*c.realigned != serialReads || c.likelihoods->size() != serialLik.size()) ++differ;
    for (size_t i = 0; i < serialLik.size() && i < c.likelihoods->size(); ++i)
      if (std::memcmp(&serialLik[i], &(*c.likelihoods)[i], sizeof(double)) != 0) ++differ;
    v1.push_back(vev(nullptr, cpu));
    vN.push_back(vev(&pool, cpu));
  }
  pool.join();

  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) < 1) load[0] = -1;
  printf(
      "region: %zu reads (%d per sample, %dx), %zu haplotypes, phmm_chunk_size 1000; %d rounds, medians; load %.1f\n",
      sim.clips.size(), sim.perSample, depth, sim.haps.size(), rounds, load[0]);
  printf("%-28s %10s %10s %10s\n", "", "-t 1 s", ("-t " + std::to_string(threads) + " s").c_str(), "speed-up");
  printf("%-28s %10.3f %10.3f %10.2f\n", (std::string(c.name) + " calcRegion").c_str(), benchMedian(s1),
         benchMedian(sN), benchMedian(s1) / benchMedian(sN));
  printf("%-28s %10.3f %10.3f %10.2f\n", "VEverazerava2 region step", benchMedian(v1), benchMedian(vN),
         benchMedian(v1) / benchMedian(vN));
  printf("CPU s of %s calcRegion: -t 1 %.3f, -t %d %.3f (threads busy on average %.2f)\n", c.name, benchMedian(cs1),
         threads, benchMedian(csN), benchMedian(csN) / benchMedian(sN));
  printf("speed-up %.2f (floor %.1f, stretch %.1f); time against VEverazerava2: -t 1 %.2f, -t %d %.2f (floor <= 1.5)\n",
         benchMedian(s1) / benchMedian(sN), 0.6 * threads, 0.8 * threads, benchMedian(s1) / benchMedian(v1), threads,
         benchMedian(sN) / benchMedian(vN));
  if (c.callSeconds != nullptr)
    printf("per-locus share of the region time (call_region): -t 1 %.1f%%, -t %d %.1f%% (floor <= 10%%, stretch <= 5%%)\n",
           100 * benchMedian(l1), threads, 100 * benchMedian(lN));
  printf("differing cells or alignments between thread counts: %zu\n", differ);
  return differ == 0 ? 0 : 1;
}
