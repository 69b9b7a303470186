// CRAM output end to end: `driver -t N --algo ReadWriter out.cram` (the CRAM,
// its .crai and .bai) on a BAM against `samtools view -@N -C -T ref -o o.cram
// in.bam && samtools index o.cram`, in one run, for versions 3.0 and 2.1 and
// N = 1 and every core this process may use. Each configuration runs
// QV_BENCH_ROUNDS times (default 3), ours and samtools' side by side in
// alternating order, and prints the median wall and CPU seconds (user +
// system of the child) of each, their ratios ours / samtools (wall: at most
// 1.1 at N = 1 and 1.3 at every core, goal 1.0) and the file size ratio (at
// most 1.05), with the load average before and after.
//
// The input is the sorted BAM of bench/cram/make_data.sh; QV_BENCH_BAM and
// QV_BENCH_REF override the data paths.
//   cmake --preset release -DQV_BENCH=ON && cmake --build --preset release --target bench_cram_write
//   build/release/bench/bench_cram_write
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

Timing ours(const std::string& ref, const std::string& bam, int threads, const std::string& version,
            const std::string& out) {
  const double cpu0 = childCpuSeconds();
  const double wall = driverSeconds({"driver", "-r", ref, "-i", bam, "-t", std::to_string(threads), "--algo",
                                     "ReadWriter", "--cram_write_options", "version=" + version, out});
  return {wall, childCpuSeconds() - cpu0};
}

Timing theirs(const std::string& ref, const std::string& bam, int threads, const std::string& version,
              const std::string& out) {
  const double cpu0 = childCpuSeconds();
  const std::string n = std::to_string(threads);
  const double wall = secondsOf("samtools view -@" + n + " -C --output-fmt-option version=" + version + " -T '" +
                                ref + "' -o '" + out + "' '" + bam + "' && samtools index '" + out + "'");
  return {wall, childCpuSeconds() - cpu0};
}

// The cores this process may run on (taskset narrows them).
int usableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

}  // namespace

int main() {
  const std::string bam = envOr("QV_BENCH_BAM", std::string(QV_SOURCE_DIR) + "/bench_data/reads.bam");
  const std::string ref = envOr("QV_BENCH_REF", std::string(QV_SOURCE_DIR) + "/bench_data/chr20.fa");
  if (!std::filesystem::exists(bam)) {
    fprintf(stderr, "bench_cram_write: no %s (run bench/cram/make_data.sh)\n", bam.c_str());
    return 1;
  }
  const std::string dir = std::filesystem::path(bam).parent_path().string();
  const std::string mine = dir + "/bench_ours.cram", peer = dir + "/bench_theirs.cram";
  const int cores = usableCores();
  const int rounds = benchRounds("QV_BENCH_ROUNDS", 3);
  double load[3] = {};
  if (getloadavg(load, 3) > 0) printf("load average before: %.2f (%d cores usable, %d rounds)\n", load[0], cores, rounds);
  printf("%-8s %3s %10s %10s %10s %10s %8s %8s %12s %12s %7s\n", "version", "N", "wall", "cpu", "st_wall", "st_cpu",
         "r_wall", "r_cpu", "bytes", "st_bytes", "r_size");
  for (const char* version : {"3.0", "2.1"}) {
    for (int n : {1, cores}) {
      std::vector<RunCost> a, b;
      for (int round = 0; round < rounds; ++round) {
        // Alternating order: a burst of load hits both sides alike.
        for (int side : {round % 2, 1 - round % 2}) {
          const Timing t = side == 0 ? ours(ref, bam, n, version, mine) : theirs(ref, bam, n, version, peer);
          if (t.wall < 0) {
            fprintf(stderr, "bench_cram_write: a run failed (version %s, N %d)\n", version, n);
            return 1;
          }
          (side == 0 ? a : b).push_back(RunCost{t.wall, t.cpu});
        }
      }
      const RunCost x = medianCost(a), y = medianCost(b);
      const auto size = static_cast<double>(std::filesystem::file_size(mine));
      const auto peerSize = static_cast<double>(std::filesystem::file_size(peer));
      printf("%-8s %3d %10.2f %10.2f %10.2f %10.2f %8.2f %8.2f %12.0f %12.0f %7.3f\n", version, n, x.wall, x.cpu,
             y.wall, y.cpu, x.wall / y.wall, x.cpu / y.cpu, size, peerSize, size / peerSize);
      fflush(stdout);
    }
  }
  if (getloadavg(load, 3) > 0) printf("load average after: %.2f\n", load[0]);
  for (const std::string& f : {mine, mine + ".crai", mine + ".bai", peer, peer + ".crai"}) std::filesystem::remove(f);
  return 0;
}
