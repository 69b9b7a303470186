// ContaminationAssessment against the known truth and bcftools in one run, on
// the ContaminationModel bench mixture (tests/e2e/data/onco/make_contamination_data.sh,
// c = 0.01, 0.02, 0.05 and 0.1) with genotypes of `bcftools call -m` on the
// clean normal at the population sites. Prints per c the estimate in percent,
// its 95% interval, whether it lies within max(0.5, 20%) points of 100 c and
// whether the interval covers 100 c; then at c = 0.05 the wall and CPU seconds
// of the -t 8 run beside `bcftools mpileup -a AD -R pop.vcf.gz -f ref.fa in.bam
// -Ou > /dev/null` (medians of alternating rounds; floor 1.5, stretch 0.75).
//
// QV_CONTAMINATION_BENCH_DATA: the mixture directory (default
// /tmp/contamination_bench/data, made by bench_contamination);
// QV_CONTAMINATION_BENCH_ROUNDS (default 3); QV_DRIVER.
//   cmake --build build/release --target bench_contamination_assessment driver
//   build/release/bench/bench_contamination_assessment
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/peer_timing.h"

int main() {
  const std::string driver = benchEnv("QV_DRIVER", std::string(QV_SOURCE_DIR) + "/build/release/driver");
  const std::string data = benchEnv("QV_CONTAMINATION_BENCH_DATA", "/tmp/contamination_bench/data");
  const int rounds = benchRounds("QV_CONTAMINATION_BENCH_ROUNDS", 3);
  const std::string out = "/tmp/contamination_bench/assess";
  if (system(("rm -rf " + out + " && mkdir -p " + out + " && bcftools mpileup -f " + data + "/ref.fa -T " + data +
              "/pop.vcf.gz " + data + "/normal.bam 2>/dev/null | bcftools call -m -Oz -o " + out +
              "/gt.vcf.gz 2>/dev/null && tabix -p vcf " + out + "/gt.vcf.gz")
                 .c_str()) != 0) {
    fprintf(stderr, "genotyping the normal failed (is %s made?)\n", data.c_str());
    return 1;
  }
  const std::string algo = " --algo ContaminationAssessment --pop_vcf " + data + "/pop.vcf.gz --genotype_vcf " + out +
                           "/gt.vcf.gz";
  printf("%-6s %10s %10s %10s %8s %8s %6s\n", "c", "estimate%", "low", "high", "within", "covers", "sites");
  int within = 0, covers = 0;
  for (const std::string mix : {"0.01", "0.02", "0.05", "0.1"}) {
    const double truth = 100 * std::atof(mix.c_str());
    const std::string o = out + "/" + mix + ".txt";
    if (system((driver + " -t 8 -r " + data + "/ref.fa -i " + data + "/tumor_" + mix + ".bam" + algo + " " + o +
                " 2>" + o + ".log")
                   .c_str()) != 0) {
      fprintf(stderr, "run failed for c = %s\n", mix.c_str());
      return 1;
    }
    std::ifstream in(o);
    std::string header, line;
    std::getline(in, header);
    std::getline(in, line);
    std::istringstream f(line);
    std::string name, population, fit;
    double c = 0, width = 0, low = 0, high = 0;
    int sites = 0;
    f >> name >> population >> fit >> c >> width >> low >> high >> sites;
    const bool w = std::fabs(c - truth) <= std::max(0.5, 0.2 * truth), v = low <= truth && truth <= high;
    within += w;
    covers += v;
    printf("%-6s %10.3f %10.3f %10.3f %8s %8s %6d\n", mix.c_str(), c, low, high, w ? "yes" : "NO", v ? "yes" : "NO",
           sites);
  }
  printf("%d of 4 within tolerance, %d of 4 intervals cover c (floor 3, stretch 4)\n", within, covers);
  const std::string bam = data + "/tumor_0.05.bam";
  std::vector<RunCost> ours, peer;
  for (int r = 0; r < rounds; ++r) {
    ours.push_back(costOf(driver + " -t 8 -r " + data + "/ref.fa -i " + bam + algo + " " + out + "/speed.txt 2>" +
                          out + "/speed.log"));
    peer.push_back(costOf("bcftools mpileup -a AD -R " + data + "/pop.vcf.gz -f " + data + "/ref.fa " + bam +
                          " -Ou > /dev/null 2>" + out + "/peer.log"));
  }
  const RunCost o = medianCost(ours), p = medianCost(peer);
  printf("\nContaminationAssessment -t 8: wall %.2f s, CPU %.2f s; bcftools mpileup: wall %.2f s, CPU %.2f s\n",
         o.wall, o.cpu, p.wall, p.cpu);
  printf("wall ratio %.3f (floor 1.5, stretch 0.75); CPU ratio %.3f\n", o.wall / p.wall, o.cpu / p.cpu);
  return 0;
}
