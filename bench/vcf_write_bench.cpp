// VCF output: one million records read through VCFCache and written back as
// an indexed .vcf.gz by the test-only echo algo (per-shard parts appended in
// genome order, the .tbi built on the way) with `driver -t 2`, against
// `bcftools view --threads 2 -Oz` followed by `tabix` on the same input in
// the same run. "ratio" is our time / theirs (below 1 is faster).
//
// QV_BENCH_RECORDS sets the record count (default 1,000,000). The input and a
// reference of N bases that gives the run its contigs are made once and kept
// beside the binary (bench_data/).
//   cmake --preset release -DQV_BENCH=ON && cmake --build --preset release --target bench_vcf_write
//   build/release/bench/bench_vcf_write
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/peer_timing.h"
#include "bench/driver_timing.h"

// The echo algo lives with the end-to-end tests, which the shipped driver
// never links; the benchmark compiles it in here.
#include "tests/e2e/algos/vcf_echo_algo.cpp"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kContigLength = 60000000;

std::string dataDir() {
  fs::path dir = fs::read_symlink("/proc/self/exe").parent_path() / "bench_data";
  fs::create_directories(dir);
  return dir.string();
}

bool writeReference(const std::string& path) {
  if (fs::exists(path + ".fai")) return true;
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return false;
  std::string line(60, 'N');
  line += '\n';
  for (const char* name : {"chr1", "chr2"}) {
    fprintf(f, ">%s\n", name);
    for (uint64_t i = 0; i < kContigLength / 60; ++i) fputs(line.c_str(), f);
  }
  if (fclose(f) != 0) return false;
  return std::system(("samtools faidx " + path).c_str()) == 0;
}

// Calls on two contigs about 100 bases apart, some deletions, two samples.
bool writeInput(const std::string& gz, uint64_t records) {
  if (fs::exists(gz + ".tbi")) return true;
  std::string plain = gz.substr(0, gz.size() - 3);
  FILE* f = fopen(plain.c_str(), "w");
  if (!f) return false;
  fprintf(f,
          "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=%llu>\n##contig=<ID=chr2,length=%llu>\n"
          "##FILTER=<ID=PASS,Description=\"All filters passed\">\n"
          "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
          "##INFO=<ID=AF,Number=A,Type=Float,Description=\"Frequency\">\n"
          "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
          "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Depths\">\n"
          "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
          "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"Quality\">\n"
          "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\n",
          static_cast<unsigned long long>(kContigLength), static_cast<unsigned long long>(kContigLength));
  uint64_t x = 88172645463325252ull;
  static const char* refs[] = {"A", "C", "G", "T", "AT", "GCCA", "T", "C"};
  uint64_t pos = 0;
  for (uint64_t i = 0; i < records; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    if (i == records / 2) pos = 0;
    pos += 1 + x % 199;
    const char* chrom = i < records / 2 ? "chr1" : "chr2";
    fprintf(f, "%s\t%llu\t.\t%s\tG\t%llu.%llu\tPASS\tDP=%llu;AF=0.5\tGT:AD:DP:GQ\t0/1:%llu,%llu:%llu:%llu\t1/1:0,%llu:%llu:99\n",
            chrom, static_cast<unsigned long long>(pos), refs[x % 8], static_cast<unsigned long long>(x % 900),
            static_cast<unsigned long long>(x % 10), static_cast<unsigned long long>(x % 80),
            static_cast<unsigned long long>(x % 30), static_cast<unsigned long long>(x % 31),
            static_cast<unsigned long long>(x % 61), static_cast<unsigned long long>(x % 99),
            static_cast<unsigned long long>(x % 40), static_cast<unsigned long long>(x % 40));
  }
  if (fclose(f) != 0) return false;
  return std::system(("bgzip -@4 -f " + plain + " && tabix -f -p vcf " + gz).c_str()) == 0;
}

void BM_EchoTwoThreads(benchmark::State& state) {
  const char* env = getenv("QV_BENCH_RECORDS");
  const uint64_t records = env ? strtoull(env, nullptr, 10) : 1000000;
  const std::string dir = dataDir();
  const std::string ref = dir + "/vcf_write_ref.fa";
  const std::string in = dir + "/vcf_write_" + std::to_string(records) + ".vcf.gz";
  if (!writeReference(ref) || !writeInput(in, records)) {
    state.SkipWithError("cannot make the input (needs samtools, bgzip and tabix)");
    return;
  }
  const std::string out = dir + "/ours.vcf.gz", peerOut = dir + "/peer.vcf.gz";
  double ours = 0;
  for (auto _ : state) {
    double s = driverSeconds({"driver", "-r", ref, "-t", "2", "--algo", "TestVcfEcho", "-v", in, out});
    if (s < 0) {
      state.SkipWithError("driver run failed");
      return;
    }
    ours += s;
    state.SetIterationTime(s);
  }
  const double theirs =
      secondsOf("bcftools view --threads 2 -Oz -o " + peerOut + " " + in + " && tabix -f -p vcf " + peerOut);
  state.counters["records"] = static_cast<double>(records);
  state.counters["ours_s"] = ours / static_cast<double>(state.iterations());
  state.counters["peer_s"] = theirs;
  if (theirs > 0) state.counters["ratio"] = ours / static_cast<double>(state.iterations()) / theirs;
  for (const std::string& p : {out, out + ".tbi", peerOut, peerOut + ".tbi"}) fs::remove(p);
}
BENCHMARK(BM_EchoTwoThreads)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
