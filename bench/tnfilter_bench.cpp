// The somatic filter end to end against bcftools in one run: 200,000 synthetic
// calls (tests/e2e/data/onco/make_tnfilter_synthetic.py, fixed seed), every
// registered filter with a normal, a contamination table (0.02), a tumor
// segmentation table and an orientation prior table (artifact priors 0.05
// around a G, 1e-4 elsewhere), at -t 1 and -t 8, against `bcftools filter --threads N
// -s weak -e 'INFO/TLOD<6.3' -Oz` followed by `tabix`. Prints wall and CPU
// seconds and the wall ratio to the peer (floor 4 at N = 1 and 2 at N = 8;
// stretch 1 at N = 8), whether -t 1 and -t 8 wrote the same records, and the
// CPU seconds of the clustering model's two learn calls (the run's profile
// line "TNfilter learn") against the -t 1 run's CPU. A -t 1 run without the
// orientation table in the same rounds gives the orientation filter's cost.
//
// QV_TNFILTER_BENCH_CALLS sets the number of calls (default 200000),
// QV_TNFILTER_BENCH_ROUNDS the alternating rounds whose medians are printed
// (default 3), QV_DRIVER the driver (default the release build);
// QV_DRIVER_BEFORE, when set, is a second driver timed in the same rounds
// (before and after a change) on the same command line.
//   cmake --preset release -DQV_BENCH=ON -DQV_TESTS=OFF
//   cmake --build build/release --target bench_tnfilter driver
//   build/release/bench/bench_tnfilter
//
// Last figures: see bench/onco/README.md.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/peer_timing.h"

int main() {
  const std::string driver = benchEnv("QV_DRIVER", std::string(QV_SOURCE_DIR) + "/build/release/driver");
  const std::string calls = benchEnv("QV_TNFILTER_BENCH_CALLS", "200000");
  const int rounds = benchRounds("QV_TNFILTER_BENCH_ROUNDS", 3);
  const std::string out = "/tmp/tnfilter_bench";
  const std::string gen = std::string(QV_SOURCE_DIR) + "/tests/e2e/data/onco/make_tnfilter_synthetic.py";
  if (system(("rm -rf " + out + " && mkdir -p " + out + " && /usr/bin/python3 " + gen + " " + calls + " " + out +
              " && bgzip -f " + out + "/calls.vcf && tabix -f -p vcf " + out + "/calls.vcf.gz")
                 .c_str()) != 0) {
    fprintf(stderr, "making the calls failed\n");
    return 1;
  }
  const std::string in = out + "/calls.vcf.gz";
  // Contamination 0.02; syn1 in three segments, one of them an LOH.
  if (system(("printf 'sample\\tcontamination\\terror\\nTUMOR\\t0.02\\t0.001\\n' > " + out +
              "/cont.tsv && printf '#<METADATA>SAMPLE=TUMOR\\ncontig\\tstart\\tend\\tminor_allele_fraction\\n"
              "syn1\\t1\\t900000\\t0.48\\nsyn1\\t900001\\t1400000\\t0.05\\nsyn1\\t1400001\\t2500000\\t0.3\\n"
              "syn2\\t1\\t600000\\t0.45\\n' > " + out + "/seg.tsv")
                 .c_str()) != 0) {
    fprintf(stderr, "writing the tables failed\n");
    return 1;
  }
  if (system(("/usr/bin/python3 " + std::string(QV_SOURCE_DIR) + "/tests/e2e/tnfilter_oracle_orientation.py TUMOR " +
              "0.05 1e-4 > " + out + "/priors.tsv").c_str()) != 0) {
    fprintf(stderr, "writing the orientation prior table failed\n");
    return 1;
  }
  const std::string before = benchEnv("QV_DRIVER_BEFORE", std::string());
  auto run = [&](const std::string& binary, const std::string& tag, int n, bool priors = true) {
    const std::string o = out + "/" + tag + std::to_string(n) + ".vcf.gz";
    return costOf(binary + " -t " + std::to_string(n) + " -r " + out + "/ref.fa --algo TNfilter -v " + in +
                  " --tumor_sample TUMOR --normal_sample NORMAL --contamination " + out +
                  "/cont.tsv --tumor_segments " + out + "/seg.tsv " +
                  (priors ? "--orientation_priors " + out + "/priors.tsv " : std::string()) + o + " 2>" + o +
                  ".log");
  };
  auto ours = [&](int n) { return run(driver, "t", n); };
  auto peer = [&](int n) {
    const std::string o = out + "/peer" + std::to_string(n) + ".vcf.gz";
    return costOf("bcftools filter --threads " + std::to_string(n) + " -s weak -e 'INFO/TLOD<6.3' -Oz -o " + o +
                  " " + in + " && tabix -f -p vcf " + o);
  };
  std::vector<RunCost> o1, o8, p1, p8, b1, b8, n1;
  for (int r = 0; r < rounds; ++r) {
    o1.push_back(ours(1));
    n1.push_back(run(driver, "nopriors", 1, false));
    p1.push_back(peer(1));
    if (!before.empty()) b1.push_back(run(before, "before", 1));
    o8.push_back(ours(8));
    p8.push_back(peer(8));
    if (!before.empty()) b8.push_back(run(before, "before", 8));
  }
  const RunCost a = medianCost(o1), b = medianCost(p1), c = medianCost(o8), d = medianCost(p8);
  printf("%s calls, median of %d alternating rounds\n", calls.c_str(), rounds);
  printf("%-26s %8s %8s\n", "", "wall s", "CPU s");
  const RunCost np = medianCost(n1);
  printf("%-26s %8.2f %8.2f\n", "TNfilter -t 1", a.wall, a.cpu);
  printf("%-26s %8.2f %8.2f\n", "-t 1 without orientation", np.wall, np.cpu);
  printf("%-26s %8.2f %8.2f\n", "bcftools filter+tabix 1", b.wall, b.cpu);
  printf("%-26s %8.2f %8.2f\n", "TNfilter -t 8", c.wall, c.cpu);
  printf("%-26s %8.2f %8.2f\n", "bcftools filter+tabix 8", d.wall, d.cpu);
  if (a.wall < 0 || b.wall < 0 || c.wall < 0 || d.wall < 0 || np.wall < 0) {
    fprintf(stderr, "a run failed; see %s/*.log\n", out.c_str());
    return 1;
  }
  if (!before.empty()) {
    const RunCost e = medianCost(b1), f = medianCost(b8);
    printf("%-26s %8.2f %8.2f\n", "before -t 1", e.wall, e.cpu);
    printf("%-26s %8.2f %8.2f\n", "before -t 8", f.wall, f.cpu);
    printf("before: wall ratio to the peer N = 1 %.2f, N = 8 %.2f\n", e.wall / b.wall, f.wall / d.wall);
  }
  printf("orientation filter at -t 1: CPU %.2f s with the table, %.2f s without (ratio %.3f)\n", a.cpu, np.cpu,
         a.cpu / np.cpu);
  printf("wall ratio to the peer: N = 1 %.2f (floor 4), N = 8 %.2f (floor 2, stretch 1)\n",
         a.wall / b.wall, c.wall / d.wall);
  const std::string same = "cmp -s <(zcat " + out + "/t1.vcf.gz | grep -v '^##QuorvaleCommandLine') <(zcat " + out +
                           "/t8.vcf.gz | grep -v '^##QuorvaleCommandLine')";
  printf("-t 1 and -t 8 identical: %s\n", system(("bash -c \"" + same + "\"").c_str()) == 0 ? "yes" : "NO");

  // The model's learning, from the -t 1 run's profile line
  // "TNfilter learn: <calls> calls <user> user <sys> sys <real> real".
  double user = -1, sys = -1;
  int learnCalls = 0;
  FILE* log = fopen((out + "/t1.vcf.gz.log").c_str(), "r");
  for (char line[512]; log && fgets(line, sizeof line, log);)
    if (sscanf(line, "TNfilter learn: %d calls %lf user %lf sys", &learnCalls, &user, &sys) == 3) break;
  if (log) fclose(log);
  if (user < 0) {
    fprintf(stderr, "no learn line in %s/t1.vcf.gz.log\n", out.c_str());
    return 1;
  }
  printf("clustering learn (%d calls) in the last -t 1 run: %.2f CPU s, %.1f%% of the run's median CPU (aim: at most 5%%)\n",
         learnCalls, user + sys, 100 * (user + sys) / a.cpu);
  return 0;
}
