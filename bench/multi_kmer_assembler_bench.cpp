// Multi-k-mer assembly: time per 300-base region (the assembler tests'
// scenario: 150-base reads at 30x from two haplotypes), the walks and their
// memory when 10 to 12 heterozygous sites cannot be phased, and the coverage
// ranking near its cell cap (reads x walks below 100,000,000). No peer runs
// this step, so the numbers stand alone.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/assembly_result_set.h"
#include "algo/assembler/hap_coverage.h"
#include "algo/assembler/kmer_path_enumeration.h"
#include "algo/assembler/multi_kmer_assembler.h"
#include "tests/algo/assembler/assembly_scenario.h"

namespace {

MultiKmerAssembler assembler(int k) {
  MultiKmerAssembler a;
  a.minKmerSize = k;
  a.maxKmerSize = k;
  a.maxIndelLength = 100;
  a.maxHaplotypes = 16;
  a.maxPathVertices = 10000;
  return a;
}

void BM_MultiKmerRegion(benchmark::State& state) {
  auto sc = scenario::makeAssemblyScenario(1);
  const bool iterative = state.range(0) != 0;
  size_t haplotypes = 0;
  for (auto _ : state) {
    MultiKmerAssembler a = assembler(15);
    a.iterativeCigars = iterative;
    ReadSequenceSet set =
        MultiKmerAssembler::buildReadSequenceSet(a, sc->clips, *sc->refHaplotype, {}, nullptr, 15, {});
    AssemblyResultSet results;
    a.runLocalAssembly(set, *sc->refHaplotype, results);
    haplotypes = results.haplotypes.size();
  }
  state.counters["haplotypes"] = static_cast<double>(haplotypes);
  state.counters["regions/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MultiKmerRegion)->Arg(0)->Arg(1)->ArgName("iterative")->Unit(benchmark::kMillisecond);

// A window with `sites` SNPs 60 bases apart, each seen only by 40-base reads
// that cover it alone: every combination is a walk of the final graph.
struct HetRegion {
  std::vector<std::string> texts;
  ReadSequenceSet set;
  std::unique_ptr<Haplotype> ref;
};

std::unique_ptr<HetRegion> hetRegion(int sites) {
  auto r = std::make_unique<HetRegion>();
  std::mt19937 rng(static_cast<uint32_t>(sites));
  std::string refText(static_cast<size_t>(60 * sites + 40), 'A');
  for (char& c : refText) c = "ACGT"[rng() % 4];
  r->texts.reserve(static_cast<size_t>(8 * sites + 1));
  r->texts.push_back(refText);
  for (int s = 0; s < sites; ++s) {
    const size_t at = 30 + static_cast<size_t>(s) * 60;
    std::string alt = refText;
    alt[at] = alt[at] == 'A' ? 'C' : 'A';
    for (int i = 0; i < 4; ++i) {
      r->texts.push_back(alt.substr(at - 20 + static_cast<size_t>(i), 36));
      r->texts.push_back(refText.substr(at - 20 + static_cast<size_t>(i), 36));
    }
  }
  for (size_t i = 0; i < r->texts.size(); ++i) {
    const std::string& t = r->texts[i];
    addSequence(r->set, i == 0 ? "ref" : "read", i == 0 ? kDefaultSampleName : "s1", t.c_str(), 0,
                static_cast<int>(t.size()), 1, i == 0);
  }
  r->set.maxRunLength = 36;
  r->ref = std::make_unique<Haplotype>();
  r->ref->len = refText.size();
  r->ref->bases = copyBases(refText.data(), refText.size());
  r->ref->ownsBases = true;
  r->ref->isRef = true;
  r->ref->genomeLoc = GenomeLoc{0, static_cast<int32_t>(refText.size()), "chr1"};
  return r;
}

void BM_WalksOfHetSites(benchmark::State& state) {
  auto r = hetRegion(static_cast<int>(state.range(0)));
  size_t walks = 0, bytes = 0;
  for (auto _ : state) {
    MultiKmerAssembler a = assembler(12);
    std::unique_ptr<MultiKmerAssemblyResult> res(a.assembleKmerPathGraph(r->set, *r->ref));
    std::vector<CandidatePath> paths;
    if (res->status == ASSEMBLED) enumerateCandidatePaths(*res->pGraph_, paths, false);
    walks = paths.size();
    bytes = 0;
    for (const CandidatePath& p : paths) bytes += sizeof(CandidatePath) + p.bases.capacity();
    benchmark::DoNotOptimize(paths.data());
  }
  state.counters["walks"] = static_cast<double>(walks);
  state.counters["walk_MiB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_WalksOfHetSites)->DenseRange(10, 12)->ArgName("sites")->Unit(benchmark::kMillisecond);

// The ranking's cost per (sequence, walk) cell, at a hundredth and a tenth
// of the cap: 300-base walks against 36-base sequences.
void BM_EvaluateHapsCells(benchmark::State& state) {
  const int64_t cells = state.range(0);
  const int walks = 1000;
  const int64_t sequences = cells / walks;
  std::mt19937 rng(7);
  std::vector<std::string> hapText(walks, std::string(300, 'A'));
  for (std::string& h : hapText)
    for (char& c : h) c = "ACGT"[rng() % 4];
  std::vector<const char*> haps;
  for (const std::string& h : hapText) haps.push_back(h.c_str());
  std::vector<std::string> seqText;
  seqText.reserve(static_cast<size_t>(sequences));
  for (int64_t i = 0; i < sequences; ++i)
    seqText.push_back(hapText[static_cast<size_t>(i) % walks].substr(static_cast<size_t>(i) % 250, 36));
  ReadSequenceSet set;
  for (const std::string& s : seqText) addSequence(set, "read", "s1", s.c_str(), 0, 36, 1, false);
  std::vector<HapCoverInfo> ranking;
  for (auto _ : state) evaluateHaps(set, haps, ranking);
  state.counters["cells"] = static_cast<double>(sequences * walks);
  state.counters["ns/cell"] = benchmark::Counter(static_cast<double>(sequences * walks),
                                                 benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}
BENCHMARK(BM_EvaluateHapsCells)->Arg(1000000)->Arg(10000000)->ArgName("cells")->Unit(benchmark::kMillisecond);

}  // namespace
