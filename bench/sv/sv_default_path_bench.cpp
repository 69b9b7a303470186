// The SV core's default path (syn_mode 0, pairend_mode 1: second stage, then
// the read-pair third stage and its closing passes) on the SV bench set, in
// one run:
// - the whole path (`driver -t 8 --algo _SvCore`, read pass and core) against
//   `delly call -g ref.fa -o d.bcf tumor.bam normal.bam` + `delly filter -f
//   somatic -s samples.tsv -o s.bcf d.bcf`, alternating rounds, medians (floor
//   our wall at most 1.5 x delly's, stretch 0.5 x);
// - the core alone (RunSvCore called here on that run's evidence, with a read
//   cache over both BAMs) on pools of 8 and of 1 worker: the speed-up (floor
//   3) and each stage's share of the core time, from its own reports
//   (preparation, second stage and its calls, third-stage walk, the rest:
//   insertion ranges, seed index, closing passes, sort);
// - every run writes the same bytes;
// - PASS records against the somatic truth (tests/e2e/sv/sv_truth_match.py
//   --junctions --somatic --apart 150, +-10 b), recall per type and size bin
//   beside delly's (floor our precision 0.9), all our records too; PASS
//   records at germline events (floor none) and at the events near the
//   1,000,000-base chunk edge (bench/sv/sv_default_path_check.py).
//
// Data: tests/e2e/data/onco/make_somatic_data.sh 1500000 DIR --sv 500000 --depth 60,30 --purity 0.7
// (never committed), DIR given by QV_SV_BENCH_DATA. QV_SV_BENCH_SHARD:
// --traverse_param (default 100000); QV_SV_BENCH_ROUNDS: rounds (default 3).
//   cmake --preset release -DQV_BENCH=ON -DQV_TESTS=OFF && cmake --build build/release --target bench_sv_default_path
//   QV_SV_BENCH_DATA=/path/to/DIR build/release/bench/bench_sv_default_path
// Last figures: bench/sv/README.md.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "algo/sv/sv_core.h"
#include "bench/driver_timing.h"
#include "bench/peer_timing.h"
#include "bench/sv/sv_core_alone.h"
#include "readdata/bam_handle/bam_handle.h"
#include "readdata/fa_handle.h"
#include "readdata/read_cache.h"
#include "readdata/sam_header.h"

namespace {

struct CoreRun {
  RunCost cost;
  double preparation = 0, second = 0, third = 0;  // seconds, as the core reports them
};

// RunSvCore with its defaults on the evidence with a pool of the given
// workers and a fresh read cache over both BAMs; its reports go to reportPath.
CoreRun runCore(const std::string& out, const std::string& data, const std::string& mate, const std::string& output,
                int workers, FAHandle& reference, const std::vector<Contig>& contigs,
                const std::vector<std::string>& bams, const std::string& reportPath) {
  CoreRun r;
  r.cost = {-1, -1};
  std::vector<std::unique_ptr<BAMHandle>> handles;
  std::vector<BAMHandle*> inputs;
  for (const std::string& path : bams) {
    handles.emplace_back(openReadInput(path, &reference, true));
    inputs.push_back(handles.back().get());
  }
  ReadCache reads(inputs);
  int32_t tumorSample = -1;
  for (const ReadGroupRecord& rg : reads.header()->readGroups)
    if (rg.sample != nullptr && std::string(rg.sample) == "TUMOR") tumorSample = rg.sampleIndex;
  if (tumorSample < 0) return r;
  const TNsv::OncoSVAlgoParam param;
  const svbench::CoreRun c = svbench::runCoreAlone(out, data, mate, output, workers, reference, contigs, param, &reads,
                                                   tumorSample, reportPath);
  r.cost = c.cost;
  r.preparation = svbench::reported(c.report, "Elapsed time in preparation ", 0);
  r.second = svbench::reported(c.report, "Elapsed time in BND pairing ", 0);
  r.third = svbench::reported(c.report, "TNsv 3rd stage: progress 100%, elapsed ", 0);
  return r;
}

using svbench::matchTable;

}  // namespace

int main() {
  const std::string src = QV_SOURCE_DIR;
  svbench::BenchSet set;
  bool failed = false;
  if (!set.open("/tmp/sv_default_path_bench", &failed)) return failed ? 1 : 0;
  const std::string &data = set.data, &out = set.out, &ref = set.ref, &tumor = set.tumor, &normal = set.normal,
                    &shard = set.shard;
  const auto whole = [&](const std::string& output, const std::vector<std::string>& options) {
    return set.whole(output, options);
  };
  const std::string evidence = out + "/data.vcf.gz", mates = out + "/mat.vcf.gz";
  if (driverCost(whole("kept.vcf.gz", {"--data_tmp_output", evidence, "--mate_tmp_output", mates})).wall < 0) {
    fprintf(stderr, "the first run failed\n");
    return 1;
  }
  const std::string delly = "delly call -g " + ref + " -o " + out + "/d.bcf " + tumor + " " + normal +
                            " >/dev/null 2>&1 && delly filter -f somatic -s " + out + "/samples.tsv -o " + out +
                            "/s.bcf " + out + "/d.bcf >/dev/null 2>&1";
  FAHandle reference(ref.c_str());
  std::vector<Contig> contigs;
  std::map<std::string, uint32_t> positions;
  reference.getContigs(contigs, positions);

  const int rounds = benchRounds("QV_SV_BENCH_ROUNDS", 3);
  std::vector<RunCost> ours, peer;
  std::map<int, std::vector<CoreRun>> cores;
  for (int r = 0; r < rounds; ++r) {
    ours.push_back(driverCost(whole("ours.vcf.gz", {})));
    peer.push_back(costOf(delly));
    for (const int t : {8, 1})
      cores[t].push_back(runCore(out, evidence, mates, out + "/alone" + std::to_string(t) + ".vcf.gz", t, reference,
                                 contigs, {tumor, normal}, out + "/core" + std::to_string(t) + ".log"));
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::map<int, RunCost> c;
  std::map<int, std::vector<double>> shares;  // median seconds per stage
  for (const int t : {8, 1}) {
    std::vector<RunCost> costs;
    std::vector<double> p, s, q;
    for (const CoreRun& x : cores[t]) {
      costs.push_back(x.cost);
      p.push_back(x.preparation);
      s.push_back(x.second);
      q.push_back(x.third);
    }
    c[t] = medianCost(costs);
    shares[t] = {median(p), median(s), median(q)};
  }
  const RunCost w = medianCost(ours), d = medianCost(peer);
  if (w.wall < 0 || d.wall < 0 || c[8].wall < 0 || c[1].wall < 0) {
    fprintf(stderr, "a run failed\n");
    return 1;
  }
  bool ok = true;
  printf("data %s, --traverse_param %s, median of %d alternating rounds\n", data.c_str(), shard.c_str(), rounds);
  printf("%-60s %8s %8s\n", "", "wall s", "CPU s");
  printf("%-60s %8.2f %8.2f\n", "_SvCore -t 8, defaults (read pass and core)", w.wall, w.cpu);
  printf("%-60s %8.2f %8.2f\n", "delly call + delly filter -f somatic", d.wall, d.cpu);
  printf("%-60s %8.3f %8.3f\n", "core alone (RunSvCore), pool of 8", c[8].wall, c[8].cpu);
  printf("%-60s %8.3f %8.3f\n", "core alone (RunSvCore), pool of 1", c[1].wall, c[1].cpu);
  printf("whole path wall ours / delly: %.2f (floor 1.5: %s, stretch 0.5: %s); CPU ratio %.2f\n", w.wall / d.wall,
         w.wall / d.wall <= 1.5 ? "met" : "MISSED", w.wall / d.wall <= 0.5 ? "met" : "missed", w.cpu / d.cpu);
  printf("core speed-up pool of 8 over pool of 1: %.2f (floor 3: %s)\n", c[1].wall / c[8].wall,
         c[1].wall / c[8].wall >= 3 ? "met" : "MISSED");
  for (const int t : {8, 1}) {
    const std::vector<double>& s = shares[t];
    const double rest = c[t].wall - s[0] - s[1] - s[2];
    printf("core stages, pool of %d: preparation %.0f%%, second stage and its calls %.0f%%, third-stage walk %.0f%%, "
           "the rest (insertion ranges, seed index, closing passes, sort) %.0f%%\n",
           t, 100 * s[0] / c[t].wall, 100 * s[1] / c[t].wall, 100 * s[2] / c[t].wall, 100 * rest / c[t].wall);
  }
  if (bashCommand("cmp -s " + out + "/ours.vcf.gz " + out + "/kept.vcf.gz && cmp -s " + out + "/ours.vcf.gz " + out +
                  "/alone8.vcf.gz && cmp -s " + out + "/ours.vcf.gz " + out + "/alone1.vcf.gz") != 0) {
    printf("outputs DIFFER between the runs\n");
    ok = false;
  } else {
    printf("the driver runs and the cores on pools of 8 and 1 wrote the same bytes\n");
  }

  if (bashCommand("bcftools view -f PASS -Oz -o " + out + "/pass.vcf.gz " + out + "/ours.vcf.gz") != 0) return 1;
  const std::string match = "python3 " + src + "/tests/e2e/sv/sv_truth_match.py " + data + "/sv_truth.vcf.gz ";
  const std::string options = " --somatic --junctions --apart 150";
  printf("\nours, PASS records, against the somatic truth, +-10 b:\n");
  const double precision = matchTable(match + out + "/pass.vcf.gz" + options);
  printf("PASS precision %.3f (floor 0.9: %s)\n", precision, precision >= 0.9 ? "met" : "MISSED");
  ok &= precision >= 0.9;
  printf("\nours, every record (PASS and q30):\n");
  ok &= matchTable(match + out + "/ours.vcf.gz" + options) >= 0;
  printf("\ndelly (call + filter -f somatic):\n");
  ok &= matchTable(match + out + "/s.bcf" + options) >= 0;
  printf("\nours, PASS records at germline events and at the chunk edges:\n");
  fflush(stdout);
  ok &= bashCommand("python3 " + src + "/bench/sv/sv_default_path_check.py " + data + "/sv_truth.vcf.gz " + out +
                    "/pass.vcf.gz") == 0;
  return ok ? 0 : 1;
}
