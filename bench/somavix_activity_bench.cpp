// The Somavix small-variant caller's active-locus scan and region cuts
// (--assemble_mode 5: regions found, nothing assembled) against `samtools
// mpileup -B -Q 0 -q 20` of the same two BAMs to /dev/null, with VEverazerava2's
// activity pass (also --assemble_mode 5) alongside, in one run: wall and CPU
// seconds, the ratios to the peer (ours / peer, below 1 is faster) at -t 1,
// and the -t 8 speed-up over -t 1 with --traverse_param 100000.
//
// Data: tests/e2e/data/onco/make_somatic_data.sh 2000000 DIR (the 2-Mb pair,
// fixed seeds; never committed), DIR given by QV_SOMATIC_BENCH_DATA (default:
// the committed 60-kb fixture). The caller runs through the test-only algo
// _TNnovo, so the driver is driver_with_test_algos: QV_DRIVER (default the
// release build's).
//   cmake --preset release -DQV_BENCH=ON -DQV_TESTS=ON
//   cmake --build --preset release --target bench_somavix_activity driver_with_test_algos
//   QV_SOMATIC_BENCH_DATA=/path/to/DIR build/release/bench/bench_somavix_activity
// QV_SOMATIC_BENCH_ROUNDS sets the alternating rounds whose medians are
// printed (default 3).
//
// Last figures (8 cores shared with other jobs, load about 11-24; the 2-Mb
// pair, 5 rounds):
//   mpileup 5.71 s; Somavix -t 1 1.57 s (ratio 0.28 wall, 0.27 CPU);
//   VEverazerava2 -t 1 1.98 s (0.35); with 100,000-b shards -t 1 1.72 s, -t 8
//   0.59 s (speed-up 2.90 under that load; CPU 2.03 s against 1.73 s).
//   A second run (7 rounds, load 13-17): ratio 0.35 (VEverazerava2 0.34),
//   speed-up 1.45 (the -t 8 runs got 1.6 cores). A run of 1 kb costs about
//   0.12 s, so even idle the speed-up of a 2-s job stays near 5.
// Quiet machine (load 1.9-4.6, 3 rounds): the 2-Mb pair gave speed-up 5.78
//   (-t 1 1.68 s, -t 8 0.29 s; ratio 0.32, VEverazerava2 0.52); the 10-Mb
//   pair (make_somatic_data.sh 10000000) mpileup 18.54 s, Somavix -t 1
//   5.79 s (ratio 0.31), with shards 6.14 s, -t 8 1.00 s wall (7.20 s CPU):
//   speed-up 6.13 (floor 6.0 met); VEverazerava2 -t 1 8.21 s (0.44).
// 370 of the 375 planted sites of fraction >= 0.1 print "is active after
// check normal." (two long insertions without a mapped read, two deletions
// or SNVs with one supporting read, one site with two alternate bases in the
// normal); 1 of 1,341 germline heterozygous sites prints an "is active" line.
// The "@" and "#" lines of assemble_mode 1 are identical for -t 1 and -t 8 at
// 100,000-b and 10,000-b shards (1,370 pieces, 667 trimmed regions).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/peer_timing.h"

int main() {
  const std::string data =
      benchEnv("QV_SOMATIC_BENCH_DATA", std::string(QV_SOURCE_DIR) + "/tests/e2e/data/onco/somatic");
  const std::string driver =
      benchEnv("QV_DRIVER", std::string(QV_SOURCE_DIR) + "/build/release/tests/e2e/driver_with_test_algos");
  const int rounds = benchRounds("QV_SOMATIC_BENCH_ROUNDS", 3);
  const std::string out = "/tmp/somavix_activity_bench";
  if (system(("mkdir -p " + out).c_str()) != 0) return 1;
  const std::string inputs = " -r " + data + "/ref.fa -i " + data + "/tumor.bam -i " + data + "/normal.bam";
  auto run = [&](const std::string& algo, const std::string& options) {
    return costOf(driver + options + inputs + " --algo " + algo +
                  " --assemble_mode 5 --tumor_sample TUMOR --normal_sample NORMAL " + out + "/o.vcf.gz 2>/dev/null");
  };
  std::vector<RunCost> peers, ones, onesSharded, eights, others;
  for (int r = 0; r < rounds; ++r) {
    peers.push_back(costOf("samtools mpileup -B -Q 0 -q 20 -f " + data + "/ref.fa " + data + "/tumor.bam " + data +
                           "/normal.bam > /dev/null 2>&1"));
    ones.push_back(run("_TNnovo", " -t 1"));
    onesSharded.push_back(run("_TNnovo", " -t 1 --traverse_param 100000"));
    eights.push_back(run("_TNnovo", " -t 8 --traverse_param 100000"));
    others.push_back(run("VEverazerava2", " -t 1"));
  }
  const RunCost peer = medianCost(peers), t1 = medianCost(ones), t1s = medianCost(onesSharded),
                t8 = medianCost(eights), other = medianCost(others);
  printf("data %s, median of %d alternating rounds\n", data.c_str(), rounds);
  printf("%-46s %8s %8s\n", "", "wall s", "CPU s");
  printf("%-46s %8.2f %8.2f\n", "samtools mpileup -B -Q 0 -q 20", peer.wall, peer.cpu);
  printf("%-46s %8.2f %8.2f\n", "Somavix scan -t 1", t1.wall, t1.cpu);
  printf("%-46s %8.2f %8.2f\n", "Somavix scan -t 1 --traverse_param 100000", t1s.wall, t1s.cpu);
  printf("%-46s %8.2f %8.2f\n", "Somavix scan -t 8 --traverse_param 100000", t8.wall, t8.cpu);
  printf("%-46s %8.2f %8.2f\n", "VEverazerava2 activity -t 1", other.wall, other.cpu);
  if (peer.wall <= 0 || t1.wall <= 0 || t1s.wall <= 0 || t8.wall <= 0 || other.wall <= 0) {
    fprintf(stderr, "a run failed\n");
    return 1;
  }
  printf("Somavix -t 1 / peer: wall %.2f, CPU %.2f (floor 1.5, stretch 0.75)\n", t1.wall / peer.wall,
         t1.cpu / peer.cpu);
  printf("VEverazerava2 -t 1 / peer: wall %.2f, CPU %.2f\n", other.wall / peer.wall, other.cpu / peer.cpu);
  printf("Somavix speed-up -t 8 over -t 1 (100,000-b shards): %.2f (floor 6.0)\n", t1s.wall / t8.wall);
  return 0;
}
