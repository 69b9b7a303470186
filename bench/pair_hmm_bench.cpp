// Pair-HMM engine speed: cell updates per second of each scalar engine, and
// what column reuse saves on haplotypes that differ at one site.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "algo/vcall/phmm/pair_hmm_engine.h"

namespace {

const char* const kEngines[] = {"drh", "frh", "dhr", "fhr"};

struct Workload {
  std::string read;
  std::vector<std::string> haps;
};

// A 150-base read from the first of `count` 400-base haplotypes, each of the
// others with one substitution near the middle; sorted as the front end sorts.
Workload makeWorkload(int count) {
  std::mt19937_64 rng(42);
  std::string ref;
  for (int i = 0; i < 400; ++i) ref += "ACGT"[rng() % 4];
  Workload w;
  w.haps.push_back(ref);
  for (int k = 1; k < count; ++k) {
    std::string h = ref;
    const size_t site = 150 + 7 * k;
    h[site] = h[site] == 'A' ? 'C' : 'A';
    w.haps.push_back(h);
  }
  std::sort(w.haps.begin(), w.haps.end());
  w.read = ref.substr(120, 150);
  w.read[30] = w.read[30] == 'G' ? 'T' : 'G';
  return w;
}

void load(PairHMM::Engine& e, int length) {
  for (int i = 0; i < length; ++i) e.setRead(length, i, 30, 45, 45, 10);
}

// One read against one haplotype, computed in full each time.
void BM_EngineCells(benchmark::State& state) {
  const char* name = kEngines[state.range(0)];
  state.SetLabel(name);
  const Workload w = makeWorkload(1);
  auto e = createEngine(name);
  const int L = static_cast<int>(w.read.size()), H = static_cast<int>(w.haps[0].size());
  e->initialize(L, H, 0);
  for (auto _ : state) {
    load(*e, L);  // forgets the previous haplotype
    benchmark::DoNotOptimize(e->compute(L, w.read.data(), H, w.haps[0].data(), false));
  }
  state.counters["cells/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * L * H,
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EngineCells)->DenseRange(0, 3);

// 16 haplotypes of one read: range(1) 1 reuses columns between consecutive
// haplotypes, 0 reloads the read before each one so that all are computed in
// full. The gain is the ratio of the two times.
void BM_ColumnReuse(benchmark::State& state) {
  const char* name = kEngines[state.range(0)];
  const bool reuse = state.range(1) != 0;
  state.SetLabel(std::string(name) + (reuse ? " reuse" : " full"));
  const Workload w = makeWorkload(16);
  auto e = createEngine(name);
  const int L = static_cast<int>(w.read.size());
  e->initialize(L, 400, 0);
  for (auto _ : state) {
    load(*e, L);
    for (const std::string& h : w.haps) {
      if (!reuse) load(*e, L);
      benchmark::DoNotOptimize(e->compute(L, w.read.data(), static_cast<int>(h.size()), h.data(), false));
    }
  }
  state.counters["haplotypes/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * w.haps.size(),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ColumnReuse)->ArgsProduct({{0, 1, 2, 3}, {0, 1}});

}  // namespace
