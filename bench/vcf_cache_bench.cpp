// A forward scan of a bgzipped, indexed VCF through VCFCache, in the walkers'
// 1,000-base steps, against `bcftools view -H` over the same file in the same
// run, reported as a ratio (ours / bcftools; below 1 is faster).
//
// QV_BENCH_RECORDS sets the record count (default 5,000,000); files go to TMPDIR.
//   cmake --preset release -DQV_BENCH=ON && cmake --build --preset release --target bench_vcf_cache
//   build/release/bench/bench_vcf_cache
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "readdata/vcf_cache.h"

namespace {

namespace fs = std::filesystem;

// Makes the benchmark's input once: the constructor writes a plain VCF into its directory, then
// compresses and indexes it, leaving the path in gz and the line count in records for the scan to
// check against.
struct Input {
  std::string dir, gz;
  uint64_t records = 0;

  Input() {
    const char* env = getenv("QV_BENCH_RECORDS");
    records = env ? strtoull(env, nullptr, 10) : 5000000;
    std::string tmpl = (fs::temp_directory_path() / "qvbench.XXXXXX").string();
    dir = mkdtemp(tmpl.data()) ? tmpl : "/tmp";
    std::string plain = dir + "/calls.vcf";
    write(plain);
    gz = plain + ".gz";
    // bgzip replaces the plain file with its .gz, which tabix then indexes; && skips the indexing
    // if compression fails.
    if (std::system(("bgzip -@4 -f " + plain + " && tabix -p vcf " + gz).c_str()) != 0)
      fprintf(stderr, "bench_vcf_cache: bgzip/tabix failed; the ratio is meaningless\n");
  }
  ~Input() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Calls on two contigs about 150 bases apart, with some deletions.
  void write(const std::string& path) {
    FILE* f = fopen(path.c_str(), "w");
    fprintf(f,
            "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=1000000000>\n##contig=<ID=chr2,length=1000000000>\n"
            "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
            "##INFO=<ID=AF,Number=A,Type=Float,Description=\"Frequency\">\n"
            "##INFO=<ID=MQ,Number=1,Type=Integer,Description=\"Mapping quality\">\n"
            "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
            "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Depths\">\n"
            "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
            "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"Quality\">\n"
            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n");
    // Fixed seed of a xorshift generator, so a given record count gives the same file on each run.
    uint64_t x = 88172645463325252ull;
    static const char* refs[] = {"A", "C", "G", "T", "AT", "GCCA", "T", "C"};
    for (uint64_t i = 0; i < records; ++i) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      // The first half goes to chr1 and the rest to chr2, which keeps each contig's lines together
      // as tabix needs.
      const char* chrom = i < records / 2 ? "chr1" : "chr2";
      // A 150-base slot plus a jitter of 0 to 99 keeps positions rising within a contig, 51 to 249
      // apart: slot 2 with jitter 37 gives 1 + 300 + 37 = 338.
      uint64_t pos = 1 + (i % (records / 2)) * 150 + x % 100;
      fprintf(f, "%s\t%lu\t.\t%s\tG\t%u.%u\tPASS\tDP=%u;AF=0.%03u;MQ=60\tGT:AD:DP:GQ\t0/1:%u,%u:%u:%u\n", chrom,
              static_cast<unsigned long>(pos), refs[x % 8], static_cast<unsigned>((x >> 16) % 3000),
              static_cast<unsigned>((x >> 28) % 100), static_cast<unsigned>((x >> 32) % 90),
              static_cast<unsigned>((x >> 40) % 1000), static_cast<unsigned>((x >> 44) % 40),
              static_cast<unsigned>((x >> 50) % 40), static_cast<unsigned>((x >> 20) % 90),
              static_cast<unsigned>((x >> 36) % 99));
    }
    // Closing flushes the buffered lines, so bgzip sees the whole file.
    fclose(f);
  }
};

Input& input() {
  // Built on the first call and shared by later ones.
  static Input in;
  return in;
}

double seconds(const std::chrono::steady_clock::time_point& since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_ForwardScan(benchmark::State& state) {
  // Calling input() before the clock starts keeps file generation out of the measured time.
  const std::string& gz = input().gz;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    uint64_t seen = 0;
    {
      // The cache lives in this inner block so that opening and destroying it both count towards
      // our time.
      VCFCache cache(gz, GenomeIndex::Param());
      std::vector<VCFCache::Event*> out;
      std::vector<Contig> contigs = cache.contigs();
      for (const Contig& c : contigs) {
        cache.setContig(c.name);
        // Reaches past the last position of either contig: 5,000,000 records give 2,500,001 * 150
        // + 1000 = 375,001,150.
        int32_t last = static_cast<int32_t>((input().records / 2 + 1) * 150 + 1000);
        for (int32_t s = 0; s < last; s += 1000) {
          cache.load(s, s + 1000);
          out.clear();
          cache.query(s, s + 1000, out);
          // A deletion can overlap two windows, and counts only where it starts: one at 998 with a
          // four-base REF is skipped in the window from 1000, as 998 < 1000.
          for (auto* e : out) seen += e->pos >= s;  // each record once
        }
      }
    }
    double ours = seconds(t0);
    auto t1 = std::chrono::steady_clock::now();
    if (std::system(("bcftools view -H " + gz + " > /dev/null").c_str()) != 0)
      fprintf(stderr, "bench_vcf_cache: bcftools failed\n");
    double peer = seconds(t1);
    // A differing total means the scan lost or repeated records, so the ratio would not compare
    // equal work.
    if (seen != input().records) fprintf(stderr, "bench_vcf_cache: saw %lu records\n", static_cast<unsigned long>(seen));
    state.SetIterationTime(ours);
    state.counters["ours_s"] = ours;
    state.counters["bcftools_s"] = peer;
    state.counters["ratio"] = ours / peer;
    state.counters["records"] = static_cast<double>(seen);
  }
}

// Manual time makes the reported figure our scan alone, without the bcftools run in the same
// iteration.
BENCHMARK(BM_ForwardScan)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
