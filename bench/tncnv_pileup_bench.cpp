// TNcnv's het-site pileup on the bench pair (chr20 exome targets, 100x
// tumour and normal) at -t 1 and -t 8, against samtools mpileup with the same
// filters (-A -B -x -d 0 -q 30 -Q 20, UNMAP,SECONDARY,QCFAIL,DUP,SUPPLEMENTARY
// dropped) over the same targets on both BAMs, in one run. Then the het files
// are checked against the counts of that mpileup command with the het rules
// applied by scipy (tests/e2e/tncnv/tncnv_oracle.py), and the planted het
// SNPs at 30x or more counted.
// The data: bench/cnv/make_tncnv_bench.sh --bench DIR.
// Usage: bench_tncnv_pileup DIR   (TNCNV_BENCH_ROUNDS rounds, default 1; figures are medians)
// TNcnv needs a tangent-normalized table and a segment table of the tumour;
// the pileup does not look at their values, so a flat table with one segment
// per contig over the targets is made here.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/driver_timing.h"
#include "bench/peer_timing.h"

namespace {

struct Target {
  std::string contig;
  long start, end;
  std::string name;
};

bool writeInputs(const std::string& bed, const std::string& tn, const std::string& seg) {
  std::ifstream in(bed);
  std::vector<Target> targets;
  for (Target t; in >> t.contig >> t.start >> t.end >> t.name;) targets.push_back(t);
  if (targets.empty()) return false;
  std::ofstream tnOut(tn), segOut(seg);
  tnOut << "contig\tstart\tstop\tname\ttu\n";
  for (const Target& t : targets) tnOut << t.contig << '\t' << t.start + 1 << '\t' << t.end << '\t' << t.name << "\t0\n";
  segOut << "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n";
  for (size_t i = 0; i < targets.size();) {
    size_t j = i;
    while (j < targets.size() && targets[j].contig == targets[i].contig) ++j;
    segOut << "tu\t" << targets[i].contig << '\t' << targets[i].start + 1 << '\t' << targets[j - 1].end << '\t' << j - i
           << "\t0\t0\n";
    i = j;
  }
  return true;
}

void row(const char* name, const RunCost& c) { printf("%-34s %10.2f %10.2f\n", name, c.wall, c.cpu); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bench_tncnv_pileup DIR\n");
    return 1;
  }
  const std::string d = argv[1];
  const std::string ref = d + "/chr20.fa", set = d + "/tncnv", bed = set + "/targets.bed";
  const std::string out = set + "/out";
  const std::string mn = set + "/mn.bam", tu = set + "/tu.bam";
  const int rounds = benchRounds("TNCNV_BENCH_ROUNDS", 1);
  if (secondsOf("mkdir -p " + out) < 0 || !writeInputs(bed, out + "/tn.tsv", out + "/cnv.seg")) return 1;
  const std::string py = "/usr/bin/python3", oracle = std::string(QV_SOURCE_DIR) + "/tests/e2e/tncnv/tncnv_oracle.py";

  auto ours = [&](const char* threads) {
    return std::vector<std::string>{"driver", "-r", ref, "-i", mn, "-i", tu, "--interval", bed, "-t", threads,
                                    "--algo", "TNcnv", "--tumor_sample", "tu", "--normal_sample", "mn",
                                    "--tan_normal", out + "/tn.tsv", "--cnv", out + "/cnv.seg",
                                    out + "/ours_t" + threads};
  };
  const std::string mpileup = "samtools mpileup -A -B -x -d 0 -q 30 -Q 20 --ff UNMAP,SECONDARY,QCFAIL,DUP,"
                              "SUPPLEMENTARY -l " + bed + " -f " + ref + " ";
  std::vector<RunCost> peer, t1, t8;
  for (int r = 0; r < rounds; ++r) {
    t1.push_back(driverCost(ours("1")));
    peer.push_back(costOf("(" + mpileup + mn + " > " + out + "/mn.pileup && " + mpileup + tu + " > " + out +
                          "/tu.pileup) 2>/dev/null"));
    t8.push_back(driverCost(ours("8")));
  }
  const RunCost p = medianCost(peer), o1 = medianCost(t1), o8 = medianCost(t8);
  printf("%-34s %10s %10s\n", "run (both BAMs)", "wall s", "cpu s");
  row("samtools mpileup (mn, then tu)", p);
  row("TNcnv pileup -t 1", o1);
  row("TNcnv pileup -t 8", o8);
  printf("\n-t 1 against samtools mpileup: wall %.3f, CPU %.3f (floor 1.0, stretch 0.5)\n", o1.wall / p.wall,
         o1.cpu / p.cpu);
  printf("-t 1 to -t 8 wall speed-up: %.2f\n\n", o1.wall / o8.wall);

  const bool same = secondsOf("cmp -s " + out + "/ours_t1_normal.het " + out + "/ours_t8_normal.het && cmp -s " + out +
                              "/ours_t1_tumor.het " + out + "/ours_t8_tumor.het") >= 0;
  const bool oracleSame =
      secondsOf(py + " " + oracle + " mpileup " + ref + " " + bed + " " + mn + " " + tu + " " + out + "/mp && cmp " +
                out + "/mp_normal.het " + out + "/ours_t1_normal.het && cmp " + out + "/mp_tumor.het " + out +
                "/ours_t1_tumor.het") >= 0;
  printf("het files: -t 8 equal to -t 1: %s; equal to the mpileup oracle's: %s\n", same ? "yes" : "no",
         oracleSame ? "yes" : "no");
  const bool sensitive = secondsOf(py + " " + oracle + " sensitivity " + set + "/het_truth.vcf.gz " + mn + " " + ref +
                                   " " + bed + " " + out + "/ours_t1_normal.het 0.93 0.99") >= 0;
  return same && oracleSame && sensitive ? 0 : 1;
}
