// The somatic caller end to end (activity, assembly, read likelihoods,
// genotyping, records) at -t 1 and -t 8 in one run: CPU seconds per Mb of
// genome, wall seconds and the -t 8 speed-up (floor 0.8 x 8, stretch 0.9 x 8),
// then the accuracy of the -t 8 calls against the planted truth (recall per
// expected fraction, 0.05 included; recall at AF >= 0.1 and >= 0.2; precision
// at TLOD >= 6.3; germline sites emitted; tumor AF against an mpileup count),
// through tests/e2e/onco_genotyping_eval.py with bcftools normalising both.
// No Debian tool does this job, so there is no peer ratio.
//
// Data: tests/e2e/data/onco/make_somatic_data.sh 2000000 DIR (the 2-Mb pair,
// fixed seeds; never committed), DIR given by QV_SOMATIC_BENCH_DATA (default:
// the committed 60-kb fixture). The driver: QV_DRIVER (default the release
// build). QV_SOMATIC_BENCH_SHARD sets --traverse_param; unset, the shard size
// is fitted to the genome: 10 shards per thread of -t 8 (80 shards), rounded
// down to a multiple of 1000 and kept within [10000, 1000000], so 25000 on the
// 2-Mb pair (the driver's 1-Mb default would leave -t 8 only two shards to
// share; with ten a thread, the last shards' tail stays a small part of the
// run). QV_SOMATIC_BENCH_ROUNDS sets the alternating -t 1 / -t 8 rounds whose
// medians are printed (default 8, one per core of an 8-core machine); the last
// round's VCFs are compared and scored. Round r's -t 1 run is pinned to core
// r mod cores (QV_SOMATIC_BENCH_ROTATE=0 leaves it to the scheduler).
//   cmake --preset release -DQV_BENCH=ON && cmake --build --preset release --target bench_somatic_caller driver
//   QV_SOMATIC_BENCH_DATA=/path/to/DIR build/release/bench/bench_somatic_caller
//
// Last figures (2-Mb pair, fitted shards of 25000, 8 rounds with the -t 1
// rounds rotated over the cores, machine otherwise idle, three runs): -t 1
// 4.92 / 5.07 / 5.71 s wall, -t 8 0.76 / 0.77 / 0.80 s; speed-up 6.50, 6.61,
// 7.09; CPU ratio 1.08, 1.08, 1.01; -t 1 and -t 8 identical. Recall at AF >=
// 0.1: SNV 0.983 (294/299), indel 0.961 (73/76); at AF >= 0.2: 1.000 and
// 1.000; at AF 0.05: SNV 35/101, indel 8/24. Precision at TLOD >= 6.3 1.000
// (406/406); germline sites emitted 0/2000; tumor AF mean error 0.0116 (330 SNVs).
//
// Mates of one sample only (read name and SM), one placement of realigned
// reads, one haplotype-BAM merge: on the 2-Mb pair (no read name in both
// samples) the records are byte-identical before and after, so the figures
// above stand. The same pair with both BAMs renamed per 1000-base bucket as
// e2e onco_names_shared does (296,978 of the normal's 297,001 names also in the
// tumor), one round, load about 16 on 8 cores: recall at AF >= 0.1 SNV 0.870
// (260/299) before, 0.983 (294/299) after; indel 0.487 (37/76), 0.961 (73/76);
// at AF >= 0.2 SNV 0.886 and indel 0.408 before, 1.000 and 1.000 after;
// precision 1.000 both (304/304, 405/405); germline 0/2000 both.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/peer_timing.h"

namespace {

std::string env(const char* name, const std::string& fallback) {
  const char* v = getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

// Sum of the contig lengths of a FASTA index.
double genomeMb(const std::string& fai) {
  std::ifstream in(fai);
  std::string name;
  double length = 0, total = 0;
  std::string rest;
  while (in >> name >> length && std::getline(in, rest)) total += length;
  return total / 1e6;
}

// The shard size that gives the -t 8 run kShardsPerThread shards a thread.
constexpr int kThreads = 8;
constexpr int kShardsPerThread = 10;
long fittedShardSize(double mb) {
  const long size = static_cast<long>(mb * 1e6 / (kThreads * kShardsPerThread)) / 1000 * 1000;
  return std::clamp(size, 10000L, 1000000L);
}

}  // namespace

int main() {
  const std::string data = env("QV_SOMATIC_BENCH_DATA", std::string(QV_SOURCE_DIR) + "/tests/e2e/data/onco/somatic");
  const std::string driver = env("QV_DRIVER", std::string(QV_SOURCE_DIR) + "/build/release/driver");
  const std::string given = env("QV_SOMATIC_BENCH_SHARD", "");
  const std::string eval = std::string(QV_SOURCE_DIR) + "/tests/e2e/onco_genotyping_eval.py";
  const std::string out = "/tmp/somatic_caller_bench";
  if (system(("rm -rf " + out + " && mkdir -p " + out).c_str()) != 0) return 1;
  const std::string ref = data + "/ref.fa";
  const std::string inputs = " -r " + ref + " -i " + data + "/tumor.bam -i " + data + "/normal.bam";
  const double mb = genomeMb(ref + ".fai");
  const std::string shard = given.empty() ? std::to_string(fittedShardSize(mb)) : given;
  const std::string sharding = " --traverse_param " + shard;
  const int rounds = benchRounds("QV_SOMATIC_BENCH_ROUNDS", 8);
  // This VM's vCPUs differ in speed from minute to minute (the same -t 1 run
  // took 4.7 to 7.4 s depending on the core it landed on), and -t 8 runs on
  // all of them. So the -t 1 rounds take the cores in turn, each pinned to
  // one: the baseline sees the same mix of cores as the -t 8 run.
  const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
  const bool rotate = env("QV_SOMATIC_BENCH_ROTATE", "1") != "0" && system("command -v taskset >/dev/null") == 0;
  auto ours = [&](int threads, const std::string& vcf, int round) {
    const std::string pin = threads == 1 && rotate ? "taskset -c " + std::to_string(round % cores) + " " : "";
    return costOf(pin + driver + " -t " + std::to_string(threads) + sharding + inputs +
               " --algo VEverazerava2 --tumor_sample TUMOR --normal_sample NORMAL " + out + "/" + vcf +
               " 2>" + out + "/" + vcf + ".log");
  };
  std::vector<RunCost> ones, eights;
  for (int r = 0; r < rounds; ++r) {
    ones.push_back(ours(1, "t1.vcf.gz", r));
    eights.push_back(ours(kThreads, "t8.vcf.gz", r));
  }
  const RunCost t1 = medianCost(ones), t8 = medianCost(eights);
  printf("data %s (%.2f Mb), shards of %s (%s), median of %d alternating rounds%s\n", data.c_str(), mb,
         shard.c_str(), given.empty() ? "fitted: 10 a thread of -t 8" : "QV_SOMATIC_BENCH_SHARD", rounds,
         rotate ? ", -t 1 round r pinned to core r mod cores" : "");
  if (rotate) {
    printf("-t 1 wall s by round:");
    for (const RunCost& c : ones) printf(" %.2f", c.wall);
    printf("\n");
  }
  printf("%-22s %8s %8s %10s\n", "", "wall s", "CPU s", "CPU s/Mb");
  printf("%-22s %8.2f %8.2f %10.2f\n", "VEverazerava2 -t 1", t1.wall, t1.cpu, t1.cpu / mb);
  printf("%-22s %8.2f %8.2f %10.2f\n", "VEverazerava2 -t 8", t8.wall, t8.cpu, t8.cpu / mb);
  if (t1.wall <= 0 || t8.wall <= 0) {
    fprintf(stderr, "a driver run failed; see %s/*.log\n", out.c_str());
    return 1;
  }
  printf("speed-up -t 8 over -t 1: %.2f (floor 6.4, stretch 7.2)\n", t1.wall / t8.wall);
  // On a loaded machine the wall ratio drops with the load; the CPU ratio shows
  // what the threads themselves add.
  printf("CPU -t 8 over -t 1: %.2f\n", t8.cpu / t1.cpu);
  const std::string same = "cmp -s <(zcat " + out + "/t1.vcf.gz | grep -v -e '^##fileDate' -e '^##Quorvale') <(zcat " +
                           out + "/t8.vcf.gz | grep -v -e '^##fileDate' -e '^##Quorvale')";
  printf("-t 1 and -t 8 records identical: %s\n", system(("bash -c \"" + same + "\"").c_str()) == 0 ? "yes" : "NO");

  // Accuracy of the -t 8 calls.
  const std::string norm = "bcftools norm -f " + ref + " -m -both ";
  const std::string prep =
      norm + out + "/t8.vcf.gz 2>/dev/null | grep -v '^##' > " + out + "/calls.vcf && " + norm + data +
      "/somatic_truth.vcf.gz 2>/dev/null | grep -v '^##' > " + out + "/truth.vcf && " + norm + data +
      "/germline_truth.vcf.gz 2>/dev/null | grep -v '^##' > " + out + "/germ.vcf && bcftools view -v snps -H " + out +
      "/t8.vcf.gz | cut -f1,2 > " + out + "/snv.txt && bcftools mpileup -f " + ref + " -R " + out +
      "/snv.txt -a AD -q 20 -Q 10 -B -d 100000 " + data + "/tumor.bam 2>/dev/null | bcftools query -f '%POS %REF %ALT [%AD]\\n' > " +
      out + "/ad.txt";
  if (system(prep.c_str()) != 0) {
    fprintf(stderr, "bcftools failed preparing the accuracy inputs\n");
    return 1;
  }
  const std::string files = " " + out + "/calls.vcf " + out + "/truth.vcf " + out + "/germ.vcf";
  printf("\naccuracy at AF >= 0.1 (floors 0.92 SNV, 0.80 indel; precision 0.95; germline 0.01; AF error 0.03):\n");
  fflush(stdout);
  const int floors = system(("/usr/bin/python3 " + eval + files +
                             " --min-snv 0.92 --min-indel 0.80 --min-precision 0.95 --max-germline 0.01 --ad " + out +
                             "/ad.txt --max-af-error 0.03")
                                .c_str());
  printf("\naccuracy at AF >= 0.2 (stretch 0.97 SNV, 0.90 indel):\n");
  fflush(stdout);
  const int stretch = system(("/usr/bin/python3 " + eval + files + " --af-at 0.2 --min-snv 0.97 --min-indel 0.90 > " +
                              out + "/stretch.txt")
                                 .c_str());
  if (system(("grep '>= 0.20' " + out + "/stretch.txt").c_str()) != 0) fprintf(stderr, "no stretch figures\n");
  printf("\nfloors %s; stretch %s\n", floors == 0 ? "met" : "MISSED", stretch == 0 ? "checked" : "MISSED");
  return 0;
}
