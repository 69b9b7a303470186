// ApplyVarCal on a large call set with one SNP model (cutoff 0) at -t 1 and
// -t 8, against bcftools annotate (VQSLOD and culprit from a tabixed table
// of the same recalibration) piped into bcftools filter -s LOW_VQSLOD, in
// one run. The data: tests/e2e/data/vqsr/make_vqsr_data.sh 1000000 DIR, then
// bench_varcal DIR (its recalibration VCF and tranches).
// Usage: bench_apply_varcal DIR
#include <cstdio>
#include <string>
#include <vector>

#include "bench/driver_timing.h"
#include "bench/peer_timing.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bench_apply_varcal DIR\n");
    return 1;
  }
  const std::string d = argv[1];
  // The peer's table, made outside the timing.
  std::string prep = "bcftools query -f '%CHROM\\t%POS\\t%INFO/VQSLOD\\t%INFO/culprit\\n' " + d +
                     "/bench.recal.vcf.gz | bgzip -c > " + d + "/vqslod.tsv.gz && tabix -f -s1 -b2 -e2 " + d +
                     "/vqslod.tsv.gz && printf '%s\\n' '##INFO=<ID=VQSLOD,Number=1,Type=Float,Description=\"V\">' "
                     "'##INFO=<ID=culprit,Number=1,Type=String,Description=\"C\">' > " + d + "/hdr.txt";
  if (secondsOf(prep) < 0) {
    fprintf(stderr, "cannot prepare the peer's table\n");
    return 1;
  }
  printf("%-40s %10s %10s\n", "run", "wall s", "cpu s");
  double peerWall = 0;
  {
    std::string cmd = "bcftools annotate -a " + d + "/vqslod.tsv.gz -h " + d +
                      "/hdr.txt -c CHROM,POS,INFO/VQSLOD,INFO/culprit " + d +
                      "/calls.vcf.gz | bcftools filter -s LOW_VQSLOD -e 'INFO/VQSLOD<0' -Oz -o " + d + "/peer.vcf.gz";
    double c0 = childCpuSeconds();
    peerWall = secondsOf(cmd);
    printf("%-40s %10.2f %10.2f\n", "bcftools annotate | bcftools filter", peerWall, childCpuSeconds() - c0);
  }
  for (const char* threads : {"1", "8"}) {
    std::vector<std::string> args{"driver", "-r", d + "/chr20.fa", "-t", threads, "--algo", "ApplyVarCal",
                                  "--vcf", d + "/calls.vcf.gz", "--recal", d + "/bench.recal.vcf.gz",
                                  "--tranches_file", d + "/bench.tranches", "--vqslod_cutoff", "0",
                                  d + "/ours.vcf.gz"};
    double c0 = childCpuSeconds();
    double wall = driverSeconds(args);
    printf("%-40s %10.2f %10.2f   ratio %.2f\n", (std::string("ApplyVarCal -t ") + threads).c_str(), wall,
           childCpuSeconds() - c0, wall / peerWall);
  }
  return 0;
}
