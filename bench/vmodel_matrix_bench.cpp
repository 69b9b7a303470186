// DNAModelTrain --out_mat 1 (labelled rows of every call in the twelve matrix
// files, no training) at -t THREADS on a whole-genome-sized call set,
// against bcftools query of the fields the features read, in one run
// (QV_BENCH_ROUNDS rounds, default 1, alternating; medians).
// The data: bench/vmodel/make_matrix_data.sh DIR (5,000,000 Germlane calls
// of the germline bench set over renamed contigs).
// Usage: bench_vmodel_matrix DIR [THREADS]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/driver_timing.h"
#include "bench/peer_timing.h"

namespace {

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lines of a file, -1 when it cannot be read.
long lineCount(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return -1;
  long n = 0;
  char buf[65536];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, f)) > 0)
    for (size_t i = 0; i < got; ++i) n += buf[i] == '\n';
  fclose(f);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bench_vmodel_matrix DIR [THREADS]\n");
    return 1;
  }
  const std::string d = argv[1];
  const std::string threads = argc > 2 ? argv[2] : "8";
  std::string format = readText(d + "/query.fmt");
  if (format.empty()) {
    fprintf(stderr, "no %s/query.fmt: run bench/vmodel/make_matrix_data.sh first\n", d.c_str());
    return 1;
  }
  if (format.back() == '\n') format.pop_back();
  // The format's tabs and newline as bcftools reads them from its argument.
  std::string quoted;
  for (char c : format) quoted += c == '\t' ? std::string("\\t") : std::string(1, c);
  quoted += "\\n";

  const int rounds = benchRounds("QV_BENCH_ROUNDS", 1);
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::vector<RunCost> peer, ours;
  for (int i = 0; i < rounds; ++i) {
    peer.push_back(costOf("bcftools query -f '" + quoted + "' " + d + "/calls.vcf.gz > " + d + "/peer.tsv"));
    ours.push_back(driverCost({"driver", "-r", d + "/ref.fa", "-t", threads, "--algo", "DNAModelTrain", "-v",
                               d + "/calls.vcf.gz", "-m", d + "/stencil.model", "--hyper_param", d + "/hyper.json",
                               "--holdout", "none", "--out_mat", "1", d + "/ours.model"}));
  }
  const RunCost p = medianCost(peer), o = medianCost(ours);
  long rows = 0;
  for (const char* s : {"SNP.train", "SNP.valid", "SNP.test", "INDEL.train", "INDEL.valid", "INDEL.test"})
    rows += lineCount(d + "/ours.model." + s);

  double loadAfter[3] = {0, 0, 0};
  getloadavg(loadAfter, 3);
  printf("%ld calls (bcftools query lines), %ld rows, -t %s, %d round(s) (medians), load average %.1f before, %.1f after\n",
         lineCount(d + "/peer.tsv"), rows, threads.c_str(), rounds, load[0], loadAfter[0]);
  printf("%-44s %9s %9s\n", "run", "wall s", "cpu s");
  printf("%-44s %9.2f %9.2f\n", "bcftools query (the features' fields)", p.wall, p.cpu);
  printf("%-44s %9.2f %9.2f   ratio %.2f (cpu %.2f), floor <= 3, goal <= 1\n",
         ("DNAModelTrain --out_mat 1 -t " + threads).c_str(), o.wall, o.cpu, o.wall / p.wall, o.cpu / p.cpu);
  return 0;
}
