// VariantEvaluator on a large single-sample call set with one comp track and
// --dbsnp at -t 8, against bcftools stats -s - of the same VCF, in one run.
// The data: tests/e2e/data/vqsr/make_vqsr_data.sh 1000000 DIR.
// Usage: bench_variant_evaluator DIR [threads]
#include <cstdio>
#include <string>
#include <vector>

#include "bench/driver_timing.h"
#include "bench/peer_timing.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bench_variant_evaluator DIR [threads]\n");
    return 1;
  }
  const std::string d = argv[1];
  const std::string threads = argc > 2 ? argv[2] : "8";
  double c0 = childCpuSeconds();
  double peer = secondsOf("bcftools stats -s - " + d + "/calls.vcf.gz > " + d + "/stats.txt");
  double peerCpu = childCpuSeconds() - c0;
  std::vector<std::string> args{"driver", "-r", d + "/chr20.fa", "-t", threads, "--algo", "VariantEvaluator",
                                "--eval", d + "/calls.vcf.gz", "--dbsnp", d + "/known.vcf.gz", "--name", "truth",
                                "--comp", d + "/truth.vcf.gz", d + "/report.txt"};
  c0 = childCpuSeconds();
  double ours = driverSeconds(args);
  double oursCpu = childCpuSeconds() - c0;
  printf("%-34s %10s %10s\n", "run", "wall s", "cpu s");
  printf("%-34s %10.2f %10.2f\n", "bcftools stats -s -", peer, peerCpu);
  printf("%-34s %10.2f %10.2f   ratio %.2f\n", ("VariantEvaluator -t " + threads).c_str(), ours, oursCpu,
         ours / peer);
  return 0;
}
