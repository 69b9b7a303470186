// TNsnv's somatic SNV calls against bcftools on the same pair, in one run:
// CPU seconds of TNsnv at -t 1 and of `bcftools mpileup -B -q 1 -Q 5 -a AD,DP
// -f ref.fa tumor.bam normal.bam | bcftools call -mv -Oz` (median of
// alternating rounds; ratio floor 1.5, stretch 1.0), TNsnv's wall speed-up
// from -t 1 to -t 8 with --traverse_param 100000 (floor 0.75 x 8), and the
// accuracy of both against the planted truth (tests/e2e/tnsnv_eval.py): for
// TNsnv its PASS records, for bcftools the naive somatic set (tumor
// non-reference, normal 0/0 without an alternate read).
//
// Data: tests/e2e/data/onco/make_somatic_data.sh 10000000 DIR (the 10-Mb
// pair, fixed seeds; never committed), DIR given by QV_TNSNV_BENCH_DATA
// (default: the committed 60-kb fixture). The driver: QV_DRIVER (default the
// release build). QV_TNSNV_BENCH_ROUNDS sets the rounds (default 3).
//   cmake --preset release -DQV_BENCH=ON -DQV_TESTS=OFF
//   cmake --build build/release --target bench_tnsnv driver
//   QV_TNSNV_BENCH_DATA=/path/to/DIR build/release/bench/bench_tnsnv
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
  const std::string eval = std::string(QV_SOURCE_DIR) + "/tests/e2e/tnsnv_eval.py";
  const std::string out = "/tmp/tnsnv_bench";
  if (system(("rm -rf " + out + " && mkdir -p " + out).c_str()) != 0) return 1;
  const std::string ref = data + "/ref.fa";
  const std::string bams = data + "/tumor.bam " + data + "/normal.bam";
  auto ours = [&](int threads, const std::string& extra, const std::string& vcf) {
    return driver + " -t " + std::to_string(threads) + extra + " -r " + ref + " -i " + data + "/tumor.bam -i " +
           data + "/normal.bam --algo TNsnv --tumor_sample TUMOR --normal_sample NORMAL --call_stats_out " + out +
           "/cs.txt " + out + "/" + vcf + " 2>" + out + "/driver.log";
  };
  const std::string peer = "bcftools mpileup -B -q 1 -Q 5 -a AD,DP -f " + ref + " " + bams +
                           " 2>/dev/null | bcftools call -mv -Oz -o " + out + "/bcftools.vcf.gz 2>/dev/null";
  const int rounds = benchRounds("QV_TNSNV_BENCH_ROUNDS", 3);
  std::vector<RunCost> us, them, t1, t8;
  for (int r = 0; r < rounds; ++r) {
    us.push_back(costOf(ours(1, "", "t1.vcf.gz")));
    them.push_back(costOf(peer));
  }
  for (int r = 0; r < rounds; ++r) {
    t1.push_back(costOf(ours(1, " --traverse_param 100000", "w1.vcf.gz")));
    t8.push_back(costOf(ours(8, " --traverse_param 100000", "w8.vcf.gz")));
  }
  const RunCost a = medianCost(us), b = medianCost(them), w1 = medianCost(t1), w8 = medianCost(t8);
  if (a.cpu < 0 || b.cpu < 0 || w1.wall < 0 || w8.wall < 0) {
    fprintf(stderr, "a run failed (see %s/driver.log)\n", out.c_str());
    return 1;
  }
  printf("data %s, median of %d alternating rounds\n", data.c_str(), rounds);
  printf("%-44s %8s %8s\n", "", "wall s", "CPU s");
  printf("%-44s %8.2f %8.2f\n", "TNsnv -t 1", a.wall, a.cpu);
  printf("%-44s %8.2f %8.2f\n", "bcftools mpileup | bcftools call -mv", b.wall, b.cpu);
  printf("%-44s %8.2f %8.2f\n", "TNsnv -t 1 --traverse_param 100000", w1.wall, w1.cpu);
  printf("%-44s %8.2f %8.2f\n", "TNsnv -t 8 --traverse_param 100000", w8.wall, w8.cpu);
  printf("CPU ratio TNsnv / bcftools: %.2f (floor 1.5, stretch 1.0)\n", a.cpu / b.cpu);
  printf("wall speed-up -t 1 to -t 8: %.2f (floor 6.0)\n", w1.wall / w8.wall);
  fflush(stdout);
  // The naive somatic set of bcftools: tumor (first sample) non-reference,
  // normal 0/0 without an alternate read, written as PASS records.
  const std::string naive = "bcftools view -i 'GT[0]!=\"RR\" && GT[1]=\"RR\" && AD[1:1]=0' " + out +
                            "/bcftools.vcf.gz | awk -v OFS='\\t' '/^#/ {print; next} {$7 = \"PASS\"; print}' > " +
                            out + "/naive.vcf";
  const std::string truth = data + "/somatic_truth.vcf.gz " + data + "/germline_truth.vcf.gz";
  if (std::system(naive.c_str()) != 0 ||
      std::system(("python3 " + eval + " " + out + "/t1.vcf.gz " + truth).c_str()) > 1 * 256 ||
      std::system(("python3 " + eval + " --label bcftools " + out + "/naive.vcf " + truth).c_str()) > 256)
    return 1;
  return 0;
}
