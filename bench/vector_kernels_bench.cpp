// Vector kernels against their scalar twins: one thread, one run each, cell
// updates per second and the ratio to the scalar engine of the same layout
// ("x scalar"; above 1 is faster).
//
// 2,000 reads of 150 bases against 16 unrelated haplotypes of 350 bases, every
// read against every haplotype: Smith-Waterman in mode 0, and the pair-HMM
// with each read loaded once and its haplotypes in sorted order (unrelated
// haplotypes share no columns). Each pair-HMM engine runs on a thread of its
// own, so that the vector engines' flush-to-zero stays with them.
//   cmake --preset release -DQV_BENCH=ON && cmake --build --preset release --target
//   bench_vector_kernels build/release/bench/bench_vector_kernels
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "algo/assembler/sw/sw_engine.h"
#include "algo/assembler/sw/sw_engine_ar.h"
#include "algo/assembler/sw/sw_engine_orig.h"
#include "algo/assembler/sw/sw_engine_ra.h"
#include "algo/assembler/sw/sw_engine_sse.h"
#include "algo/vcall/phmm/pair_hmm_engine.h"
#include "base/cpu_features.h"

namespace {

using namespace SMITHWATERMAN;

constexpr int kReads = 2000, kReadLen = 150, kHaps = 16, kHapLen = 350;

std::string randomBases(std::mt19937& rng, size_t n) {
  std::string s(n, 'A');
  for (auto& c : s) c = "ACGT"[rng() % 4];
  return s;
}

struct Workload {
  std::vector<std::string> haps, reads;
  Workload() {
    std::mt19937 rng(17);
    for (int h = 0; h < kHaps; ++h) haps.push_back(randomBases(rng, kHapLen));
    std::sort(haps.begin(), haps.end());
    // Reads from the haplotypes with a few errors and, now and then, an indel.
    for (int r = 0; r < kReads; ++r) {
      const std::string& hap = haps[rng() % kHaps];
      std::string read = hap.substr(rng() % (kHapLen - kReadLen - 10), kReadLen + 10);
      for (int k = 0; k < 3; ++k) read[rng() % read.size()] = "ACGT"[rng() % 4];
      if (rng() % 4 == 0) read.erase(20 + rng() % 100, 1 + rng() % 4);
      read.resize(kReadLen);
      reads.push_back(read);
    }
  }
};

const Workload& workload() {
  static const Workload w;
  return w;
}

const SWParameters kBlock{200, -150, -260, -11};

// Seconds for the whole workload on one engine.
double swSeconds(SWEngine& engine) {
  const Workload& w = workload();
  std::vector<uint32_t> cigar;
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& read : w.reads) {
    for (const std::string& hap : w.haps) {
      cigar.clear();
      SWResult r;
      r.cigar = &cigar;
      engine.calculateMatrix(r, hap.data(), kHapLen, read.data(), kReadLen, kBlock, SW_MODE_CLIP);
      benchmark::DoNotOptimize(r.score);
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Scalar times, measured once per scalar engine and shared by its twins.
std::map<std::string, double>& scalarTimes() {
  static std::map<std::string, double> times;
  return times;
}

double scalarSeconds(const std::string& name,
                     const std::function<std::unique_ptr<SWEngine>()>& make) {
  auto& cache = scalarTimes();
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  auto engine = make();
  return cache[name] = swSeconds(*engine);
}

void runSw(benchmark::State& state, const char* scalarName,
           std::function<std::unique_ptr<SWEngine>()> make,
           std::function<std::unique_ptr<SWEngine>()> makeScalar, bool (*runs)()) {
  if (runs && !runs()) {
    state.SkipWithError("this processor lacks the instruction set");
    return;
  }
  const double cells = double{kReads} * kHaps * kReadLen * kHapLen;
  double seconds = 0;
  for (auto _ : state) {
    auto engine = make();
    seconds = swSeconds(*engine);
    state.SetIterationTime(seconds);
  }
  state.counters["cells/s"] = cells / seconds;
  if (makeScalar) {
    state.counters["x scalar"] = scalarSeconds(scalarName, makeScalar) / seconds;
  } else if (*scalarName) {
    scalarTimes()[scalarName] = seconds;
  }
}

template <class E>
std::function<std::unique_ptr<SWEngine>()> maker() {
  return [] { return std::make_unique<E>(); };
}

void registerSw() {
  auto reg = [](const char* name, const char* scalarName,
                std::function<std::unique_ptr<SWEngine>()> make,
                std::function<std::unique_ptr<SWEngine>()> makeScalar, bool (*runs)()) {
    benchmark::RegisterBenchmark(
        (std::string("sw/") + name).c_str(),
        [=](benchmark::State& s) { runSw(s, scalarName, make, makeScalar, runs); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  };
  reg("orig", "", maker<SWEngineOrig>(), nullptr, nullptr);
  reg("base-ra", "base-ra", maker<SWEngineRA>(), nullptr, nullptr);
  reg("base-ar", "base-ar", maker<SWEngineAR>(), nullptr, nullptr);
  reg("sse2-ra", "base-ra", maker<SWEngineRASSE2>(), maker<SWEngineRA>(), canRunSse2Engines);
  reg("sse2-ar", "base-ar", maker<SWEngineARSSE2>(), maker<SWEngineAR>(), canRunSse2Engines);
  reg("sse4-ra", "base-ra", maker<SWEngineRASSE4>(), maker<SWEngineRA>(), canRunSse4Engines);
  reg("sse4-ar", "base-ar", maker<SWEngineARSSE4>(), maker<SWEngineAR>(), canRunSse4Engines);
}

// Pair-HMM: seconds for the whole workload on one engine, on its own thread.
double phmmSeconds(const char* name) {
  double seconds = 0;
  std::thread t([&] {
    const Workload& w = workload();
    auto engine = createEngine(name);
    engine->initialize(kReadLen, kHapLen, 0);
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& read : w.reads) {
      for (int i = 0; i < kReadLen; ++i) engine->setRead(kReadLen, i, 30, 45, 45, 10);
      for (const std::string& hap : w.haps) {
        benchmark::DoNotOptimize(
            engine->compute(kReadLen, read.data(), kHapLen, hap.data(), false));
      }
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
  t.join();
  return seconds;
}

void runPhmm(benchmark::State& state, const char* name, const char* scalarName) {
  const bool avx = std::string(name).find("avx") != std::string::npos;
  const bool sse = std::string(name).find("sse") != std::string::npos;
  if ((avx && !cpuFeatures().avx) || (sse && !cpuFeatures().sse41)) {
    state.SkipWithError("this processor lacks the instruction set");
    return;
  }
  const double cells = double{kReads} * kHaps * kReadLen * kHapLen;
  double seconds = 0;
  for (auto _ : state) {
    seconds = phmmSeconds(name);
    state.SetIterationTime(seconds);
  }
  state.counters["cells/s"] = cells / seconds;
  auto& times = scalarTimes();
  const std::string key = std::string("phmm/") + scalarName;
  if (std::string(name) == scalarName) {
    times[key] = seconds;
  } else {
    if (!times.count(key)) times[key] = phmmSeconds(scalarName);
    state.counters["x scalar"] = times[key] / seconds;
  }
}

void registerPhmm() {
  static const char* const kNames[][2] = {{"drh", "drh"},    {"frh", "frh"},    {"dhr", "dhr"},
                                          {"fhr", "fhr"},    {"drhsse", "drh"}, {"frhsse", "frh"},
                                          {"dhrsse", "dhr"}, {"fhrsse", "fhr"}, {"drhavx", "drh"},
                                          {"frhavx", "frh"}, {"dhravx", "dhr"}, {"fhravx", "fhr"}};
  for (const auto& n : kNames) {
    const char* name = n[0];
    const char* scalar = n[1];
    benchmark::RegisterBenchmark((std::string("phmm/") + name).c_str(),
                                 [=](benchmark::State& s) { runPhmm(s, name, scalar); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerSw();
  registerPhmm();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
