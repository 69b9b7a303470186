// BAM writing against the peer's `samtools view -@2 -O bam,level=6` on the
// same input in the same run (its "-l" selects a library, not a level); the
// "ratio" counter is our time / theirs. Both sides
// decode the input and write level-6 BAM with two compression threads; ours
// also builds the .bai, as the system's outputs do.
//
// QV_BENCH_BAM names a sorted BAM; without it a synthetic one holding
// QV_BENCH_BAM_MB megabytes of records (default 1024) is written to the
// temporary directory and kept for later runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/coop/thread_coop.h"
#include "bench/peer_timing.h"
#include "bench/synthetic_reads.h"
#include "readdata/bam_writer/bam_writer.h"
#include "readdata/bamimpl/bam_impl.h"

namespace {

using Clock = std::chrono::steady_clock;
using RecordPtr = std::unique_ptr<BamRecord, BamRecordFree>;

std::string writeSyntheticBam() {
  const char* mbText = std::getenv("QV_BENCH_BAM_MB");
  const int64_t targetBytes = (mbText ? std::atoll(mbText) : 1024) << 20;
  std::string dir = std::filesystem::temp_directory_path() / "qv_bench_bam";
  std::filesystem::create_directories(dir);
  std::string path = dir + "/write_input_" + std::to_string(targetBytes >> 20) + ".bam";
  if (std::filesystem::exists(path)) return path;
  char n1[] = "c1", n2[] = "c2", text[] = "@HD\tVN:1.6\tSO:coordinate\n";
  char* names[] = {n1, n2};
  uint32_t lens[] = {200000000, 200000000};
  BamHeader hdr{2, names, lens, static_cast<uint32_t>(sizeof text - 1), text};
  BamWriter w(path + ".tmp", {});
  w.open(nullptr, &hdr, 1, 0);
  SyntheticReads reads(20, false);
  RecordPtr rec(newBamRecord());
  int64_t written = 0;
  for (int got; written < targetBytes && (got = reads.next(rec.get())) != 0;) {
    if (got < 0 || w.write(*rec) != 0) return "";
    written += rec->data_len + 36;
  }
  if (w.close() != 0) return "";
  std::filesystem::rename(path + ".tmp", path);
  return path;
}

const std::string& benchBam() {
  static const std::string path = [] {
    const char* given = std::getenv("QV_BENCH_BAM");
    return given ? std::string(given) : writeSyntheticBam();
  }();
  return path;
}

void BM_WriteLevel6TwoWorkers(benchmark::State& state) {
  const std::string& in = benchBam();
  if (in.empty()) {
    state.SkipWithError("no BAM to read");
    return;
  }
  const std::string dir = std::filesystem::temp_directory_path() / "qv_bench_bam";
  const std::string out = dir + "/ours.bam", peerOut = dir + "/peer.bam";
  double ours = 0;
  int64_t records = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    BAMImpl reader(in);
    reader.open("r");
    if (reader.readHeader() != 0) {
      state.SkipWithError("cannot read the input");
      return;
    }
    thread_coop pool;
    pool.spawn([] {});
    pool.spawn([] {});
    {
      WriterOptions opts{{"bam_compression", "6"}};
      // Blocks in flight: one per worker by default, or as many as the memory allows.
      if (state.range(0) > 0) opts["async_pool_mem"] = std::to_string(state.range(0));
      BamWriter w(out, opts);
      w.open(nullptr, reader.header(), 1, 1);
      w.setAsync(&pool);
      RecordPtr rec(newBamRecord());
      BamRecord* r = rec.get();
      records = 0;
      while (reader.readRecord(&r) > 0) {
        if (w.write(*r) != 0) {
          state.SkipWithError("write failed");
          break;
        }
        ++records;
      }
      if (w.close() != 0) state.SkipWithError("close failed");
    }
    pool.join();
    ours += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  const double theirs = secondsOf("samtools view -@2 -O bam,level=6 -o " + peerOut + " " + in);
  state.counters["records"] = static_cast<double>(records);
  state.counters["MiB"] = static_cast<double>(std::filesystem::file_size(out)) / (1 << 20);
  if (theirs > 0) state.counters["ratio"] = ours / static_cast<double>(state.iterations()) / theirs;
  std::filesystem::remove(out);
  std::filesystem::remove(out + ".bai");
  std::filesystem::remove(peerOut);
}
BENCHMARK(BM_WriteLevel6TwoWorkers)->Arg(0)->Arg(4 << 20)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
