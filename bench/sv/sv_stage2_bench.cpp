// The SV core's breakend stage (the second stage: genome-wide breakend
// pairing on the thread pool, then the mated breakend calls of
// --pairend_mode 0) on the SV bench set, in one run:
// - the core alone (RunSvCore called here on the evidence of a
//   `_SvCore --syn_mode 0 --pairend_mode 0` run) on pools of 8 and of 1
//   worker, alternating rounds, medians: the -t 8 / -t 1 wall ratio (floor
//   0.3, stretch 0.15); the selected records, totalPairs, and the second
//   stage's share of the core time (its own "Elapsed time in BND pairing"
//   report);
// - the whole path (`driver -t 8 --algo _SvCore --syn_mode 0 --pairend_mode 0`,
//   read pass and core) against `delly call -g ref.fa -o d.bcf tumor.bam
//   normal.bam` + `delly filter -f somatic -s samples.tsv -o s.bcf d.bcf`,
//   wall and CPU (floor our wall at most 1.5 x delly's);
// - both runs and the two in-process cores write the same bytes;
// - recall and precision of the junctions against the somatic truth
//   (tests/e2e/sv/sv_truth_match.py --junctions --somatic --apart 150,
//   +-10 b), ours beside delly's (floor our precision 0.9);
// - the second stage alone (runStageTwoTasks) on a larger synthetic
//   selection, pools of 8, 4, 2 and 1 worker: the bench set selects about 150
//   records (some 10^4 candidate pairs, a few ms, a single task), which says
//   nothing about how the stage scales. QV_SV_BENCH_SYNTH records (default
//   8000: junctions within and between three 1 Mb contigs and as many
//   unrelated records, anchors and clips of 20-130 b), the same pairs on
//   every pool.
//
// Data: tests/e2e/data/onco/make_somatic_data.sh 1500000 DIR --sv 500000 --depth 60,30 --purity 0.7
// (never committed), DIR given by QV_SV_BENCH_DATA. QV_SV_BENCH_SHARD:
// --traverse_param (default 100000); QV_SV_BENCH_ROUNDS: rounds (default 3).
//   cmake --preset release -DQV_BENCH=ON -DQV_TESTS=OFF && cmake --build build/release --target bench_sv_stage2
//   QV_SV_BENCH_DATA=/path/to/DIR build/release/bench/bench_sv_stage2
// Last figures: bench/sv/README.md.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algo/sv/sv_core.h"
#include "algo/sv/sv_core_load.h"
#include "algo/sv/sv_stage_two.h"
#include "base/coop/thread_coop.h"
#include "bench/driver_timing.h"
#include "bench/sv/sv_core_alone.h"
#include "bench/peer_timing.h"
#include "readdata/fa_handle.h"
#include "readdata/vcf_cache.h"
#include "tests/algo/sv/sv_group_merge_twin.h"
#include "tests/algo/sv/sv_match_twins.h"
#include "tests/algo/sv/sv_stage_two_scene.h"

namespace {

using svbench::cpuSeconds;
using svbench::matchTable;

struct CoreRun {
  RunCost cost;
  double stageSeconds = -1;  // the second stage and its calls, as the core reports them
};

// RunSvCore in breakend mode without read pairs on the evidence with a pool
// of the given workers; its reports go to reportPath.
CoreRun runCore(const std::string& out, const std::string& data, const std::string& mate, const std::string& output,
                int workers, FAHandle& reference, const std::vector<Contig>& contigs, const std::string& reportPath) {
  TNsv::OncoSVAlgoParam param;
  param.block.syn_mode = 0;
  param.block.pairend_mode = 0;
  const svbench::CoreRun c =
      svbench::runCoreAlone(out, data, mate, output, workers, reference, contigs, param, nullptr, 0, reportPath);
  return {c.cost, svbench::reported(c.report, "Elapsed time in BND pairing ")};
}

// A selection of about n records from a random genome: read-like junction
// records in pairs (within and between three contigs) and as many unrelated
// ones; every record above the threshold.
struct SyntheticStage {
  std::map<std::string, std::string> genome;
  sv::PackedWordArena arena;
  sv::SvRecordLists lists;
  std::vector<sv::PMUGroup> groups;
  svtest::ContigNumbers numbers;
  sv::StageTwoSelection selection;

  explicit SyntheticStage(uint32_t n) {
    std::mt19937 rng(7);
    const std::vector<std::string> names{"chr1", "chr2", "chr3"};
    for (const std::string& c : names) genome[c] = svtwin::randomBases(rng, 1000000);
    // A record of anchor and clip; side 'R' reads carry their anchor first.
    const auto add = [&](const std::string& contig, char side, uint32_t pos, const std::string& anchor,
                         const std::string& clip) {
      lists[contig].push_back(side == 'R' ? svtest::recordOfRead(anchor + clip, anchor.size(), side, pos, arena)
                                          : svtest::recordOfRead(clip + anchor, clip.size(), side, pos, arena));
    };
    const auto length = [&] { return 20 + static_cast<int>(rng() % 111); };
    for (uint32_t i = 0; i < n / 4; ++i) {
      // A right-clipped read before pos of a joined to a left-clipped one at q of b.
      const std::string& a = names[rng() % 3];
      const std::string& b = names[rng() % 3];
      const uint32_t pos = 1000 + rng() % 998000, q = 1000 + rng() % 998000;
      const int anchorLen = length(), clipLen = length();
      add(a, 'R', pos, genome[a].substr(pos - 1 - anchorLen, anchorLen), genome[b].substr(q - 1, clipLen));
      add(b, 'L', q, genome[b].substr(q - 1, anchorLen), genome[a].substr(pos - 1 - clipLen, clipLen));
    }
    for (uint32_t i = 0; i < n / 2; ++i)
      add(names[rng() % 3], rng() % 2 ? 'L' : 'R', 1 + rng() % 999000, svtwin::randomBases(rng, length()),
          svtwin::randomBases(rng, length()));
    selection = svtest::seedStageTwoScene(lists, names, numbers);
  }

  // One stage on a pool of workers; its wall and CPU seconds, the pairs it
  // filed as text and the candidates it counted.
  std::pair<RunCost, std::string> run(int workers, uint64_t* counted) {
    sv::BndPairMap results;
    sv::StageWordBuffers buffers(selection.bufferWords);
    uint64_t progress = 0;
    const sv::SvStageTwoArgs args = svtest::stageTwoArgs(selection, groups, numbers, results, progress, buffers);
    thread_coop pool;
    for (int i = 0; i < workers; ++i) pool.spawn([] {});
    // The progress lines go to /dev/null.
    fflush(stderr);
    const int saved = dup(2);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 2);
    close(quiet);
    const double cpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    sv::runStageTwoTasks(&pool, args);
    const RunCost cost{std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
                       cpuSeconds() - cpu0};
    pool.join();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string pairs;
    for (const auto& [contig, byIndex] : results)
      for (const auto& [index, list] : byIndex)
        for (const auto& p : list)
          pairs += contig + "#" + std::to_string(index) + " " + std::to_string(p->contigSecond) + ":" +
                   std::to_string(p->posSecond) + " " + std::to_string(p->shift) + "\n";
    *counted = progress;
    return {cost, pairs};
  }
};


}  // namespace

int main() {
  const std::string src = QV_SOURCE_DIR;
  svbench::BenchSet set;
  bool failed = false;
  if (!set.open("/tmp/sv_stage2_bench", &failed)) return failed ? 1 : 0;
  const std::string &data = set.data, &out = set.out, &ref = set.ref, &tumor = set.tumor, &normal = set.normal,
                    &shard = set.shard;
  const auto whole = [&](const std::string& output, std::vector<std::string> options) {
    options.insert(options.begin(), {"--syn_mode", "0", "--pairend_mode", "0"});
    return set.whole(output, options);
  };
  const std::string evidence = out + "/bnd.data.vcf.gz", mates = out + "/bnd.mat.vcf.gz";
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

  // What the second stage is given: the records selected at the automatic
  // threshold with the default minMatchLen, as the core loads them.
  uint64_t selected = 0, records = 0;
  {
    sv::PackedWordArena arena;
    sv::SvRecordLists lists;
    VCFCache cache(evidence, GenomeIndex::Param());
    TNsv::OncoSVAlgoParam param;
    const sv::SvLoadCounts n = sv::loadBreakpoints(cache, evidence, contigs, false, 6.0f, arena, lists);
    records = n.loaded;
    const int32_t threshold = sv::autoMinReadSupport(sv::countSupportAbove(lists, 3));
    selected = sv::seedStageTwo(lists, static_cast<uint32_t>(param.block.minMatchLen),
                                sv::stageTwoKmerSize(param.block.minMatchLen), threshold)
                   .count;
  }
  const uint64_t totalPairs = selected * (selected > 0 ? selected - 1 : 0) / 2;

  const int rounds = benchRounds("QV_SV_BENCH_ROUNDS", 3);
  std::vector<RunCost> ours, peer, core8, core1;
  std::vector<double> stage8, stage1;
  for (int r = 0; r < rounds; ++r) {
    ours.push_back(driverCost(whole("ours.vcf.gz", {})));
    peer.push_back(costOf(delly));
    for (const int t : {8, 1}) {
      const CoreRun c = runCore(out, evidence, mates, out + "/alone" + std::to_string(t) + ".vcf.gz", t, reference,
                                contigs, out + "/core" + std::to_string(t) + ".log");
      (t == 8 ? core8 : core1).push_back(c.cost);
      (t == 8 ? stage8 : stage1).push_back(c.stageSeconds);
    }
  }
  const RunCost w = medianCost(ours), d = medianCost(peer), c8 = medianCost(core8), c1 = medianCost(core1);
  if (w.wall < 0 || d.wall < 0 || c8.wall < 0 || c1.wall < 0) {
    fprintf(stderr, "a run failed\n");
    return 1;
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double s8 = median(stage8), s1 = median(stage1);
  bool ok = true;
  printf("data %s, --traverse_param %s, median of %d alternating rounds\n", data.c_str(), shard.c_str(), rounds);
  printf("evidence: %llu records loaded, %llu selected for the second stage, totalPairs %llu\n",
         static_cast<unsigned long long>(records), static_cast<unsigned long long>(selected),
         static_cast<unsigned long long>(totalPairs));
  printf("%-60s %8s %8s\n", "", "wall s", "CPU s");
  printf("%-60s %8.3f %8.3f\n", "core alone (RunSvCore), pool of 8", c8.wall, c8.cpu);
  printf("%-60s %8.3f %8.3f\n", "core alone (RunSvCore), pool of 1", c1.wall, c1.cpu);
  printf("%-60s %8.3f %8s\n", "  second stage and its calls, pool of 8", s8, "");
  printf("%-60s %8.3f %8s\n", "  second stage and its calls, pool of 1", s1, "");
  printf("%-60s %8.2f %8.2f\n", "_SvCore -t 8 --syn_mode 0 --pairend_mode 0 (pass and core)", w.wall, w.cpu);
  printf("%-60s %8.2f %8.2f\n", "delly call + delly filter -f somatic", d.wall, d.cpu);
  const double ratio = c8.wall / c1.wall;
  printf("core wall -t 8 / -t 1: %.2f (floor 0.3: %s, stretch 0.15: %s); second stage %.0f%% of the core at -t 1, "
         "%.0f%% at -t 8\n",
         ratio, ratio <= 0.3 ? "met" : "MISSED", ratio <= 0.15 ? "met" : "missed", 100 * s1 / c1.wall,
         100 * s8 / c8.wall);
  printf("whole path wall ours / delly: %.2f (floor 1.5: %s); CPU ratio %.2f\n", w.wall / d.wall,
         w.wall / d.wall <= 1.5 ? "met" : "MISSED", w.cpu / d.cpu);
  if (bashCommand("cmp -s " + out + "/ours.vcf.gz " + out + "/kept.vcf.gz && cmp -s " + out + "/ours.vcf.gz " + out +
                  "/alone8.vcf.gz && cmp -s " + out + "/ours.vcf.gz " + out + "/alone1.vcf.gz") != 0) {
    printf("outputs DIFFER between the runs\n");
    ok = false;
  } else {
    printf("the driver runs and the cores on pools of 8 and 1 wrote the same bytes\n");
  }

  const std::string match = "python3 " + src + "/tests/e2e/sv/sv_truth_match.py " + data + "/sv_truth.vcf.gz ";
  const std::string options = " --somatic --junctions --apart 150";
  printf("\nours (--syn_mode 0 --pairend_mode 0), junctions against the somatic truth, +-10 b:\n");
  const double precision = matchTable(match + out + "/ours.vcf.gz" + options);
  printf("precision %.3f (floor 0.9: %s)\n", precision, precision >= 0.9 ? "met" : "MISSED");
  ok &= precision >= 0.9;
  printf("\ndelly (call + filter -f somatic):\n");
  ok &= matchTable(match + out + "/s.bcf" + options) >= 0;

  const uint32_t n = static_cast<uint32_t>(std::atol(benchEnv("QV_SV_BENCH_SYNTH", "8000").c_str()));
  SyntheticStage synthetic(n);
  const uint64_t synthTotal = synthetic.selection.count * (synthetic.selection.count - 1) / 2;
  const std::vector<int> pools{8, 4, 2, 1};
  std::map<int, std::vector<RunCost>> synthRuns;
  std::map<int, std::string> pairs;
  std::map<int, uint64_t> counted;
  for (int r = 0; r < rounds; ++r)
    for (const int t : pools) {
      auto [cost, filed] = synthetic.run(t, &counted[t]);
      synthRuns[t].push_back(cost);
      pairs[t] = std::move(filed);
    }
  const RunCost y1 = medianCost(synthRuns[1]);
  printf("\nsecond stage alone on %llu synthetic records (totalPairs %llu, %llu counted, %zu pairs filed):\n",
         static_cast<unsigned long long>(synthetic.selection.count), static_cast<unsigned long long>(synthTotal),
         static_cast<unsigned long long>(counted[1]),
         static_cast<size_t>(std::count(pairs[1].begin(), pairs[1].end(), '\n')));
  printf("%-60s %8s %8s %8s\n", "", "wall s", "CPU s", "wall/1");
  for (const int t : pools) {
    const RunCost y = medianCost(synthRuns[t]);
    printf("%-60s %8.3f %8.3f %8.2f\n", ("runStageTwoTasks, pool of " + std::to_string(t)).c_str(), y.wall, y.cpu,
           y.wall / y1.wall);
  }
  const double y8 = medianCost(synthRuns[8]).wall / y1.wall;
  printf("stage wall pool of 8 / pool of 1: %.2f (the core's floor 0.3: %s, stretch 0.15: %s)\n", y8,
         y8 <= 0.3 ? "met" : "missed", y8 <= 0.15 ? "met" : "missed");
  bool samePairs = true;
  for (const int t : pools) samePairs &= pairs[t] == pairs[1] && counted[t] == counted[1];
  if (!samePairs) {
    printf("the synthetic stage's pairs DIFFER between the pools\n");
    ok = false;
  } else {
    printf("the same pairs and count on every pool\n");
  }
  return ok ? 0 : 1;
}
