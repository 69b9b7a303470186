// alleleLog10Odds over 10^4 loci x 200 reads x 3 alleles against a vectorised
// numpy fit of the same matrices (bench/onco/somatic_model_numpy.py), in one run.
// Prints both times and their ratio. Fixed seed; the matrices go to a
// temporary file that the numpy side reads.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "algo/onco/core/somatic_likelihood_model.h"
#include "peer_timing.h"

int main(int argc, char** argv) {
  const int loci = argc > 1 ? atoi(argv[1]) : 10000;
  // Only the path and the locus count are passed to the numpy script, so a change to these two
  // constants does not reach it through the command line.
  const int reads = 200, alleles = 3;
  std::mt19937_64 rng(64);
  std::uniform_real_distribution<double> noise(-3.0, 0.0);
  // Flat matrix ordered by locus, read, allele; the default is 6,000,000 doubles (48 MB). The cast
  // comes first so that the product is not computed in int.
  std::vector<double> all(static_cast<size_t>(loci) * reads * alleles);
  for (int l = 0; l < loci; ++l) {
    // Cycles through 17 fractions from 0.02 to 0.32; l % 17 = 8 gives 0.17.
    const double af = 0.02 + 0.3 * (l % 17) / 16.0;
    for (int r = 0; r < reads; ++r) {
      double* row = &all[(static_cast<size_t>(l) * reads + r) * alleles];
      // A read drawn as non-reference supports allele 1 when r is even and allele 2 when odd.
      const int truth = std::uniform_real_distribution<double>(0, 1)(rng) < af ? 1 + r % 2 : 0;
      // The supported allele scores near 0, the others between -3.9 and -3.0.
      for (int a = 0; a < alleles; ++a) row[a] = a == truth ? -0.0004 : -3.0 + 0.3 * noise(rng);
    }
  }
  const std::string path = "/tmp/somatic_model_bench." + std::to_string(getpid()) + ".bin";
  FILE* f = fopen(path.c_str(), "wb");
  // fclose is tested too, since buffered data may fail to reach the disk only there.
  if (f == nullptr || fwrite(all.data(), sizeof(double), all.size(), f) != all.size() || fclose(f) != 0) {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }
  std::vector<double> m(static_cast<size_t>(reads) * alleles), odds;
  double checksum = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int l = 0; l < loci; ++l) {
    // This copy falls inside the timed span; m keeps its capacity, so it does not reallocate per
    // locus.
    m.assign(all.begin() + static_cast<long>(l) * reads * alleles, all.begin() + static_cast<long>(l + 1) * reads * alleles);
    alleleLog10Odds(reads, alleles, m, odds);
    // Summing uses the results, so the calls cannot be optimised away, and gives a figure to hold
    // against numpy's.
    checksum += odds[0] + odds[1];
  }
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const std::string script = std::string(QV_BENCH_DIR) + "/onco/somatic_model_numpy.py";
  const std::string out = path + ".txt";
  // One thread for numpy's maths libraries, to match the single-threaded loop above.
  const std::string cmd = "OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 /usr/bin/python3 " + script + " " + path + " " +
                          std::to_string(loci) + " > " + out;
  const int rc = std::system(cmd.c_str());
  double numpy = -1, numpyChecksum = 0;
  if (FILE* in = fopen(out.c_str(), "r")) {
    // An unreadable result leaves -1, which suppresses the ratio below.
    if (fscanf(in, "%lf %lf", &numpy, &numpyChecksum) != 2) numpy = -1;
    fclose(in);
  }
  remove(path.c_str());
  remove(out.c_str());
  printf("loci %d, reads %d, alleles %d\n", loci, reads, alleles);
  printf("alleleLog10Odds  %.3f s  (odds sum %.6f)\n", ours, checksum);
  printf("numpy reference  %.3f s  (odds sum %.6f)%s\n", numpy, numpyChecksum, rc != 0 ? "  FAILED" : "");
  // With ours 0.5 s and numpy 2 s this prints 0.2500 (1/4.0).
  if (numpy > 0) printf("ratio ours/numpy %.4f (1/%.1f)\n", ours / numpy, numpy / ours);
  return 0;
}
