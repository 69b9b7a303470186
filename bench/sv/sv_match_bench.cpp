// SV junction matching on packed words against the plain twins over letter
// texts (tests/algo/sv/sv_match_twins.h), in one run on one thread:
// checkPartialMatch2 and seedJunctionMatch on record pairs. Each first record
// s gets its k-mer index (k 20) once and is tested against 100 partners t:
//   partners   cut around s's junction at a shift of -3..3 with 0-2 differing
//              bases, as the pair tests meet them past their filters (each
//              matcher at the true shift);
//   unrelated  random bases (the matchers stop at once).
// Clips of 20-120 and anchors of 30-150 bases, and a row of partners of
// 150-600 bases each side. Prints CPU seconds and packed/twin; exits 1 when
// any output differs.
//   cmake --preset release -DQV_BENCH=ON -DQV_TESTS=OFF && cmake --build build/release --target bench_sv_match
//   build/release/bench/bench_sv_match [pairs, default 1000000]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "algo/sv/sv_junction_match.h"
#include "tests/algo/sv/sv_match_twins.h"

namespace {

using svtwin::randomBases;

constexpr int32_t kK = 20, kPartners = 100, kMinLen = 40, kFlank = 10, kSlack = 10;

double cpuNow() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

int32_t between(std::mt19937& rng, int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(rng() % (hi - lo + 1)); }

struct Partner {
  std::string text;  // packed order: clip (before the junction), then anchor
  svtwin::PackedText packed;
  int32_t clipLen = 0, shift = 0, seedOffset = 0;
  uint64_t seedCode = 0;
};

struct Totals {
  double packed = 0, twin = 0;
  int64_t matches = 0, differ = 0;
};

// Record lengths and how partners relate to their first record.
struct Workload {
  const char* name;
  int32_t clipMin, clipMax, anchorMin, anchorMax;
  bool related;  // cut around s's junction; else unrelated random bases
  int64_t pairs;
};

// One first record with its partners.
struct Scene {
  std::string r;  // s's reverse complement: anchor, then clip
  svtwin::PackedText rBuffer;
  int32_t anchorLen = 0, clipLen = 0;
  sv::KmerIndex index;
  std::vector<Partner> partners;
};

Scene makeScene(std::mt19937& rng, const Workload& w) {
  // s's junction in the middle of a stretch.
  const int32_t middle = w.clipMax + w.anchorMax + 10;
  const std::string stretch = randomBases(rng, 2 * static_cast<size_t>(middle));
  Scene s;
  s.anchorLen = between(rng, w.anchorMin, w.anchorMax);
  s.clipLen = between(rng, w.clipMin, w.clipMax);
  s.r = stretch.substr(static_cast<size_t>(middle - s.anchorLen), static_cast<size_t>(s.anchorLen + s.clipLen));
  s.rBuffer = svtwin::packReverseBuffer(s.r);
  for (int32_t n = static_cast<int32_t>(s.r.size()) - kK; n >= 0; --n) {
    s.index[svtwin::kmerCode(s.r, static_cast<size_t>(n), kK)].push_back(static_cast<uint32_t>(n));
  }
  s.partners.resize(kPartners);
  for (Partner& t : s.partners) {
    t.clipLen = between(rng, w.clipMin, w.clipMax);
    t.shift = between(rng, -3, 3);
    const int32_t anchorT = between(rng, w.anchorMin, w.anchorMax);
    const size_t len = static_cast<size_t>(t.clipLen + anchorT);
    if (w.related) {
      t.text = stretch.substr(static_cast<size_t>(middle + t.shift - t.clipLen), len);
      for (int errors = static_cast<int>(rng() % 3); errors > 0; --errors) {
        t.text[rng() % t.text.size()] = "ACGT"[rng() % 4];
      }
    } else {
      t.text = randomBases(rng, len);
    }
    t.packed = svtwin::packText(t.text);
    t.seedOffset = t.clipLen - kK / 2;
    t.seedCode = svtwin::kmerCode(t.text, static_cast<size_t>(t.seedOffset), kK);
  }
  return s;
}

// Every pair of the scenes through one matcher, packed or twin; the CPU
// seconds.
template <class Match>
double timed(const std::vector<Scene>& scenes, Match&& match) {
  const double start = cpuNow();
  size_t n = 0;
  for (const Scene& s : scenes) {
    for (const Partner& t : s.partners) match(s, t, n++);
  }
  benchmark::ClobberMemory();
  return cpuNow() - start;
}

int64_t failures = 0;

void runWorkload(const Workload& w) {
  const int64_t records = std::max<int64_t>(1, w.pairs / kPartners);
  constexpr int64_t kScenesPerRound = 10;
  std::mt19937 rng(99);
  Totals partial, seed;
  const size_t roundPairs = kScenesPerRound * kPartners;
  std::vector<sv::PartialMatch> partialOut(roundPairs), partialTwin(roundPairs);
  std::vector<sv::SeedMatch> seedOut(roundPairs), seedTwin(roundPairs);
  std::vector<int32_t> positions(roundPairs), twinPositions(roundPairs);

  const auto packedPartial = [&](const Scene& s, const Partner& t, size_t i) {
    partialOut[i] = sv::checkPartialMatch2(s.rBuffer.get(), static_cast<int32_t>(s.r.size()),
                                           sv::reversePad(static_cast<uint32_t>(s.r.size())), t.packed.get(),
                                           static_cast<int32_t>(t.text.size()), s.anchorLen - t.clipLen + t.shift,
                                           std::max({kMinLen, s.clipLen, t.clipLen}), s.anchorLen, t.clipLen, kFlank);
  };
  const auto twinPartial = [&](const Scene& s, const Partner& t, size_t i) {
    partialTwin[i] =
        svtwin::checkPartialMatch2(s.r, t.text, s.anchorLen - t.clipLen + t.shift,
                                   std::max({kMinLen, s.clipLen, t.clipLen}), s.anchorLen, t.clipLen, kFlank);
  };
  const auto packedSeed = [&](const Scene& s, const Partner& t, size_t i) {
    positions[i] = 1000;
    seedOut[i] = sv::SeedMatch{};
    sv::seedJunctionMatch(s.rBuffer.get(), static_cast<int32_t>(s.r.size()), t.packed.get(),
                          static_cast<int32_t>(t.text.size()), t.seedCode, s.index, t.seedOffset, kK,
                          std::max(kMinLen, t.clipLen), s.anchorLen, kSlack, 'L', positions[i], seedOut[i]);
  };
  const auto twinSeed = [&](const Scene& s, const Partner& t, size_t i) {
    twinPositions[i] = 1000;
    seedTwin[i] = sv::SeedMatch{};
    svtwin::seedJunctionMatch(s.r, t.text, t.seedCode, s.index, t.seedOffset, kK, std::max(kMinLen, t.clipLen),
                              s.anchorLen, kSlack, 'L', twinPositions[i], seedTwin[i]);
  };

  int64_t made = 0;
  for (int64_t round = 0; made < records; ++round) {
    std::vector<Scene> scenes;
    for (; made < records && static_cast<int64_t>(scenes.size()) < kScenesPerRound; ++made) {
      scenes.push_back(makeScene(rng, w));
    }
    // Alternate which side runs first, so that neither always meets the
    // other's warm caches.
    if (round % 2 == 0) {
      partial.packed += timed(scenes, packedPartial);
      partial.twin += timed(scenes, twinPartial);
      seed.packed += timed(scenes, packedSeed);
      seed.twin += timed(scenes, twinSeed);
    } else {
      partial.twin += timed(scenes, twinPartial);
      partial.packed += timed(scenes, packedPartial);
      seed.twin += timed(scenes, twinSeed);
      seed.packed += timed(scenes, packedSeed);
    }
    for (size_t i = 0; i < scenes.size() * kPartners; ++i) {
      partial.matches += partialOut[i].mismatch ? 0 : 1;
      partial.differ += svtwin::fieldsOf(partialOut[i]) == svtwin::fieldsOf(partialTwin[i]) ? 0 : 1;
      seed.matches += seedOut[i].mismatch ? 0 : 1;
      seed.differ +=
          svtwin::fieldsOf(seedOut[i]) == svtwin::fieldsOf(seedTwin[i]) && positions[i] == twinPositions[i] ? 0 : 1;
    }
  }
  for (const auto& [name, t] : {std::pair{"checkPartialMatch2", partial}, std::pair{"seedJunctionMatch", seed}}) {
    printf("%-34s %-20s %9lld %12.3f %12.3f %12.3f %9lld %7lld\n", w.name, name,
           static_cast<long long>(records * kPartners), t.packed, t.twin, t.packed / t.twin,
           static_cast<long long>(t.matches), static_cast<long long>(t.differ));
    failures += t.differ;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t pairs = argc > 1 ? std::atoll(argv[1]) : 1000000;
  printf("SV junction matching, packed against the plain twins; one thread, CPU seconds\n");
  printf("%-34s %-20s %9s %12s %12s %12s %9s %7s\n", "pairs", "matcher", "count", "packed s", "twin s", "packed/twin",
         "matches", "differ");
  runWorkload({"partners, clips 20-120 anchors 30-150", 20, 120, 30, 150, true, pairs});
  runWorkload({"unrelated, clips 20-120 anchors 30-150", 20, 120, 30, 150, false, pairs});
  runWorkload({"partners, clips and anchors 150-600", 150, 600, 150, 600, true, pairs / 10});
  return failures == 0 ? 0 : 1;
}
