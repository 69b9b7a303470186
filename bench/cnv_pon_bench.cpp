// CNV panel-of-normals creation on 40 normals x 200,000 targets given as a
// coverage table, against cnvkit's reference on the same counts (.cnn files,
// with its GC and repeat-mask corrections from the FASTA and without them),
// in one run; then the decompositions of the final panel timed on their own
// in this process.
// The data: bench/cnv/make_cnv_bench.sh --bench DIR --only count, then
// bench/cnv/make_pon_bench.py DIR.
// Usage: bench_cnv_pon DIR   (CNV_BENCH_ROUNDS rounds, default 1; figures are medians)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "algo/copynumber/coverage_table.h"
#include "algo/copynumber/panel_of_normals.h"
#include "algo/copynumber/pon_create.h"
#include "algo/copynumber/tangent.h"
#include "bench/driver_timing.h"
#include "bench/peer_timing.h"

namespace {

double selfCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Wall and CPU of f in this process.
template <class F>
RunCost timed(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = selfCpuSeconds();
  f();
  RunCost c;
  c.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  c.cpu = selfCpuSeconds() - c0;
  return c;
}

void row(const char* name, const RunCost& c, const char* versus = nullptr, double ratio = 0) {
  printf("%-44s %10.2f %10.2f", name, c.wall, c.cpu);
  if (versus) printf("   %.3f of %s", ratio, versus);
  printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bench_cnv_pon DIR\n");
    return 1;
  }
  const std::string d = argv[1];
  const std::string ref = d + "/chr20.fa", table = d + "/pon/normals.tsv", cnn = d + "/pon/cnn";
  const std::string out = d + "/pon/out";
  const int rounds = benchRounds("CNV_BENCH_ROUNDS", 1);
  if (secondsOf("mkdir -p " + out) < 0) return 1;
  std::string cnvkit = "cnvkit.py";
  if (secondsOf("command -v cnvkit.py > /dev/null") < 0) cnvkit = "/usr/lib/debian-med/bin/cnvkit.py";

  std::vector<RunCost> ours, kit, kitPlain;
  for (int r = 0; r < rounds; ++r) {
    ours.push_back(driverCost({"driver", "-r", ref, "--algo", "CNV", "--coverage", table, "--create_pon",
                               out + "/ours.h5"}));
    kit.push_back(costOf(cnvkit + " reference " + cnn + "/*.cnn -f " + ref + " -o " + out +
                         "/cnvkit.cnn > /dev/null 2>&1"));
    kitPlain.push_back(costOf(cnvkit + " reference " + cnn + "/*.cnn --no-gc --no-rmask --no-edge -o " + out +
                              "/cnvkit_plain.cnn > /dev/null 2>&1"));
  }
  const RunCost o = medianCost(ours), k = medianCost(kit), kp = medianCost(kitPlain);
  if (o.wall < 0 || k.wall < 0 || kp.wall < 0) {
    fprintf(stderr, "bench_cnv_pon: a run failed (ours %g, cnvkit %g, cnvkit plain %g)\n", o.wall, k.wall, kp.wall);
    return 1;
  }

  // The final panel's steps in this process: the decompositions (two SVDs
  // and two pseudo-inverses) against the rest.
  auto n = readCoverageTable(table, false);
  const int targets = n->rows;
  std::unique_ptr<TargetWeightMatrix> c;
  std::unique_ptr<PanelOfNormals> panel;
  std::unique_ptr<TangentResult> t;
  // The steps' progress lines are not wanted here.
  fflush(stderr);
  const int savedErr = dup(2), devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, 2);
  const RunCost prep = timed([&] {
    toSampleFractions(*n);
    computeTargetFactors(*n, 25);
    c = n->clone();
    filterAndNormalize(*c, 2, 5, 2.5, 0.1);
  });
  const RunCost svd = timed([&] { panel = createPanel(*c, -1); });
  const RunCost tangent = timed([&] {
    auto m = n->clone();
    m->selectTargets(c->targets);
    t = tangentNormalize(*m, *panel);
  });
  fflush(stderr);
  dup2(savedErr, 2);
  close(devnull);
  close(savedErr);

  printf("CNV panel of normals: %d normals x %d targets (%d x %d after the filters, %d eigen-samples)\n", n->cols,
         targets, c->rows, c->cols, panel->numEigenSamples);
  printf("%-44s %10s %10s\n", "run", "wall s", "CPU s");
  row("cnvkit reference -f (GC, rmask, edge)", k);
  row("cnvkit reference --no-gc --no-rmask --no-edge", kp);
  row("CNV --create_pon (QC pass and final panel)", o, "cnvkit -f CPU", o.cpu / k.cpu);
  printf("%-44s %10s %10s   %.3f of cnvkit plain CPU\n", "", "", "", o.cpu / kp.cpu);
  row("  in process: fractions, factors, filters", prep);
  row("  in process: createPanel (2 SVD + 2 pinv)", svd);
  row("  in process: tangent normalization", tangent);
  return 0;
}
