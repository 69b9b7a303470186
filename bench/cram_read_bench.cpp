// CRAM input end to end: `driver -t N --algo ReadWriter out.bam` on a CRAM
// against `samtools view -@N -b -T ref -o o.bam x.cram && samtools index
// o.bam`, in one run, for N = 1 and every core, on the 3.0 CRAM of
// bench/cram/make_data.sh and a 2.1 copy of it made here. Prints wall and
// CPU seconds (user + system of the child) of each and the ratios ours /
// samtools (floor 1.5, goal 1.0).
//
// QV_BENCH_CRAM and QV_BENCH_REF override the data paths.
//   cmake --preset release -DQV_BENCH=ON && cmake --build --preset release --target bench_cram_read
//   build/release/bench/bench_cram_read
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/driver_timing.h"
#include "bench/peer_timing.h"

namespace {

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = getenv(name);
  return v != nullptr ? v : fallback;
}

struct Timing {
  double wall, cpu;
};

Timing ours(const std::string& ref, const std::string& cram, int threads, const std::string& out) {
  const double cpu0 = childCpuSeconds();
  const double wall = driverSeconds({"driver", "-r", ref, "-i", cram, "-t", std::to_string(threads), "--algo",
                                     "ReadWriter", out});
  return {wall, childCpuSeconds() - cpu0};
}

Timing theirs(const std::string& ref, const std::string& cram, int threads, const std::string& out) {
  const double cpu0 = childCpuSeconds();
  const std::string n = std::to_string(threads);
  const double wall = secondsOf("samtools view -@" + n + " -b -T '" + ref + "' -o '" + out + "' '" + cram +
                                "' && samtools index '" + out + "'");
  return {wall, childCpuSeconds() - cpu0};
}

}  // namespace

int main() {
  const std::string cram = envOr("QV_BENCH_CRAM", std::string(QV_SOURCE_DIR) + "/bench_data/reads.cram");
  const std::string ref = envOr("QV_BENCH_REF", std::string(QV_SOURCE_DIR) + "/bench_data/chr20.fa");
  if (!std::filesystem::exists(cram)) {
    fprintf(stderr, "bench_cram_read: no %s (run bench/cram/make_data.sh)\n", cram.c_str());
    return 1;
  }
  const std::string dir = std::filesystem::path(cram).parent_path().string();
  const std::string cram21 = dir + "/reads.2.1.cram";
  if (!std::filesystem::exists(cram21 + ".crai") &&
      std::system(("samtools view -C --output-fmt-option version=2.1 -T '" + ref + "' -o '" + cram21 + "' '" + cram +
                   "' && samtools index '" + cram21 + "'").c_str()) != 0)
    return 1;
  if (!std::filesystem::exists(cram + ".crai") && std::system(("samtools index '" + cram + "'").c_str()) != 0) return 1;
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  printf("%-8s %3s %10s %10s %10s %10s %8s %8s\n", "version", "N", "wall", "cpu", "st_wall", "st_cpu", "r_wall",
         "r_cpu");
  for (const auto& [version, path] : {std::pair<const char*, std::string>{"3.0", cram}, {"2.1", cram21}}) {
    for (int n : {1, cores}) {
      const Timing a = ours(ref, path, n, dir + "/bench_ours.bam");
      const Timing b = theirs(ref, path, n, dir + "/bench_theirs.bam");
      printf("%-8s %3d %10.2f %10.2f %10.2f %10.2f %8.2f %8.2f\n", version, n, a.wall, a.cpu, b.wall, b.cpu,
             a.wall / b.wall, a.cpu / b.cpu);
      fflush(stdout);
    }
  }
  std::filesystem::remove(dir + "/bench_ours.bam");
  std::filesystem::remove(dir + "/bench_ours.bam.bai");
  std::filesystem::remove(dir + "/bench_theirs.bam");
  std::filesystem::remove(dir + "/bench_theirs.bam.bai");
  return 0;
}
