// Smith-Waterman speed: cells per second of the two-matrix and direction-coded
// engines at 300x300, and stitched against direct multiple alignment of 32
// haplotypes of 500 bases.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/sw/sw_engine.h"
#include "algo/assembler/sw/sw_engine_ar.h"
#include "algo/assembler/sw/sw_engine_internal.h"
#include "algo/assembler/sw/sw_engine_orig.h"
#include "algo/assembler/sw/sw_engine_ra.h"

namespace {

using namespace SMITHWATERMAN;

const SWParameters kBlock{200, -150, -260, -11};

std::string randomBases(std::mt19937& rng, size_t n) {
  std::string s(n, 'A');
  for (auto& c : s) c = "ACGT"[rng() % 4];
  return s;
}

// A read-like copy: a few substitutions and one short indel.
std::string variant(std::mt19937& rng, const std::string& src) {
  std::string s = src;
  for (int k = 0; k < 4; ++k) s[rng() % s.size()] = "ACGT"[rng() % 4];
  const size_t at = 20 + rng() % (s.size() - 40);
  if (rng() % 2) {
    s.insert(at, randomBases(rng, 1 + rng() % 5));
  } else {
    s.erase(at, 1 + rng() % 5);
  }
  return s;
}

template <class Engine>
void cells300(benchmark::State& state) {
  std::mt19937 rng(1);
  const std::string ref = randomBases(rng, 300);
  // An insertion makes the copy up to 305 bases long and is cut back to 300; a deletion leaves 295
  // to 299. The real length therefore goes into both the call and the cell count.
  const std::string alt = variant(rng, ref).substr(0, 300);
  Engine engine;
  std::vector<uint32_t> cigar;
  for (auto _ : state) {
    cigar.clear();
    SWResult r;
    r.cigar = &cigar;
    engine.calculateMatrix(r, ref.data(), 300, alt.data(), static_cast<int32_t>(alt.size()), kBlock,
                           SW_MODE_CLIP);
    benchmark::DoNotOptimize(r.score);
  }
  state.counters["cells/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 300.0 * static_cast<double>(alt.size()),
      benchmark::Counter::kIsRate);
}
// The fixed seed gives all three engines the same pair of sequences, so their rates compare
// directly.
BENCHMARK(cells300<SWEngineOrig>)->Name("cells_300x300/orig");
BENCHMARK(cells300<SWEngineRA>)->Name("cells_300x300/base-ra");
BENCHMARK(cells300<SWEngineAR>)->Name("cells_300x300/base-ar");

struct Batch {
  std::string ref;
  std::vector<std::string> haps;
  size_t maxLen = 0;
};

// 32 padded haplotypes of about 500 bases against their padded reference,
// in the order the batch callers use (sorted text).
Batch haplotypeBatch() {
  std::mt19937 rng(2);
  const std::string core = randomBases(rng, 500);
  const std::string pad = "NNNNNNNNNN";
  Batch b;
  b.ref = pad + core + pad;
  // Haplotypes of one active region differ from the reference in a short
  // stretch: one or two events within 60 bases of the middle.
  for (int h = 0; h < 32; ++h) {
    std::string hap = core;
    const int events = 1 + static_cast<int>(rng() % 2);
    for (int e = 0; e < events; ++e) {
      // Positions 220 to 279 stay inside the core even after a first event has shortened it to 495
      // bases.
      const size_t at = 220 + rng() % 60;
      switch (rng() % 3) {
        case 0:
          hap[at] = "ACGT"[rng() % 4];
          break;
        case 1:
          hap.insert(at, randomBases(rng, 1 + rng() % 5));
          break;
        default:
          hap.erase(at, 1 + rng() % 5);
          break;
      }
    }
    b.haps.push_back(pad + hap + pad);
  }
  std::sort(b.haps.begin(), b.haps.end());
  for (const auto& h : b.haps) b.maxLen = std::max(b.maxLen, h.size());
  return b;
}

// Length of the part of a that remains once the suffix it shares with next is removed, or -1 when
// there is no next. For ACGTT followed by AGGTT the shared suffix is GTT, so the result is 2;
// identical texts give 0.
int32_t suffixSplit(const std::string& a, const std::string* next) {
  if (!next) return -1;
  size_t k = 0;
  while (k < a.size() && k < next->size() && a[a.size() - 1 - k] == (*next)[next->size() - 1 - k]) {
    ++k;
  }
  return static_cast<int32_t>(a.size() - k);
}

void multiple(benchmark::State& state, int stitch) {
  const Batch b = haplotypeBatch();
  // The setting is held outside the engine, so it is saved here and put back after the loop;
  // otherwise one variant's choice would carry over into later benchmarks.
  const int saved = detail::stitchSetting();
  detail::setStitchSetting(stitch);
  SWEngineAR engine;
  std::vector<uint32_t> cigar;
  for (auto _ : state) {
    // Setting the reference is inside the timed loop, so its cost is spread over the 32 alignments
    // of each iteration.
    engine.setReference(b.ref.data(), static_cast<int32_t>(b.ref.size()),
                        static_cast<int32_t>(b.maxLen), kBlock, SW_MODE_CLIP);
    for (size_t i = 0; i < b.haps.size(); ++i) {
      cigar.clear();
      SWResult r;
      r.cigar = &cigar;
      // The split depends on the following haplotype, so the batch order matters. It is computed
      // in every mode, direct included, which keeps that overhead equal.
      const std::string* next = i + 1 < b.haps.size() ? &b.haps[i + 1] : nullptr;
      engine.align(b.haps[i].data(), static_cast<int32_t>(b.haps[i].size()), r,
                   suffixSplit(b.haps[i], next));
      benchmark::DoNotOptimize(r.score);
    }
  }
  detail::setStitchSetting(saved);
  // The 32 must match the number of haplotypes built by haplotypeBatch.
  state.counters["haplotypes/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 32.0, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(multiple, direct, 0)->Name("32x500/direct");
BENCHMARK_CAPTURE(multiple, stitched, 1)->Name("32x500/stitched");
BENCHMARK_CAPTURE(multiple, stitched_no_reuse, 2)->Name("32x500/stitched_no_reuse");

}  // namespace
