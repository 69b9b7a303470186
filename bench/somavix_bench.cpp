// Somavix on the SV bench set against the peers, in one run:
// - CPU of `driver -t 1 --algo Somavix` (read pass, SV core, output merge)
//   against `delly call` + `delly filter -f somatic` + `freebayes -f ref.fa
//   --pooled-continuous -F 0.05 tumor.bam normal.bam`, summed (floor our CPU
//   at most 1.5 x theirs, stretch 1.0 x);
// - the wall speed-up of -t 8 over -t 1;
// - the SV records of the output (PASS) and delly's somatic calls against the
//   somatic truth (tests/e2e/sv/sv_truth_match.py --somatic --junctions
//   --apart 150, +-10 b);
// - small variants: the set plants none, so every small-variant PASS record
//   of ours is a false positive; beside them freebayes' records whose normal
//   genotype is 0/0 and whose tumor genotype is not (its somatic-looking
//   calls, equally false), and how many of each lie within 1,000 b of a
//   planted junction; ours again with --sv_mask_ext 1000, which drops those
//   near the SV calls.
//
// Data: tests/e2e/data/onco/make_somatic_data.sh 1500000 DIR --sv 500000 --depth 60,30 --purity 0.7
// (never committed; bench/sv/README.md), DIR given by QV_SV_BENCH_DATA.
//   cmake --preset release -DQV_BENCH=ON -DQV_TESTS=OFF && cmake --build build/release --target bench_somavix
//   QV_SV_BENCH_DATA=/path/to/DIR build/release/bench/bench_somavix
// Last figures: bench/onco/README.md ("Somavix with its SV half").
#include <cstdio>
#include <string>
#include <vector>

#include "bench/driver_timing.h"
#include "bench/peer_timing.h"
#include "bench/sv/sv_core_alone.h"

namespace {

// The first number the shell command prints, or -1.
double numberOf(const std::string& command) {
  FILE* p = popen(("bash -c '" + command + "'").c_str(), "r");
  if (p == nullptr) return -1;
  double v = -1;
  if (fscanf(p, "%lf", &v) != 1) v = -1;
  while (fgetc(p) != EOF) {
  }
  return pclose(p) == 0 ? v : -1;
}

}  // namespace

int main() {
  const std::string src = QV_SOURCE_DIR;
  svbench::BenchSet set;
  bool failed = false;
  if (!set.open("/tmp/somavix_bench", &failed)) return failed ? 1 : 0;
  const std::string &data = set.data, &out = set.out, &ref = set.ref, &tumor = set.tumor, &normal = set.normal;
  const auto somavix = [&](const char* threads, const std::string& output, bool masked = false) {
    std::vector<std::string> a{"driver", "-t", threads, "--traverse_param", set.shard, "-r", ref, "-i", tumor,
                               "-i", normal, "--algo", "Somavix", "--tumor_sample", "TUMOR", "--normal_sample",
                               "NORMAL"};
    if (masked) a.insert(a.end(), {"--sv_mask_ext", "1000"});
    a.push_back(out + "/" + output);
    return a;
  };
  const RunCost one = driverCost(somavix("1", "t1.vcf.gz"));
  const RunCost eight = driverCost(somavix("8", "t8.vcf.gz"));
  const RunCost masked = driverCost(somavix("8", "m8.vcf.gz", true));
  const RunCost delly = costOf("delly call -g " + ref + " -o " + out + "/d.bcf " + tumor + " " + normal +
                               " >/dev/null 2>&1 && delly filter -f somatic -s " + out + "/samples.tsv -o " + out +
                               "/s.bcf " + out + "/d.bcf >/dev/null 2>&1");
  const RunCost freebayes = costOf("freebayes -f " + ref + " --pooled-continuous -F 0.05 " + tumor + " " + normal +
                                   " >" + out + "/fb.vcf 2>/dev/null");
  if (one.wall < 0 || eight.wall < 0 || masked.wall < 0 || delly.wall < 0 || freebayes.wall < 0) {
    fprintf(stderr, "a run failed\n");
    return 1;
  }
  const double peers = delly.cpu + freebayes.cpu;
  printf("data %s, --traverse_param %s, one run each\n", data.c_str(), set.shard.c_str());
  printf("%-64s %8s %8s\n", "", "wall s", "CPU s");
  printf("%-64s %8.2f %8.2f\n", "Somavix -t 1", one.wall, one.cpu);
  printf("%-64s %8.2f %8.2f\n", "Somavix -t 8", eight.wall, eight.cpu);
  printf("%-64s %8.2f %8.2f\n", "delly call + delly filter -f somatic", delly.wall, delly.cpu);
  printf("%-64s %8.2f %8.2f\n", "freebayes -f ref.fa --pooled-continuous -F 0.05", freebayes.wall, freebayes.cpu);
  const double ratio = one.cpu / peers;
  printf("CPU Somavix -t 1 / (delly + freebayes): %.2f (floor 1.5: %s, stretch 1.0: %s)\n", ratio,
         ratio <= 1.5 ? "met" : "MISSED", ratio <= 1.0 ? "met" : "missed");
  printf("Somavix wall speed-up -t 8 over -t 1: %.2f\n", one.wall / eight.wall);
  bool ok = bashCommand("cmp -s <(bcftools view -H " + out + "/t1.vcf.gz) <(bcftools view -H " + out +
                        "/t8.vcf.gz)") == 0;
  printf("-t 1 and -t 8 records %s\n", ok ? "identical" : "DIFFER");

  // SV records carry an ID (bnd_, ins_, ...); the small-variant caller's none.
  ok &= bashCommand("bcftools view -f PASS -i \"ID!=\\\".\\\"\" -Oz -o " + out + "/sv.vcf.gz " + out + "/t1.vcf.gz") == 0;
  const std::string match = "python3 " + src + "/tests/e2e/sv/sv_truth_match.py " + data + "/sv_truth.vcf.gz ";
  const std::string options = " --somatic --junctions --apart 150";
  printf("\nSomavix, PASS SV records, against the somatic truth, +-10 b:\n");
  ok &= svbench::matchTable(match + out + "/sv.vcf.gz" + options) >= 0;
  printf("\ndelly (call + filter -f somatic):\n");
  ok &= svbench::matchTable(match + out + "/s.bcf" + options) >= 0;

  // Junction ends of the truth, for "near a junction".
  const std::string ends = "awk -F\"\\t\" \"NR > 1 { print \\$5 \\\"\\t\\\" \\$6; print \\$8 \\\"\\t\\\" \\$9 }\" " + data +
                           "/sv_truth.tsv > " + out + "/ends.tsv";
  ok &= bashCommand(ends) == 0;
  const std::string near = " | awk -F\"\\t\" \"NR == FNR { e[\\$1] = e[\\$1] \\\" \\\" \\$2; next } "
                           "{ n = split(e[\\$1], p, \\\" \\\"); for (i = 1; i <= n; ++i) "
                           "if (\\$2 - p[i] <= 1000 && p[i] - \\$2 <= 1000) { c++; break } } END { print c + 0 }\" " +
                           out + "/ends.tsv -";
  const auto smallOf = [&](const std::string& vcf) {
    return "bcftools view -H -f PASS -i \"ID=\\\".\\\"\" " + out + "/" + vcf;
  };
  const std::string oursSmall = smallOf("t1.vcf.gz");
  const double maskedSmall = numberOf(smallOf("m8.vcf.gz") + " | wc -l");
  const std::string fbSomatic = "bcftools view -H -i \"GT[1]=\\\"RR\\\" && GT[0]!=\\\"RR\\\" && GT[0]!=\\\"mis\\\"\" " +
                                out + "/fb.vcf";
  const double ours = numberOf(oursSmall + " | wc -l"), oursNear = numberOf(oursSmall + near);
  const double fb = numberOf(fbSomatic + " | wc -l"), fbNear = numberOf(fbSomatic + near);
  printf("\nsmall variants (none planted: every call below is false)\n");
  printf("%-64s %8s %8s\n", "", "calls", "<=1 kb of a junction");
  printf("%-64s %8.0f %8.0f\n", "Somavix PASS small-variant records", ours, oursNear);
  printf("%-64s %8.0f\n", "Somavix --sv_mask_ext 1000 PASS small-variant records", maskedSmall);
  printf("%-64s %8.0f %8.0f\n", "freebayes records, normal 0/0, tumor not", fb, fbNear);
  ok &= ours >= 0 && fb >= 0;
  return ok ? 0 : 1;
}
