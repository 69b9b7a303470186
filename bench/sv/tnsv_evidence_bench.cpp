// TNsv's read pass against counting the reads it reads: wall and CPU seconds
// of `-t 8 --algo TNsv` and of `samtools view -@8 -c -F 0x604` over both BAMs,
// in alternating rounds of one run (floor: TNsv within 3x samtools' wall,
// stretch 1.5x). Then what the evidence holds on the planted truth: somatic
// junction ends with a data line of their side within 10 b, rct against the
// tumor reads clipped there, germline ends without a line
// (tests/e2e/sv/tnsv_data_check.py), mate lines against the samtools oracle
// (tests/e2e/sv/tnsv_mate_oracle.py), and -t 1 / -t 8 identity.
//
// Data: tests/e2e/data/onco/make_somatic_data.sh 1500000 DIR --sv 500000 --depth 60,30 --purity 0.7
// (never committed), DIR given by QV_SV_BENCH_DATA (default: the committed
// fixture, tests/e2e/data/sv). QV_SV_BENCH_SHARD: --traverse_param (default
// 100000: the driver's 1-Mb shards would leave -t 8 three shards of the 2-Mb
// set). QV_SV_BENCH_ROUNDS: rounds (default 5), medians printed.
//   cmake --preset release -DQV_BENCH=ON -DQV_TESTS=OFF && cmake --build build/release --target bench_tnsv_evidence driver
//   QV_SV_BENCH_DATA=/path/to/DIR build/release/bench/bench_tnsv_evidence
// Last figures: bench/sv/README.md.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/driver_timing.h"
#include "bench/peer_timing.h"

int main() {
  const std::string src = QV_SOURCE_DIR;
  const std::string data = benchEnv("QV_SV_BENCH_DATA", src + "/tests/e2e/data/sv");
  const std::string out = "/tmp/tnsv_evidence_bench";
  if (system(("rm -rf " + out + " && mkdir -p " + out).c_str()) != 0) return 1;
  const std::string tumor = data + "/tumor.bam", normal = data + "/normal.bam";
  const std::string shard = benchEnv("QV_SV_BENCH_SHARD", "100000");
  auto tnsv = [&](int threads, const std::string& prefix) {
    return std::vector<std::string>{"driver", "-t", std::to_string(threads), "--traverse_param", shard, "-r",
                                    data + "/ref.fa", "-i", tumor,
                                    "-i", normal, "--algo", "TNsv", "--tumor_sample", "TUMOR", "--normal_sample",
                                    "NORMAL", "--data_tmp_output", out + "/" + prefix + ".data.vcf.gz",
                                    "--mate_tmp_output", out + "/" + prefix + ".mat.vcf.gz", out + "/" + prefix};
  };
  const std::string count = "samtools view -@8 -c -F 0x604 " + tumor + " >/dev/null && samtools view -@8 -c -F 0x604 " +
                            normal + " >/dev/null";
  const int rounds = benchRounds("QV_SV_BENCH_ROUNDS", 5);
  std::vector<RunCost> ours, peer;
  for (int r = 0; r < rounds; ++r) {
    ours.push_back(driverCost(tnsv(8, "t8")));
    peer.push_back(costOf(count));
  }
  const RunCost t8 = medianCost(ours), sam = medianCost(peer);
  const RunCost t1 = driverCost(tnsv(1, "t1"));
  printf("data %s, --traverse_param %s, median of %d alternating rounds\n", data.c_str(), shard.c_str(), rounds);
  printf("%-44s %8s %8s\n", "", "wall s", "CPU s");
  printf("%-44s %8.2f %8.2f\n", "TNsv -t 8", t8.wall, t8.cpu);
  printf("%-44s %8.2f %8.2f\n", "samtools view -@8 -c -F 0x604, both BAMs", sam.wall, sam.cpu);
  printf("%-44s %8.2f %8.2f\n", "TNsv -t 1 (once)", t1.wall, t1.cpu);
  if (t8.wall <= 0 || sam.wall <= 0 || t1.wall <= 0) {
    fprintf(stderr, "a run failed\n");
    return 1;
  }
  const double ratio = t8.wall / sam.wall;
  printf("wall TNsv / samtools: %.2f (floor 3, stretch 1.5: %s); CPU ratio %.2f\n", ratio,
         ratio <= 1.5 ? "stretch met" : ratio <= 3 ? "floor met" : "MISSED", t8.cpu / sam.cpu);
  printf("-t 1 and -t 8 evidence identical: %s\n",
         bashCommand("cmp -s " + out + "/t1.data.vcf.gz " + out + "/t8.data.vcf.gz && cmp -s " + out + "/t1.mat.vcf.gz " +
               out + "/t8.mat.vcf.gz") == 0
             ? "yes"
             : "NO");
  const std::string sv = src + "/tests/e2e/sv";
  printf("mate lines equal the samtools oracle: %s\n",
         bashCommand("cmp -s <(python3 " + sv + "/tnsv_mate_oracle.py TUMOR " + tumor + " " + normal + ") <(python3 " + sv +
               "/tnsv_mate_oracle.py --query " + out + "/t8.mat.vcf.gz 2>/dev/null)") == 0
             ? "yes"
             : "NO");
  printf("\ndata lines at the planted junctions (ratio = rct / tumor reads clipped >= 10 b there):\n");
  fflush(stdout);
  const int checked = bashCommand("python3 " + sv + "/tnsv_data_check.py " + out + "/t8.data.vcf.gz " + tumor +
                            " --truth " + data + "/sv_truth.tsv 2>" + out + "/check_failures.txt");
  printf("evidence checks: %s (see %s/check_failures.txt)\n", checked == 0 ? "all met" : "some missed", out.c_str());
  return 0;
}
