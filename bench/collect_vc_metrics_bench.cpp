// CollectVCMetrics on a large 3-sample call set and its known sites at -t 1
// and -t 8, against Picard's CollectVariantCallingMetrics on the same files,
// in one run. The data: tests/e2e/data/vqsr/make_vqsr_data.sh 1000000 DIR.
// Usage: bench_collect_vc_metrics DIR
#include <cstdio>
#include <string>
#include <vector>

#include "bench/driver_timing.h"
#include "bench/peer_timing.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bench_collect_vc_metrics DIR\n");
    return 1;
  }
  const std::string d = argv[1];
  if (secondsOf("test -s " + d + "/chr20.dict || samtools dict " + d + "/chr20.fa -o " + d + "/chr20.dict") < 0) {
    fprintf(stderr, "cannot make the sequence dictionary\n");
    return 1;
  }
  double c0 = childCpuSeconds();
  double peer = secondsOf("PicardCommandLine CollectVariantCallingMetrics INPUT=" + d + "/calls3.vcf.gz DBSNP=" + d +
                          "/known3.vcf.gz OUTPUT=" + d + "/picard SEQUENCE_DICTIONARY=" + d +
                          "/chr20.dict > /dev/null 2>&1");
  double peerCpu = childCpuSeconds() - c0;
  printf("%-34s %10s %10s\n", "run", "wall s", "cpu s");
  printf("%-34s %10.2f %10.2f\n", "Picard CollectVariantCallingMetrics", peer, peerCpu);
  for (const char* threads : {"1", "8"}) {
    std::vector<std::string> args{"driver", "-r", d + "/chr20.fa", "-t", threads, "--algo", "CollectVCMetrics",
                                  "--vcf", d + "/calls3.vcf.gz", "--dbsnp", d + "/known3.vcf.gz", d + "/ours"};
    c0 = childCpuSeconds();
    double ours = driverSeconds(args);
    printf("%-34s %10.2f %10.2f   ratio %.2f\n", (std::string("CollectVCMetrics -t ") + threads).c_str(), ours,
           childCpuSeconds() - c0, ours / peer);
  }
  return 0;
}
