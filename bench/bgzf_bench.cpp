// BGZF compression and decompression throughput against bgzip on the same
// file in the same run, reported as ratios (ours / bgzip; below 1 is faster).
//
// QV_BENCH_BYTES sets the input size (default 1 GiB); the files go to TMPDIR.
//   cmake --preset release -DQV_BENCH=ON && cmake --build --preset release --target bench_bgzf
//   build/release/bench/bench_bgzf
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/coop/thread_coop.h"
#include "readdata/bgzfhandle/bgzf_handle.h"
#include "readdata/iohandle/posix_io_handle.h"

namespace {

namespace fs = std::filesystem;

// Scratch directory with the two inputs the benchmarks share: plain for compression and peerGz,
// bgzip's copy of it, for decompression.
struct Files {
  std::string dir, plain, peerGz;
  // Holds the requested size until writeInput() replaces it with the size written, which report()
  // uses for throughput.
  uint64_t bytes = 0;

  Files() {
    const char* env = getenv("QV_BENCH_BYTES");
    bytes = env ? strtoull(env, nullptr, 10) : (uint64_t{1} << 30);
    std::string tmpl = (fs::temp_directory_path() / "qvbench.XXXXXX").string();
    dir = mkdtemp(tmpl.data()) ? tmpl : "/tmp";
    plain = dir + "/input.vcf";
    peerGz = dir + "/peer.vcf.gz";
    writeInput();
    if (std::system(("bgzip -l 6 -@1 -c " + plain + " > " + peerGz).c_str()) != 0)
      fprintf(stderr, "bench_bgzf: bgzip failed; the ratios are meaningless\n");
  }
  ~Files() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // VCF-like text: positions, alleles and qualities vary so that it
  // compresses about as well as real variant files.
  void writeInput() {
    FILE* f = fopen(plain.c_str(), "w");
    // The fixed non-zero seed gives the same text in each run of the same size; an xorshift
    // generator started at zero would stay at zero.
    uint64_t x = 88172645463325252ull, written = 0, pos = 10000;
    char line[256];
    static const char* bases[] = {"A", "C", "G", "T", "AT", "GCC", "T,TA"};
    while (written < bytes) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      // Steps of 1 to 400 keep the positions strictly rising. The contig follows from pos >> 28,
      // so chr1 lasts up to position 268435455, chr2 starts at 268435456, and after chr22 the
      // names start again at chr1.
      pos += 1 + x % 400;
      int n = snprintf(line, sizeof line,
                       "chr%u\t%lu\t.\t%s\t%s\t%u.%u\tPASS\tDP=%u;AF=0.%03u;MQ=60\tGT:AD:DP:GQ\t0/1:%u,%u:%u:%u\n",
                       static_cast<unsigned>(1 + (pos >> 28) % 22), static_cast<unsigned long>(pos),
                       bases[x % 4], bases[(x >> 8) % 7], static_cast<unsigned>((x >> 16) % 3000),
                       static_cast<unsigned>((x >> 28) % 100), static_cast<unsigned>((x >> 32) % 90),
                       static_cast<unsigned>((x >> 40) % 1000), static_cast<unsigned>((x >> 44) % 40),
                       static_cast<unsigned>((x >> 50) % 40), static_cast<unsigned>((x >> 20) % 90),
                       static_cast<unsigned>((x >> 36) % 99));
      fwrite(line, 1, n, f);
      // The size is checked before a line is made, so the file ends on a whole line and can pass
      // the request by part of one.
      written += n;
    }
    fclose(f);
    bytes = written;
  }
};

Files& files() {
  // Built on the first call and destroyed at normal exit, so both benchmarks work on one set of
  // files.
  static Files f;
  return f;
}

double seconds(const std::chrono::steady_clock::time_point& since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double timeCommand(const std::string& cmd) {
  auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) fprintf(stderr, "bench_bgzf: failed: %s\n", cmd.c_str());
  return seconds(t0);
}

// Reads the plain input and writes it as BGZF at level 6, with workers pool
// threads compressing (0: synchronous).
double compressOurs(const std::string& out, int workers) {
  // The clock covers thread start, reading, compressing, closing and the join, since the bgzip
  // figure is likewise that of a whole process.
  auto t0 = std::chrono::steady_clock::now();
  thread_coop pool;
  for (int i = 0; i < workers; ++i) pool.spawn([] {});
  {
    // The inner scope destroys the writer before pool.join(), so the pool outlives the handle that
    // was given its address.
    POSIXIOHandle in(files().plain.c_str(), "r");
    BGZFHandle w(openIOHandle(out.c_str(), "w"), 6);
    if (workers > 0) (void)w.setAsync(&pool, nullptr, nullptr, nullptr);
    std::vector<char> buf(1 << 20);
    for (int64_t n; (n = in.read(buf.data(), buf.size())) > 0;) (void)w.write(buf.data(), n);
    if (w.close() != 0) fprintf(stderr, "bench_bgzf: writing %s failed: %s\n", out.c_str(), w.errorString());
  }
  pool.join();
  return seconds(t0);
}

void report(benchmark::State& state, double ours, double peer) {
  // With UseManualTime() this is the time the library reports, so the peer's run inside the same
  // loop stays out of it and shows up in the counters.
  state.SetIterationTime(ours);
  state.counters["ours_s"] = ours;
  state.counters["bgzip_s"] = peer;
  state.counters["ratio"] = ours / peer;
  // Uncompressed bytes in both directions. The library expects the total over the iterations,
  // which equals one input because the benchmarks are registered with Iterations(1).
  state.SetBytesProcessed(static_cast<int64_t>(files().bytes));
}

void BM_Compress(benchmark::State& state) {
  int workers = static_cast<int>(state.range(0));
  const std::string out = files().dir + "/ours.gz";
  const std::string threads = workers == 0 ? "1" : std::to_string(workers);
  for (auto _ : state) {
    double ours = compressOurs(out, workers);
    double peer = timeCommand("bgzip -l 6 -@" + threads + " -c " + files().plain + " > " + files().dir + "/peer2.gz");
    report(state, ours, peer);
  }
}

void BM_Decompress(benchmark::State& state) {
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    {
      BGZFHandle r(openIOHandle(files().peerGz.c_str(), "r"), -1);
      POSIXIOHandle sink("/dev/null", "w");
      (void)sink.setBufferSize(1 << 20);  // as bgzip's output, in large writes
      std::vector<char> buf(1 << 20);
      for (int64_t n; (n = r.read(buf.data(), buf.size())) > 0;) (void)sink.write(buf.data(), n);
      // The loop ends the same way at the end of the data and on an error, so the handle's error
      // state is asked afterwards.
      if (r.error() != 0) fprintf(stderr, "bench_bgzf: reading failed: %s\n", r.errorString());
      (void)sink.close();
    }
    double ours = seconds(t0);
    double peer = timeCommand("bgzip -d -@1 -c " + files().peerGz + " > /dev/null");
    report(state, ours, peer);
  }
}

// Range: pool workers (0 = synchronous, compared with bgzip -@1).
BENCHMARK(BM_Compress)->Arg(0)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decompress)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
