// Recalibration mixture model: train + evaluate of 10^6 x 6 values with
// K = 8, without a pool and with pools of 1..8 threads, against sklearn's
// GaussianMixture (full covariance, max_iter 150) fit + score_samples on the
// same matrix with BLAS pinned to one thread, in one run.
//   bench_vqsr_gmm [rows] [scratch dir]
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "algo/vqsr/gaussian_mixture_model.h"
#include "base/coop/thread_coop.h"
#include "base/java_random.h"

namespace {

double cpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Timing {
  double cpu, wall;
  int iterations;
};

Timing runOurs(std::vector<Datum>& items, int threads) {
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
  Timing t{cpuSeconds() - c0, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0};
  pool.join();
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t rows = argc > 1 ? std::stoul(argv[1]) : 1000000;
  const std::string dir = argc > 2 ? argv[2] : "/tmp";
  const int cols = 6, k = 8;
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
  FILE* peer = getenv("QV_BENCH_NO_PEER") ? nullptr : popen(cmd.c_str(), "r");
  Timing sk{-1, -1, 0};
  if (peer && fscanf(peer, "%lf %lf %d", &sk.cpu, &sk.wall, &sk.iterations) != 3) fprintf(stderr, "sklearn failed\n");
  if (peer) pclose(peer);
  remove(path.c_str());

  printf("%zu x %d values, K = %d\n", rows, cols, k);
  printf("%-22s %10s %10s %12s\n", "run", "cpu s", "wall s", "wall/sklearn");
  printf("%-22s %10.2f %10.2f %12s   (%d EM iterations)\n", "sklearn (1 BLAS thr)", sk.cpu, sk.wall, "1.00",
         sk.iterations);
  std::vector<std::vector<Datum>> copies;
  double serialWall = 0;
  std::vector<int> counts{0, 1, 2, 4, 8};
  if (const char* only = getenv("QV_BENCH_THREADS")) counts = {atoi(only)};
  if (getenv("QV_BENCH_NO_PEER")) sk.wall = 1;
  for (int threads : counts) {
    std::vector<Datum> copy = items;
    Timing t = runOurs(copy, threads);
    if (threads == 0) serialWall = t.wall;
    std::string name = threads == 0 ? "ours, no pool" : "ours, pool of " + std::to_string(threads);
    printf("%-22s %10.2f %10.2f %12.2f   speed-up %.2f\n", name.c_str(), t.cpu, t.wall, t.wall / sk.wall,
           serialWall / t.wall);
  }
  return 0;
}
