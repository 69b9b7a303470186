// TNsnv's per-locus pass (reads, counts, coverage and the five coverage
// tracks) at -t 1 against `samtools depth -a -s -q 5 -Q 1 tumor.bam
// normal.bam > /dev/null` on the same pair, in one run: CPU seconds of each
// (median of alternating rounds) and their ratio (floor 1.5, stretch 1.0).
//
// Data: tests/e2e/data/onco/make_somatic_data.sh 10000000 DIR (the 10-Mb
// pair, fixed seeds; never committed), DIR given by QV_TNSNV_BENCH_DATA
// (default: the committed 60-kb fixture). The driver: QV_DRIVER (default the
// release build). QV_TNSNV_BENCH_ROUNDS sets the rounds (default 3).
//   cmake --preset release -DQV_BENCH=ON -DQV_TESTS=OFF
//   cmake --build build/release --target bench_tnsnv_coverage driver
//   QV_TNSNV_BENCH_DATA=/path/to/DIR build/release/bench/bench_tnsnv_coverage
//
// Last figures: see bench/onco/README.md.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/peer_timing.h"

int main() {
  const std::string data = benchEnv("QV_TNSNV_BENCH_DATA", std::string(QV_SOURCE_DIR) + "/tests/e2e/data/onco/somatic");
  const std::string driver = benchEnv("QV_DRIVER", std::string(QV_SOURCE_DIR) + "/build/release/driver");
  const std::string out = "/tmp/tnsnv_coverage_bench";
  if (system(("rm -rf " + out + " && mkdir -p " + out).c_str()) != 0) return 1;
  const std::string bams = data + "/tumor.bam " + data + "/normal.bam";
  std::string ours = driver + " -t 1 -r " + data + "/ref.fa -i " + data + "/tumor.bam -i " + data +
                     "/normal.bam --algo TNsnv --tumor_sample TUMOR --normal_sample NORMAL";
  for (const char* track : {"stdcov", "q20cov", "power", "tumor_depth", "normal_depth"})
    ours += std::string(" --") + track + "_out " + out + "/" + track + ".wig";
  ours += " " + out + "/out.vcf.gz 2>" + out + "/driver.log";
  const std::string peer = "samtools depth -a -s -q 5 -Q 1 " + bams + " > /dev/null";
  const int rounds = benchRounds("QV_TNSNV_BENCH_ROUNDS", 3);
  std::vector<RunCost> us, them;
  for (int r = 0; r < rounds; ++r) {
    us.push_back(costOf(ours));
    them.push_back(costOf(peer));
  }
  const RunCost a = medianCost(us), b = medianCost(them);
  if (a.cpu < 0 || b.cpu < 0) {
    fprintf(stderr, "a run failed (see %s/driver.log)\n", out.c_str());
    return 1;
  }
  printf("data %s, median of %d alternating rounds\n", data.c_str(), rounds);
  printf("%-34s %8s %8s\n", "", "wall s", "CPU s");
  printf("%-34s %8.2f %8.2f\n", "TNsnv -t 1, five tracks", a.wall, a.cpu);
  printf("%-34s %8.2f %8.2f\n", "samtools depth -a -s -q 5 -Q 1", b.wall, b.cpu);
  printf("CPU ratio TNsnv / samtools depth: %.2f (floor 1.5, stretch 1.0)\n", a.cpu / b.cpu);
  return 0;
}
