// What the SV core benches share: RunSvCore called in the bench on a run's
// evidence with its reports kept, numbers read from those reports, and the
// truth matcher's table.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "algo/sv/sv_core.h"
#include "base/coop/thread_coop.h"
#include "bench/peer_timing.h"
#include "readdata/fa_handle.h"

namespace svbench {

// CPU seconds of this process so far.
inline double cpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// The number after the last lead in text, or missing.
inline double reported(const std::string& text, const std::string& lead, double missing = -1) {
  const size_t at = text.rfind(lead);
  return at == std::string::npos ? missing : std::atof(text.c_str() + at + lead.size());
}

struct CoreRun {
  RunCost cost{-1, -1};
  std::string report;  // what the core printed (verbose)
};

// RunSvCore, verbose, on the evidence with a pool of the given workers; its
// reports go through reportPath. With mapCommand the realignment round trip
// runs too.
inline CoreRun runCoreAlone(const std::string& out, const std::string& data, const std::string& mate,
                            const std::string& output, int workers, FAHandle& reference,
                            const std::vector<Contig>& contigs, const TNsv::OncoSVAlgoParam& param, ReadCache* reads,
                            int32_t tumorSample, const std::string& reportPath,
                            const std::optional<std::string>& mapCommand = std::nullopt) {
  CoreRun r;
  const std::string realign = out + "/realign";
  if (std::system(("bash -c ': > " + realign + "'").c_str()) != 0) return r;
  fflush(stderr);
  const int saved = dup(2);
  const int report = open(reportPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(report, 2);
  close(report);
  thread_coop pool;
  for (int i = 0; i < workers; ++i) pool.spawn([] {});
  const double cpu0 = cpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  sv::RunSvCore("_SvCore", &pool, data, mate, output, param, {"NORMAL", "TUMOR"}, mapCommand, reference.path(),
                realign, {}, contigs, true, &reference, reads, tumorSample, param, out);
  r.cost = {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), cpuSeconds() - cpu0};
  pool.join();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::ifstream in(reportPath);
  std::stringstream text;
  text << in.rdbuf();
  r.report = text.str();
  return r;
}

// The matcher's table, printed; the precision of its "all" row, -1 when it failed.
inline double matchTable(const std::string& command) {
  printf("%s\n", command.c_str());
  fflush(stdout);
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  double precision = -1;
  char line[4096];
  while (fgets(line, sizeof line, p) != nullptr) {
    fputs(line, stdout);
    std::istringstream f(line);
    std::string first, last, x;
    f >> first;
    while (f >> x) last = x;
    if (first == "all") precision = std::atof(last.c_str());
  }
  return pclose(p) == 0 ? precision : -1;
}

// The bench set named by QV_SV_BENCH_DATA, a fresh output folder holding
// the sample table, and the whole-path driver command on the set.
struct BenchSet {
  std::string data, out, ref, tumor, normal, shard;

  // False (after saying why) when no set is named or the folder fails.
  bool open(const std::string& folder, bool* failed) {
    const char* dataEnv = getenv("QV_SV_BENCH_DATA");
    if (dataEnv == nullptr || *dataEnv == '\0') {
      fprintf(stderr, "QV_SV_BENCH_DATA names the bench set (see bench/sv/README.md)\n");
      *failed = false;
      return false;
    }
    data = dataEnv;
    out = folder;
    *failed = bashCommand("rm -rf " + out + " && mkdir -p " + out + " && printf \"TUMOR\\ttumor\\nNORMAL\\tcontrol\\n\" >" +
                          out + "/samples.tsv") != 0;
    if (*failed) return false;
    ref = data + "/ref.fa";
    tumor = data + "/tumor.bam";
    normal = data + "/normal.bam";
    shard = benchEnv("QV_SV_BENCH_SHARD", "100000");
    return true;
  }

  // driver -t 8 on the pair through _SvCore with the options, writing output in the folder.
  std::vector<std::string> whole(const std::string& output, const std::vector<std::string>& options) const {
    std::vector<std::string> a{"driver", "-t",    "8",      "--traverse_param", shard,           "-r",
                               ref,      "-i",    tumor,    "-i",               normal,          "--algo",
                               "_SvCore", "--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"};
    a.insert(a.end(), options.begin(), options.end());
    a.push_back(out + "/" + output);
    return a;
  }
};

}  // namespace svbench
