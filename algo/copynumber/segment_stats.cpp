/*
 * Computes the statistics behind splitting a segment in two or three: arc searches, their
 * significance, and the boundary for stopping permutations early. Both arc searches turn centered
 * values into cumulative sums, cut these into blocks, and use block extremes to skip lengths that
 * cannot beat the best arc so far. They overwrite the same workspace on each call, so it carries
 * no results between calls and must not serve two searches at once. stoppingBoundary builds each
 * row by trying levels with boundaryExceedance, which places every entry through boundaryPoint and
 * hypergeometricCdf.
 */
#include "algo/copynumber/segment_stats.h"

#include <algorithm>
#include <boost/math/distributions/normal.hpp>
#include <cmath>

#include "base/log10_math.h"
#include "base/mt_random.h"

namespace {

using Block = ArcWorkspace::Block;

// n / (L (n - L)), the weight of an arc of length L.
double arcWeight(int n, int length) {
  // The length must lie in 1 .. n - 1. The weight is the same for L and n - L and smallest at n /
  // 2: for n = 100 it is 0.111 at 10 and at 90, but 0.04 at 50. The pruning below rests on this
  // shape. Converting first keeps the product from overflowing an int.
  return static_cast<double>(n) / (static_cast<double>(length) * static_cast<double>(n - length));
}

void cumulativeSums(const double* y, int n, std::vector<double>& s) {
  s.resize(static_cast<size_t>(n));
  double run = 0;
  for (int i = 0; i < n; ++i) {
    // S(i) includes value i, so S(j) - S(i) covers i + 1 .. j. Centered values bring the last sum
    // back to about zero.
    run += y[i];
    s[static_cast<size_t>(i)] = run;
  }
}

// nb blocks, block k ending at round((k + 1) n / nb) - 1, with the first
// positions of their extremes.
void makeBlocks(const std::vector<double>& s, int n, int nb, std::vector<Block>& blocks) {
  blocks.resize(static_cast<size_t>(nb));
  int first = 0;
  for (int k = 0; k < nb; ++k) {
    // For n = 10 and nb = 3 the blocks are 0-2, 3-6 and 7-9. The last one always ends at n - 1. nb
    // must not exceed n, or a block would be empty.
    const int last = static_cast<int>(std::lround(static_cast<double>(k + 1) * n / nb)) - 1;
    Block& b = blocks[static_cast<size_t>(k)];
    b.first = first;
    b.last = last;
    b.max = b.min = s[static_cast<size_t>(first)];
    b.maxAt = b.minAt = first;
    for (int i = first + 1; i <= last; ++i) {
      const double v = s[static_cast<size_t>(i)];
      if (v > b.max) {
        b.max = v;
        b.maxAt = i;
      }
      if (v < b.min) {
        b.min = v;
        b.minAt = i;
      }
    }
    first = last + 1;
  }
}

// The largest |S(p + L) - S(p)| over p in [lo, hi], first p on ties; -1 when
// the range is empty.
double widestStep(const std::vector<double>& s, int length, int lo, int hi, int* at) {
  // On an empty range *at is left alone, so callers set it beforehand and test for a negative
  // result.
  double best = -1;
  for (int p = lo; p <= hi; ++p) {
    const double d = std::fabs(s[static_cast<size_t>(p + length)] - s[static_cast<size_t>(p)]);
    if (d > best) {
      best = d;
      *at = p;
    }
  }
  return best;
}

// Lengths lo .. hi of arcs from block a into block b (a = b: inside it), in
// increasing order; stops once the bound from range can no longer reach best.
// Over lengths past n / 2 the weight grows again, so the bound takes the
// larger weight of the two ends of what is left.
void scanLengths(const std::vector<double>& s, int n, const Block& a, const Block& b, double range, int lo, int hi,
                 double& best) {
  // range must be at least the largest difference of S between the two blocks; a smaller one would
  // cut off lengths that could still win.
  const double squared = range * range;
  for (int length = lo; length <= hi; ++length) {
    if (squared * std::max(arcWeight(n, length), arcWeight(n, hi)) < best) return;
    // Keeps p inside a and p + length inside b: for blocks 0-9 and 10-19 and length 5, p runs from
    // 5 to 9.
    const int first = std::max(a.first, b.first - length);
    const int last = std::min(a.last, b.last - length);
    int at = 0;
    const double d = widestStep(s, length, first, last, &at);
    if (d >= 0) best = std::max(best, arcWeight(n, length) * d * d);
  }
}

// ln of the binomial coefficient, for a >= c >= 0.
double lnChoose(int a, int c) { return log10BinomialCoefficient(a, c) * 2.302585092994046; }

// exp(sum) of a term whose binomial coefficient C(a, c) vanishes for a < c.
double term(int a, int c, double rest) { return a < c ? 0.0 : std::exp(lnChoose(a, c) + rest); }

// The extreme pair's value of ln nu(x) for the tail probability.
double lnNu(double x, double tol) {
  // Close to zero a straight line replaces the series, whose terms fall off too slowly there.
  if (x <= 0.01) return -0.583 * x;
  // In double arithmetic: the default policy's long double erf made the
  // tail probability most of a long contig's segmentation time.
  using Normal = boost::math::normal_distribution<double, boost::math::policies::policy<boost::math::policies::promote_double<false>>>;
  static const Normal standard;
  double value = std::log(2.0) - 2 * std::log(x);
  double previous = value;
  int k = 1, batchEnd = 2;
  for (;;) {
    for (; k <= batchEnd; ++k)
      value -= (2.0 / k) * boost::math::cdf(standard, -x * std::sqrt(static_cast<double>(k)) / 2);
    // Partial sums are compared after 2, 4, 8 and so on terms, until doubling the count changes
    // the value by no more than the relative tolerance. The negated test also ends the loop on a
    // NaN.
    if (!(std::fabs((value - previous) / value) > tol)) return value;
    previous = value;
    batchEnd *= 2;
  }
}

// The antiderivative of 1 / (s (1 - s))^2, zero at s = 0.5; s must lie strictly between 0 and 1.
double tailF(double s) {
  const double y = s - 0.5;
  return 8 * y / (1 - 4 * y * y) + 2 * std::log((1 + 2 * y) / (1 - 2 * y));
}

}  // namespace

BestArc maximalArc(const double* centered, int n, int minWidth, ArcWorkspace& ws) {
  BestArc best;
  if (n < 2) return best;
  std::vector<double>& s = ws.cumulative;
  cumulativeSums(centered, n, s);
  // Starting from the last sum lets that position win ties, and otherwise the first position of an
  // extreme is kept.
  double gmax = s[static_cast<size_t>(n - 1)], gmin = gmax;
  int maxAt = n - 1, minAt = n - 1;
  for (int i = 0; i < n; ++i) {
    const double v = s[static_cast<size_t>(i)];
    if (v > gmax) {
      gmax = v;
      maxAt = i;
    }
    if (v < gmin) {
      gmin = v;
      minAt = i;
    }
  }
  best.i = best.j = n - 1;
  if (!(gmax != gmin)) return best;  // constant (or NaN): B = 0 (NaN)
  // The sign of the step is lost in the square, so the extremes are simply put in order. Their arc
  // gives a high starting value, which rules out many block pairs before any scan.
  best.i = std::min(maxAt, minAt);
  best.j = std::max(maxAt, minAt);
  best.b = arcWeight(n, best.j - best.i) * (gmax - gmin) * (gmax - gmin);

  // About sqrt(n) blocks: n = 100 makes 10 blocks and at most 55 pairs to consider.
  const int nb = n < 50 ? 1 : static_cast<int>(std::lround(std::sqrt(static_cast<float>(n))));
  makeBlocks(s, n, nb, ws.blocks);
  const std::vector<Block>& blocks = ws.blocks;
  std::vector<ArcWorkspace::BlockPair>& pairs = ws.pairs;
  pairs.clear();
  for (int k = 0; k < nb; ++k) {
    const Block& bk = blocks[static_cast<size_t>(k)];
    for (int l = k; l < nb; ++l) {
      const Block& bl = blocks[static_cast<size_t>(l)];
      // For blocks 0-9 and 20-29 the lengths run from 20 - 9 = 11 to 29 - 0 = 29, before minWidth
      // narrows them.
      const int shortest = std::max(minWidth, k == l ? 1 : bl.first - bk.last);
      const int longest = std::min(n - minWidth, bl.last - bk.first);
      if (shortest > longest) continue;  // no admissible length
      const double d1 = std::fabs(bk.max - bl.min), d2 = std::fabs(bl.max - bk.min);
      const double delta = std::max(d1, d2);
      const int distance = d1 >= d2 ? std::abs(bk.maxAt - bl.minAt) : std::abs(bl.maxAt - bk.minAt);
      // L (n - L) has its minimum over a range of lengths at one of the ends, so the smaller end
      // together with the widest possible step bounds every arc of the pair.
      const double bound = static_cast<double>(n) /
                           std::min(static_cast<double>(shortest) * (n - shortest),
                                    static_cast<double>(longest) * (n - longest)) *
                           delta * delta;
      if (!(bound >= best.b)) continue;
      // Zero distance occurs in a block whose sums are all equal, where the weight would divide by
      // zero.
      const double value = distance > 0 ? arcWeight(n, distance) * delta * delta : 0.0;
      pairs.push_back({k, l, bound, value, distance, shortest, longest});
    }
  }
  // Promising pairs come first, so the best value rises early and more of the later pairs fail the
  // bound test.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const ArcWorkspace::BlockPair& a, const ArcWorkspace::BlockPair& b) { return a.value > b.value; });

  // Lengths between the extremes' folded distance m and n - m cannot beat
  // the extremes' own arc, which one of the two scans meets.
  auto examine = [&](const Block& bk, const Block& bl, int length) {
    // The first point must fall in bk and the second in bl, which limits p from both sides.
    const int first = std::max(bk.first, bl.first - length);
    const int last = std::min(bk.last, bl.last - length);
    int at = 0;
    const double d = widestStep(s, length, first, last, &at);
    if (d < 0) return;
    const double b = arcWeight(n, length) * d * d;
    // Strictly greater, so among equal arcs the first one met is kept.
    if (b > best.b) {
      best.b = b;
      best.i = at;
      best.j = at + length;
    }
  };
  for (const ArcWorkspace::BlockPair& p : pairs) {
    // Tested again because best.b may have grown since the pair was listed.
    if (p.bound < best.b) continue;
    const Block& bk = blocks[static_cast<size_t>(p.k)];
    const Block& bl = blocks[static_cast<size_t>(p.l)];
    // With n = 100 and extremes 70 apart, folded is 30. Lengths 31 to 69 weigh less and no step in
    // the pair is wider, so the scans go up to 30 and down to 70.
    const int folded = std::min(p.distance, n - p.distance);
    if (2 * p.shortest <= n && p.shortest <= folded)
      for (int length = p.shortest; length <= folded; ++length) examine(bk, bl, length);
    if (2 * p.longest >= n && p.longest >= n - folded)
      for (int length = p.longest; length >= n - folded; --length) examine(bk, bl, length);
  }
  return best;
}

double maximalShortArc(const double* centered, int n, int minWidth, int kmax, ArcWorkspace& ws) {
  if (n < 2) return 0;
  std::vector<double>& s = ws.cumulative;
  cumulativeSums(centered, n, s);
  // Each block is at least kmax long when there are several, so an arc of up to kmax probes ends
  // in its own block or the next: n = 1000 and kmax = 25 give 40 blocks of 25.
  const int nb = std::max(1, n / std::max(kmax, 1));
  makeBlocks(s, n, nb, ws.blocks);
  const std::vector<Block>& blocks = ws.blocks;
  const int top = std::min(kmax, n - 1);
  double best = 0;
  for (const Block& b : blocks) {
    // The arcs between each block's own extremes provide a starting value, so that the scans below
    // can stop sooner.
    const int distance = std::abs(b.maxAt - b.minAt);
    if (distance >= minWidth && distance <= kmax)
      best = std::max(best, arcWeight(n, distance) * (b.max - b.min) * (b.max - b.min));
  }
  const Block& b0 = blocks.front();
  scanLengths(s, n, b0, b0, b0.max - b0.min, minWidth, top, best);
  // Arcs whose complement has length D: (p, p + n - D), p = 0 .. D - 1.
  const Block& bz = blocks.back();
  // An arc with a short complement starts in the first block and ends in the last, so the extremes
  // of these two bound its step.
  const double cross = std::max(std::fabs(bz.max - b0.min), std::fabs(b0.max - bz.min));
  for (int d = minWidth; d <= top; ++d) {
    if (cross * cross * std::max(arcWeight(n, d), arcWeight(n, top)) < best) break;
    int at = 0;
    const double step = widestStep(s, n - d, 0, d - 1, &at);
    // The weight for d serves the arc of length n - d too, as the two are equal.
    if (step >= 0) best = std::max(best, arcWeight(n, d) * step * step);
  }
  // The first block was scanned above; each later one is scanned alone and together with its
  // predecessor, which covers the remaining short arcs.
  for (int c = 1; c < nb; ++c) {
    const Block& here = blocks[static_cast<size_t>(c)];
    const Block& before = blocks[static_cast<size_t>(c - 1)];
    scanLengths(s, n, here, here, here.max - here.min, minWidth, top, best);
    const double span = std::max(std::fabs(here.max - before.min), std::fabs(before.max - here.min));
    scanLengths(s, n, before, here, span, minWidth, top, best);
  }
  return best;
}

double arcStatistic(double b, double tss, int n, bool inclusive) {
  // The margin keeps the residual sum tss - b clear of zero before it becomes a divisor. With n =
  // 12, tss = 30 and b = 10, the residual variance is 20 / 10 = 2 and T is 5.
  const bool converts = inclusive ? tss >= b + 0.0001 : tss > b + 0.0001;
  return converts ? b / ((tss - b) / (n - 2)) : (n - 2) * b;
}

double tailProbability(double b, double delta, int n, int ngrid, double tol) {
  // The cells run from 0.5 to 1 - delta: delta = 0.05 and 100 cells make steps of 0.0045 ending at
  // 0.95. delta must be above 0, since tailF divides by zero at 1.
  const double dincr = (0.5 - delta) / ngrid;
  const double x0 = b / std::sqrt(static_cast<double>(n));
  double sum = 0;
  for (int i = 1; i <= ngrid; ++i) {
    const double tl = 0.5 + (i - 1) * dincr;
    // nu is taken at the middle of the cell, while the steep factor 1 / (t (1 - t))^2 is
    // integrated exactly by the difference of tailF.
    const double t = 0.5 + (i - 0.5) * dincr;
    const double x = x0 / std::sqrt(t * (1 - t));
    const double nu = std::exp(lnNu(x, tol));
    sum += nu * nu * (tailF(tl + dincr) - tailF(tl));
  }
  return 0.19947114 * b * b * b * std::exp(-b * b / 2) * sum;
}

void permuteValues(double* values, int m, MTRandom& random) {
  // Position 0 can only swap with itself, yet it still takes its draw. Ending the loop earlier
  // would shift the random sequence for everything drawn afterwards.
  for (int a = m - 1; a >= 0; --a) {
    const int b = static_cast<int>(random.nextDouble() * (a + 1));
    if (b < a) std::swap(values[a], values[b]);
  }
}

double twoSampleP(int nL, int nR, const double* values, int nperm, MTRandom& random, std::vector<double>& scratch) {
  if (nL == 1 || nR == 1) return 1;
  const int m = nL + nR;
  // The shuffling works on a copy, so the caller's values keep their order.
  scratch.assign(values, values + m);
  double sum = 0, squares = 0;
  for (int i = 0; i < m; ++i) {
    sum += values[i];
    squares += values[i] * values[i];
  }
  const double mean = sum / m;
  const double tss = squares - m * mean * mean;
  // The smaller side is tested, which needs fewer draws per permutation.
  const int m1 = nL <= nR ? nL : nR;
  const double* side = nL <= nR ? values : values + nL;
  double sideSum = 0;
  for (int i = 0; i < m1; ++i) sideSum += side[i];
  // Shrunk slightly so that a permutation reproducing the observed split still counts despite
  // rounding.
  const double ostat = 0.99999 * std::fabs(sideSum / m1 - mean);
  // The between-group sum of squares from one side's deviation: a deviation of 3 with m1 = 4 and m
  // = 10 gives 9 * 4 * 10 / 6 = 60. The next line turns it into an F ratio.
  double t = ostat * ostat * m1 * m / (m - m1);
  t = t / ((tss - t) / (m - 2));
  if (t > 25 && m1 >= 10) return 0;
  int rejections = 0;
  for (int np = 0; np < nperm; ++np) {
    // Only the last m1 places are drawn: m = 10 and m1 = 4 take four draws. scratch is not reset
    // between rounds, since shuffling an already shuffled order is just as random.
    for (int i = m; i >= m - m1 + 1; --i) {
      const int j = static_cast<int>(random.nextDouble() * i);
      std::swap(scratch[static_cast<size_t>(i - 1)], scratch[static_cast<size_t>(j)]);
    }
    double tail = 0;
    for (int i = m - m1; i < m; ++i) tail += scratch[static_cast<size_t>(i)];
    if (ostat <= std::fabs(tail / m1 - mean)) ++rejections;
  }
  return static_cast<double>(rejections) / nperm;
}

double hypergeometricCdf(int k, int r, int n, int N) {
  // The possible counts: drawing n = 8 of N = 10 with r = 5 marked yields at least 3 and at most
  // 5.
  const int lower = std::max(0, r + n - N), upper = std::min(r, n);
  if (k < lower) return 0;
  if (k >= upper) return 1;
  int sign = 0;
  // lgamma_r writes the sign to a local variable, where lgamma would set a global one.
  auto lnFactorial = [&](int x) { return lgamma_r(x + 1.0, &sign); };
  const double lnTotal = lnFactorial(N) - lnFactorial(n) - lnFactorial(N - n);
  auto pmf = [&](int x) {
    return std::exp(lnFactorial(r) - lnFactorial(x) - lnFactorial(r - x) + lnFactorial(N - r) - lnFactorial(n - x) -
                    lnFactorial(N - r - n + x) - lnTotal);
  };
  // Summed from the term at k away from the mode, where the terms shrink:
  // below the mode the lower tail, above it the upper tail's complement.
  const double mode = std::floor((r + 1.0) * (n + 1.0) / (N + 2.0));
  if (k < mode) {
    double term = pmf(k), sum = term;
    for (int x = k; x > lower && term > sum * 1e-17; --x) {
      // The ratio of neighbouring terms gives the next one without another lgamma call. The loop
      // ends once a term is too small to change the sum.
      term *= static_cast<double>(x) * (N - r - n + x) / ((n - x + 1.0) * (r - x + 1.0));
      sum += term;
    }
    return std::min(sum, 1.0);
  }
  double term = pmf(k + 1), sum = term;
  for (int x = k + 1; x < upper && term > sum * 1e-17; ++x) {
    term *= static_cast<double>(n - x) * (r - x) / ((x + 1.0) * (N - r - n + x + 1.0));
    sum += term;
  }
  return std::max(0.0, 1 - sum);
}

int boundaryPoint(int lo, int hi, int r, int N, int k, double eta) {
  while (hi - lo >= 2) {
    const int mid = (lo + hi) / 2;
    // The chance of at most k marked items falls as more are drawn, which is what allows the
    // bisection. hi is returned untested when no midpoint qualifies, so the caller must supply an
    // end that will do.
    const double p = k < r + mid - N ? 0 : hypergeometricCdf(k, r, mid, N);
    if (p <= eta) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return hi;
}

double boundaryExceedance(int nperm, int r, int32_t* b, double eta) {
  int prev = 1;
  for (int i = 0; i < r; ++i) {
    b[i] = boundaryPoint(prev, nperm, r, nperm, i, eta);
    // The next entry is searched beyond this one, since one more rejection needs more permutations
    // before a stop.
    prev = b[i] + 1;
  }
  const double d = lnChoose(nperm, r);
  const double ln2 = std::log(2.0);
  // Counts the placements of r rejections among nperm permutations that lead to a stop, over all
  // C(nperm, r). For nperm = 10, r = 2 and entries 4 and 7, both after 4 gives 15 / 45, and one in
  // the first 4 with the other after 7 gives 12 / 45, together 0.6.
  double sum = term(nperm - b[0], r, -d);
  if (r >= 2) sum += term(nperm - b[1], r - 1, std::log(b[0]) - d);
  if (r >= 3) {
    sum += term(nperm - b[2], r - 2, std::log(b[0]) + std::log(b[0] - 1.0) - ln2 - d);
    sum += term(nperm - b[2], r - 2, std::log(b[0]) + std::log(static_cast<double>(b[1] - b[0])) - d);
  }
  for (int i = 3; i < r; ++i) {
    const int c = nperm - b[i], q = r - i, base = b[i - 3];
    // There are fewer places left than rejections to put there, so the count is zero.
    if (c < q) continue;
    const double tailTerm = lnChoose(c, q) - d;
    const double g2 = std::log(static_cast<double>(b[i - 2] - base));
    // The four terms split the i early rejections by where they fall: all up to base, one later,
    // or two later, with the pair either on both sides of b[i - 2] or wholly before it. In the
    // last case the halving turns ordered pairs into unordered ones.
    sum += term(base, i, tailTerm);
    sum += term(base, i - 1, std::log(static_cast<double>(b[i - 1] - base)) + tailTerm);
    sum += term(base, i - 2, g2 + std::log(static_cast<double>(b[i - 1] - b[i - 2])) + tailTerm);
    sum += term(base, i - 2, g2 + std::log(static_cast<double>(b[i - 2] - base - 1)) - ln2 + tailTerm);
  }
  return sum;
}

std::vector<int32_t> stoppingBoundary(int nperm, double alpha, double eta) {
  const int nt = static_cast<int>(std::floor(nperm * alpha)) + 1;
  // Row r has r entries, so nt = 101 rows need 5151 in all.
  std::vector<int32_t> bdry(static_cast<size_t>(nt) * (nt + 1) / 2, 0);
  // A single rejection is equally likely at any permutation, so the entry leaves a share eta after
  // it: 9500 for nperm = 10000 and eta = 0.05.
  bdry[0] = nperm - static_cast<int>(nperm * eta);
  // The level found for one row carries over as the starting point for the next.
  double eta0 = eta;
  for (int r = 2; r <= nt; ++r) {
    int32_t* row = bdry.data() + static_cast<size_t>(r) * (r - 1) / 2;
    // 1.1 in single precision, as DNAcopy widens the bracket: with the
    // double 1.1 a few rows' searches end elsewhere and entries move by one.
    double hi = eta0 * static_cast<double>(1.1f);
    // Every trial overwrites row, so the entries that remain belong to the last level tried.
    double phi = boundaryExceedance(nperm, r, row, hi);
    double lo = eta0 * 0.25;
    double plo = boundaryExceedance(nperm, r, row, lo);
    // A level that is not a probability makes the bracket meaningless.
    while (std::isfinite(hi) && std::isfinite(lo) && (hi - lo) / lo > 0.01) {
      // Linear interpolation between the ends of the bracket: levels 0.01 and 0.05 with
      // probabilities 0.02 and 0.10 and a target of 0.05 lead to 0.025. The end on the same side
      // of the target is then replaced, until the bracket is within 1 percent.
      eta0 = lo + (hi - lo) * (eta - plo) / (phi - plo);
      const double p = boundaryExceedance(nperm, r, row, eta0);
      if (p > eta) {
        hi = eta0;
        phi = p;
      } else {
        lo = eta0;
        plo = p;
      }
    }
  }
  return bdry;
}
