// ContaminationModel against the known truth and bcftools in one run: the
// fixed-seed mixture of tests/e2e/data/onco/make_contamination_data.sh (4 Mb of
// chr20, population SNVs every ~200 b, tumour 60x mixing A's reads at 1 - c with
// B's at c, normal 30x of A, an LOH region at 1,000,001-1,500,000), c = 0, 0.01,
// 0.02, 0.05 and 0.1. Prints per c the estimate, its error and its distance
// from c (tolerance max(0.005, 0.2 c)), tumour/normal and tumour-only, with the
// sites of the tumour pileup table; then at c = 0.05 the wall and CPU seconds of
// our tumour/normal run at -t 8 beside `bcftools mpileup -a AD -B -x -R
// pop.vcf.gz -f ref.fa tumor.bam normal.bam -Ou > /dev/null` (medians of
// alternating rounds) and the wall ratio (floor 1.0, stretch 0.5).
//
// No contamination estimator is packaged in Debian, so the truth is the peer
// for accuracy and bcftools' pileup at the same sites the peer for speed.
//
// QV_CONTAMINATION_BENCH_DATA: a directory the script already filled (else the
// data are made in /tmp/contamination_bench/data, which takes minutes);
// QV_CONTAMINATION_BENCH_LENGTH: window length for the data made here
// (default 4000000); QV_CONTAMINATION_BENCH_ROUNDS (default 3); QV_DRIVER.
//   cmake --preset release -DQV_BENCH=ON -DQV_TESTS=OFF
//   cmake --build build/release --target bench_contamination driver
//   build/release/bench/bench_contamination
//
// Last figures: see bench/onco/README.md.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/peer_timing.h"

namespace {

// The estimate and error of a contamination table; false when unreadable.
bool readEstimate(const std::string& path, double& c, double& e) {
  std::ifstream in(path);
  std::string header, sample;
  if (!std::getline(in, header)) return false;
  return static_cast<bool>(in >> sample >> c >> e);
}

int countLines(const std::string& path) {
  std::ifstream in(path);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.empty() || line[0] == '#' ? 0 : 1;
  return std::max(n - 1, 0);  // the header
}

}  // namespace

int main() {
  const std::string driver = benchEnv("QV_DRIVER", std::string(QV_SOURCE_DIR) + "/build/release/driver");
  const int rounds = benchRounds("QV_CONTAMINATION_BENCH_ROUNDS", 3);
  const std::string mixes[] = {"0", "0.01", "0.02", "0.05", "0.1"};
  std::string data = benchEnv("QV_CONTAMINATION_BENCH_DATA", std::string());
  if (data.empty()) {
    data = "/tmp/contamination_bench/data";
    const std::string length = benchEnv("QV_CONTAMINATION_BENCH_LENGTH", "4000000");
    const std::string make = std::string(QV_SOURCE_DIR) + "/tests/e2e/data/onco/make_contamination_data.sh";
    if (system((make + " --length " + length + " --mix 0,0.01,0.02,0.05,0.1 --loh 1000001-1500000 --seed 1 --threads 8 " +
                data + " > /tmp/contamination_bench/make.log 2>&1")
                   .c_str()) != 0) {
      fprintf(stderr, "making the data failed (see /tmp/contamination_bench/make.log)\n");
      return 1;
    }
  }
  const std::string out = "/tmp/contamination_bench/runs";
  if (system(("rm -rf " + out + " && mkdir -p " + out).c_str()) != 0) return 1;
  const std::string common = " -r " + data + "/ref.fa";
  const std::string algo = " --algo ContaminationModel -v " + data + "/pop.vcf.gz --tumor_sample TUMOR";
  printf("%-6s %-4s %12s %12s %10s %10s %6s %7s\n", "c", "mode", "estimate", "error", "|est-c|", "tolerance",
         "within", "sites");
  int failures = 0;
  for (const std::string& mix : mixes) {
    const double truth = std::atof(mix.c_str());
    const std::string tumor = data + "/tumor_" + mix + ".bam";
    for (const bool paired : {true, false}) {
      const std::string tag = out + "/" + mix + (paired ? ".tn" : ".to");
      const std::string cmd = driver + " -t 8" + common + " -i " + tumor +
                              (paired ? " -i " + data + "/normal.bam" : std::string()) + algo +
                              (paired ? " --normal_sample NORMAL" : "") + " --tumor_pileup " + tag + ".tp.tsv " + tag +
                              ".tsv 2>" + tag + ".log";
      double c = 0, e = 0;
      if (system(cmd.c_str()) != 0 || !readEstimate(tag + ".tsv", c, e)) {
        fprintf(stderr, "run failed: %s\n", cmd.c_str());
        return 1;
      }
      const double tolerance = truth == 0 ? 0.005 : std::max(0.005, 0.2 * truth);
      const bool within = truth == 0 ? c < 0.005 : std::fabs(c - truth) <= tolerance;
      failures += within ? 0 : 1;
      printf("%-6s %-4s %12.6f %12.6f %10.6f %10.4f %6s %7d\n", mix.c_str(), paired ? "T/N" : "T", c, e,
             std::fabs(c - truth), tolerance, within ? "yes" : "NO", countLines(tag + ".tp.tsv"));
    }
  }

  const std::string tumor = data + "/tumor_0.05.bam";
  std::vector<RunCost> ours, peer;
  for (int r = 0; r < rounds; ++r) {
    ours.push_back(costOf(driver + " -t 8" + common + " -i " + tumor + " -i " + data + "/normal.bam" + algo +
                          " --normal_sample NORMAL " + out + "/speed.tsv 2>" + out + "/speed.log"));
    peer.push_back(costOf("bcftools mpileup -a AD -B -x -R " + data + "/pop.vcf.gz -f " + data + "/ref.fa " + tumor +
                          " " + data + "/normal.bam -Ou > /dev/null 2>" + out + "/peer.log"));
  }
  const RunCost o = medianCost(ours), p = medianCost(peer);
  printf("\nspeed at c = 0.05, tumour/normal, medians of %d rounds\n", rounds);
  printf("%-38s %8s %8s\n", "", "wall s", "CPU s");
  printf("%-38s %8.2f %8.2f\n", "ContaminationModel -t 8", o.wall, o.cpu);
  printf("%-38s %8.2f %8.2f\n", "bcftools mpileup -a AD -R (1 thread)", p.wall, p.cpu);
  printf("wall ratio ours / bcftools %.3f (floor 1.0, stretch 0.5); CPU ratio %.3f\n", o.wall / p.wall,
         o.cpu / p.cpu);
  printf("%d of %zu estimates outside the tolerance\n", failures, 2 * std::size(mixes));
  return 0;
}
