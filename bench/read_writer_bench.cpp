// The ReadWriter algo end to end: `driver -t N --algo ReadWriter` (sorted
// BAM and its .bai) against `samtools view -@N -b` followed by
// `samtools index -@N`, both at compression level 6, on the same BAM of at
// least 1 GB in the same run, for N = 1, 2 and every core. "ratio" is our
// time / theirs (below 1 is faster); "speedup" is our 1-thread time / our
// N-thread time.
//
// QV_BENCH_BAM names a sorted, indexed BAM; without it a synthetic one of
// simulated 150-base reads holding QV_BENCH_BAM_MB megabytes of records
// (default 3072, about 1.1 GB compressed) is made once and kept beside the
// binary (bench_data/).
//   cmake --preset release -DQV_BENCH=ON && cmake --build --preset release --target bench_read_writer
//   build/release/bench/bench_read_writer
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/driver_timing.h"
#include "bench/peer_timing.h"
#include "readdata/bam_writer/bam_writer.h"
#include "readdata/bamimpl/bam_impl.h"

namespace {

namespace fs = std::filesystem;
using RecordPtr = std::unique_ptr<BamRecord, BamRecordFree>;

std::string dataDir() {
  fs::path dir = fs::read_symlink("/proc/self/exe").parent_path() / "bench_data";
  fs::create_directories(dir);
  return dir.string();
}

// Paired 150-base reads from two 150 Mb contigs: mates 300 bases apart,
// a few sequencing errors against a fixed pseudo-random genome, one read
// group.
std::string writeSyntheticBam() {
  const char* mbText = std::getenv("QV_BENCH_BAM_MB");
  const int64_t targetBytes = (mbText ? std::atoll(mbText) : 3072) << 20;
  const std::string path = dataDir() + "/read_writer_input_" + std::to_string(targetBytes >> 20) + ".bam";
  if (fs::exists(path + ".bai")) return path;
  char n1[] = "chr1", n2[] = "chr2";
  char text[] = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:150000000\n@SQ\tSN:chr2\tLN:150000000\n"
                "@RG\tID:sim\tSM:sim\tPL:ILLUMINA\n";
  char* names[] = {n1, n2};
  uint32_t lens[] = {150000000, 150000000};
  BamHeader hdr{2, names, lens, static_cast<uint32_t>(sizeof text - 1), text};
  std::mt19937_64 rng(7);
  const char bases[] = "ACGT";
  std::string genome(1 << 20, 'A');
  for (char& c : genome) c = bases[rng() & 3];
  {
    BamWriter w(path + ".tmp", {{"bam_compression", "6"}});
    if (w.open(nullptr, &hdr, 1, 0) != 0) return "";
    std::string seq(150, 'A');
    std::vector<uint8_t> qual(150);
    RecordPtr rec(newBamRecord());
    const uint32_t cigar = 150u << 4;
    int64_t written = 0;
    int32_t tid = 0;
    int64_t pos = 0;
    const int64_t perContig = targetBytes / 2;
    std::vector<std::pair<int64_t, int64_t>> pending;  // (mate start, pair number) of second mates
    auto emit = [&](int64_t k, int32_t p, int32_t matePos, bool first, bool reverse) {
      for (int i = 0; i < 150; ++i) {
        char b = genome[static_cast<size_t>(p + i) & (genome.size() - 1)];
        seq[static_cast<size_t>(i)] = rng() % 200 == 0 ? bases[rng() & 3] : b;
        qual[static_cast<size_t>(i)] = static_cast<uint8_t>(25 + rng() % 16);
      }
      std::string name = "sim:" + std::to_string(k);
      uint16_t flag = 0x1 | 0x2 | (first ? 0x40 : 0x80) | (reverse ? 0x10 : 0x20);
      const uint8_t aux[] = {'R', 'G', 'Z', 's', 'i', 'm', 0};
      if (bam1_build(rec.get(), name.c_str(), static_cast<int>(name.size()), flag, tid, p, p + 150, 60, 1, &cigar, tid,
                     matePos, first ? 450 : -450, 150, seq.data(), qual.data(), sizeof aux, aux) != 0 ||
          w.write(*rec) != 0)
        return false;
      written += rec->data_len + 36;
      return true;
    };
    for (int64_t k = 0; tid < 2; ++k) {
      pos += static_cast<int64_t>(rng() % 40);
      while (!pending.empty() && pending.front().first <= pos) {
        auto [mateStart, pair] = pending.front();
        pending.erase(pending.begin());
        if (!emit(pair, static_cast<int32_t>(mateStart), static_cast<int32_t>(mateStart - 300), false, true)) return "";
      }
      if (written >= perContig * (tid + 1) || pos > 149000000) {
        for (auto [mateStart, pair] : pending)
          if (!emit(pair, static_cast<int32_t>(mateStart), static_cast<int32_t>(mateStart - 300), false, true)) return "";
        pending.clear();
        ++tid;
        pos = 0;
        continue;
      }
      if (!emit(k, static_cast<int32_t>(pos), static_cast<int32_t>(pos + 300), true, false)) return "";
      pending.emplace_back(pos + 300, k);
    }
    if (w.close() != 0) return "";
  }
  fs::rename(path + ".tmp", path);
  if (std::system(("samtools index -@4 " + path).c_str()) != 0) return "";
  return path;
}

const std::string& benchBam() {
  static const std::string path = [] {
    const char* given = std::getenv("QV_BENCH_BAM");
    return given ? std::string(given) : writeSyntheticBam();
  }();
  return path;
}

double oursOneThread = 0;

void BM_ReadWriter(benchmark::State& state) {
  const std::string& in = benchBam();
  if (in.empty()) {
    state.SkipWithError("no BAM to read (needs samtools to index it)");
    return;
  }
  const int n = static_cast<int>(state.range(0));
  const std::string dir = dataDir();
  const std::string out = dir + "/ours.bam", peerOut = dir + "/peer.bam";
  double ours = 0;
  for (auto _ : state) {
    double s = driverSeconds(
        {"driver", "-i", in, "-t", std::to_string(n), "--algo", "ReadWriter", "--bam_compression", "6", out});
    if (s < 0) {
      state.SkipWithError("driver run failed");
      return;
    }
    ours += s;
    state.SetIterationTime(s);
  }
  ours /= static_cast<double>(state.iterations());
  const std::string t = std::to_string(n);
  const double theirs = secondsOf("samtools view -@" + t + " -b -O bam,level=6 -o " + peerOut + " " + in +
                                  " && samtools index -@" + t + " " + peerOut);
  if (n == 1) oursOneThread = ours;
  state.counters["threads"] = n;
  state.counters["input_MiB"] = static_cast<double>(fs::file_size(in)) / (1 << 20);
  state.counters["ours_s"] = ours;
  state.counters["peer_s"] = theirs;
  if (theirs > 0) state.counters["ratio"] = ours / theirs;
  if (oursOneThread > 0) state.counters["speedup"] = oursOneThread / ours;
  for (const std::string& p : {out, out + ".bai", peerOut, peerOut + ".bai"}) fs::remove(p);
}
BENCHMARK(BM_ReadWriter)
    ->Arg(1)
    ->Arg(2)
    ->Arg(static_cast<int64_t>(std::max(1u, std::thread::hardware_concurrency())))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
