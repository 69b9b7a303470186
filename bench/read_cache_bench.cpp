// Traversal through the read cache in 1,000-base steps against the peer's
// `samtools view -c` on the same file ("ratio" = our time / theirs), and two
// clones on two shards against one cache on both ("speedup").
//
// QV_BENCH_CACHE_BAM names a sorted, indexed BAM whose reads carry read
// groups; without it a synthetic one holding QV_BENCH_BAM_MB megabytes of
// records (default 1024) is written, with its index, to the temporary
// directory and kept for later runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/peer_timing.h"
#include "bench/synthetic_reads.h"
#include "readdata/bam_handle/bam_handle.h"
#include "readdata/bamimpl/bam_impl.h"
#include "readdata/read_cache.h"

namespace {

using Clock = std::chrono::steady_clock;
using RecordPtr = std::unique_ptr<BamRecord, BamRecordFree>;

std::string writeSyntheticBam() {
  const char* mbText = std::getenv("QV_BENCH_BAM_MB");
  const int64_t targetBytes = (mbText ? std::atoll(mbText) : 1024) << 20;
  std::string dir = std::filesystem::temp_directory_path() / "qv_bench_bam";
  std::filesystem::create_directories(dir);
  std::string path = dir + "/synthetic_rg_" + std::to_string(targetBytes >> 20) + ".bam";
  if (std::filesystem::exists(path + ".bai")) return path;
  char n1[] = "c1", n2[] = "c2";
  char text[] = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:200000000\n@SQ\tSN:c2\tLN:200000000\n"
                "@RG\tID:g1\tSM:s1\n@RG\tID:g2\tSM:s1\n";
  char* names[] = {n1, n2};
  uint32_t lens[] = {200000000, 200000000};
  BamHeader hdr{2, names, lens, static_cast<uint32_t>(sizeof text - 1), text};
  BAMImpl w(path);
  w.open("w6");
  w.setHeader(&hdr);
  if (w.writeHeader() != 0) return "";
  // Spread the records evenly over both contigs.
  const int64_t records = targetBytes / 240;
  const int32_t stride = static_cast<int32_t>(std::max<int64_t>(1, 2 * 199000000 / std::max<int64_t>(records, 1)));
  SyntheticReads reads(static_cast<uint32_t>(2 * stride), true);
  RecordPtr rec(newBamRecord());
  int64_t written = 0;
  for (int got; written < targetBytes && (got = reads.next(rec.get())) != 0;) {
    if (got < 0) return "";
    w.ensureSpace(rec->data_len + 36);
    if (w.writeRecord(rec.get()) < 0) return "";
    written += rec->data_len + 36;
  }
  if (w.close() != 0) return "";
  BamIndex built(path, "2");
  return path;
}

const std::string& benchBam() {
  static const std::string path = [] {
    const char* given = std::getenv("QV_BENCH_CACHE_BAM");
    return given ? std::string(given) : writeSyntheticBam();
  }();
  return path;
}

struct Shard {
  const char* contig;
  uint32_t start, end;
};

// Walks the shards in 1,000-base steps as a walker does; returns the reads
// handed out at the step that holds their start.
int64_t walk(ReadCache& cache, const std::vector<Shard>& shards) {
  int64_t count = 0;
  std::list<Read*> reads;
  for (const Shard& s : shards) {
    if (!cache.setContig(s.contig)) continue;
    for (uint32_t p = s.start; p < s.end; p += 1000) {
      const uint32_t e = std::min(p + 1000, s.end);
      cache.moveWindow(p, e);
      reads.clear();
      cache.getReads(p, e, 0, reads);
      for (Read* r : reads) count += r->pos >= p;
    }
  }
  return count;
}

std::vector<Shard> halves(const SamHeader& h, int part) {
  std::vector<Shard> out;
  for (const Contig& c : h.contigs) {
    const uint32_t mid = c.end / 2;
    out.push_back(part == 0 ? Shard{c.name, 0, mid} : Shard{c.name, mid, c.end});
  }
  return out;
}

void BM_CacheTraversal(benchmark::State& state) {
  const std::string& path = benchBam();
  if (path.empty()) {
    state.SkipWithError("no BAM to read");
    return;
  }
  double ours = 0;
  int64_t reads = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::unique_ptr<BAMHandle> h(openReadInput(path, nullptr, true));
    ReadCache cache({h.get()});
    std::vector<Shard> all;
    for (const Contig& c : cache.header()->contigs) all.push_back({c.name, 0, c.end});
    reads = walk(cache, all);
    ours += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  const double theirs = secondsOf("samtools view -c " + path + " >/dev/null");
  state.counters["reads"] = static_cast<double>(reads);
  if (theirs > 0) state.counters["ratio"] = ours / static_cast<double>(state.iterations()) / theirs;
}
BENCHMARK(BM_CacheTraversal)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TwoClonesOnTwoShards(benchmark::State& state) {
  const std::string& path = benchBam();
  if (path.empty()) {
    state.SkipWithError("no BAM to read");
    return;
  }
  std::unique_ptr<BAMHandle> h(openReadInput(path, nullptr, true));
  ReadCache main({h.get()});
  double one = 0, two = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    {
      std::unique_ptr<ReadCache> c(main.clone(nullptr));
      walk(*c, halves(*main.header(), 0));
      walk(*c, halves(*main.header(), 1));
    }
    auto t1 = Clock::now();
    {
      std::unique_ptr<ReadCache> a(main.clone(nullptr)), b(main.clone(nullptr));
      std::thread ta([&] { walk(*a, halves(*main.header(), 0)); });
      std::thread tb([&] { walk(*b, halves(*main.header(), 1)); });
      ta.join();
      tb.join();
    }
    auto t2 = Clock::now();
    one += std::chrono::duration<double>(t1 - t0).count();
    two += std::chrono::duration<double>(t2 - t1).count();
  }
  if (two > 0) state.counters["speedup"] = one / two;
}
BENCHMARK(BM_TwoClonesOnTwoShards)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
