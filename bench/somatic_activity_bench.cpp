// The somatic caller's activity pass (regions found, not yet processed)
// against `samtools mpileup -B -Q 0 -q 20` of the same two BAMs to /dev/null,
// in one run: wall and CPU seconds of both and their ratio (ours / peer,
// below 1 is faster), at -t 1 and at -t 8, and our -t 8 speed-up.
//
// Data: tests/e2e/data/onco/make_somatic_data.sh 2000000 DIR (the 2-Mb pair,
// fixed seeds; never committed), DIR given by QV_SOMATIC_BENCH_DATA (default:
// the committed 60-kb fixture). The driver: QV_DRIVER (default the release
// build beside this binary).
//   cmake --preset release -DQV_BENCH=ON && cmake --build --preset release --target bench_somatic_activity driver
//   QV_SOMATIC_BENCH_DATA=/path/to/DIR build/release/bench/bench_somatic_activity
// QV_SOMATIC_BENCH_SHARD sets --traverse_param, QV_SOMATIC_BENCH_ROUNDS the
// alternating rounds whose medians are printed (default 3).
//
// Last figures (8 cores shared with other jobs, load about 13-25; the 2-Mb
// pair, default shard size of 1 Mb, so -t 8 has only two shards to share):
//   mpileup 3.91 s; ours -t 1 3.10 s (ratio 0.79 wall, 0.80 CPU); -t 8 1.24 s (speed-up 2.5)
//   with --traverse_param 100000 by hand: -t 1 2.34 s, -t 8 1.51 s (speed-up 1.55 under that load)
// The callable count equals samtools depth -a -J -Q 20 (>= 10, both BAMs) with
// --min_init_tumor_lod 1e9 --trim_itr_errors 0: 1997091; 367 of the 375 planted
// sites of fraction >= 0.1 are active.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/peer_timing.h"

namespace {

std::string env(const char* name, const std::string& fallback) {
  const char* v = getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

}  // namespace

int main() {
  const std::string data = env("QV_SOMATIC_BENCH_DATA", std::string(QV_SOURCE_DIR) + "/tests/e2e/data/onco/somatic");
  const std::string driver = env("QV_DRIVER", std::string(QV_SOURCE_DIR) + "/build/release/driver");
  const std::string shard = env("QV_SOMATIC_BENCH_SHARD", "");
  const int rounds = benchRounds("QV_SOMATIC_BENCH_ROUNDS", 3);
  const std::string out = "/tmp/somatic_activity_bench";
  if (system(("mkdir -p " + out).c_str()) != 0) return 1;
  const std::string inputs = " -r " + data + "/ref.fa -i " + data + "/tumor.bam -i " + data + "/normal.bam";
  const std::string sharding = shard.empty() ? "" : " --traverse_param " + shard;
  // --assemble_mode 5 runs no assembler, so no region goes past the activity pass.
  auto ours = [&](int threads) {
    return costOf(driver + " -t " + std::to_string(threads) + sharding + inputs +
                  " --algo VEverazerava2 --assemble_mode 5 --tumor_sample TUMOR --normal_sample NORMAL " + out +
                  "/o.vcf.gz 2>/dev/null");
  };
  std::vector<RunCost> peers, ones, eights;
  for (int r = 0; r < rounds; ++r) {
    peers.push_back(costOf("samtools mpileup -B -Q 0 -q 20 -f " + data + "/ref.fa " + data + "/tumor.bam " + data +
                           "/normal.bam > /dev/null 2>&1"));
    ones.push_back(ours(1));
    eights.push_back(ours(8));
  }
  const RunCost peer = medianCost(peers), t1 = medianCost(ones), t8 = medianCost(eights);
  printf("data %s%s, median of %d alternating rounds\n", data.c_str(),
         shard.empty() ? "" : (", shards of " + shard).c_str(), rounds);
  printf("%-34s %8s %8s\n", "", "wall s", "CPU s");
  printf("%-34s %8.2f %8.2f\n", "samtools mpileup -B -Q 0 -q 20", peer.wall, peer.cpu);
  printf("%-34s %8.2f %8.2f\n", "VEverazerava2 activity -t 1", t1.wall, t1.cpu);
  printf("%-34s %8.2f %8.2f\n", "VEverazerava2 activity -t 8", t8.wall, t8.cpu);
  if (peer.wall <= 0 || t1.wall <= 0 || t8.wall <= 0) {
    fprintf(stderr, "a run failed\n");
    return 1;
  }
  printf("ratio -t 1 / peer: wall %.2f, CPU %.2f (floor 1.5, stretch 1.0)\n", t1.wall / peer.wall, t1.cpu / peer.cpu);
  printf("speed-up -t 8 over -t 1: %.2f (floor 6.4)\n", t1.wall / t8.wall);
  return 0;
}
