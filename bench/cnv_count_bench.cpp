// CNV coverage mode on 200,000 targets of 120 b tiled over chr20 and 30x
// reads with their true alignments, at -t 1 and -t 8, against samtools bedcov
// -c and cnvkit's coverage -c (processes 1 and 8) on the same files in one
// run; the counts are checked against bedcov's target by target.
// The data: bench/cnv/make_cnv_bench.sh --bench DIR --only count.
// Usage: bench_cnv_count DIR   (CNV_BENCH_ROUNDS rounds, default 1; each round runs the
// peers once and ours three times, between them; figures are medians)
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/driver_timing.h"
#include "bench/peer_timing.h"

namespace {

// Column col (1-based) of the data lines of a tab-separated file, "#" and
// header lines ("contig...") skipped.
std::vector<std::string> columnOf(const std::string& path, int col) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#' || line.rfind("contig", 0) == 0) continue;
    std::istringstream f(line);
    std::string field;
    for (int i = 0; i < col && std::getline(f, field, '\t'); ++i) {
    }
    out.push_back(field);
  }
  return out;
}

void row(const char* name, const RunCost& c, const char* versus = nullptr, double ratio = 0) {
  printf("%-30s %10.2f %10.2f", name, c.wall, c.cpu);
  if (versus) printf("   %.3f of %s", ratio, versus);
  printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bench_cnv_count DIR\n");
    return 1;
  }
  const std::string d = argv[1];
  const std::string ref = d + "/chr20.fa", bed = d + "/count/tiles.bed", bam = d + "/count/sim.bam";
  const std::string out = d + "/count/out";
  const int rounds = benchRounds("CNV_BENCH_ROUNDS", 1);
  if (secondsOf("mkdir -p " + out) < 0) return 1;
  std::string cnvkit = "cnvkit.py";
  if (secondsOf("command -v cnvkit.py > /dev/null") < 0) cnvkit = "/usr/lib/debian-med/bin/cnvkit.py";

  auto ours = [&](const char* threads) {
    // The tiles neither overlap nor touch: no padding, no merging.
    return std::vector<std::string>{"driver", "-r", ref, "-i", bam, "-t", threads, "--algo", "CNV", "--target", bed,
                                    "--target_padding", "0", "--target_min_split", "-1", "--create_coverage",
                                    out + "/ours_t" + threads + ".tsv"};
  };
  auto oursCost = [&](const char* threads) {
    const double cpu0 = childCpuSeconds();
    RunCost c;
    c.wall = driverSeconds(ours(threads));
    c.cpu = c.wall < 0 ? -1 : childCpuSeconds() - cpu0;
    return c;
  };
  std::vector<RunCost> bedcov, kit1, kit8, t1, t8;
  // Ours takes seconds and the peers minutes: a burst of load on a shared
  // machine would decide a single run of ours.
  auto oursTimes = [&]() {
    t1.push_back(oursCost("1"));
    t8.push_back(oursCost("8"));
  };
  for (int r = 0; r < rounds; ++r) {
    oursTimes();
    bedcov.push_back(costOf("samtools bedcov -c " + bed + " " + bam + " > " + out + "/bedcov.txt"));
    oursTimes();
    kit1.push_back(costOf(cnvkit + " coverage -c -p 1 " + bam + " " + bed + " -o " + out + "/cnvkit1.cnn > /dev/null 2>&1"));
    kit8.push_back(costOf(cnvkit + " coverage -c -p 8 " + bam + " " + bed + " -o " + out + "/cnvkit8.cnn > /dev/null 2>&1"));
    oursTimes();
  }
  const RunCost b = medianCost(bedcov), k1 = medianCost(kit1), k8 = medianCost(kit8), o1 = medianCost(t1),
                o8 = medianCost(t8);

  // Accuracy: our counts against bedcov's (its default filter drops secondary
  // alignments, which true alignments do not have).
  const auto peer = columnOf(out + "/bedcov.txt", 6);
  const auto mine = columnOf(out + "/ours_t1.tsv", 5);
  const auto mine8 = columnOf(out + "/ours_t8.tsv", 5);
  size_t same = 0;
  for (size_t i = 0; i < peer.size() && i < mine.size(); ++i) same += peer[i] == mine[i];
  printf("targets %zu, counts equal to bedcov's: %zu, -t 8 table equal to -t 1: %s\n\n", peer.size(), same,
         mine == mine8 ? "yes" : "no");
  printf("%-30s %10s %10s\n", "run", "wall s", "cpu s");
  row("samtools bedcov -c", b);
  row("cnvkit coverage -c -p 1", k1);
  row("cnvkit coverage -c -p 8", k8);
  row("CNV -t 1", o1, "bedcov wall", o1.wall / b.wall);
  row("CNV -t 8", o8, "bedcov wall", o8.wall / b.wall);
  printf("%-30s %10s %10s   %.3f of cnvkit -p 8 wall, CPU %.3f of bedcov at -t 1\n", "", "", "", o8.wall / k8.wall,
         o1.cpu / b.cpu);
  return same == peer.size() && mine == mine8 ? 0 : 1;
}
