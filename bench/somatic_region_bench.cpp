// The somatic caller's region step on one simulated region at 1,000x per
// sample: the read x haplotype pair-HMM matrix (chunks of phmm_chunk_size
// cells on the pool) and the realignment of every scored read, as calcRegion
// runs them, timed on the calling thread alone (-t 1) and with a pool of 8
// workers (-t 8), in one run. No peer runs this step alone, so the figure is
// our own speed-up; the matrices of both runs must be equal. The region:
// bench/somatic_region_sim.h, shared with bench_somavix_region.
//
//   cmake --preset release -DQV_BENCH=ON && cmake --build --preset release --target bench_somatic_region
//   build/release/bench/bench_somatic_region [threads (8)] [depth per sample (1000)]
//
// Last figures (release build, quiet 8-core machine, load about 1): 5,940
// reads x 4 haplotypes; -t 1 0.67-0.77 s (pair-HMM 0.40-0.47, realignment
// 0.26-0.30); -t 8 0.094-0.101 s; speed-up of the region step 7.14-7.56
// (pair-HMM 7.06-7.65), threads busy 6.7-6.8 on average. Matrices and
// alignments equal. (Under a load of 12-16 the same run gave 2.0-2.5: the
// pool's workers then wait for cores.)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/somatic_region_sim.h"

int main(int argc, char** argv) {
  const int threads = argc > 1 ? atoi(argv[1]) : 8;
  const int depth = argc > 2 ? atoi(argv[2]) : 1000;
  ReadGroupRecord groups[2];
  groups[0].sampleIndex = 0;
  groups[1].sampleIndex = 1;
  const ReadGroupRecord* const groupOf[2] = {&groups[0], &groups[1]};
  const SimulatedSomaticRegion sim(depth, "w", groupOf);
  PairHMM hmm = PairHMM::haplotype(3);
  hmm.setParams({{"useSymmetricalCap", 1.0}});
  const size_t nRead = sim.clips.size(), nHap = sim.haps.size();
  const int perSample = sim.perSample;

  std::string realignedCigars;
  auto region = [&](thread_coop* pool, std::vector<double>& lik, double& hmmSeconds, double& realignSeconds) {
    veverazerava2RegionStep(sim, hmm, pool, lik, realignedCigars, hmmSeconds, realignSeconds);
  };
  std::vector<double> serial, parallel;
  double h1s = 0, r1s = 0, hNs = 0, rNs = 0;
  // The second of two runs: the first also sets up each thread's kernels.
  region(nullptr, serial, h1s, r1s);
  const double cpuS0 = benchCpuSeconds();
  region(nullptr, serial, h1s, r1s);
  const double cpu1 = benchCpuSeconds() - cpuS0;
  const std::string serialCigars = realignedCigars;
  thread_coop pool;
  for (int i = 0; i < threads; ++i) pool.spawn([] {});
  region(&pool, parallel, hNs, rNs);
  const double cpu0 = benchCpuSeconds();
  region(&pool, parallel, hNs, rNs);
  const double cpuN = benchCpuSeconds() - cpu0;
  pool.join();
  size_t differ = serialCigars == realignedCigars ? 0 : 1;
  for (size_t i = 0; i < serial.size(); ++i)
    if (!(serial[i] == parallel[i] || (std::isnan(serial[i]) && std::isnan(parallel[i])))) ++differ;
  printf("region: %zu reads (%d per sample, %dx), %zu haplotypes, phmm_chunk_size 1000\n", nRead, perSample, depth,
         nHap);
  printf("%-8s %12s %12s %12s\n", "", "pair-HMM s", "realign s", "total s");
  printf("%-8s %12.3f %12.3f %12.3f\n", "-t 1", h1s, r1s, h1s + r1s);
  printf("%-8s %12.3f %12.3f %12.3f\n", ("-t " + std::to_string(threads)).c_str(), hNs, rNs, hNs + rNs);
  printf("CPU s: -t 1 %.3f, -t %d %.3f (threads busy on average: %.2f)\n", cpu1, threads, cpuN,
         cpuN / (hNs + rNs));
  printf(
      "speed-up: pair-HMM %.2f, region step %.2f (target >= %.1f, stretch %.1f); differing cells or alignments: %zu\n",
      h1s / hNs, (h1s + r1s) / (hNs + rNs), 0.6 * threads, 0.8 * threads, differ);
  return differ == 0 ? 0 : 1;
}
