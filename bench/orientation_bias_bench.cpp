// OrientationBias (per-position F1R2/F2R1 evidence, histograms, learning and
// the prior table) at -t 1 and -t 8 against `samtools mpileup -A -B -x -q 20
// -Q 21 -d 0 -f ref.fa tumor.bam > /dev/null` on the same reads, in one run:
// wall and CPU seconds (median of alternating rounds) and the wall ratios
// (floor 1.5 at -t 1 and 0.3 at -t 8; stretch 1.0 and 0.15).
//
// Data: bench/germline/simulate.sh --start 32000001 --length 20000000 --depth 30
// --seed 125 DIR (20 Mb of chr20 at 30x; never committed), DIR given by
// QV_ORIENTATION_BENCH_DATA (ref.fa, sim.bam of sample s1); default: the
// committed 60-kb somatic fixture (tumor.bam, sample TUMOR). The driver:
// QV_DRIVER (default the release build). QV_ORIENTATION_BENCH_ROUNDS sets the
// rounds (default 3).
//   cmake --preset release -DQV_BENCH=ON -DQV_TESTS=OFF
//   cmake --build build/release --target bench_orientation_bias driver
//   QV_ORIENTATION_BENCH_DATA=/path/to/DIR build/release/bench/bench_orientation_bias
//
// Last figures: see bench/onco/README.md.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/peer_timing.h"

int main() {
  const std::string fixture = std::string(QV_SOURCE_DIR) + "/tests/e2e/data/onco/somatic";
  const std::string data = benchEnv("QV_ORIENTATION_BENCH_DATA", fixture);
  const std::string driver = benchEnv("QV_DRIVER", std::string(QV_SOURCE_DIR) + "/build/release/driver");
  struct stat st;
  const bool simulated = stat((data + "/sim.bam").c_str(), &st) == 0;
  const std::string bam = data + (simulated ? "/sim.bam" : "/tumor.bam");
  const std::string sample = simulated ? "s1" : "TUMOR";
  const std::string out = "/tmp/orientation_bias_bench";
  if (system(("rm -rf " + out + " && mkdir -p " + out).c_str()) != 0) return 1;
  auto ours = [&](int threads) {
    return driver + " -t " + std::to_string(threads) + " -r " + data + "/ref.fa -i " + bam +
           " --algo OrientationBias --tumor_sample " + sample + " " + out + "/priors.tsv 2>" + out + "/driver.log";
  };
  const std::string peer = "samtools mpileup -A -B -x -q 20 -Q 21 -d 0 -f " + data + "/ref.fa " + bam +
                           " > /dev/null 2>" + out + "/mpileup.log";
  const int rounds = benchRounds("QV_ORIENTATION_BENCH_ROUNDS", 3);
  std::vector<RunCost> one, eight, them;
  for (int r = 0; r < rounds; ++r) {
    one.push_back(costOf(ours(1)));
    them.push_back(costOf(peer));
    eight.push_back(costOf(ours(8)));
  }
  const RunCost a = medianCost(one), b = medianCost(eight), p = medianCost(them);
  if (a.cpu < 0 || b.cpu < 0 || p.cpu < 0) {
    fprintf(stderr, "a run failed (see %s/driver.log, %s/mpileup.log)\n", out.c_str(), out.c_str());
    return 1;
  }
  printf("data %s, median of %d alternating rounds\n", bam.c_str(), rounds);
  printf("%-44s %8s %8s\n", "", "wall s", "CPU s");
  printf("%-44s %8.2f %8.2f\n", "OrientationBias -t 1", a.wall, a.cpu);
  printf("%-44s %8.2f %8.2f\n", "OrientationBias -t 8", b.wall, b.cpu);
  printf("%-44s %8.2f %8.2f\n", "samtools mpileup -A -B -x -q 20 -Q 21 -d 0", p.wall, p.cpu);
  printf("wall ratio to mpileup: -t 1 %.2f (floor 1.5, stretch 1.0), -t 8 %.2f (floor 0.3, stretch 0.15)\n",
         a.wall / p.wall, b.wall / p.wall);
  printf("CPU ratio to mpileup at -t 1: %.2f\n", a.cpu / p.cpu);
  return 0;
}
