// The metrics algos against their peers, in one run on one data set:
//   1. every metrics algo built so far in one driver pass, at -t 1 and at
//      every core, against the sum of the matching Java peer tools (run one
//      by one) and against the peer's CollectMultipleMetrics;
//   2. each algo alone at -t 1 against its peer tool;
//   3. the one pass at every core against `samtools stats -@N`.
// Each row prints wall and CPU seconds (user + system of the child) of both
// sides and their ratios (ours / theirs, below 1 is faster), and whether our
// table agrees with the peer's (tests/e2e/metrics/compare_metrics.py).
//
// Data: tests/e2e/data/make_metrics_data.sh --bench DIR (all of chr20 at
// about 25x; needs picard-tools and r-base-core), then
// tests/e2e/data/make_metrics2_data.sh --lists DIR for the hybrid-selection
// targets and baits; DIR given by
// QV_METRICS_BENCH_DATA (default bench_data/metrics beside this binary).
//   cmake --preset release -DQV_BENCH=ON && cmake --build --preset release --target bench_metrics
//   QV_METRICS_BENCH_DATA=/path/to/DIR build/release/bench/bench_metrics
//
// Last figures (8 cores shared with other jobs, load about 30; data: chr20
// with 2.9 M rgA reads of the --bench simulation, 280 MB, about 7x, as the
// full 25x alignment could not finish; every table agreed with the peer's).
// Ratios are ours / peer, wall and CPU:
//   all eight metrics, one pass, -t 1 vs the sum of the peers    26.4 s vs 568 s: 0.05 wall, 0.12 CPU
//   all eight, -t 1 vs CollectMultipleMetrics (its six tools)    0.54 wall, 0.56 CPU
//   all eight, -t 8 vs samtools stats -@8                        2.30 wall
//   AlignmentStat -t 1 vs CollectAlignmentSummaryMetrics         0.07 wall, 0.22 CPU
//   AlignmentStat -t 8 vs samtools stats -@8                     0.58 wall
//   the five of insert size .. quality yield, -t 1 vs their peers 0.04 wall, 0.13 CPU; -t 8 vs samtools stats 0.81
//   InsertSize / MeanQualityByCycle / QualDistribution / BaseDistributionByCycle / QualityYield alone, CPU:
//     0.21 / 0.24 / 0.24 / 0.21 / 0.22
//   GCBias -t 1 vs CollectGcBiasMetrics                          0.11 wall, 0.24 CPU
//   WgsMetricsAlgo -t 1 vs CollectWgsMetrics                     0.17 wall, 0.17 CPU
//   WgsMetricsAlgo vs mosdepth -n -Q 20, -t 1 and -t 8           1.24 and 1.01 wall; after the depth
//     histograms were sized at shard start, CPU (user + system) 0.87 at -t 1 and 1.16 at -t 8
// Hybrid selection and artifacts (8 cores shared, load about 30; data: the committed
// metrics fixture with every primary record copied 8 times under new names, 725,032
// records, its targets, baits and known sites; the chr20 data could not be made in time):
//   HsMetricAlgo -t 1 vs CollectHsMetrics                        1.9 s vs 24.8 s: 0.08 wall, 0.06 CPU
//     (every column agrees but PCT_EXC_BASEQ and PCT_EXC_OFF_TARGET, counted differently by design)
//   SequenceArtifactMetricsAlgo -t 1 vs CollectSequencingArtifactMetrics  1.9 s vs 20.1 s: 0.10 wall, 0.08 CPU
//     (both detail tables agree); CollectOxoGMetrics alone 26.7 s wall, 25.3 s CPU
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Cost {
  double wall = -1;
  double cpu = -1;
};

double childCpu() {
  rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// One shell command: wall and CPU seconds, or -1 when it failed.
Cost run(const std::string& cmd) {
  const double cpu0 = childCpu();
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = std::system(cmd.c_str());
  Cost c;
  if (rc != 0) {
    fprintf(stderr, "failed (%d): %s\n", rc, cmd.c_str());
    return c;
  }
  c.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  c.cpu = childCpu() - cpu0;
  return c;
}

Cost add(Cost a, Cost b) {
  if (a.wall < 0 || b.wall < 0) return {};
  return {a.wall + b.wall, a.cpu + b.cpu};
}

struct Metric {
  const char* name;
  std::string ours;     // the algo's arguments after --algo, writing file `out`
  std::string out;
  std::string peer;     // the peer tool's arguments (I=, O= added)
  std::string peerOut;
  std::string compare;  // compare_metrics.py arguments besides --ours/--peer
};

void printRow(const char* name, Cost ours, Cost peer, const char* accuracy) {
  auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : -1.0; };
  printf("%-44s %8.1f %8.1f %8.1f %8.1f %7.2f %7.2f  %s\n", name, ours.wall, ours.cpu, peer.wall, peer.cpu,
         ratio(ours.wall, peer.wall), ratio(ours.cpu, peer.cpu), accuracy);
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  const char* dataEnv = std::getenv("QV_METRICS_BENCH_DATA");
  const fs::path data = dataEnv ? fs::path(dataEnv) : exe.parent_path() / "bench_data" / "metrics";
  // The source tree: QV_SOURCE_DIR, else three levels above build/<preset>/bench/.
  const char* sourceEnv = std::getenv("QV_SOURCE_DIR");
  const fs::path source = sourceEnv ? fs::path(sourceEnv) : exe.parent_path().parent_path().parent_path().parent_path();
  const fs::path driver = argc > 1 ? fs::path(argv[1]) : exe.parent_path().parent_path() / "driver";
  const std::string ref = (data / "ref.fa").string();
  const std::string bam = (data / "reads.primary.bam").string();
  if (!fs::exists(bam) || !fs::exists(driver)) {
    fprintf(stderr, "need %s (make_metrics_data.sh --bench) and the driver %s\n", bam.c_str(), driver.c_str());
    return 1;
  }
  const fs::path work = fs::temp_directory_path() / ("qv_metrics_bench_" + std::to_string(getpid()));
  fs::create_directories(work / "ours");
  fs::create_directories(work / "peer");
  const std::string w = work.string();
  const std::string compare = "python3 " + (source / "tests/e2e/metrics/compare_metrics.py").string();
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  const std::string picard = "PicardCommandLine ";
  const std::string quiet = " VALIDATION_STRINGENCY=SILENT >/dev/null 2>&1";

  const std::vector<Metric> metrics = {
      {"AlignmentStat", "AlignmentStat", "aln.txt", "CollectAlignmentSummaryMetrics R=" + ref, "aln.txt",
       "--key CATEGORY --only-peer SD_READ_LENGTH,MEDIAN_READ_LENGTH,MAD_READ_LENGTH,MIN_READ_LENGTH,"
       "MAX_READ_LENGTH,MEAN_ALIGNED_READ_LENGTH,PF_READS_IMPROPER_PAIRS,PCT_PF_READS_IMPROPER_PAIRS,PCT_SOFTCLIP,"
       "PCT_HARDCLIP,AVG_POS_3PRIME_SOFTCLIP_LENGTH,SAMPLE,LIBRARY,READ_GROUP"},
      {"InsertSizeMetricAlgo", "InsertSizeMetricAlgo", "is.txt", "CollectInsertSizeMetrics H=" + w + "/peer/is.pdf",
       "is.txt", "--key PAIR_ORIENTATION --only-peer MODE_INSERT_SIZE,WIDTH_OF_95_PERCENT,SAMPLE,LIBRARY,READ_GROUP"},
      {"MeanQualityByCycle", "MeanQualityByCycle", "mq.txt",
       "MeanQualityByCycle PF_READS_ONLY=true CHART=" + w + "/peer/mq.pdf", "mq.txt",
       "--peer-block HISTOGRAM --key CYCLE"},
      {"QualDistribution", "QualDistribution", "qd.txt",
       "QualityScoreDistribution PF_READS_ONLY=true INCLUDE_NO_CALLS=false CHART=" + w + "/peer/qd.pdf", "qd.txt",
       "--peer-block HISTOGRAM --key QUALITY"},
      {"BaseDistributionByCycle", "BaseDistributionByCycle", "bd.txt",
       "CollectBaseDistributionByCycle CHART=" + w + "/peer/bd.pdf", "bd.txt", "--key READ_END,CYCLE"},
      {"QualityYield", "QualityYield", "qy.txt", "CollectQualityYieldMetrics USE_ORIGINAL_QUALITIES=false", "qy.txt",
       ""},
      {"GCBias", "GCBias --summary " + w + "/ours/gc_summary.txt", "gc.txt",
       "CollectGcBiasMetrics R=" + ref + " S=" + w + "/peer/gc_summary.txt CHART=" + w + "/peer/gc.pdf", "gc.txt",
       "--key ACCUMULATION_LEVEL,READS_USED,SAMPLE,LIBRARY,READ_GROUP,GC --one-sided peer --skip WINDOWS "
       "--rel-tolerance NORMALIZED_COVERAGE,ERROR_BAR_WIDTH=2e-4"},
      {"WgsMetricsAlgo", "WgsMetricsAlgo", "wgs.txt", "CollectWgsMetrics R=" + ref, "wgs.txt",
       "--skip PCT_EXC_MAPQ,PCT_EXC_DUPE,PCT_EXC_UNPAIRED,PCT_EXC_BASEQ,PCT_EXC_OVERLAP,PCT_EXC_CAPPED,PCT_EXC_TOTAL "
       "--skip HET_SNP_SENSITIVITY,HET_SNP_Q "
       "--only-peer PCT_EXC_ADAPTER,FOLD_80_BASE_PENALTY,FOLD_90_BASE_PENALTY,FOLD_95_BASE_PENALTY"},
  };

  printf("data %s, %d cores\n", data.string().c_str(), cores);
  printf("%-44s %8s %8s %8s %8s %7s %7s  %s\n", "run", "wall", "cpu", "peer", "peer cpu", "wall x", "cpu x",
         "agreement");

  // Peers one by one (their outputs serve the agreement checks).
  std::vector<Cost> peerCosts;
  Cost peerSum{0, 0};
  for (const Metric& m : metrics) {
    Cost c = run(picard + m.peer + " I=" + bam + " O=" + w + "/peer/" + m.peerOut + quiet);
    peerCosts.push_back(c);
    peerSum = add(peerSum, c);
  }
  const Cost multiple = run(picard + "CollectMultipleMetrics R=" + ref + " I=" + bam + " O=" + w +
                            "/peer/multiple PROGRAM=null PROGRAM=CollectAlignmentSummaryMetrics "
                            "PROGRAM=CollectInsertSizeMetrics PROGRAM=MeanQualityByCycle "
                            "PROGRAM=QualityScoreDistribution PROGRAM=CollectBaseDistributionByCycle "
                            "PROGRAM=CollectQualityYieldMetrics" + quiet);

  // One pass of every metric.
  std::string pass;
  for (const Metric& m : metrics) pass += " --algo " + m.ours + " " + w + "/ours/" + m.out;
  const std::string ours = driver.string() + " -r " + ref + " -i " + bam;
  const Cost onePass1 = run(ours + " -t 1" + pass + " 2>/dev/null");
  std::string agreement;
  for (const Metric& m : metrics) {
    const bool ok = run(compare + " --ours " + w + "/ours/" + m.out + " --peer " + w + "/peer/" + m.peerOut + " " +
                        m.compare + " >/dev/null 2>&1")
                        .wall >= 0;
    agreement += std::string(ok ? "" : "DIFFERS:") + m.name + " ";
  }
  printRow("all metrics, one pass, -t 1 vs sum of peers", onePass1, peerSum, agreement.c_str());
  printRow("all metrics, one pass, -t 1 vs CollectMultipleMetrics", onePass1, multiple, "");
  const Cost onePassN = run(ours + " -t " + std::to_string(cores) + pass + " 2>/dev/null");
  printRow(("all metrics, one pass, -t " + std::to_string(cores) + " vs sum of peers").c_str(), onePassN, peerSum, "");
  const Cost stats = run("samtools stats -@" + std::to_string(cores) + " " + bam + " >" + w + "/peer/stats.txt");
  printRow(("all metrics, one pass, -t " + std::to_string(cores) + " vs samtools stats").c_str(), onePassN, stats, "");

  for (size_t i = 0; i < metrics.size(); ++i) {
    const Metric& m = metrics[i];
    const Cost alone = run(ours + " -t 1 --algo " + m.ours + " " + w + "/ours/alone_" + m.out + " 2>/dev/null");
    printRow((std::string(m.name) + " -t 1").c_str(), alone, peerCosts[i], "");
  }
  const std::string n = " -t " + std::to_string(cores);
  printRow(("AlignmentStat" + n + " vs samtools stats").c_str(),
           run(ours + n + " --algo AlignmentStat " + w + "/ours/n_aln.txt 2>/dev/null"), stats, "");
  // The five of the second batch together.
  std::string five;
  Cost fivePeers{0, 0};
  for (size_t i = 1; i < 6; ++i) {
    five += " --algo " + metrics[i].ours + " " + w + "/ours/five_" + metrics[i].out;
    fivePeers = add(fivePeers, peerCosts[i]);
  }
  printRow("insert size .. quality yield, one pass, -t 1 vs their peers", run(ours + " -t 1" + five + " 2>/dev/null"),
           fivePeers, "");
  printRow(("insert size .. quality yield, one pass," + n + " vs samtools stats").c_str(),
           run(ours + n + five + " 2>/dev/null"), stats, "");
  // Whole-genome coverage against mosdepth (its own speed per thread).
  const Cost wgs1 = run(ours + " -t 1 --algo WgsMetricsAlgo " + w + "/ours/m_wgs.txt 2>/dev/null");
  printRow("WgsMetricsAlgo -t 1 vs mosdepth -n -Q 20 -t 1", wgs1,
           run("mosdepth -n -Q 20 -t 1 " + w + "/peer/md " + bam), "");
  printRow(("WgsMetricsAlgo" + n + " vs mosdepth -n -Q 20" + n).c_str(),
           run(ours + n + " --algo WgsMetricsAlgo " + w + "/ours/n_wgs.txt 2>/dev/null"),
           run("mosdepth -n -Q 20" + n + " " + w + "/peer/md " + bam), "");

  // Hybrid selection (lists: make_metrics2_data.sh --lists DIR) and artifacts
  // (DIR/known.vcf.gz), each alone at -t 1 against its peer.
  const std::string targets = (data / "targets.interval_list").string();
  const std::string baits = (data / "baits.interval_list").string();
  const std::string known = (data / "known.vcf.gz").string();
  auto agrees = [&](const std::string& oursFile, const std::string& peerFile, const std::string& args) {
    return run(compare + " --ours " + oursFile + " --peer " + peerFile + " " + args + " >/dev/null 2>&1").wall >= 0;
  };
  if (fs::exists(targets) && fs::exists(baits)) {
    const Cost hsPeer = run(picard + "CollectHsMetrics R=" + ref + " I=" + bam + " O=" + w + "/peer/hs.txt BI=" +
                            baits + " TI=" + targets + quiet);
    const Cost hs = run(ours + " -t 1 --algo HsMetricAlgo --targets_list " + targets + " --baits_list " + baits + " " +
                        w + "/ours/hs.txt 2>/dev/null");
    std::string onlyPeer = "PF_BASES,MEDIAN_TARGET_COVERAGE,MAX_TARGET_COVERAGE,MIN_TARGET_COVERAGE,PCT_EXC_ADAPTER,"
                           "HET_SNP_SENSITIVITY,HET_SNP_Q,SAMPLE,LIBRARY,READ_GROUP";
    for (const char* x : {"250", "500", "1000", "2500", "5000", "10000", "25000", "50000", "100000"})
      onlyPeer += std::string(",PCT_TARGET_BASES_") + x + "X";
    const bool ok = agrees(w + "/ours/hs.txt", w + "/peer/hs.txt",
                           "--key BAIT_SET --peer-empty 0 --skip PCT_EXC_BASEQ,PCT_EXC_OFF_TARGET --only-peer " +
                               onlyPeer);
    printRow("HsMetricAlgo -t 1 vs CollectHsMetrics", hs, hsPeer, ok ? "" : "DIFFERS");
  }
  if (fs::exists(known)) {
    const Cost artPeer = run(picard + "CollectSequencingArtifactMetrics R=" + ref + " I=" + bam + " O=" + w +
                             "/peer/art DB_SNP=" + known + " USE_OQ=false" + quiet);
    const Cost art = run(ours + " -t 1 --algo SequenceArtifactMetricsAlgo --dbsnp " + known + " " + w +
                         "/ours/art 2>/dev/null");
    const bool ok = agrees(w + "/ours/art.pre_adapter_detail_metrics", w + "/peer/art.pre_adapter_detail_metrics",
                           "--key LIBRARY,REF_BASE,ALT_BASE,CONTEXT --skip SAMPLE_ALIAS") &&
                    agrees(w + "/ours/art.bait_bias_detail_metrics", w + "/peer/art.bait_bias_detail_metrics",
                           "--key LIBRARY,REF_BASE,ALT_BASE,CONTEXT --skip SAMPLE_ALIAS");
    printRow("SequenceArtifactMetricsAlgo -t 1 vs CollectSequencingArtifactMetrics", art, artPeer, ok ? "" : "DIFFERS");
    const Cost oxoG = run(picard + "CollectOxoGMetrics R=" + ref + " I=" + bam + " O=" + w + "/peer/oxog.txt DB_SNP=" +
                          known + " INCLUDE_NON_PF_READS=false USE_OQ=false" + quiet);
    printRow("SequenceArtifactMetricsAlgo -t 1 vs CollectOxoGMetrics", art, oxoG, "");
  }
  fs::remove_all(work);
  return 0;
}
