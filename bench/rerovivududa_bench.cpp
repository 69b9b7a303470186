// RErovivududa end to end beside VEverazerava2 and freebayes on one pair, in
// one run: CPU at -t 1 (ratio over freebayes' `freebayes -f ref.fa
// --pooled-continuous -F 0.05 tumor.bam normal.bam`: floor 1.5, stretch 1.0),
// the wall speed-up from -t 1 to -t 8 with shards of 100000 (floor 0.75 x 8),
// then the accuracy of the three side by side through
// tests/e2e/onco_genotyping_eval.py: RErovivududa's PASS records (floors at AF
// >= 0.1: SNV 0.90, indel 0.75, precision 0.95, germline PASS 0.01),
// VEverazerava2's TLOD >= 6.3 records and freebayes' naive somatic set (the
// tumor not reference, the normal 0/0 without an alternate read); per kind
// precision and F1, recall per planted fraction.
//
// Data: tests/e2e/data/onco/make_somatic_data.sh 10000000 DIR (never
// committed), DIR given by QV_SOMATIC_BENCH_DATA (default: the committed
// 60-kb fixture). QV_DRIVER: the driver (default the release build's).
// QV_SOMATIC_BENCH_ROUNDS: rounds whose medians are printed (default 1).
//   cmake --preset release -DQV_BENCH=ON -DQV_TESTS=OFF
//   cmake --build build/release --target driver bench_rerovivududa
//   QV_SOMATIC_BENCH_DATA=/path/to/DIR build/release/bench/bench_rerovivududa
#include <cstdio>
#include <string>
#include <vector>

#include "bench/peer_timing.h"

int main() {
  const std::string data =
      benchEnv("QV_SOMATIC_BENCH_DATA", std::string(QV_SOURCE_DIR) + "/tests/e2e/data/onco/somatic");
  const std::string driver = benchEnv("QV_DRIVER", std::string(QV_SOURCE_DIR) + "/build/release/driver");
  const std::string eval = std::string(QV_SOURCE_DIR) + "/tests/e2e/onco_genotyping_eval.py";
  const std::string out = "/tmp/rerovivududa_bench";
  if (bashCommand("rm -rf " + out + " && mkdir -p " + out) != 0) return 1;
  const std::string ref = data + "/ref.fa";
  const std::string tumor = data + "/tumor.bam", normal = data + "/normal.bam";
  const double mb = referenceMb(ref + ".fai");
  const int rounds = benchRounds("QV_SOMATIC_BENCH_ROUNDS", 1);
  auto run = [&](const std::string& algo, int threads, const std::string& vcf) {
    return costOf(driver + " -t " + std::to_string(threads) + " --traverse_param 100000 -r " + ref + " -i " + tumor +
                  " -i " + normal + " --algo " + algo + " --tumor_sample TUMOR --normal_sample NORMAL " + out + "/" +
                  vcf + " 2>" + out + "/" + vcf + ".log");
  };
  std::vector<RunCost> r1, r8, v1;
  for (int r = 0; r < rounds; ++r) {
    r1.push_back(run("RErovivududa", 1, "r1.vcf.gz"));
    v1.push_back(run("VEverazerava2", 1, "v1.vcf.gz"));
    r8.push_back(run("RErovivududa", 8, "r8.vcf.gz"));
  }
  const bool haveFreebayes = bashCommand("command -v freebayes >/dev/null") == 0;
  RunCost fb{};
  if (haveFreebayes)
    fb = costOf("freebayes -f " + ref + " --pooled-continuous -F 0.05 " + tumor + " " + normal + " > " + out +
                "/fb.vcf 2>" + out + "/fb.log");
  const RunCost a = medianCost(r1), b = medianCost(r8), v = medianCost(v1);
  printf("data %s (%.2f Mb), shards of 100000, median of %d rounds\n", data.c_str(), mb, rounds);
  printf("%-22s %8s %8s %10s\n", "", "wall s", "CPU s", "CPU s/Mb");
  printf("%-22s %8.2f %8.2f %10.2f\n", "RErovivududa -t 1", a.wall, a.cpu, a.cpu / mb);
  printf("%-22s %8.2f %8.2f %10.2f\n", "RErovivududa -t 8", b.wall, b.cpu, b.cpu / mb);
  printf("%-22s %8.2f %8.2f %10.2f\n", "VEverazerava2 -t 1", v.wall, v.cpu, v.cpu / mb);
  if (haveFreebayes) printf("%-22s %8.2f %8.2f %10.2f\n", "freebayes", fb.wall, fb.cpu, fb.cpu / mb);
  if (a.wall <= 0 || b.wall <= 0 || v.wall <= 0) {
    fprintf(stderr, "a driver run failed; see %s/*.log\n", out.c_str());
    return 1;
  }
  if (haveFreebayes) printf("CPU RErovivududa -t 1 over freebayes: %.2f (floor 1.5, stretch 1.0)\n", a.cpu / fb.cpu);
  printf("CPU RErovivududa -t 1 over VEverazerava2: %.2f\n", a.cpu / v.cpu);
  printf("wall speed-up -t 8 over -t 1: %.2f (floor 6.0)\n", a.wall / b.wall);
  const std::string body = " | grep -v -e \"^##fileDate\" -e \"^##QuorvaleCommandLine\"";
  printf("RErovivududa -t 1 and -t 8 identical: %s\n",
         bashCommand("cmp -s <(zcat " + out + "/r1.vcf.gz" + body + ") <(zcat " + out + "/r8.vcf.gz" + body + ")") == 0
             ? "yes"
             : "NO");

  // Normalised call sets; freebayes' naive somatic set marked PASS.
  const std::string norm = "bcftools norm -f " + ref + " -m -both ";
  std::string prep = norm + out + "/r8.vcf.gz 2>/dev/null | grep -v \"^##\" > " + out + "/rr.vcf && " + norm + out +
                     "/v1.vcf.gz 2>/dev/null | grep -v \"^##\" > " + out + "/ve.vcf && " + norm + data +
                     "/somatic_truth.vcf.gz 2>/dev/null | grep -v \"^##\" > " + out + "/truth.vcf && " + norm + data +
                     "/germline_truth.vcf.gz 2>/dev/null | grep -v \"^##\" > " + out + "/germ.vcf";
  if (haveFreebayes)
    prep += " && " + norm + out + "/fb.vcf 2>/dev/null | bcftools view -s TUMOR,NORMAL 2>/dev/null | grep -v \"^##\" | " +
            "awk -F\"\\t\" -v OFS=\"\\t\" \"/^#/ { print; next } { split(\\$9, k, \\\":\\\"); " +
            "for (i in k) if (k[i] == \\\"AO\\\") ao = i; split(\\$10, t, \\\":\\\"); split(\\$11, n, \\\":\\\"); " +
            "if (t[1] !~ /[1-9]/ || n[1] != \\\"0/0\\\" || n[ao] + 0 > 0) next; \\$7 = \\\"PASS\\\"; print }\" > " + out +
            "/fbs.vcf";
  if (bashCommand(prep) != 0) {
    fprintf(stderr, "bcftools failed preparing the accuracy inputs\n");
    return 1;
  }
  const std::string files = " " + out + "/truth.vcf " + out + "/germ.vcf";
  const std::string clean = " | sed \"s/, floor [^)]*//; s/, ceiling [^)]*//\"";
  const std::string rr = "/usr/bin/python3 " + eval + " " + out + "/rr.vcf" + files +
                         " --pass-only --min-snv 0.90 --min-indel 0.75 --min-precision 0.95 --max-germline 0.01";
  const std::string ve = "/usr/bin/python3 " + eval + " " + out + "/ve.vcf" + files;
  const std::string fbe = "/usr/bin/python3 " + eval + " " + out + "/fbs.vcf" + files + " --pass-only";
  printf("\naccuracy: RErovivududa PASS | VEverazerava2 TLOD >= 6.3 | freebayes naive somatic:\n");
  fflush(stdout);
  std::string table = "paste -d\"|\" <(" + rr + clean + ") <(" + ve + clean + ")";
  if (haveFreebayes) table += " <(" + fbe + clean + ")";
  bashCommand(table + " | column -t -s\"|\"");
  const int floors = bashCommand(rr + " > /dev/null");
  printf("\nfloors %s\n", floors == 0 ? "met" : "MISSED");
  return 0;
}
