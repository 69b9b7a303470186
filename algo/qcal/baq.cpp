#include "algo/qcal/baq.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// a, c, g, t (either case) as 0-3; anything else 4, which matches everything.
inline int baqBase(char c) {
  switch (c | 0x20) {
    case 'a': return 0;
    case 'c': return 1;
    case 'g': return 2;
    case 't': return 3;
    default: return 4;
  }
}

constexpr double kInsertEmission = 0.25;

}  // namespace

void baqForwardBackward(const AlignQualBase& params, CountScratch& scratch, const char* ref, int lr,
                        const char* query, const uint8_t* quals, int lq, int32_t* state, uint8_t* baq) {
  const int floor = params.minBaseQual;
  if (lq <= 0) return;
  if (lr <= 0) {
    std::fill(state, state + lq, -1);
    std::fill(baq, baq + lq, static_cast<uint8_t>(floor));
    return;
  }
  int bw = std::min(params.bandWidth, std::max(lr, lq));
  bw = std::max(bw, std::abs(lr - lq));
  const size_t width = static_cast<size_t>(2 * bw + 1) * 3;
  const size_t cells = static_cast<size_t>(lq + 2) * width;
  std::vector<double>& f = scratch.forward;
  std::vector<double>& b = scratch.backward;
  std::vector<double>& s = scratch.scale;
  f.assign(cells, 0.0);
  b.assign(cells, 0.0);
  s.assign(static_cast<size_t>(lq + 2), 0.0);

  const double d = params.gapOpen, e = params.gapExtension;
  const double sEnd = 1.0 / (2 * lq + 2);
  const double mMM = (1 - 2 * d) * (1 - sEnd), mMI = d * (1 - sEnd), mMD = d * (1 - sEnd);
  const double mIM = (1 - e) * (1 - sEnd), mII = e * (1 - sEnd);
  const double mDM = 1 - e, mDD = e;
  const double bM = (1 - d) / lr, bI = d / lr;

  // Cell (i, k), query 1..lq and reference 1..lr, lives in row i at band column k - i + bw.
  auto at = [&](int i, int k) { return static_cast<size_t>(i) * width + static_cast<size_t>(k - i + bw) * 3; };
  auto lo = [&](int i) { return std::max(1, i - bw); };
  auto hi = [&](int i) { return std::min(lr, i + bw); };
  auto inBand = [&](int i, int k) { return k >= 1 && k <= lr && k >= i - bw && k <= i + bw; };
  auto emit = [&](int i, int k) {
    const int r = baqBase(ref[k - 1]);
    const int q = baqBase(query[i - 1]);
    if (r > 3 || q > 3) return 1.0;
    const auto& em = params.emission[std::min<int>(quals[i - 1], kQualitySlots - 1)];
    return r == q ? em.second : em.first;
  };

  // Forward, each row scaled to sum 1.
  for (int i = 1; i <= lq; ++i) {
    double sum = 0;
    for (int k = lo(i); k <= hi(i); ++k) {
      double* fi = &f[at(i, k)];
      if (i == 1) {
        fi[0] = emit(i, k) * bM;
        fi[1] = kInsertEmission * bI;
      } else {
        const double* diag = inBand(i - 1, k - 1) ? &f[at(i - 1, k - 1)] : nullptr;
        const double* up = inBand(i - 1, k) ? &f[at(i - 1, k)] : nullptr;
        const double* left = inBand(i, k - 1) ? &f[at(i, k - 1)] : nullptr;
        fi[0] = diag ? emit(i, k) * (mMM * diag[0] + mIM * diag[1] + mDM * diag[2]) : 0.0;
        fi[1] = up ? kInsertEmission * (mMI * up[0] + mII * up[1]) : 0.0;
        fi[2] = left ? mMD * left[0] + mDD * left[2] : 0.0;
      }
      sum += fi[0] + fi[1] + fi[2];
    }
    s[static_cast<size_t>(i)] = sum;
    const double y = 1.0 / sum;
    for (int k = lo(i); k <= hi(i); ++k)
      for (int t = 0; t < 3; ++t) f[at(i, k) + static_cast<size_t>(t)] *= y;
  }
  double endSum = 0;
  for (int k = lo(lq); k <= hi(lq); ++k) endSum += f[at(lq, k)] * sEnd + f[at(lq, k) + 1] * sEnd;
  s[static_cast<size_t>(lq + 1)] = endSum;

  // Backward, scaled by the forward row sums.
  for (int k = lo(lq); k <= hi(lq); ++k) {
    b[at(lq, k)] = sEnd / s[static_cast<size_t>(lq)] / endSum;
    b[at(lq, k) + 1] = sEnd / s[static_cast<size_t>(lq)] / endSum;
  }
  for (int i = lq - 1; i >= 1; --i) {
    const double notFirst = i > 1 ? 1.0 : 0.0;
    for (int k = hi(i); k >= lo(i); --k) {
      double* bi = &b[at(i, k)];
      const double diag = inBand(i + 1, k + 1) ? emit(i + 1, k + 1) * b[at(i + 1, k + 1)] : 0.0;
      const double upI = inBand(i + 1, k) ? b[at(i + 1, k) + 1] : 0.0;
      const double rightD = inBand(i, k + 1) ? b[at(i, k + 1) + 2] : 0.0;
      bi[0] = diag * mMM + kInsertEmission * mMI * upI + mMD * rightD;
      bi[1] = diag * mIM + kInsertEmission * mII * upI;
      bi[2] = (diag * mDM + mDD * rightD) * notFirst;
    }
    const double y = 1.0 / s[static_cast<size_t>(i)];
    for (int k = lo(i); k <= hi(i); ++k)
      for (int t = 0; t < 3; ++t) b[at(i, k) + static_cast<size_t>(t)] *= y;
  }

  // Posterior of every match and insertion state of a query base.
  for (int i = 1; i <= lq; ++i) {
    double sum = 0, best = 0;
    int32_t bestState = -1;
    for (int k = lo(i); k <= hi(i); ++k) {
      const size_t u = at(i, k);
      double z = f[u] * b[u];
      if (z > best) {
        best = z;
        bestState = (k - 1) << 2;
      }
      sum += z;
      z = f[u + 1] * b[u + 1];
      if (z > best) {
        best = z;
        bestState = (k - 1) << 2 | 1;
      }
      sum += z;
    }
    int q = floor;
    if (bestState >= 0 && sum > 0 && std::isfinite(best / sum)) {
      const double rest = 1.0 - best / sum;
      // A certain state (rest 0) has an infinite quality: 99 like any above 100.
      const double v = rest > 0 ? -4.343 * std::log(rest) + 0.499 : 1e9;
      q = v >= 1e9 ? 99 : static_cast<int>(v);
      if (q > 100) q = 99;
      q = std::max(q, floor);
    } else {
      bestState = -1;
    }
    state[i - 1] = bestState;
    baq[i - 1] = static_cast<uint8_t>(q);
  }
}
