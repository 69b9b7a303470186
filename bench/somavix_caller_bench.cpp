// The Somavix small-variant caller (_TNnovo) end to end beside VEverazerava2
// and freebayes in one run: CPU seconds per Mb at -t 1 (ratio _TNnovo over
// VEverazerava2: floor 1.5, stretch 1.0), the -t 8 speed-up of _TNnovo with
// shards of 100000 (floor 0.75 x 8), freebayes' CPU as the outside peer
// (`freebayes -f ref.fa --pooled-continuous -F 0.05 tumor.bam normal.bam`),
// then the accuracy of both callers side by side through
// tests/e2e/onco_genotyping_eval.py: _TNnovo's PASS records (--pass-only; floors at
// AF >= 0.1: SNV 0.85, indel 0.70, precision 0.95, germline PASS 0.01),
// VEverazerava2's TLOD >= 6.3 records, recall per planted fraction (0.05, 0.1,
// 0.2, 0.3, 0.5 on the 2-Mb pair).
//
// Data: tests/e2e/data/onco/make_somatic_data.sh 2000000 DIR (never
// committed), DIR given by QV_SOMATIC_BENCH_DATA (default: the committed
// 60-kb fixture). The driver with the test algos: QV_DRIVER (default the
// release build's tests/e2e/driver_with_test_algos, which also runs
// VEverazerava2). QV_SOMATIC_BENCH_ROUNDS sets the rounds whose medians are
// printed (default 3).
//   cmake --preset release -DQV_BENCH=ON -DQV_TESTS=ON
//   cmake --build build/release --target driver_with_test_algos bench_somavix_caller
//   QV_SOMATIC_BENCH_DATA=/path/to/DIR build/release/bench/bench_somavix_caller
#include <cstdio>
#include <cstdlib>
#include <fstream>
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
  const std::string driver =
      env("QV_DRIVER", std::string(QV_SOURCE_DIR) + "/build/release/tests/e2e/driver_with_test_algos");
  const std::string eval = std::string(QV_SOURCE_DIR) + "/tests/e2e/onco_genotyping_eval.py";
  const std::string out = "/tmp/somavix_caller_bench";
  if (system(("rm -rf " + out + " && mkdir -p " + out).c_str()) != 0) return 1;
  const std::string ref = data + "/ref.fa";
  const std::string inputs = " -r " + ref + " -i " + data + "/tumor.bam -i " + data + "/normal.bam";
  const double mb = referenceMb(ref + ".fai");
  const int rounds = benchRounds("QV_SOMATIC_BENCH_ROUNDS", 3);
  auto run = [&](const std::string& algo, int threads, const std::string& vcf) {
    return costOf(driver + " -t " + std::to_string(threads) + " --traverse_param 100000" + inputs + " --algo " + algo +
                  " --tumor_sample TUMOR --normal_sample NORMAL " + out + "/" + vcf + " 2>" + out + "/" + vcf + ".log");
  };
  std::vector<RunCost> novo1, novo8, ve1, fb;
  for (int r = 0; r < rounds; ++r) {
    novo1.push_back(run("_TNnovo", 1, "n1.vcf.gz"));
    ve1.push_back(run("VEverazerava2", 1, "v1.vcf.gz"));
    novo8.push_back(run("_TNnovo", 8, "n8.vcf.gz"));
  }
  const bool haveFreebayes = system("command -v freebayes >/dev/null") == 0;
  if (haveFreebayes)
    fb.push_back(costOf("freebayes -f " + ref + " --pooled-continuous -F 0.05 " + data + "/tumor.bam " + data +
                        "/normal.bam > " + out + "/fb.vcf 2>" + out + "/fb.log"));
  const RunCost n1 = medianCost(novo1), n8 = medianCost(novo8), v1 = medianCost(ve1);
  printf("data %s (%.2f Mb), shards of 100000, median of %d rounds\n", data.c_str(), mb, rounds);
  printf("%-22s %8s %8s %10s\n", "", "wall s", "CPU s", "CPU s/Mb");
  printf("%-22s %8.2f %8.2f %10.2f\n", "_TNnovo -t 1", n1.wall, n1.cpu, n1.cpu / mb);
  printf("%-22s %8.2f %8.2f %10.2f\n", "VEverazerava2 -t 1", v1.wall, v1.cpu, v1.cpu / mb);
  printf("%-22s %8.2f %8.2f %10.2f\n", "_TNnovo -t 8", n8.wall, n8.cpu, n8.cpu / mb);
  if (haveFreebayes) printf("%-22s %8.2f %8.2f %10.2f\n", "freebayes", fb[0].wall, fb[0].cpu, fb[0].cpu / mb);
  if (n1.wall <= 0 || n8.wall <= 0 || v1.wall <= 0) {
    fprintf(stderr, "a driver run failed; see %s/*.log\n", out.c_str());
    return 1;
  }
  printf("CPU _TNnovo over VEverazerava2 (-t 1): %.2f (floor 1.5, stretch 1.0)\n", n1.cpu / v1.cpu);
  printf("speed-up -t 8 over -t 1: %.2f (floor 6.0)\n", n1.wall / n8.wall);
  if (haveFreebayes) printf("CPU _TNnovo -t 1 over freebayes: %.2f\n", n1.cpu / fb[0].cpu);
  const std::string same = "cmp -s <(zcat " + out + "/n1.vcf.gz | grep -v -e '^##fileDate' -e '^##Quorvale') <(zcat " +
                           out + "/n8.vcf.gz | grep -v -e '^##fileDate' -e '^##Quorvale')";
  printf("_TNnovo -t 1 and -t 8 records identical: %s\n",
         system(("bash -c \"" + same + "\"").c_str()) == 0 ? "yes" : "NO");

  const std::string norm = "bcftools norm -f " + ref + " -m -both ";
  const std::string prep = norm + out + "/n8.vcf.gz 2>/dev/null | grep -v '^##' > " + out + "/novo.vcf && " + norm +
                           out + "/v1.vcf.gz 2>/dev/null | grep -v '^##' > " + out + "/ve.vcf && " + norm + data +
                           "/somatic_truth.vcf.gz 2>/dev/null | grep -v '^##' > " + out + "/truth.vcf && " + norm +
                           data + "/germline_truth.vcf.gz 2>/dev/null | grep -v '^##' > " + out + "/germ.vcf";
  if (system(prep.c_str()) != 0) {
    fprintf(stderr, "bcftools failed preparing the accuracy inputs\n");
    return 1;
  }
  const std::string files = " " + out + "/truth.vcf " + out + "/germ.vcf";
  const std::string novo = "/usr/bin/python3 " + eval + " " + out + "/novo.vcf" + files +
                           " --pass-only --min-snv 0.85 --min-indel 0.70 --min-precision 0.95 --max-germline 0.01";
  const std::string ve = "/usr/bin/python3 " + eval + " " + out + "/ve.vcf" + files;
  printf("\naccuracy at AF >= 0.1, _TNnovo PASS records | VEverazerava2 TLOD >= 6.3 records:\n");
  fflush(stdout);
  const int floors = system(("bash -c \"paste -d'|' <(" + novo + " | sed 's/, floor [^)]*//; s/, ceiling [^)]*//') <(" +
                             ve + " | sed 's/, floor [^)]*//; s/, ceiling [^)]*//') | column -t -s'|'; " + novo +
                             " > /dev/null\"")
                                .c_str());
  printf("\nfloors %s\n", floors == 0 ? "met" : "MISSED");
  return 0;
}
