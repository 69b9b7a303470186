// SVSolver against bcftools sort of the same file, in one run: generated VCFs
// of 5,000 and 20,000 single breakends (random haplotypes, 40% of them in
// planted pairs), wall and CPU of `driver -t 1` and `-t 8 --algo SVSolver` and
// of `bcftools sort -Oz`, alternating round by round (medians), with the
// planted pairs found. Floor: -t 8 at most 20 x bcftools sort at 20,000
// breakends and at least 4 x faster than -t 1; stretch 5 x bcftools sort.
//   cmake --preset release -DQV_BENCH=ON -DQV_TESTS=OFF && cmake --build build/release --target bench_svsolver
//   build/release/bench/bench_svsolver   (QV_SVSOLVER_ROUNDS: rounds, default 3;
//   QV_SVSOLVER_DIR: keep the files there)
// Last figures: bench/sv/README.md.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/driver_timing.h"
#include "bench/peer_timing.h"

namespace {

constexpr int kContigLength = 2000000;

std::string randomBases(std::mt19937& rng, size_t n) {
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[rng() % 4];
  return s;
}

struct Record {
  int contig;
  int pos;  // 1-based
  std::string line;
};

// A breakend keeping `kept` (ending at t for direction 1, starting with it for
// direction 0) with `inner` bases of the other side.
Record breakend(int contig, int pos, int dir, const std::string& kept, const std::string& novel, int inner) {
  std::string allele, ext, cigar;
  if (dir == 1) {
    allele = kept.back() + novel.substr(0, static_cast<size_t>(inner)) + ".";
    ext = kept;
    cigar = std::to_string(kept.size()) + "M" + std::to_string(inner) + "S";
  } else {
    allele = "." + novel.substr(novel.size() - static_cast<size_t>(inner)) + kept.front();
    ext = kept;
    cigar = std::to_string(inner) + "S" + std::to_string(kept.size()) + "M";
  }
  const char t = dir == 1 ? kept.back() : kept.front();
  return {contig, pos,
          "c" + std::to_string(contig) + "\t" + std::to_string(pos) + "\t.\t" + t + "\t" + allele +
              "\t50\tPASS\tBNDHAP=" + ext + "|" + cigar + "\tGT:AD\t0/1:10,8\n"};
}

// count breakends, planted as count / 5 pairs and the rest alone; returns the pair count.
int writeInput(const std::string& path, int count) {
  std::mt19937 rng(static_cast<unsigned>(count));
  std::vector<Record> records;
  const int pairs = count / 5;
  auto pos = [&] { return 100 + static_cast<int>(rng() % (kContigLength - 200)); };
  for (int i = 0; i < pairs; ++i) {
    const std::string left = randomBases(rng, 80), right = randomBases(rng, 80);
    const int a = static_cast<int>(rng() % 12), b = static_cast<int>(rng() % 12);
    records.push_back(breakend(1 + static_cast<int>(rng() % 2), pos(), 1, left, right, 12 + a));
    records.push_back(breakend(1 + static_cast<int>(rng() % 2), pos(), 0, right, left, 12 + b));
  }
  for (int i = 2 * pairs; i < count; ++i) {
    const std::string kept = randomBases(rng, 80), novel = randomBases(rng, 40);
    records.push_back(breakend(1 + static_cast<int>(rng() % 2), pos(), static_cast<int>(rng() % 2), kept, novel,
                               static_cast<int>(rng() % 30)));
  }
  std::sort(records.begin(), records.end(),
            [](const Record& x, const Record& y) { return x.contig != y.contig ? x.contig < y.contig : x.pos < y.pos; });
  std::ofstream out(path);
  out << "##fileformat=VCFv4.2\n";
  for (int c = 1; c <= 2; ++c) out << "##contig=<ID=c" << c << ",length=" << kContigLength << ">\n";
  out << "##INFO=<ID=BNDHAP,Number=A,Type=String,Description=\"Breakend haplotype\">\n"
         "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
         "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths\">\n"
         "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n";
  for (const Record& r : records) out << r.line;
  return pairs;
}

void writeReference(const std::string& path) {
  std::mt19937 rng(1);
  std::ofstream out(path);
  for (int c = 1; c <= 2; ++c) {
    out << ">c" << c << "\n";
    for (int i = 0; i < kContigLength; i += 60) out << randomBases(rng, 60) << "\n";
  }
}

// Paired alleles in the output (records with a non-zero BNDOVL).
int pairedAlleles(const std::string& vcf) {
  const std::string cmd = "bcftools view -H -i 'INFO/BNDOVL>0' " + vcf + " | wc -l";
  FILE* p = popen(cmd.c_str(), "r");
  int n = -1;
  if (p != nullptr) {
    if (fscanf(p, "%d", &n) != 1) n = -1;
    pclose(p);
  }
  return n;
}

}  // namespace

int main() {
  // QV_SVSOLVER_DIR: work there and keep the files (else a temporary directory).
  const std::string kept = benchEnv("QV_SVSOLVER_DIR", "");
  char dirTemplate[] = "/tmp/svsolver_bench_XXXXXX";
  const char* made = kept.empty() ? mkdtemp(dirTemplate) : kept.c_str();
  if (made == nullptr || (!kept.empty() && bashCommand("mkdir -p " + kept) != 0)) return 1;
  const std::string dir = made;
  const std::string ref = dir + "/ref.fa";
  writeReference(ref);
  if (bashCommand("samtools faidx " + ref) != 0) return 1;
  const int rounds = benchRounds("QV_SVSOLVER_ROUNDS", 3);
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  printf("load average %.1f %.1f %.1f, %d rounds\n", load[0], load[1], load[2], rounds);
  printf("%-8s %6s %10s %10s %10s %10s %10s %10s %8s %8s %8s\n", "bnds", "pairs", "t1_wall", "t8_wall", "sort_wall",
         "t1_cpu", "t8_cpu", "sort_cpu", "t8/sort", "t1/t8", "found");
  for (int count : {5000, 20000}) {
    const std::string base = dir + "/in" + std::to_string(count);
    const int pairs = writeInput(base + ".vcf", count);
    if (bashCommand("bcftools view -Oz -o " + base + ".vcf.gz " + base + ".vcf && tabix -p vcf " + base +
                    ".vcf.gz") != 0)
      return 1;
    std::vector<RunCost> t1, t8, sort;
    auto solver = [&](int threads) {
      return std::vector<std::string>{"driver", "-t", std::to_string(threads), "-r", ref, "--algo", "SVSolver", "-v",
                                      base + ".vcf.gz", base + ".t" + std::to_string(threads) + ".vcf.gz"};
    };
    for (int r = 0; r < rounds; ++r) {
      sort.push_back(costOf("bcftools sort -Oz -o " + base + ".sorted.vcf.gz " + base + ".vcf.gz 2>/dev/null"));
      t8.push_back(driverCost(solver(8)));
      t1.push_back(driverCost(solver(1)));
    }
    const RunCost a = medianCost(t1), b = medianCost(t8), s = medianCost(sort);
    const int found = pairedAlleles(base + ".t8.vcf.gz");
    printf("%-8d %6d %10.3f %10.3f %10.3f %10.3f %10.3f %10.3f %8.2f %8.2f %8d\n", count, pairs, a.wall, b.wall,
           s.wall, a.cpu, b.cpu, s.cpu, b.wall / s.wall, a.wall / b.wall, found);
  }
  if (kept.empty()) bashCommand("rm -rf " + dir);
  return 0;
}
