// K-mer graph speed: dictionary numbering, threading and pruning of one
// 300-base region with 2,000 reads of 150 bases (0.5% substitutions, a
// heterozygous SNP in half the reads), at k = 10 and 25. No peer implements
// this step on its own, so the numbers are absolute.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/chain_pruning.h"
#include "algo/assembler/kmer_dictionary.h"
#include "algo/assembler/read_sequence_kmer_graph_builder.h"
#include "algo/assembler/read_sequence_set.h"

namespace {

// Times building a k-mer graph from one simulated region and pruning it by either of two methods.
// region() makes the sequences once, on first use, and all runs share them as const data.
// buildAndPrune starts from an empty dictionary on each iteration, so k-mer numbering is timed
// along with threading and pruning.
struct Region {
  std::vector<std::string> texts;
  ReadSequenceSet set;
};

const Region& region() {
  static const Region r = [] {
    Region out;
    std::mt19937 rng(99);
    std::string ref(300, 'A');
    for (char& c : ref) c = "ACGT"[rng() % 4];
    std::string alt = ref;
    alt[150] = alt[150] == 'A' ? 'C' : 'A';
    out.texts.reserve(2001);
    out.texts.push_back(ref);
    for (int i = 0; i < 2000; ++i) {
      const std::string& src = i % 2 ? alt : ref;
      // Starts 0 to 150 keep 150 bases inside the 300; only a read starting at 0 misses position
      // 150, where the haplotypes differ.
      std::string read = src.substr(rng() % 151, 150);
      // The redraw may give the same base, so on average about 3 in 800 bases really change.
      for (char& c : read)
        if (rng() % 200 == 0) c = "ACGT"[rng() % 4];
      out.texts.push_back(read);
    }
    // Runs once texts is complete, so no push_back can move a string whose data() pointer was
    // handed over.
    for (size_t i = 0; i < out.texts.size(); ++i)
      addSequence(out.set, i ? "read" : "ref", i ? "s1" : kDefaultSampleName, out.texts[i].data(), 0,
                  static_cast<int>(out.texts[i].size()), 1, i == 0);
    return out;
  }();
  return r;
}

void buildAndPrune(benchmark::State& state, bool adaptive) {
  const int k = static_cast<int>(state.range(0));
  const Region& r = region();
  size_t vertices = 0;
  for (auto _ : state) {
    KmerDictionary dict;
    ReadSequenceKmerGraphBuilder builder(dict, r.set, k, false, 2, false);
    uint32_t ids = 0;
    std::unique_ptr<GRAPH::SeqKmerGraph> g(builder.buildGraph(&ids, 0));
    if (!g) state.SkipWithError("reference repeats a k-mer");
    // Leaves before g is dereferenced, as SkipWithError does not itself exit the loop body.
    if (!g) break;
    if (adaptive)
      pruneChainsAdaptively(*g, 100, 0.001, 1.0, 4.0);
    else
      pruneLowWeightChains(*g, 2);
    vertices = g->vertexCount();
    benchmark::DoNotOptimize(vertices);
  }
  state.counters["vertices"] = static_cast<double>(vertices);
  // Counts 300,000 read bases per iteration; the 300 reference bases are left out.
  state.counters["bases/s"] = benchmark::Counter(2000.0 * 150, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_BuildPruneLowWeight(benchmark::State& state) { buildAndPrune(state, false); }
void BM_BuildPruneAdaptive(benchmark::State& state) { buildAndPrune(state, true); }

BENCHMARK(BM_BuildPruneLowWeight)->Arg(10)->Arg(25)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildPruneAdaptive)->Arg(10)->Arg(25)->Unit(benchmark::kMillisecond);

}  // namespace
