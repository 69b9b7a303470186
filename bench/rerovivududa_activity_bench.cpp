// RErovivududa's locus activity and region cuts (--assemble_mode 5: regions
// found and loaded, nothing assembled) against `samtools mpileup -B -Q 0 -q 20`
// of the same two BAMs to /dev/null, in one run: wall and CPU seconds, the
// ratio to the peer (ours / peer, below 1 is faster) at -t 1, and the -t 8
// speed-up over -t 1 with --traverse_param 100000.
//
// Data: tests/e2e/data/onco/make_somatic_data.sh 10000000 DIR (the 10-Mb
// pair, fixed seeds; never committed), DIR given by QV_SOMATIC_BENCH_DATA
// (default: the committed 60-kb fixture). The driver: QV_DRIVER (default the
// release build's).
//   cmake --preset release -DQV_BENCH=ON
//   cmake --build --preset release --target bench_rerovivududa_activity driver
//   QV_SOMATIC_BENCH_DATA=/path/to/DIR build/release/bench/bench_rerovivududa_activity
// QV_SOMATIC_BENCH_ROUNDS sets the alternating rounds whose medians are
// printed (default 3). Figures: bench/onco/README.md.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/peer_timing.h"

int main() {
  const std::string data =
      benchEnv("QV_SOMATIC_BENCH_DATA", std::string(QV_SOURCE_DIR) + "/tests/e2e/data/onco/somatic");
  const std::string driver = benchEnv("QV_DRIVER", std::string(QV_SOURCE_DIR) + "/build/release/driver");
  const int rounds = benchRounds("QV_SOMATIC_BENCH_ROUNDS", 3);
  const std::string out = "/tmp/rerovivududa_activity_bench";
  if (system(("mkdir -p " + out).c_str()) != 0) return 1;
  const std::string inputs = " -r " + data + "/ref.fa -i " + data + "/tumor.bam -i " + data + "/normal.bam";
  auto ours = [&](const std::string& options) {
    return costOf(driver + options + inputs +
                  " --algo RErovivududa --assemble_mode 5 --tumor_sample TUMOR --normal_sample NORMAL " + out +
                  "/o.vcf.gz 2>/dev/null");
  };
  std::vector<RunCost> peers, ones, onesSharded, eights;
  for (int r = 0; r < rounds; ++r) {
    peers.push_back(costOf("samtools mpileup -B -Q 0 -q 20 " + data + "/tumor.bam " + data +
                           "/normal.bam > /dev/null 2>&1"));
    ones.push_back(ours(" -t 1"));
    onesSharded.push_back(ours(" -t 1 --traverse_param 100000"));
    eights.push_back(ours(" -t 8 --traverse_param 100000"));
  }
  const RunCost peer = medianCost(peers), t1 = medianCost(ones), t1s = medianCost(onesSharded),
                t8 = medianCost(eights);
  printf("data %s, median of %d alternating rounds\n", data.c_str(), rounds);
  printf("%-50s %8s %8s\n", "", "wall s", "CPU s");
  printf("%-50s %8.2f %8.2f\n", "samtools mpileup -B -Q 0 -q 20", peer.wall, peer.cpu);
  printf("%-50s %8.2f %8.2f\n", "RErovivududa activity -t 1", t1.wall, t1.cpu);
  printf("%-50s %8.2f %8.2f\n", "RErovivududa activity -t 1 --traverse_param 100000", t1s.wall, t1s.cpu);
  printf("%-50s %8.2f %8.2f\n", "RErovivududa activity -t 8 --traverse_param 100000", t8.wall, t8.cpu);
  if (peer.wall <= 0 || t1.wall <= 0 || t1s.wall <= 0 || t8.wall <= 0) {
    fprintf(stderr, "a run failed\n");
    return 1;
  }
  printf("RErovivududa -t 1 / peer: wall %.2f, CPU %.2f (floor 1.5, stretch 1.0)\n", t1.wall / peer.wall,
         t1.cpu / peer.cpu);
  printf("speed-up -t 8 over -t 1 (100,000-b shards): %.2f (floor 6.0)\n", t1s.wall / t8.wall);
  return 0;
}
