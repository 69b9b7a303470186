// The SV core's realignment round trip (stage 12: FASTQ of the candidates and
// clips, the read-mapping command, the SAM read back, the calls) on the SV
// bench set in symbolic-call mode, in one run:
// - the core alone (RunSvCore called here on the evidence of a
//   `_SvCore --syn_mode 1` run) without a mapping command and with
//   bench/sv/bwa_tee_mapper.sh (tests/e2e/sv/bwa_mapper.sh keeping a copy of
//   its FASTQ), and `bwa mem -v 1 -t 1 -K 10000000 ref.fa` alone on that copy,
//   alternating rounds, medians: stage 12 (with - without) against bwa alone,
//   wall (floor 1.2 x, stretch 1.05 x) and CPU (ours plus the mapper's); the
//   same with tests/e2e/sv/bwa_mapper.sh itself (no tee, one process less);
// - the FASTQ records by read-name class and the records the round trip adds.
// The load average is printed before and after: the machine may be shared.
//
// Data: tests/e2e/data/onco/make_somatic_data.sh 1500000 DIR --sv 500000 --depth 60,30 --purity 0.7
// (never committed), DIR given by QV_SV_BENCH_DATA; bwa on the PATH.
// QV_SV_BENCH_SHARD: --traverse_param (default 100000); QV_SV_BENCH_ROUNDS:
// rounds (default 5).
//   cmake --preset release -DQV_BENCH=ON -DQV_TESTS=OFF && cmake --build build/release --target bench_sv_realign
//   QV_SV_BENCH_DATA=/path/to/DIR build/release/bench/bench_sv_realign
// Last figures: bench/sv/README.md.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/driver_timing.h"
#include "bench/peer_timing.h"
#include "bench/sv/sv_core_alone.h"
#include "readdata/fa_handle.h"

namespace {

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// Data lines of a VCF (bgzipped).
long records(const std::string& path) {
  FILE* p = popen(("zcat '" + path + "' | grep -vc '^#'").c_str(), "r");
  long n = -1;
  if (p != nullptr && fscanf(p, "%ld", &n) != 1) n = -1;
  if (p != nullptr) pclose(p);
  return n;
}

}  // namespace

int main() {
  svbench::BenchSet set;
  bool failed = false;
  if (!set.open(benchEnv("QV_SV_BENCH_OUT", "/tmp/sv_realign_bench"), &failed)) return failed ? 1 : 0;
  const std::string& out = set.out;
  const int rounds = benchRounds("QV_SV_BENCH_ROUNDS", 5);
  printf("load average before: %s\n", loadAverage().c_str());
  // The mapper needs the reference's index beside it.
  const std::string ref = out + "/ref.fa";
  if (bashCommand("cp " + set.ref + " " + ref + " && cp " + set.ref + ".fai " + ref + ".fai && bwa index " + ref +
                  " 2>/dev/null") != 0) {
    fprintf(stderr, "bwa index failed\n");
    return 1;
  }
  const std::string data = out + "/d.vcf.gz", mate = out + "/m.vcf.gz";
  if (driverCost(set.whole("e.vcf.gz", {"--syn_mode", "1", "--data_tmp_output", data, "--mate_tmp_output", mate}))
          .wall < 0) {
    fprintf(stderr, "the evidence run failed\n");
    return 1;
  }
  FAHandle reference(ref.c_str());
  std::vector<Contig> contigs;
  std::map<std::string, uint32_t> positions;
  reference.getContigs(contigs, positions);
  TNsv::OncoSVAlgoParam param;
  param.block.syn_mode = 1;
  const std::string copy = out + "/realign.fq";
  const std::string command = std::string(QV_BENCH_DIR) + "/sv/bwa_tee_mapper.sh '" + copy + "'";
  const std::string alone = "bwa mem -v 1 -t 1 -K 10000000 " + ref + " " + copy + " >/dev/null 2>&1";

  const std::string plain = std::string(QV_SOURCE_DIR) + "/tests/e2e/sv/bwa_mapper.sh";
  std::vector<double> wallWithout, cpuWithout, wallWith, cpuWith, wallBwa, cpuBwa, wallStage, cpuStage, wallPlain,
      cpuPlain;
  for (int r = 0; r < rounds; ++r) {
    const svbench::CoreRun a = svbench::runCoreAlone(out, data, mate, out + "/n.vcf.gz", 8, reference, contigs, param,
                                                     nullptr, 0, out + "/n.log");
    const double child0 = childCpuSeconds();
    const svbench::CoreRun b = svbench::runCoreAlone(out, data, mate, out + "/w.vcf.gz", 8, reference, contigs, param,
                                                     nullptr, 0, out + "/w.log", command);
    const double mapperCpu = childCpuSeconds() - child0;
    const double child1 = childCpuSeconds();
    const svbench::CoreRun p = svbench::runCoreAlone(out, data, mate, out + "/p.vcf.gz", 8, reference, contigs, param,
                                                     nullptr, 0, out + "/p.log", plain);
    const double plainCpu = childCpuSeconds() - child1;
    const RunCost c = costOf(alone);
    if (a.cost.wall < 0 || b.cost.wall < 0 || p.cost.wall < 0 || c.wall < 0) {
      fprintf(stderr, "round %d failed\n", r + 1);
      return 1;
    }
    wallWithout.push_back(a.cost.wall), cpuWithout.push_back(a.cost.cpu);
    wallWith.push_back(b.cost.wall), cpuWith.push_back(b.cost.cpu + mapperCpu);
    wallBwa.push_back(c.wall), cpuBwa.push_back(c.cpu);
    wallStage.push_back(b.cost.wall - a.cost.wall), cpuStage.push_back(b.cost.cpu + mapperCpu - a.cost.cpu);
    wallPlain.push_back(p.cost.wall - a.cost.wall), cpuPlain.push_back(p.cost.cpu + plainCpu - a.cost.cpu);
  }
  long fastq = 0;
  std::map<std::string, long> classes;
  {
    std::ifstream in(copy);
    long line = 0;
    for (std::string s; std::getline(in, s); ++line)
      if (line % 4 == 0) ++fastq, ++classes[s.substr(1, 2)];
  }
  printf("FASTQ records: %ld (", fastq);
  for (const auto& [k, v] : classes) printf(" %s %ld", k.c_str(), v);
  printf(" ); records without the mapper %ld, with it %ld\n", records(out + "/n.vcf.gz"), records(out + "/w.vcf.gz"));
  printf("%d rounds, medians           wall s   CPU s\n", rounds);
  printf("core without a command      %7.3f %7.3f\n", median(wallWithout), median(cpuWithout));
  printf("core with bwa_tee_mapper.sh %7.3f %7.3f\n", median(wallWith), median(cpuWith));
  printf("stage 12 (with - without)   %7.3f %7.3f\n", median(wallStage), median(cpuStage));
  printf("stage 12 with bwa_mapper.sh %7.3f %7.3f\n", median(wallPlain), median(cpuPlain));
  printf("bwa mem alone on the FASTQ  %7.3f %7.3f\n", median(wallBwa), median(cpuBwa));
  printf("stage 12 / bwa alone: wall %.3f (floor 1.2, stretch 1.05), CPU %.3f\n", median(wallStage) / median(wallBwa),
         median(cpuStage) / median(cpuBwa));
  printf("without the tee (bwa_mapper.sh): wall %.3f, CPU %.3f\n", median(wallPlain) / median(wallBwa),
         median(cpuPlain) / median(cpuBwa));
  printf("load average after: %s\n", loadAverage().c_str());
  return 0;
}
