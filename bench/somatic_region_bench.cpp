// The somatic caller's region step on one simulated region at 1,000x per
// sample: the read x haplotype pair-HMM matrix (chunks of phmm_chunk_size
// cells on the pool) and the realignment of every scored read, as calcRegion
// runs them, timed on the calling thread alone (-t 1) and with a pool of 8
// workers (-t 8), in one run. No peer runs this step alone, so the figure is
// our own speed-up; the matrices of both runs must be equal.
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
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/haplotype.h"
#include "algo/onco/somatic_read_evidence.h"
#include "algo/vcall/phmm/pair_hmm.h"
#include "base/coop/thread_coop.h"
#include "readdata/read/read.h"
#include "readdata/read/read_clip.h"
#include "readdata/sam_header.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? atoi(argv[1]) : 8;
  const int depth = argc > 2 ? atoi(argv[2]) : 1000;
  std::mt19937 rng(20201002);
  // A 300-base region in a 500-base window; haplotypes: the reference, a
  // SNV, a 3-base deletion and both.
  const int32_t windowStart = 100000, windowLength = 500, readLength = 101;
  std::string ref(windowLength, 'A');
  for (char& c : ref) c = "ACGT"[rng() & 3];
  std::string snv = ref, del = ref.substr(0, 260) + ref.substr(263), both;
  snv[200] = snv[200] == 'A' ? 'C' : 'A';
  both = snv.substr(0, 260) + snv.substr(263);
  const GenomeLoc loc{windowStart, windowStart + windowLength, "w"};
  Haplotype refHap, h1, h2, h3;
  setReferenceHaplotype(refHap, ref.data(), ref.size(), loc);
  refHap.isRef = true;
  const std::string delCigar = "260M3D237M";
  for (auto [h, s, cigar] : {std::tuple<Haplotype*, std::string*, const char*>{&h1, &snv, "500M"},
                             {&h2, &del, delCigar.c_str()}, {&h3, &both, delCigar.c_str()}}) {
    h->bases = s->data();
    h->len = s->size();
    h->genomeLoc = loc;
    h->cigar = Cigar(cigar);
  }
  std::vector<Haplotype*> haps{&refHap, &h1, &h2, &h3};
  std::vector<Allele> alleles;
  for (const Haplotype* h : haps) alleles.push_back(Allele{h->bases, static_cast<int32_t>(h->len), h->isRef ? 1 : 0});

  // Reads over the region [100, 400) of the window: depth x 300 / readLength per sample.
  ReadGroupRecord groups[2];
  groups[0].sampleIndex = 0;
  groups[1].sampleIndex = 1;
  const int perSample = depth * 300 / readLength;
  std::deque<std::string> bases, names;
  std::deque<std::vector<uint8_t>> quals;
  std::deque<Read> reads;
  std::vector<ReadClip> clips;
  for (int sample = 0; sample < 2; ++sample) {
    for (int i = 0; i < perSample; ++i) {
      const std::string& src = sample == 1 ? ref : (i % 5 == 0 ? both : (i % 5 == 1 ? snv : ref));
      const int start = 50 + static_cast<int>(rng() % 300);
      std::string& b = bases.emplace_back(src.substr(static_cast<size_t>(start), readLength));
      std::vector<uint8_t>& q = quals.emplace_back(readLength, 0);
      for (int k = 0; k < readLength; ++k) {
        q[static_cast<size_t>(k)] = static_cast<uint8_t>(25 + rng() % 15);
        if (rng() % 1000 == 0) b[static_cast<size_t>(k)] = "ACGT"[rng() & 3];
      }
      names.push_back("r" + std::to_string(sample) + "_" + std::to_string(i));
      Read& r = reads.emplace_back();
      r.name = names.back().c_str();
      r.seq = b.data();
      r.qual = q.data();
      r.seqLen = readLength;
      r.mapq = 60;
      r.pos = static_cast<uint32_t>(windowStart + start);
      r.end = r.pos + readLength;
      r.readGroup = &groups[sample];
      ReadClip c{};
      c.read = &r;
      c.queryEnd = readLength;
      c.refStart = r.pos;
      c.refEnd = r.end;
      clips.push_back(c);
    }
  }
  PairHMM hmm = PairHMM::haplotype(3);
  hmm.setParams({{"useSymmetricalCap", 1.0}});
  const size_t nRead = clips.size(), nHap = haps.size();

  std::string realignedCigars;
  auto region = [&](thread_coop* pool, std::vector<double>& lik, double& hmmSeconds, double& realignSeconds) {
    std::vector<int32_t> status(nRead, 0);
    lik.assign(nRead * nHap, 0.0);
    const double t0 = now();
    markPairHmmReads(clips, status, lik, nHap);
    scoreReadClips(&hmm, clips, alleles, lik, 1000, pool, 0);
    const double t1 = now();
    std::vector<ReadClip> copy = clips;
    std::vector<const Haplotype*> ordered;
    realignClips(refHap, haps, lik, copy, ordered, false, pool, pairHmmChunkReads(1000, nRead, nHap, pool != nullptr));
    const double t2 = now();
    realignedCigars.clear();
    for (const ReadClip& c : copy) realignedCigars += c.read->cigarString() + std::to_string(c.read->pos) + ";";
    deleteRealignedReads(copy);
    hmmSeconds = t1 - t0;
    realignSeconds = t2 - t1;
  };
  std::vector<double> serial, parallel;
  double h1s = 0, r1s = 0, hNs = 0, rNs = 0;
  // The second of two runs: the first also sets up each thread's kernels.
  region(nullptr, serial, h1s, r1s);
  const double cpuS0 = cpuSeconds();
  region(nullptr, serial, h1s, r1s);
  const double cpu1 = cpuSeconds() - cpuS0;
  const std::string serialCigars = realignedCigars;
  thread_coop pool;
  for (int i = 0; i < threads; ++i) pool.spawn([] {});
  region(&pool, parallel, hNs, rNs);
  const double cpu0 = cpuSeconds();
  region(&pool, parallel, hNs, rNs);
  const double cpuN = cpuSeconds() - cpu0;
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
  printf("speed-up: pair-HMM %.2f, region step %.2f (target >= %.1f, stretch %.1f); differing cells or alignments: %zu\n",
         h1s / hNs, (h1s + r1s) / (hNs + rNs), 0.6 * threads, 0.8 * threads, differ);
  return differ == 0 ? 0 : 1;
}
