// Read-threading assembly of one 300-base active region, from the read set to
// the haplotypes with their CIGARs, at 30x, 100x and 500x: 150-base reads
// with 0.5% substitutions from two haplotypes (a SNP, a 5-base deletion, a
// 3-base insertion and a SNP near the window's end), k = 10 and 25. No peer
// runs this step on its own, so the times are absolute: the median and 99th
// percentile per region over regions of different sequence, and the
// process's peak resident memory after each depth.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/assembly_result_set.h"
#include "algo/assembler/haplotype.h"
#include "algo/assembler/local_assembler.h"
#include "algo/assembler/read_sequence_set.h"

namespace {

constexpr int kRegions = 24;

struct Region {
  std::vector<std::string> texts;  // the reference first
  ReadSequenceSet set;
  Haplotype ref;
};

std::string randomBases(std::mt19937& rng, size_t n) {
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[rng() % 4];
  return s;
}

std::unique_ptr<Region> makeRegion(unsigned seed, int depth) {
  auto r = std::make_unique<Region>();
  std::mt19937 rng(seed);
  const std::string left = randomBases(rng, 150), ref = randomBases(rng, 300), right = randomBases(rng, 150);
  std::string hap1 = ref, hap2 = ref;
  hap1[40] = hap1[40] == 'A' ? 'C' : 'A';
  hap1.erase(151, 5);
  hap2[100] = hap2[100] == 'A' ? 'C' : 'A';
  hap2[290] = hap2[290] == 'A' ? 'C' : 'A';
  hap2.insert(221, "GTA");
  r->texts.push_back(ref);
  for (const std::string* hap : {&hap1, &hap2}) {
    const std::string full = left + *hap + right;
    const size_t n = static_cast<size_t>(depth) * full.size() / 150 / 2;
    for (size_t i = 0; i < n; ++i) {
      const size_t start = rng() % (full.size() - 150 + 1);
      const size_t from = std::max(start, left.size());
      const size_t to = std::min(start + 150, left.size() + hap->size());
      if (to <= from + 10) continue;
      std::string clip = full.substr(from, to - from);
      for (char& c : clip)
        if (rng() % 200 == 0) c = "ACGT"[rng() % 4];
      r->texts.push_back(std::move(clip));
    }
  }
  for (size_t i = 0; i < r->texts.size(); ++i)
    addSequence(r->set, i ? "read" : "ref", i ? "s1" : kDefaultSampleName, r->texts[i].data(), 0,
                static_cast<int>(r->texts[i].size()), 1, i == 0);
  r->ref.bases = r->texts[0].data();
  r->ref.len = r->texts[0].size();
  r->ref.isRef = true;
  r->ref.genomeLoc = GenomeLoc{100000, 100300, "chr1"};
  r->ref.cigar.assign(1, cigarElement(0, 300));
  return r;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

void BM_AssembleRegion(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<Region>> regions;
  for (int i = 0; i < kRegions; ++i) regions.push_back(makeRegion(1000u + static_cast<unsigned>(i), depth));
  const std::vector<int> sizes = {10, 25};
  std::vector<double> ms;
  size_t haplotypes = 0;
  size_t next = 0;
  for (auto _ : state) {
    const Region& r = *regions[next++ % regions.size()];
    const auto t0 = std::chrono::steady_clock::now();
    HCLocalAssembler assembler;
    assembler.kmerSizes = &sizes;
    AssemblyResultSet results;
    assembler.runLocalAssembly(r.set, r.ref, results);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    haplotypes += results.haplotypes.size();
  }
  if (ms.empty()) return;
  state.counters["median_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["haplotypes"] = static_cast<double>(haplotypes) / static_cast<double>(ms.size());
  state.counters["reads"] = static_cast<double>(regions[0]->set.sequences.size() - 1);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

BENCHMARK(BM_AssembleRegion)->Arg(30)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
