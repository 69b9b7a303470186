// VarCal on a large call set (six annotations) at -t 8, against bcftools
// query of the same six INFO keys followed by sklearn's GaussianMixture
// (8 components, full covariance) fit + score_samples with 8 BLAS threads,
// in one run. The data come from
//   tests/e2e/data/vqsr/make_vqsr_data.sh 1000000 DIR
// Usage: bench_varcal DIR [threads]
#include <cstdio>
#include <string>
#include <vector>

#include "bench/driver_timing.h"
#include "bench/peer_timing.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bench_varcal DIR [threads]\n");
    return 1;
  }
  const std::string dir = argv[1];
  const std::string threads = argc > 2 ? argv[2] : "8";
  const char* keys[] = {"DP", "MQM", "ODDS", "QA", "SAP", "EPP"};
  std::vector<std::string> args{"driver", "-r", dir + "/chr20.fa", "-t", threads, "--algo", "VarCal",
                                "--vcf", dir + "/calls.vcf.gz", "--resource", dir + "/train.vcf.gz",
                                "--resource_param", "truth,known=false,training=true,truth=true,prior=15",
                                "--resource", dir + "/known.vcf.gz", "--resource_param",
                                "dbsnp,known=true,training=false,truth=false,prior=2",
                                "--tranches_file", dir + "/bench.tranches"};
  std::string query = "%INFO/DP";
  for (const char* k : keys) {
    args.push_back("--annotation");
    args.push_back(k);
    if (std::string(k) != "DP") query += std::string("\\t%INFO/") + k;
  }
  args.push_back(dir + "/bench.recal.vcf.gz");
  double c0 = childCpuSeconds();
  double ours = driverSeconds(args);
  double oursCpu = childCpuSeconds() - c0;
  std::string peer = "bcftools query -f '" + query + "\\n' " + dir + "/calls.vcf.gz > " + dir +
                     "/ann.tsv && OMP_NUM_THREADS=8 OPENBLAS_NUM_THREADS=8 /usr/bin/python3 " + QV_BENCH_DIR +
                     "/vqsr/sklearn_annotations.py " + dir + "/ann.tsv";
  c0 = childCpuSeconds();
  double theirs = secondsOf(peer);
  double theirsCpu = childCpuSeconds() - c0;
  std::remove((dir + "/ann.tsv").c_str());
  printf("%-34s %10s %10s\n", "run", "wall s", "cpu s");
  printf("%-34s %10.2f %10.2f\n", ("VarCal -t " + threads).c_str(), ours, oursCpu);
  printf("%-34s %10.2f %10.2f\n", "bcftools query + sklearn GMM(8)", theirs, theirsCpu);
  printf("wall ratio ours/peer: %.2f\n", ours / theirs);
  return ours < 0 || theirs < 0;
}
