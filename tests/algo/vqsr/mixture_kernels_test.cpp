/*
 * Checks the lane kernels of the mixture model against plain scalar code, bit for bit. One seed
 * yields random components, rows and responsibilities; the components are packed into lanes once,
 * and the density, expectation, weighted-sum, scatter and k-means kernels then run over the same
 * rows. Each result is recomputed with the components' own methods or a hand-written loop. The
 * whole check repeats over several K and D shapes, first with the CPU features as found, then with
 * SSE2 alone. Because equality is exact, the order of additions in the scalar loops matters as
 * much as their formulas.
 */
#include "algo/vqsr/mixture_kernels.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <memory>
#include <string>
#include <vector>

#include "algo/vqsr/multivariate_gaussian.h"
#include "base/cpu_features.h"
#include "base/java_random.h"
#include "base/log10_math.h"

namespace {

// The raw pointers in components refer to the objects held by owned. They stay valid when the
// fixture is returned, since moving a unique_ptr leaves its object where it is on the heap.
struct Fixture {
  std::vector<std::unique_ptr<MultivariateGaussian>> owned;
  std::vector<const MultivariateGaussian*> components;
  std::vector<double> rows;  // n x D
  std::vector<std::vector<double>> resp;
};

Fixture makeFixture(int K, int D, size_t n, int64_t seed) {
  JavaUtil::Random r(seed);
  Fixture f;
  for (int k = 0; k < K; ++k) {
    auto g = std::make_unique<MultivariateGaussian>(D);
    g->randomizeMean(r);
    g->randomizeSigma(r);
    g->prepareForEvaluation();
    f.components.push_back(g.get());
    f.owned.push_back(std::move(g));
  }
  for (size_t i = 0; i < n; ++i) {
    // Every seventh row far out, so some powers underflow to zero.
    const double scale = i % 7 == 3 ? 60.0 : 2.0;
    for (int j = 0; j < D; ++j) f.rows.push_back(r.nextGaussian() * scale);
  }
  // Responsibilities are stored by component, K columns of n values, while rows is stored row by
  // row with D values each.
  f.resp.assign(K, std::vector<double>(n));
  for (auto& column : f.resp) {
    for (double& v : column) v = r.nextDouble();
  }
  return f;
}

// The lanes against the scalar operations of the components, bit for bit.
void checkEngine(int K, int D, const std::string& tag) {
  SCOPED_TRACE(tag + " K=" + std::to_string(K) + " D=" + std::to_string(D));
  const size_t n = 45;  // more than one block, with a partial one
  Fixture f = makeFixture(K, D, n, 1000 + K * 10 + D);
  ComponentLanes lanes;
  lanes.packDensity(f.components);
  LaneScratch scratch(lanes);
  std::vector<const double*> resp;
  for (auto& column : f.resp) resp.push_back(column.data());

  std::vector<std::vector<double>> want(K, std::vector<double>(n)), got(K, std::vector<double>(n));
  std::vector<double> dens(K);
  for (size_t i = 0; i < n; ++i) {
    const double* x = f.rows.data() + i * D;
    densitiesLog10(lanes, x, scratch, dens.data());
    std::vector<double> l(K);
    for (int k = 0; k < K; ++k) {
      l[k] = f.components[k]->densityLog10(x);
      ASSERT_EQ(dens[k], l[k]) << "row " << i << " component " << k;
    }
    // Subtracting the largest log first makes the largest power 10^0 = 1, so the sum s is at least
    // 1 and the division cannot hit zero even when the other powers underflow.
    double m = l[0], s = 0;
    for (int k = 1; k < K; ++k) m = l[k] > m ? l[k] : m;
    for (int k = 0; k < K; ++k) s += (l[k] = powerOfTen(l[k] - m));
    for (int k = 0; k < K; ++k) want[k][i] = l[k] / s;
  }
  std::vector<double*> out;
  for (auto& column : got) out.push_back(column.data());
  expectationRows(lanes, f.rows.data(), n, out.data());
  EXPECT_EQ(got, want);

  std::vector<double> probSum(K), weighted(static_cast<size_t>(K) * D);
  weightedSumRows(lanes, f.rows.data(), n, resp.data(), probSum.data(), weighted.data());
  // The -1 filling shows that scatterRows overwrites its output: a kernel that added to what it
  // found would end up 1 too low.
  std::vector<double> scatter(static_cast<size_t>(K) * D * D, -1.0);
  scatterRows(lanes, f.rows.data(), n, resp.data(), scatter.data());
  for (int k = 0; k < K; ++k) {
    double sum = 0;
    std::vector<double> w(D, 0.0), sc(static_cast<size_t>(D) * D, 0.0);
    const std::vector<double>& mu = f.components[k]->mu();
    for (size_t i = 0; i < n; ++i) {
      const double* x = f.rows.data() + i * D;
      const double r = f.resp[k][i];
      sum += r;
      for (int j = 0; j < D; ++j) w[j] += r * x[j];
      for (int j = 0; j < D; ++j) {
        const double rj = r * (x[j] - mu[j]);
        // Just the upper triangle, l >= j, is summed and compared; the test makes no demand on the
        // elements below the diagonal.
        for (int l = j; l < D; ++l) sc[j * D + l] += rj * (x[l] - mu[l]);
      }
    }
    EXPECT_EQ(probSum[k], sum) << k;
    EXPECT_EQ(std::vector<double>(weighted.begin() + k * D, weighted.begin() + (k + 1) * D), w) << k;
    for (int j = 0; j < D; ++j) {
      for (int l = j; l < D; ++l) EXPECT_EQ(scatter[(k * D + j) * D + l], sc[j * D + l]) << k << " " << j << l;
    }
  }

  std::vector<int32_t> assigned(n, -1);
  std::vector<int64_t> counts(K, 0);
  std::vector<double> sums(static_cast<size_t>(K) * D, 0.0);
  // With each row starting at -1, every assignment is a change, so the first call must return
  // true.
  EXPECT_TRUE(kmeansRows(lanes, f.rows.data(), n, assigned.data(), counts.data(), sums.data()));
  std::vector<int64_t> wantCounts(K, 0);
  std::vector<double> wantSums(static_cast<size_t>(K) * D, 0.0);
  for (size_t i = 0; i < n; ++i) {
    const double* x = f.rows.data() + i * D;
    double best = DBL_MAX;
    int nearest = -1;
    for (int k = 0; k < K; ++k) {
      const double d = f.components[k]->squaredDistance(x);
      // The strict comparison gives a tie to the lowest component index, and the kernel has to
      // break ties the same way.
      if (d < best) {
        best = d;
        nearest = k;
      }
    }
    ASSERT_EQ(assigned[i], nearest) << "row " << i;
    ++wantCounts[nearest];
    for (int j = 0; j < D; ++j) wantSums[nearest * D + j] += x[j];
  }
  EXPECT_EQ(counts, wantCounts);
  EXPECT_EQ(sums, wantSums);
  // Nothing moved between the two calls, so no row changes its component and the answer is false.
  // Counts and sums were compared before this call, which writes to them again.
  EXPECT_FALSE(kmeansRows(lanes, f.rows.data(), n, assigned.data(), counts.data(), sums.data()));
}

TEST(MixtureKernels, EveryEngineGivesTheScalarBits) {
  const std::pair<int, int> shapes[] = {{1, 1}, {2, 3}, {3, 6}, {4, 2}, {5, 9}, {8, 6}, {9, 4}, {8, 8}};
  CpuFeatures plain;
  plain.sse2 = true;
  for (bool vector : {true, false}) {
    if (!vector) setCpuFeaturesForTest(&plain);
    const std::string tag = vector && cpuFeatures().avx ? "avx" : "sse2";
    for (auto [K, D] : shapes) checkEngine(K, D, tag);
  }
  // A failed ASSERT inside checkEngine returns from that helper alone, so this reset is still
  // reached and later tests do not inherit the SSE2 override.
  setCpuFeaturesForTest(nullptr);
}

}  // namespace
