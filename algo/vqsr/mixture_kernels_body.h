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
  // kD: the dimension fixed at compile time (its loops unrolled), 0 for any.
  template <int kD>
  static void densityGroups(const ComponentLanes& lanes, const double* x, double* diff, double* out) {
    const int D = kD > 0 ? kD : lanes.dimension();
    for (int g = 0; g < lanes.groups(); ++g) {
      const double* mu = lanes.mu(g);
      for (int j = 0; j < D; ++j) {
        for (int h = 0; h < kParts; ++h) at(diff + j * kGroup + h * W) = x[j] - at(mu + j * kGroup + h * W);
      }
      const double* inv = lanes.inverse(g);
      V q[kParts];
      for (int h = 0; h < kParts; ++h) q[h] = V{};
#pragma GCC unroll 8
      for (int a = 0; a < D; ++a) {
        const double* row = inv + static_cast<size_t>(a) * D * kGroup;
        V y[kParts];
        for (int h = 0; h < kParts; ++h) y[h] = V{};
#pragma GCC unroll 8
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
    densityGroups<0>(lanes, x, s.diff.data(), s.value.data());
    memcpy(out, s.value.data(), sizeof(double) * lanes.components());
  }

  // Rows go in blocks: first the densities of the whole block, whose long
  // dependency chains then overlap, then the powers and the normalisation.
  static void expectation(const ComponentLanes& lanes, const double* rows, size_t n, double* const* resp) {
    switch (lanes.dimension()) {
      case 2: return expectationD<2>(lanes, rows, n, resp);
      case 3: return expectationD<3>(lanes, rows, n, resp);
      case 4: return expectationD<4>(lanes, rows, n, resp);
      case 5: return expectationD<5>(lanes, rows, n, resp);
      case 6: return expectationD<6>(lanes, rows, n, resp);
      case 7: return expectationD<7>(lanes, rows, n, resp);
      case 8: return expectationD<8>(lanes, rows, n, resp);
      default: return expectationD<0>(lanes, rows, n, resp);
    }
  }

  template <int kD>
  static void expectationD(const ComponentLanes& lanes, const double* rows, size_t n, double* const* resp) {
    constexpr size_t kBlock = 32;
    const int D = kD > 0 ? kD : lanes.dimension(), K = lanes.components(), groups = lanes.groups();
    const size_t stride = static_cast<size_t>(groups) * kGroup;
    AlignedDoubles diff(static_cast<size_t>(D) * kGroup), l(kBlock * stride), p(stride);
    for (size_t i0 = 0; i0 < n; i0 += kBlock) {
      const size_t rowsHere = std::min(kBlock, n - i0);
      for (size_t r = 0; r < rowsHere; ++r) densityGroups<kD>(lanes, rows + (i0 + r) * D, diff.data(), l.data() + r * stride);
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
        // Scalar: a vector load of the fresh scalar stores would stall.
        for (int k = 0; k < K; ++k) resp[k][i0 + r] = p[k] / sum;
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

  // The two M-step passes take rows in blocks and visit each accumulator once
  // a block, adding the block's terms in row order, so the accumulators stay
  // in registers through a block and the order of every sum is unchanged.
  static constexpr size_t kSumBlock = 16;

  static void weightedSums(const ComponentLanes& lanes, const double* rows, size_t n, const double* const* resp,
                           double* probSum, double* weighted) {
    const int K = lanes.components(), D = lanes.dimension(), groups = lanes.groups();
    const size_t stride = static_cast<size_t>(groups) * kGroup;
    AlignedDoubles sums(stride), wsum(static_cast<size_t>(groups) * D * kGroup), r(kSumBlock * stride);
    for (size_t i0 = 0; i0 < n; i0 += kSumBlock) {
      const size_t rowsHere = std::min(kSumBlock, n - i0);
      for (size_t t = 0; t < rowsHere; ++t) {
        for (int g = 0; g < groups; ++g) gather(resp, K, g, i0 + t, r.data() + t * stride + g * kGroup);
      }
      const double* x = rows + i0 * D;
      for (int g = 0; g < groups; ++g) {
        for (int h = 0; h < kParts; ++h) {
          const size_t off = static_cast<size_t>(g) * kGroup + h * W;
          V acc = at(sums.data() + off);
          for (size_t t = 0; t < rowsHere; ++t) acc = acc + at(r.data() + t * stride + off);
          at(sums.data() + off) = acc;
          double* w = wsum.data() + static_cast<size_t>(g) * D * kGroup + h * W;
          for (int j = 0; j < D; ++j) {
            V wj = at(w + j * kGroup);
            for (size_t t = 0; t < rowsHere; ++t) wj = wj + at(r.data() + t * stride + off) * x[t * D + j];
            at(w + j * kGroup) = wj;
          }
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
    // Per block row and group: e (D x 4) then r e (D x 4).
    const size_t rowStride = static_cast<size_t>(groups) * 2 * D * kGroup;
    AlignedDoubles acc(groups * tri * kGroup), terms(kSumBlock * rowStride);
    AlignedDoubles rb(kSumBlock * static_cast<size_t>(groups) * kGroup);
    // Offsets of e_j and e_l of each (j, l >= j) in triangle order.
    std::vector<size_t> pairJ, pairL;
    for (int j = 0; j < D; ++j) {
      for (int l = j; l < D; ++l) {
        pairJ.push_back(static_cast<size_t>(j) * kGroup);
        pairL.push_back(static_cast<size_t>(l) * kGroup);
      }
    }
    for (size_t i0 = 0; i0 < n; i0 += kSumBlock) {
      const size_t rowsHere = std::min(kSumBlock, n - i0);
      // The whole block's responsibilities first, so their scalar stores are
      // done before the vector loads read them.
      for (size_t t = 0; t < rowsHere; ++t) {
        for (int g = 0; g < groups; ++g) gather(resp, K, g, i0 + t, rb.data() + (t * groups + g) * kGroup);
      }
      for (size_t t = 0; t < rowsHere; ++t) {
        const double* x = rows + (i0 + t) * D;
        for (int g = 0; g < groups; ++g) {
          const double* r = rb.data() + (t * groups + g) * kGroup;
          const double* mu = means.mu(g);
          double* e = terms.data() + t * rowStride + static_cast<size_t>(g) * 2 * D * kGroup;
          double* re = e + static_cast<size_t>(D) * kGroup;
          for (int j = 0; j < D; ++j) {
            for (int h = 0; h < kParts; ++h) {
              const V ej = x[j] - at(mu + j * kGroup + h * W);
              at(e + j * kGroup + h * W) = ej;
              at(re + j * kGroup + h * W) = at(r + h * W) * ej;
            }
          }
        }
      }
      // Four accumulators at a time: four independent chains of adds.
      for (int g = 0; g < groups; ++g) {
        double* a = acc.data() + g * tri * kGroup;
        const double* e0 = terms.data() + static_cast<size_t>(g) * 2 * D * kGroup;
        const double* re0 = e0 + static_cast<size_t>(D) * kGroup;
        for (int h = 0; h < kParts; ++h) {
          size_t p = 0;
          for (; p + 4 <= tri; p += 4) {
            V s0 = at(a + p * kGroup + h * W), s1 = at(a + (p + 1) * kGroup + h * W);
            V s2 = at(a + (p + 2) * kGroup + h * W), s3 = at(a + (p + 3) * kGroup + h * W);
            const size_t j0 = pairJ[p] + h * W, l0 = pairL[p] + h * W, j1 = pairJ[p + 1] + h * W,
                         l1 = pairL[p + 1] + h * W, j2 = pairJ[p + 2] + h * W, l2 = pairL[p + 2] + h * W,
                         j3 = pairJ[p + 3] + h * W, l3 = pairL[p + 3] + h * W;
            for (size_t t = 0; t < rowsHere; ++t) {
              const double* re = re0 + t * rowStride;
              const double* e = e0 + t * rowStride;
              s0 = s0 + at(re + j0) * at(e + l0);
              s1 = s1 + at(re + j1) * at(e + l1);
              s2 = s2 + at(re + j2) * at(e + l2);
              s3 = s3 + at(re + j3) * at(e + l3);
            }
            at(a + p * kGroup + h * W) = s0;
            at(a + (p + 1) * kGroup + h * W) = s1;
            at(a + (p + 2) * kGroup + h * W) = s2;
            at(a + (p + 3) * kGroup + h * W) = s3;
          }
          for (; p < tri; ++p) {
            V s0 = at(a + p * kGroup + h * W);
            const size_t j0 = pairJ[p] + h * W, l0 = pairL[p] + h * W;
            for (size_t t = 0; t < rowsHere; ++t) s0 = s0 + at(re0 + t * rowStride + j0) * at(e0 + t * rowStride + l0);
            at(a + p * kGroup + h * W) = s0;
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
        const bool nearer = dist[k] < best;  // false for NaN, as in the scalar scan
        best = nearer ? dist[k] : best;
        nearest = nearer ? k : nearest;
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
