// Reference fetches against samtools faidx on the same FASTA and ranges in the
// same run, reported as ratios (ours / samtools; below 1 is faster).
//
// QV_BENCH_BASES sets the reference size (default 200 Mb); files go to TMPDIR.
//   cmake --preset release -DQV_BENCH=ON && cmake --build --preset release --target bench_fasta
//   build/release/bench/bench_fasta
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "readdata/fa_handle.h"

namespace {

namespace fs = std::filesystem;

struct Range {
  std::string contig;
  uint32_t start, end;
};

struct Files {
  std::string dir, fasta, regions;
  std::vector<Range> random, walk;  // random 1 kb ranges; consecutive 1 kb steps

  Files() {
    const char* env = getenv("QV_BENCH_BASES");
    uint64_t bases = env ? strtoull(env, nullptr, 10) : 200000000ull;
    std::string tmpl = (fs::temp_directory_path() / "qvbench.XXXXXX").string();
    dir = mkdtemp(tmpl.data()) ? tmpl : "/tmp";
    fasta = dir + "/ref.fa";
    regions = dir + "/regions.txt";
    writeFasta(bases);
    if (std::system(("samtools faidx " + fasta).c_str()) != 0)
      fprintf(stderr, "bench_fasta: samtools faidx failed; the ratios are meaningless\n");
  }
  ~Files() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Four contigs, 60 bases a line, soft-masked runs; 100,000 random ranges.
  void writeFasta(uint64_t bases) {
    FILE* f = fopen(fasta.c_str(), "w");
    uint64_t x = 88172645463325252ull;
    auto next = [&x] { return x ^= x << 13, x ^= x >> 7, x ^= x << 17; };
    const uint32_t perContig = static_cast<uint32_t>(bases / 4);
    std::string line(61, '\n');
    for (int c = 0; c < 4; ++c) {
      fprintf(f, ">chr%d\n", c + 1);
      for (uint32_t done = 0; done < perContig; done += 60) {
        uint32_t n = std::min<uint32_t>(60, perContig - done);
        bool masked = (done / 6000) % 5 == 0;
        for (uint32_t i = 0; i < n; ++i) line[i] = (masked ? "acgt" : "ACGT")[next() & 3];
        line[n] = '\n';
        fwrite(line.data(), 1, n + 1, f);
      }
    }
    fclose(f);
    FILE* r = fopen(regions.c_str(), "w");
    for (int i = 0; i < 100000; ++i) {
      std::string contig = "chr" + std::to_string(1 + next() % 4);
      uint32_t start = static_cast<uint32_t>(next() % (perContig - 1000));
      random.push_back({contig, start, start + 1000});
      fprintf(r, "%s:%u-%u\n", contig.c_str(), start + 1, start + 1000);
    }
    fclose(r);
    for (uint32_t s = 0; s + 1000 <= perContig; s += 1000) walk.push_back({"chr1", s, s + 1000});
  }
};

Files& files() {
  static Files f;
  return f;
}

double seconds(const std::chrono::steady_clock::time_point& since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double fetchAll(const std::vector<Range>& ranges) {
  auto t0 = std::chrono::steady_clock::now();
  FAHandle fa(files().fasta.c_str());
  std::vector<char> buf(1000);
  uint64_t sum = 0;
  for (const Range& r : ranges) {
    if (fa.getSequence(r.contig.c_str(), r.start, r.end, buf.data()) > 0) sum += buf[0];
  }
  benchmark::DoNotOptimize(sum);
  return seconds(t0);
}

double peer(const std::string& args) {
  auto t0 = std::chrono::steady_clock::now();
  std::string cmd = "samtools faidx " + files().fasta + " " + args + " > /dev/null";
  if (std::system(cmd.c_str()) != 0) fprintf(stderr, "bench_fasta: failed: %s\n", cmd.c_str());
  return seconds(t0);
}

void report(benchmark::State& state, double ours, double theirs) {
  state.SetIterationTime(ours);
  state.counters["ours_s"] = ours;
  state.counters["samtools_s"] = theirs;
  state.counters["ratio"] = ours / theirs;
}

// 100,000 random 1 kb ranges.
void BM_RandomRanges(benchmark::State& state) {
  for (auto _ : state) {
    double ours = fetchAll(files().random);
    report(state, ours, peer("-r " + files().regions));
  }
}

// One contig walked in 1 kb steps, as a walker fetches its shard; samtools
// fetches the whole contig at once.
void BM_ContigWalk(benchmark::State& state) {
  for (auto _ : state) {
    double ours = fetchAll(files().walk);
    report(state, ours, peer("chr1"));
  }
}

BENCHMARK(BM_RandomRanges)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContigWalk)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
