// CNV calling of the bench tumour (chr20 exome targets) against a panel of
// normals built beforehand, against cnvkit's batch of the same tumour with a
// reference of the same normals (amplicon method: targets only), in one run;
// then the planted events checked by tests/e2e/cnv/cnv_call_oracle.py.
// The data: bench/cnv/make_cnv_bench.sh --bench DIR --only calling [--normals N]
// (every DIR/calling/nNN.bam present is a normal of both panels).
// Usage: bench_cnv_call DIR   (CNV_BENCH_ROUNDS rounds, default 1; figures are medians)
#include <glob.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/driver_timing.h"
#include "bench/peer_timing.h"

namespace {

// The pattern takes exactly two digits, n00.bam to n99.bam. No match gives an empty list, which
// main() rejects.
std::vector<std::string> normalsIn(const std::string& dir) {
  std::vector<std::string> out;
  // Zeroed because globfree() also runs after a failed glob().
  glob_t g{};
  if (glob((dir + "/n[0-9][0-9].bam").c_str(), 0, nullptr, &g) == 0)
    for (size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
  globfree(&g);
  return out;
}

void row(const char* name, const RunCost& c) { printf("%-40s %10.2f %10.2f\n", name, c.wall, c.cpu); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bench_cnv_call DIR\n");
    return 1;
  }
  const std::string d = argv[1], c = d + "/calling", out = d + "/call";
  const std::string ref = d + "/chr20.fa", targets = c + "/targets.bed", tumour = c + "/tu.bam";
  const int rounds = benchRounds("CNV_BENCH_ROUNDS", 1);
  const std::vector<std::string> normals = normalsIn(c);
  // secondsOf() doubles as a success test in main(): a negative result means the command failed.
  if (normals.size() < 3 || secondsOf("mkdir -p " + out) < 0) {
    fprintf(stderr, "bench_cnv_call: %zu normals in %s\n", normals.size(), c.c_str());
    return 1;
  }
  std::string cnvkit = "cnvkit.py";
  if (secondsOf("command -v cnvkit.py > /dev/null") < 0) cnvkit = "/usr/lib/debian-med/bin/cnvkit.py";

  // The two panels (not part of the ratio).
  std::vector<std::string> ponArgs = {"driver", "-r", ref, "-t", "8"};
  std::string normalList;
  // One pass fills both argument forms, an -i pair per BAM for the driver and a space-led list for
  // cnvkit, so the two panels get the same normals in the same order.
  for (const std::string& n : normals) {
    ponArgs.insert(ponArgs.end(), {"-i", n});
    normalList += " " + n;
  }
  ponArgs.insert(ponArgs.end(), {"--algo", "CNV", "--target", targets, "--create_pon", out + "/pon.h5"});
  const RunCost pon = driverCost(ponArgs);
  const RunCost kitRef = costOf(cnvkit + " batch --normal" + normalList + " --targets " + targets + " --fasta " + ref +
                                " --method amplicon --output-reference " + out + "/reference.cnn --output-dir " + out +
                                "/kitref -p 8 > " + out + "/cnvkit_ref.log 2>&1");
  // The timed runs below read pon.h5 and reference.cnn, so nothing can be measured without both
  // panels.
  if (pon.wall < 0 || kitRef.wall < 0) {
    fprintf(stderr, "bench_cnv_call: a panel failed (ours %g, cnvkit %g; see %s/cnvkit_ref.log)\n", pon.wall,
            kitRef.wall, out.c_str());
    return 1;
  }

  std::vector<RunCost> ours1, ours8, kit8, kit1;
  // Writes the segment table to out/name. The names t1 and t8 are used again by the comparison and
  // the event check at the end.
  auto call = [&](const char* threads, const std::string& name) {
    return driverCost({"driver", "-r", ref, "-i", tumour, "-t", threads, "--algo", "CNV", "--pon", out + "/pon.h5",
                       out + "/" + name});
  };
  // Each name has its own output directory and log, so the 8-process and 1-process runs do not
  // overwrite each other; later rounds reuse them.
  auto batch = [&](const char* p, const std::string& name) {
    return costOf(cnvkit + " batch " + tumour + " -r " + out + "/reference.cnn --method amplicon --segment-method cbs" +
                  " --output-dir " + out + "/" + name + " -p " + p + " > " + out + "/" + name + ".log 2>&1");
  };
  // Ours and cnvkit alternate at the same thread count, so a slow change in machine load falls on
  // both sides of a ratio.
  for (int r = 0; r < rounds; ++r) {
    ours8.push_back(call("8", "t8"));
    kit8.push_back(batch("8", "kit8"));
    ours1.push_back(call("1", "t1"));
    kit1.push_back(batch("1", "kit1"));
  }
  const RunCost o1 = medianCost(ours1), o8 = medianCost(ours8), k1 = medianCost(kit1), k8 = medianCost(kit8);
  if (o1.wall < 0 || o8.wall < 0 || k1.wall < 0 || k8.wall < 0) {
    fprintf(stderr, "bench_cnv_call: a run failed (ours %g %g, cnvkit %g %g)\n", o1.wall, o8.wall, k1.wall, k8.wall);
    return 1;
  }
  printf("CNV calling: tumour %s against %zu normals (%d round(s))\n", tumour.c_str(), normals.size(), rounds);
  printf("%-40s %10s %10s\n", "run", "wall s", "CPU s");
  // The two set-up rows are single runs; the four below them are medians over the rounds.
  row("CNV --create_pon -t 8 (set-up)", pon);
  row("cnvkit batch --normal (reference, set-up)", kitRef);
  row("cnvkit batch -r reference.cnn -p 8", k8);
  row("cnvkit batch -r reference.cnn -p 1", k1);
  row("CNV --pon -t 8", o8);
  row("CNV --pon -t 1", o1);
  // Ours over cnvkit, so below 1 is faster: 30 s against 60 s prints 0.500.
  printf("ratio -t 8 / cnvkit -p 8: wall %.3f, CPU %.3f (floor 0.5, stretch 0.1)\n", o8.wall / k8.wall, o8.cpu / k8.cpu);
  printf("ratio -t 1 / cnvkit -p 1: wall %.3f, CPU %.3f\n", o1.wall / k1.wall, o1.cpu / k1.cpu);
  // cmp -s exits non-zero when the tables differ. That prints a warning and leaves the exit status
  // at 0.
  if (secondsOf("cmp -s " + out + "/t1 " + out + "/t8") < 0) printf("WARNING: -t 1 and -t 8 segment tables differ\n");
  std::string py = "python3";
  // Unlike the cnvkit lookup above, the fixed path wins here over the name on PATH.
  if (secondsOf("test -x /usr/bin/python3") >= 0) py = "/usr/bin/python3";
  const std::string oracle = std::string(QV_SOURCE_DIR) + "/tests/e2e/cnv/cnv_call_oracle.py";
  // Checks the last round's -t 8 result against the planted events. The return value is not used,
  // so the exit status does not reflect this check.
  secondsOf(py + " " + oracle + " bench " + out + "/t8.tn.tsv " + out + "/t8 " + c + "/events.tsv");
  return 0;
}
