// Feature-graph assembly speed: time per 300-base region at 100x and 1000x
// depth, 150-base reads from two haplotypes (two SNPs and a 3-base deletion),
// with and without soft-clip extension. No peer runs this step, so the numbers
// stand alone.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/feature_graph_assembler.h"

namespace {

// Simulates reads from two haplotypes over one 300-base window and times colorScaffolds on them.
// makeRegion builds the reference, reads, clips and reference haplotype outside the timed loop,
// and assembleRegion then assembles that same input on each iteration. The clips point to reads
// that the Region owns, so the Region has to outlive the loop.
constexpr uint32_t kStart = 10000;
constexpr uint32_t kLen = 300;
constexpr uint32_t kReadLen = 150;

// The stores back the raw seq, qual and cigar pointers, so they must be final before data() is
// taken, and the object must not be copied or moved afterwards.
struct BenchRead : Read {
  std::string seqStore;
  std::vector<uint8_t> qualStore;
  std::vector<uint32_t> cigarStore;
};

struct Region {
  std::string ref;  // kStart - kReadLen .. kStart + kLen + kReadLen
  std::vector<std::unique_ptr<BenchRead>> reads;
  std::vector<ReadClip> clips;
  std::unique_ptr<Haplotype> refHap;
};

// Reads start anywhere they overlap the region; half carry the SNPs at 60 and
// 200, the other half the deletion at 120 to 122. Every tenth read has its
// last 20 bases soft-clipped.
std::unique_ptr<Region> makeRegion(int depth) {
  auto r = std::make_unique<Region>();
  // Seeding with the depth gives both soft-clip settings at one depth identical reads.
  std::mt19937 rng(static_cast<uint32_t>(depth));
  const uint32_t base0 = kStart - kReadLen;
  r->ref.resize(kLen + 2 * kReadLen);
  for (char& c : r->ref) c = "ACGT"[rng() % 4];
  // Starts spread over about 450 positions, so 100x takes 100 * 450 / 150 = 300 reads.
  const int n = depth * static_cast<int>(kLen + kReadLen) / static_cast<int>(kReadLen);
  for (int i = 0; i < n; ++i) {
    auto read = std::make_unique<BenchRead>();
    // Starts run from 9851, where the last base is 10000, to 10299, so each read covers at least
    // one base of the region.
    const uint32_t pos = base0 + 1 + static_cast<uint32_t>(rng() % (kLen + kReadLen - 1));
    const bool hapA = i % 2 == 0;
    uint32_t p = pos;
    std::string seq;
    while (seq.size() < kReadLen) {
      // Left of kStart this wraps to a huge value, which matches none of the offsets below.
      const uint32_t off = p - kStart;
      if (!hapA && off == 120) {
        p += 3;
        continue;
      }
      char b = r->ref[p - base0];
      if (hapA && (off == 60 || off == 200)) b = b == 'A' ? 'G' : 'A';
      seq += b;
      ++p;
    }
    const uint32_t clipLen = i % 10 == 0 ? 20 : 0;
    uint32_t refLen = p - pos;
    if (!hapA && pos <= kStart + 120 && p > kStart + 123) {
      // For pos 10000, m1 is 120 and the CIGAR 120M3D30M, with refLen 153. Clipped reads have i
      // divisible by 10, hence even and from haplotype A, so clipLen is 0 here and the last length
      // cannot underflow.
      const uint32_t m1 = kStart + 120 - pos;
      read->cigarStore = {m1 << 4 | kCigarM, 3u << 4 | kCigarD, (kReadLen - m1 - clipLen) << 4 | kCigarM};
    } else {
      read->cigarStore = {(kReadLen - clipLen) << 4 | kCigarM};
    }
    if (clipLen) {
      read->cigarStore.push_back(clipLen << 4 | kCigarS);
      refLen -= clipLen;
    }
    read->seqStore = seq;
    read->qualStore.assign(kReadLen, 30);
    read->seq = read->seqStore.data();
    read->qual = read->qualStore.data();
    read->seqLen = static_cast<int32_t>(kReadLen);
    read->cigar = read->cigarStore.data();
    read->nCigar = static_cast<int32_t>(read->cigarStore.size());
    read->pos = pos;
    read->end = pos + refLen;
    read->mapq = 60;
    ReadClip c{};
    c.read = read.get();
    c.queryEnd = read->seqLen;
    c.refStart = pos;
    // Adds the clipped tail back: with pos 10000 and a 20-base clip, end is 10130 and refEnd
    // 10150.
    c.refEnd = read->end + clipLen;
    c.capIndel = 255;
    r->clips.push_back(c);
    r->reads.push_back(std::move(read));
  }
  r->refHap = std::make_unique<Haplotype>();
  r->refHap->len = kLen;
  r->refHap->bases = copyBases(r->ref.data() + kReadLen, kLen);
  r->refHap->ownsBases = true;
  r->refHap->isRef = true;
  r->refHap->genomeLoc = GenomeLoc{static_cast<int32_t>(kStart), static_cast<int32_t>(kStart + kLen), "chr1"};
  // Operation code 0 is M, so this is 300M.
  r->refHap->cigar = Cigar{kLen << 4};
  return r;
}

void assembleRegion(benchmark::State& state) {
  const auto region = makeRegion(static_cast<int>(state.range(0)));
  FeatureGraphParam param;
  param.minReadLength = 30;
  param.minMapQual = 20;
  param.minBaseQual = 10;
  param.minDepth = 4;
  param.minIndelSupport = 3;
  param.minIndelRatio = 0.05;
  param.minSnpSupport = 3;
  param.minSnpRatio = 0.05;
  param.minScaffoldSupport = 2;
  param.maxHaplotype = 32;
  param.extendSoftclip = state.range(1) != 0;
  param.extendSoftclipThresh = 5;
  FeatureGraphAssembler assembler;
  assembler.param = &param;
  size_t haplotypes = 0;
  for (auto _ : state) {
    AssemblyResultSet result;
    colorScaffolds(assembler, *region->refHap, region->clips, result);
    haplotypes = result.haplotypes.size();
  }
  state.counters["reads"] = static_cast<double>(region->clips.size());
  state.counters["haplotypes"] = static_cast<double>(haplotypes);
}

BENCHMARK(assembleRegion)
    ->ArgNames({"depth", "softclip"})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
