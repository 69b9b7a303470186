// Recalibration mixture model: train + evaluate of 10^6 x 6 values with
// K = 8, without a pool and with pools of 1..8 threads, against sklearn's
// GaussianMixture (full covariance, max_iter 150) fit + score_samples on the
// same matrix with BLAS pinned to one thread, in one run. Each stops by its
// own rule (ours: mixture-weight change below prob_tol after at least
// min_iter EM iterations, after k-means; sklearn: tol on the lower bound), so
// both iteration counts and the CPU of one EM iteration are printed too. A
// fingerprint of every trained model and lod must be the same for every pool.
//   bench_vqsr_gmm [rows] [scratch dir]
// Environment: QV_BENCH_ROUNDS (default 1; medians of alternating rounds),
// QV_BENCH_THREADS (one pool size only), QV_BENCH_NO_PEER.
//
// Figures (QV_BENCH_ROUNDS=3, taskset -c 2-7, load average about 9; more in
// bench/vqsr/README.md): sklearn 10.86 s CPU (3 EM iterations, 2.0 s each);
// ours no pool 5.53 s CPU (22 EM iterations, 0.19 s each; ratio 0.51), pool
// of 8 5.88 s CPU, 1.72 s wall (speed-up 3.21 on six shared cores). Before
// the passes were rewritten (quiet machine): no pool 13.20 s against
// sklearn's 7.58 s (ratio 1.74), pool of 8 45.6 s CPU, 7.95 s wall (1.66).
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "algo/vqsr/gaussian_mixture_model.h"
#include "base/coop/thread_coop.h"
#include "base/java_random.h"
#include "bench/peer_timing.h"

namespace {

double cpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// FNV-1a over the bytes of doubles.
struct Fingerprint {
  uint64_t h = 1469598103934665603ull;
  void add(double v) {
    unsigned char b[sizeof v];
    memcpy(b, &v, sizeof v);
    for (unsigned char c : b) h = (h ^ c) * 1099511628211ull;
  }
};

struct Run {
  RunCost cost;
  int emIterations = 0;
  int kmeansPasses = 0;
  double iterationCpu = 0;  // one more E + M step, no pool
  uint64_t fingerprint = 0;
};

Run runOurs(std::vector<Datum>& items, int threads) {
  std::vector<Datum*> data;
  for (Datum& d : items) data.push_back(&d);
  thread_coop pool;
  for (int i = 0; i < threads; ++i) pool.spawn([] {});
  double c0 = cpuSeconds();
  auto t0 = std::chrono::steady_clock::now();
  VarCalParam p;
  JavaUtil::Random r(47382911);
  GaussianMixtureModel m(8, 6, p, &r);
  m.pool = threads > 0 ? &pool : nullptr;
  m.train(data);
  m.evaluate(data, false);
  Run run;
  run.cost.cpu = cpuSeconds() - c0;
  run.cost.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  pool.join();
  run.emIterations = m.emIterations();
  run.kmeansPasses = m.kmeansIterations();
  Fingerprint f;
  for (int k = 0; k < m.numGaussians(); ++k) {
    const BayesianMultivariateGaussian& g = m.gaussian(k);
    f.add(m.mixtureWeightLog10()[k]);
    for (double v : g.mu()) f.add(v);
    for (int i = 0; i < g.dimension() * g.dimension(); ++i) f.add(g.sigma().data()[i]);
  }
  for (const Datum& d : items) f.add(d.lod);
  run.fingerprint = f.h;
  if (threads == 0) {
    // Train with exactly 12 and exactly 2 EM iterations: a tenth of the
    // difference is one iteration in place (the step functions alone would
    // copy the rows again each call).
    double cost[2];
    for (int i = 0; i < 2; ++i) {
      VarCalParam fixed;
      fixed.min_iter = fixed.max_iter = i == 0 ? 12 : 2;
      JavaUtil::Random r2(47382911);
      GaussianMixtureModel m2(8, 6, fixed, &r2);
      double c1 = cpuSeconds();
      m2.train(data);
      cost[i] = cpuSeconds() - c1;
    }
    run.iterationCpu = (cost[0] - cost[1]) / 10;
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t rows = argc > 1 ? std::stoul(argv[1]) : 1000000;
  const std::string dir = argc > 2 ? argv[2] : "/tmp";
  const int cols = 6, k = 8;
  const int rounds = benchRounds("QV_BENCH_ROUNDS", 1);
  // Eight planted clusters, standardised columns.
  JavaUtil::Random r(99);
  std::vector<std::vector<double>> centres(k, std::vector<double>(cols));
  for (auto& c : centres) {
    for (double& v : c) v = r.nextDouble() * 10 - 5;
  }
  std::vector<Datum> items(rows);
  std::vector<double> flat(rows * cols);
  for (size_t i = 0; i < rows; ++i) {
    int c = r.nextInt(k);
    items[i].resize(cols);
    items[i].missing.assign(cols, false);
    for (int j = 0; j < cols; ++j) items[i].x[j] = centres[c][j] + r.nextGaussian() * (0.5 + 0.1 * c);
  }
  for (int j = 0; j < cols; ++j) {
    double mean = 0, sq = 0;
    for (auto& d : items) mean += d.x[j];
    mean /= rows;
    for (auto& d : items) sq += (d.x[j] - mean) * (d.x[j] - mean);
    double sd = std::sqrt(sq / rows);
    for (size_t i = 0; i < rows; ++i) flat[i * cols + j] = items[i].x[j] = (items[i].x[j] - mean) / sd;
  }
  std::string path = dir + "/vqsr_gmm_bench.f64";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || fwrite(flat.data(), sizeof(double), flat.size(), f) != flat.size() || fclose(f) != 0) {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }
  std::string script = std::string(QV_BENCH_DIR) + "/vqsr/sklearn_gmm.py";
  std::string cmd = "OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 MKL_NUM_THREADS=1 /usr/bin/python3 " + script + " " +
                    path + " " + std::to_string(rows) + " " + std::to_string(cols) + " " + std::to_string(k);
  const bool peer = getenv("QV_BENCH_NO_PEER") == nullptr;
  std::vector<int> counts{0, 1, 2, 4, 8};
  if (const char* only = getenv("QV_BENCH_THREADS")) counts = {atoi(only)};

  // Rounds alternate the peer and every pool size.
  std::vector<RunCost> skCosts;
  int skIterations = 0;
  double skIterationCpu = 0;
  std::vector<std::vector<Run>> ours(counts.size());
  for (int round = 0; round < rounds; ++round) {
    if (peer) {
      RunCost c;
      FILE* p = popen(cmd.c_str(), "r");
      if (!p || fscanf(p, "%lf %lf %d %lf", &c.cpu, &c.wall, &skIterations, &skIterationCpu) != 4) {
        fprintf(stderr, "sklearn failed\n");
        c = RunCost();
      }
      if (p) pclose(p);
      skCosts.push_back(c);
    }
    for (size_t t = 0; t < counts.size(); ++t) {
      std::vector<Datum> copy = items;
      ours[t].push_back(runOurs(copy, counts[t]));
    }
  }
  remove(path.c_str());

  RunCost sk = medianCost(skCosts);
  printf("%zu x %d values, K = %d, %d round(s), medians\n", rows, cols, k, rounds);
  printf("%-22s %8s %8s %8s %8s %8s %6s %7s  %s\n", "run", "cpu s", "wall s", "cpu/sk", "wall/sk", "speed-up",
         "EM it", "kmeans", "fingerprint");
  if (peer) {
    printf("%-22s %8.2f %8.2f %8s %8s %8s %6d %7s\n", "sklearn (1 BLAS thr)", sk.cpu, sk.wall, "1.00", "1.00", "",
           skIterations, "");
  }
  double serialWall = 0;
  uint64_t serialPrint = 0;
  bool same = true;
  for (size_t t = 0; t < counts.size(); ++t) {
    std::vector<RunCost> costs;
    for (const Run& run : ours[t]) {
      costs.push_back(run.cost);
      if (serialPrint == 0) serialPrint = run.fingerprint;
      same = same && run.fingerprint == serialPrint;
    }
    RunCost c = medianCost(costs);
    if (counts[t] == 0) serialWall = c.wall;
    const Run& last = ours[t].back();
    std::string name = counts[t] == 0 ? "ours, no pool" : "ours, pool of " + std::to_string(counts[t]);
    printf("%-22s %8.2f %8.2f %8.2f %8.2f %8.2f %6d %7d  %016" PRIx64 "\n", name.c_str(), c.cpu, c.wall,
           peer ? c.cpu / sk.cpu : 0.0, peer ? c.wall / sk.wall : 0.0, serialWall > 0 ? serialWall / c.wall : 0.0,
           last.emIterations, last.kmeansPasses, last.fingerprint);
    if (counts[t] == 0 && peer) {
      printf("one EM iteration (E + M step, CPU s): ours %.3f, sklearn %.3f\n", last.iterationCpu, skIterationCpu);
    }
  }
  printf("fingerprints %s\n", same ? "identical" : "DIFFER");
  return same ? 0 : 1;
}
