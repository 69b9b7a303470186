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
  // Row i holds the band k = i - bw .. i + bw at columns 1 .. 2bw + 1, with a
  // zero column on either side: the neighbours (i-1, k-1), (i-1, k) and
  // (i, k-1) are then the same, the next and the previous column, and cells
  // outside the band or the reference stay zero, so no cell needs a test.
  const int columns = 2 * bw + 3;
  const size_t stride = static_cast<size_t>(columns) * 3;
  const size_t cells = static_cast<size_t>(lq + 2) * stride;
  std::vector<double>& f = scratch.forward;
  std::vector<double>& b = scratch.backward;
  std::vector<double>& s = scratch.scale;
  f.assign(cells, 0.0);
  b.assign(cells, 0.0);
  s.assign(static_cast<size_t>(lq + 2), 0.0);
  std::vector<uint8_t>& codes = scratch.baqCodes;
  codes.resize(static_cast<size_t>(lr + lq));
  uint8_t* refCode = codes.data();
  uint8_t* queryCode = refCode + lr;
  for (int k = 0; k < lr; ++k) refCode[k] = static_cast<uint8_t>(baqBase(ref[k]));
  for (int i = 0; i < lq; ++i) queryCode[i] = static_cast<uint8_t>(baqBase(query[i]));

  const double d = params.gapOpen, e = params.gapExtension;
  const double sEnd = 1.0 / (2 * lq + 2);
  const double mMM = (1 - 2 * d) * (1 - sEnd), mMI = d * (1 - sEnd), mMD = d * (1 - sEnd);
  const double mIM = (1 - e) * (1 - sEnd), mII = e * (1 - sEnd);
  const double mDM = 1 - e, mDD = e;
  const double bM = (1 - d) / lr, bI = d / lr;

  auto row = [&](std::vector<double>& m, int i) { return m.data() + static_cast<size_t>(i) * stride; };
  auto lo = [&](int i) { return std::max(1, i - bw); };
  auto hi = [&](int i) { return std::min(lr, i + bw); };
  // Per query base, its match emission by reference base code (1 for an N
  // on either side), so that a cell needs one lookup.
  std::vector<double>& emissions = scratch.baqEmissions;
  emissions.resize(static_cast<size_t>(lq) * 5);
  for (int i = 0; i < lq; ++i) {
    double* em = emissions.data() + static_cast<size_t>(i) * 5;
    const int q = queryCode[i];
    const auto& pair = params.emission[std::min<int>(quals[i], kQualitySlots - 1)];
    for (int r = 0; r < 4; ++r) em[r] = q > 3 ? 1.0 : r == q ? pair.second : pair.first;
    em[4] = 1.0;
  }
  auto emit = [&](int i, int k) { return emissions[static_cast<size_t>(i - 1) * 5 + refCode[k - 1]]; };

  // Forward, each row scaled to sum 1.
  for (int i = 1; i <= lq; ++i) {
    double* fi = row(f, i);
    double sum = 0;
    const int first = lo(i), last = hi(i);
    for (int k = first; k <= last; ++k) {
      double* cell = fi + static_cast<size_t>(k - i + bw + 1) * 3;
      if (i == 1) {
        cell[0] = emit(i, k) * bM;
        cell[1] = kInsertEmission * bI;
      } else {
        const double* diag = cell - stride;  // (i - 1, k - 1)
        const double* above = cell - stride + 3;
        const double* left = cell - 3;
        cell[0] = emit(i, k) * (mMM * diag[0] + mIM * diag[1] + mDM * diag[2]);
        cell[1] = kInsertEmission * (mMI * above[0] + mII * above[1]);
        cell[2] = mMD * left[0] + mDD * left[2];
      }
      sum += cell[0] + cell[1] + cell[2];
    }
    s[static_cast<size_t>(i)] = sum;
    const double y = 1.0 / sum;
    for (double* c = fi + static_cast<size_t>(first - i + bw + 1) * 3; c < fi + static_cast<size_t>(last - i + bw + 2) * 3; ++c)
      *c *= y;
  }
  double endSum = 0;
  for (int k = lo(lq); k <= hi(lq); ++k) {
    const double* cell = row(f, lq) + static_cast<size_t>(k - lq + bw + 1) * 3;
    endSum += cell[0] * sEnd + cell[1] * sEnd;
  }
  s[static_cast<size_t>(lq + 1)] = endSum;

  // Backward, scaled by the forward row sums.
  for (int k = lo(lq); k <= hi(lq); ++k) {
    double* cell = row(b, lq) + static_cast<size_t>(k - lq + bw + 1) * 3;
    cell[0] = sEnd / s[static_cast<size_t>(lq)] / endSum;
    cell[1] = sEnd / s[static_cast<size_t>(lq)] / endSum;
  }
  for (int i = lq - 1; i >= 1; --i) {
    const double notFirst = i > 1 ? 1.0 : 0.0;
    double* bi = row(b, i);
    const int first = lo(i), last = hi(i);
    for (int k = last; k >= first; --k) {
      double* cell = bi + static_cast<size_t>(k - i + bw + 1) * 3;
      const double* next = cell + stride;          // (i + 1, k + 1)
      const double* below = cell + stride - 3;     // (i + 1, k)
      const double* right = cell + 3;              // (i, k + 1)
      const double diag = k < lr ? emit(i + 1, k + 1) * next[0] : 0.0;
      const double upI = below[1];
      const double rightD = right[2];
      cell[0] = diag * mMM + kInsertEmission * mMI * upI + mMD * rightD;
      cell[1] = diag * mIM + kInsertEmission * mII * upI;
      cell[2] = (diag * mDM + mDD * rightD) * notFirst;
    }
    const double y = 1.0 / s[static_cast<size_t>(i)];
    for (double* c = bi + static_cast<size_t>(first - i + bw + 1) * 3; c < bi + static_cast<size_t>(last - i + bw + 2) * 3; ++c)
      *c *= y;
  }

  // Posterior of every match and insertion state of a query base.
  for (int i = 1; i <= lq; ++i) {
    double sum = 0, best = 0;
    int32_t bestState = -1;
    const double* fi = row(f, i);
    const double* bi = row(b, i);
    for (int k = lo(i); k <= hi(i); ++k) {
      const size_t u = static_cast<size_t>(k - i + bw + 1) * 3;
      double z = fi[u] * bi[u];
      if (z > best) {
        best = z;
        bestState = (k - 1) << 2;
      }
      sum += z;
      z = fi[u + 1] * bi[u + 1];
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
