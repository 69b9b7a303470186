// The chunk loops of the mixture model for vectors of W doubles; included by
// one file per instruction set, inside an anonymous namespace so each keeps
// its own copy. A group of four components is 4 / W vectors. Every lane runs
// the scalar operations of MultivariateGaussian in their order, and there is
// no fused multiply-add, so both widths give the scalar code's bits.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <vector>

#include "algo/vqsr/mixture_kernels.h"
#include "base/log10_math.h"

namespace {

template <int W>
struct MixtureBody {
  typedef double V __attribute__((vector_size(W * sizeof(double)), may_alias));
  static constexpr int kGroup = ComponentLanes::kLanes;
  static constexpr int kParts = kGroup / W;
  static constexpr double kNegHalfLog10E = -0.21714724095162588;

  static const V& at(const double* p) { return *reinterpret_cast<const V*>(p); }
  static V& at(double* p) { return *reinterpret_cast<V*>(p); }

  // 10^d for the shifted terms of a log-sum: pow(10, ±0) is exactly 1 and
  // below -400 the power underflows to +0, so both skip the call.
  static double shiftedPower(double d) {
    if (d == 0) return 1.0;
    if (d < -400.0) return 0.0;
    return powerOfTen(d);
  }

  // Responsibilities of row i for the lanes of group g (zeros past K).
  static void gather(const double* const* resp, int K, int g, size_t i, double* out) {
    for (int lane = 0; lane < kGroup; ++lane) {
      const int k = g * kGroup + lane;
      out[lane] = k < K ? resp[k][i] : 0.0;
    }
  }

  // densityLog10: d = x - mu; y(a) = sum_b inv(a, b) d(b); q = sum_a y(a) d(a);
  // q (-1/2 log10 e) + denom, each sum in index order from zero. Writes whole
  // groups to the aligned out.
  static void densityGroups(const ComponentLanes& lanes, const double* x, double* diff, double* out) {
    const int D = lanes.dimension();
    for (int g = 0; g < lanes.groups(); ++g) {
      const double* mu = lanes.mu(g);
      for (int j = 0; j < D; ++j) {
        for (int h = 0; h < kParts; ++h) at(diff + j * kGroup + h * W) = x[j] - at(mu + j * kGroup + h * W);
      }
      const double* inv = lanes.inverse(g);
      V q[kParts];
      for (int h = 0; h < kParts; ++h) q[h] = V{};
      for (int a = 0; a < D; ++a) {
        const double* row = inv + static_cast<size_t>(a) * D * kGroup;
        V y[kParts];
        for (int h = 0; h < kParts; ++h) y[h] = V{};
        for (int b = 0; b < D; ++b) {
          for (int h = 0; h < kParts; ++h) {
            y[h] = y[h] + at(row + b * kGroup + h * W) * at(diff + b * kGroup + h * W);
          }
        }
        for (int h = 0; h < kParts; ++h) q[h] = q[h] + y[h] * at(diff + a * kGroup + h * W);
      }
      const double* denom = lanes.denom(g);
      for (int h = 0; h < kParts; ++h) at(out + g * kGroup + h * W) = q[h] * kNegHalfLog10E + at(denom + h * W);
    }
  }

  static void densities(const ComponentLanes& lanes, const double* x, LaneScratch& s, double* out) {
    densityGroups(lanes, x, s.diff.data(), s.value.data());
    memcpy(out, s.value.data(), sizeof(double) * lanes.components());
  }

  // Rows go in blocks: first the densities of the whole block, whose long
  // dependency chains then overlap, then the powers and the normalisation.
  static void expectation(const ComponentLanes& lanes, const double* rows, size_t n, double* const* resp) {
    constexpr size_t kBlock = 32;
    const int D = lanes.dimension(), K = lanes.components(), groups = lanes.groups();
    const size_t stride = static_cast<size_t>(groups) * kGroup;
    AlignedDoubles diff(static_cast<size_t>(D) * kGroup), l(kBlock * stride), p(stride);
    for (size_t i0 = 0; i0 < n; i0 += kBlock) {
      const size_t rowsHere = std::min(kBlock, n - i0);
      for (size_t r = 0; r < rowsHere; ++r) densityGroups(lanes, rows + (i0 + r) * D, diff.data(), l.data() + r * stride);
      for (size_t r = 0; r < rowsHere; ++r) {
        const double* lr = l.data() + r * stride;
        double m = lr[0];
        for (int k = 1; k < K; ++k) {
          if (lr[k] > m) m = lr[k];
        }
        double sum = 0;
        for (int k = 0; k < K; ++k) {
          p[k] = shiftedPower(lr[k] - m);
          sum += p[k];
        }
        for (int v = 0; v < groups * kParts; ++v) at(p.data() + v * W) = at(p.data() + v * W) / sum;
        for (int k = 0; k < K; ++k) resp[k][i0 + r] = p[k];
      }
    }
  }

  static double shiftedTerms(const ComponentLanes& lanes, const double* weightLog10, const double* x, LaneScratch& s,
                             double* m) {
    const int K = lanes.components();
    double* v = s.p.data();
    densities(lanes, x, s, v);
    for (int k = 0; k < K; ++k) v[k] = weightLog10[k] + v[k];
    double top = v[0];
    for (int k = 1; k < K; ++k) {
      if (v[k] > top) top = v[k];
    }
    double sum = 0;
    for (int k = 0; k < K; ++k) sum += shiftedPower(v[k] - top);
    *m = top;
    return sum;
  }

  static void weightedSums(const ComponentLanes& lanes, const double* rows, size_t n, const double* const* resp,
                           double* probSum, double* weighted) {
    const int K = lanes.components(), D = lanes.dimension(), groups = lanes.groups();
    AlignedDoubles sums(static_cast<size_t>(groups) * kGroup), wsum(static_cast<size_t>(groups) * D * kGroup);
    alignas(64) double r[kGroup];
    for (size_t i = 0; i < n; ++i) {
      const double* x = rows + i * D;
      for (int g = 0; g < groups; ++g) {
        gather(resp, K, g, i, r);
        double* sg = sums.data() + g * kGroup;
        double* w = wsum.data() + static_cast<size_t>(g) * D * kGroup;
        for (int h = 0; h < kParts; ++h) {
          const V rh = at(r + h * W);
          at(sg + h * W) = at(sg + h * W) + rh;
          for (int j = 0; j < D; ++j) at(w + j * kGroup + h * W) = at(w + j * kGroup + h * W) + rh * x[j];
        }
      }
    }
    for (int k = 0; k < K; ++k) {
      const int g = k / kGroup, lane = k % kGroup;
      probSum[k] = sums[g * kGroup + lane];
      for (int j = 0; j < D; ++j) {
        weighted[static_cast<size_t>(k) * D + j] = wsum[(static_cast<size_t>(g) * D + j) * kGroup + lane];
      }
    }
  }

  // Pass 2 of the M-step: acc(j, l) += (r e_j) e_l for l >= j, e = x - mu.
  static void scatter(const ComponentLanes& means, const double* rows, size_t n, const double* const* resp,
                      double* out) {
    const int D = means.dimension(), K = means.components(), groups = means.groups();
    const size_t tri = static_cast<size_t>(D) * (D + 1) / 2;
    AlignedDoubles acc(groups * tri * kGroup), diff(static_cast<size_t>(D) * kGroup);
    double* e = diff.data();
    alignas(64) double r[kGroup];
    for (size_t i = 0; i < n; ++i) {
      const double* x = rows + i * D;
      for (int g = 0; g < groups; ++g) {
        gather(resp, K, g, i, r);
        const double* mu = means.mu(g);
        for (int j = 0; j < D; ++j) {
          for (int h = 0; h < kParts; ++h) at(e + j * kGroup + h * W) = x[j] - at(mu + j * kGroup + h * W);
        }
        double* a = acc.data() + g * tri * kGroup;
        for (int j = 0; j < D; ++j) {
          V rj[kParts];
          for (int h = 0; h < kParts; ++h) rj[h] = at(r + h * W) * at(e + j * kGroup + h * W);
          for (int l = j; l < D; ++l, a += kGroup) {
            for (int h = 0; h < kParts; ++h) at(a + h * W) = at(a + h * W) + rj[h] * at(e + l * kGroup + h * W);
          }
        }
      }
    }
    for (int k = 0; k < K; ++k) {
      const int g = k / kGroup, lane = k % kGroup;
      const double* a = acc.data() + g * tri * kGroup + lane;
      double* o = out + static_cast<size_t>(k) * D * D;
      for (int j = 0; j < D; ++j) {
        for (int l = j; l < D; ++l, a += kGroup) o[static_cast<size_t>(j) * D + l] = *a;
      }
    }
  }

  // squaredDistance: d = mu - x, sum of d d in index order from zero.
  static bool kmeans(const ComponentLanes& means, const double* rows, size_t n, int32_t* assigned, int64_t* counts,
                     double* sums) {
    const int D = means.dimension(), K = means.components(), groups = means.groups();
    AlignedDoubles dist(static_cast<size_t>(groups) * kGroup);
    bool changed = false;
    for (size_t i = 0; i < n; ++i) {
      const double* x = rows + i * D;
      for (int g = 0; g < groups; ++g) {
        const double* mu = means.mu(g);
        V s[kParts];
        for (int h = 0; h < kParts; ++h) s[h] = V{};
        for (int j = 0; j < D; ++j) {
          for (int h = 0; h < kParts; ++h) {
            const V d = at(mu + j * kGroup + h * W) - x[j];
            s[h] = s[h] + d * d;
          }
        }
        for (int h = 0; h < kParts; ++h) at(dist.data() + g * kGroup + h * W) = s[h];
      }
      double best = DBL_MAX;
      int32_t nearest = -1;
      for (int k = 0; k < K; ++k) {
        if (dist[k] < best) {
          best = dist[k];
          nearest = k;
        }
      }
      if (nearest != assigned[i]) changed = true;
      assigned[i] = nearest;
      if (nearest < 0) continue;
      ++counts[nearest];
      double* sum = sums + static_cast<size_t>(nearest) * D;
      for (int j = 0; j < D; ++j) sum[j] += x[j];
    }
    return changed;
  }

  static const MixtureKernels& table() {
    static const MixtureKernels t{&densities, &expectation, &shiftedTerms, &weightedSums, &scatter, &kmeans};
    return t;
  }
};

}  // namespace
