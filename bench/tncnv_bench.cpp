// A whole TNcnv run on the bench pair against cnvkit's segment --vcf and
// call -v on the same data, in one run.
//
//   bench_tncnv DIR [WORK]
//
// DIR as bench/cnv/make_cnv_bench.sh --bench DIR makes it: chr20.fa,
// tncnv/{mn,tu}.bam, targets.bed and events.tsv, calling/n01.bam and n02.bam.
// Untimed setup in WORK (default DIR/tncnv/model): a panel of n01, n02 and mn
// and the CNV call of tu (cnv.tn.tsv, cnv). Timed per round, ours and the
// peer alternating: TNcnv -t 8 from the reads (pileup, SNP segmentation,
// chains, files); TNcnv from the tumour het file (no pileup); the same with
// 2-sample chains and no merging (SNP segmentation and joining only). The
// pileup is the first less the second, the chains the second less the third.
// The peer, on our het sites and tangent-normalized log2 ratios
// (tests/e2e/tncnv/tncnv_peer.py inputs): cnvkit.py segment -v (-p 1) then
// call -v, CPU of both commands. Accuracy (tncnv_peer.py compare): per
// planted event and unaffected segment, the MAF and log2 ratio of both beside
// the truth. TNCNV_BENCH_ROUNDS rounds (default 1), medians.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/driver_timing.h"
#include "bench/peer_timing.h"

namespace {

void row(const char* name, const RunCost& c) { printf("%-46s %10.2f %10.2f\n", name, c.wall, c.cpu); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bench_tncnv DIR [WORK]\n");
    return 1;
  }
  const std::string d = argv[1];
  const std::string ref = d + "/chr20.fa", set = d + "/tncnv", bed = set + "/targets.bed";
  const std::string work = argc > 2 ? argv[2] : set + "/model";
  const std::string mn = set + "/mn.bam", tu = set + "/tu.bam";
  const int rounds = benchRounds("TNCNV_BENCH_ROUNDS", 1);
  const std::string cnvkit = benchEnv("CNVKIT", "/usr/lib/debian-med/bin/cnvkit.py");
  const std::string py = "/usr/bin/python3", peer = std::string(QV_SOURCE_DIR) + "/tests/e2e/tncnv/tncnv_peer.py";
  if (secondsOf("mkdir -p " + work) < 0) return 1;
  if (secondsOf("test -s " + work + "/cnv") < 0) {
    if (driverSeconds({"driver", "-r", ref, "-t", "8", "-i", d + "/calling/n01.bam", "-i", d + "/calling/n02.bam",
                       "-i", mn, "--algo", "CNV", "--target", bed, "--create_pon", work + "/pon.h5"}) < 0 ||
        driverSeconds({"driver", "-r", ref, "-t", "8", "-i", tu, "--algo", "CNV", "--pon", work + "/pon.h5",
                       work + "/cnv"}) < 0) {
      fprintf(stderr, "the CNV panel or call failed\n");
      return 1;
    }
  }
  const std::vector<std::string> inputs = {"--algo", "TNcnv", "--tumor_sample", "tu", "--normal_sample", "mn",
                                           "--tan_normal", work + "/cnv.tn.tsv", "--cnv", work + "/cnv"};
  auto ours = [&](bool reads, bool chains, const std::string& prefix) {
    std::vector<std::string> a = {"driver", "-r", ref, "-t", "8", "--interval", bed};
    if (reads) a.insert(a.end(), {"-i", mn, "-i", tu});
    a.insert(a.end(), inputs.begin(), inputs.end());
    if (!reads) a.insert(a.end(), {"--tumor_het", work + "/ours_tumor.het"});
    if (!chains)
      a.insert(a.end(), {"--num_copyratio_samples", "2", "--num_copyratio_burnin", "1", "--num_allelefraction_samples",
                         "2", "--num_allelefraction_burnin", "1", "--segment_merging_iter", "0"});
    a.push_back(work + "/" + prefix);
    return a;
  };
  const std::string peerIn = work + "/peer";
  const std::string peerCmd = "(" + cnvkit + " segment " + peerIn + ".cnr -v " + peerIn + ".vcf -i TU -n MN -p 1 -o " +
                              peerIn + ".cns && " + cnvkit + " call " + peerIn + ".cns -v " + peerIn +
                              ".vcf -i TU -n MN -o " + peerIn + ".call.cns) > " + work + "/cnvkit.log 2>&1";
  std::vector<RunCost> whole, noReads, noChains, theirs;
  for (int r = 0; r < rounds; ++r) {
    whole.push_back(driverCost(ours(true, true, "ours")));
    if (r == 0 && secondsOf(py + " " + peer + " inputs " + work + "/cnv.tn.tsv tu " + work + "/ours_tumor.het " +
                            work + "/ours_normal.het " + peerIn) < 0)
      return 1;
    theirs.push_back(costOf(peerCmd));
    noReads.push_back(driverCost(ours(false, true, "noreads")));
    noChains.push_back(driverCost(ours(false, false, "nochains")));
  }
  const RunCost w = medianCost(whole), n = medianCost(noReads), s = medianCost(noChains), p = medianCost(theirs);
  if (w.wall < 0 || n.wall < 0 || s.wall < 0 || p.wall < 0) {
    fprintf(stderr, "a run failed (cnvkit: %s/cnvkit.log)\n", work.c_str());
    return 1;
  }
  printf("%-46s %10s %10s\n", "run", "wall s", "CPU s");
  row("cnvkit segment -v -p 1, then call -v", p);
  row("TNcnv -t 8 from the reads (whole run)", w);
  row("TNcnv from the tumour het file", n);
  row("TNcnv, 2-sample chains, no merging", s);
  printf("\nCPU apart: pileup %.2f s, SNP segmentation and joining (with start-up) %.2f s, chains %.2f s\n",
         w.cpu - n.cpu, s.cpu, n.cpu - s.cpu);
  printf("whole run against cnvkit: wall %.3f, CPU %.3f (floor 3, stretch 1); without the pileup: CPU %.3f\n",
         w.wall / p.wall, w.cpu / p.cpu, n.cpu / p.cpu);
  const bool same = secondsOf("cmp -s " + work + "/ours.seg " + work + "/noreads.seg") >= 0;
  printf("segment file from the reads equal to the one from the het file: %s\n\n", same ? "yes" : "no");
  fflush(stdout);
  const bool agree = secondsOf(py + " " + peer + " compare " + work + "/ours.seg " + peerIn + ".call.cns " + set +
                               "/events.tsv") >= 0;
  return same && agree ? 0 : 1;
}
