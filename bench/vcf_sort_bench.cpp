// The VCF sorter against `bcftools sort -m 1G` on one shuffled file, and the
// merge of 16 sorted pieces against `bcftools concat -a`, each run in a child
// process so that its wall time and peak RSS are its own; ratios are
// ours / bcftools (below 1 is faster or smaller).
//
// QV_BENCH_RECORDS sets the line count (default 2,000,000), QV_BENCH_THREADS
// the pool workers of ours (default 4; the bcftools commands are
// single-threaded). Files go to TMPDIR.
//   cmake --preset release -DQV_BENCH=ON && cmake --build --preset release --target bench_vcf_sort
//   build/release/bench/bench_vcf_sort
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/coop/thread_coop.h"
#include "readdata/contig.h"
#include "readdata/vcf_file_merge.h"
#include "readdata/vcf_sorter.h"

namespace {

namespace fs = std::filesystem;

constexpr int kContigs = 22;
constexpr int kPieces = 16;

struct Measured {
  double seconds = -1;
  double peakMiB = 0;
};

// Runs fn in a child process: its wall time and peak resident set.
Measured inChild(const std::function<int()>& fn) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return {s, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

Measured shell(const std::string& cmd) {
  return inChild([&cmd] {
    execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char*>(nullptr));
    return 127;
  });
}

int threadsOf() {
  const char* env = getenv("QV_BENCH_THREADS");
  return env ? atoi(env) : 4;
}

struct Input {
  std::string dir, shuffled;
  std::vector<std::string> pieces;
  std::vector<std::string> names;
  std::vector<Contig> contigs;
  uint64_t records = 0;

  Input() {
    const char* env = getenv("QV_BENCH_RECORDS");
    records = env ? strtoull(env, nullptr, 10) : 2000000;
    std::string tmpl = (fs::temp_directory_path() / "qvsortbench.XXXXXX").string();
    dir = mkdtemp(tmpl.data()) ? tmpl : "/tmp";
    for (int i = 0; i < kContigs; ++i) names.push_back("chr" + std::to_string(i + 1));
    for (const std::string& n : names) contigs.push_back({n.c_str(), 0, 250000000});
    write();
  }
  ~Input() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  std::string header() const {
    std::string h = "##fileformat=VCFv4.2\n";
    for (const std::string& n : names) h += "##contig=<ID=" + n + ",length=250000000>\n";
    h += "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
         "##INFO=<ID=AF,Number=A,Type=Float,Description=\"Frequency\">\n"
         "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
         "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
         "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n";
    return h;
  }

  // Line i at a distinct position of its contig (every sorter agrees on the
  // order); the shuffled file takes them in a random permutation, piece k the
  // sorted lines i with i % 16 == k.
  void line(FILE* f, uint64_t i) const {
    static const char* refs[] = {"A", "C", "G", "T", "AT", "GCCA"};
    uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    fprintf(f, "%s\t%lu\t.\t%s\tG\t%u\tPASS\tDP=%u;AF=0.%03u\tGT:DP\t0/1:%u\n",
            names[i % kContigs].c_str(), static_cast<unsigned long>(1 + (i / kContigs) * 10 + x % 7), refs[x % 6],
            static_cast<unsigned>((x >> 8) % 3000), static_cast<unsigned>((x >> 20) % 90),
            static_cast<unsigned>((x >> 30) % 1000), static_cast<unsigned>((x >> 40) % 60));
  }

  void write() {
    std::vector<uint64_t> order(records);
    for (uint64_t i = 0; i < records; ++i) order[i] = i;
    uint64_t x = 88172645463325252ull;
    for (uint64_t i = records; i > 1; --i) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::swap(order[i - 1], order[x % i]);
    }
    std::string head = header();
    shuffled = dir + "/shuffled.vcf";
    FILE* f = fopen(shuffled.c_str(), "w");
    fputs(head.c_str(), f);
    for (uint64_t i : order) line(f, i);
    fclose(f);
    std::string cmds;
    for (int k = 0; k < kPieces; ++k) {
      std::string p = dir + "/piece" + std::to_string(k) + ".vcf";
      f = fopen(p.c_str(), "w");
      fputs(head.c_str(), f);
      // Sorted: contig by contig, positions rising.
      for (int c = 0; c < kContigs; ++c)
        for (uint64_t i = static_cast<uint64_t>(c); i < records; i += kContigs)
          if (i % kPieces == static_cast<uint64_t>(k)) line(f, i);
      fclose(f);
      pieces.push_back(p + ".gz");
      cmds += "bgzip -f " + p + " && tabix -f -p vcf " + p + ".gz && ";
    }
    if (std::system((cmds + "true").c_str()) != 0)
      fprintf(stderr, "bench_vcf_sort: bgzip/tabix failed; the merge ratio is meaningless\n");
  }
};

Input& input() {
  static Input in;
  return in;
}

void report(benchmark::State& state, const Measured& ours, const Measured& peer) {
  state.SetIterationTime(ours.seconds > 0 ? ours.seconds : 0);
  state.counters["ours_s"] = ours.seconds;
  state.counters["bcftools_s"] = peer.seconds;
  state.counters["ratio"] = ours.seconds / peer.seconds;
  state.counters["ours_peak_MiB"] = ours.peakMiB;
  state.counters["bcftools_peak_MiB"] = peer.peakMiB;
  state.counters["rss_ratio"] = ours.peakMiB / peer.peakMiB;
  state.counters["lines"] = static_cast<double>(input().records);
}

// ordered: the same lines in the same order; otherwise the same lines
// (bcftools concat -a orders the contigs its own way).
void checkSameBody(const std::string& a, const std::string& b, bool ordered) {
  std::string sort = ordered ? "" : " | LC_ALL=C sort";
  std::string cmd = "cmp -s <(bcftools view -H " + a + sort + ") <(bcftools view -H " + b + sort + ")";
  if (std::system(("bash -c '" + cmd + "'").c_str()) != 0)
    fprintf(stderr, "bench_vcf_sort: %s and %s differ\n", a.c_str(), b.c_str());
}

void BM_Sort(benchmark::State& state) {
  Input& in = input();
  int threads = threadsOf();
  for (auto _ : state) {
    std::string ours = in.dir + "/ours_sorted.vcf.gz", tmp = in.dir + "/tmp";
    fs::create_directories(tmp);
    Measured a = inChild([&] {
      thread_coop pool;
      for (int i = 0; i < threads; ++i) pool.spawn([] {});
      sortVcfFile("sort", &in.contigs, {in.shuffled}, ours.c_str(), tmp, nullptr, threads > 0 ? &pool : nullptr);
      pool.join();
      return 0;
    });
    std::string peer = in.dir + "/peer_sorted.vcf.gz";
    Measured b = shell("bcftools sort -m 1G -T " + tmp + " -Oz -o " + peer + " " + in.shuffled + " 2>/dev/null");
    report(state, a, b);
    state.counters["threads"] = threads;
    checkSameBody(ours, peer, true);
  }
}

void BM_Merge16(benchmark::State& state) {
  Input& in = input();
  int threads = threadsOf();
  for (auto _ : state) {
    std::string ours = in.dir + "/ours_merged.vcf.gz";
    Measured a = inChild([&] {
      thread_coop pool;
      for (int i = 0; i < threads; ++i) pool.spawn([] {});
      mergeVcfFilesByRegion("merge", in.contigs, in.pieces, ours.c_str(), nullptr, 2 * threads,
                            threads > 0 ? &pool : nullptr);
      pool.join();
      return 0;
    });
    std::string peer = in.dir + "/peer_merged.vcf.gz";
    std::string list;
    for (const std::string& p : in.pieces) list += " " + p;
    Measured b = shell("bcftools concat -a -Oz -o " + peer + list + " 2>/dev/null");
    report(state, a, b);
    state.counters["threads"] = threads;
    checkSameBody(ours, peer, false);
  }
}

BENCHMARK(BM_Sort)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Merge16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
