/*
 * Assigns the reads at a site to alleles by their likelihoods, lends the result to the annotators
 * through the context, and supplies the numerical routines they need. The strand artifact estimate
 * integrates binomial likelihoods over allele fraction and artifact rate with Gauss-Legendre
 * points, which are computed on first use and kept in a table per thread. The likelihoods are a
 * row-major matrix, one row per read, with the reference in column 0 and the k-th ALT in column k.
 */
#include "algo/onco/core/somatic_annotation.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "algo/annotator/annotator.h"
#include "base/log10_math.h"
#include "readdata/read/read.h"
#include "readdata/read/read_clip.h"

// Resets the three outputs before the null check, so callers get arrays of the right size, filled
// with -1, 0 and kSiteOffsetUnknown, even without likelihoods.
void assignSomaticReadAlleles(const AnnotationContext& ctx, std::vector<int>& readAlleles,
                              std::vector<int>& alleleReadCounts, std::vector<int>& readPositions) {
  const size_t nReads = ctx.reads != nullptr ? ctx.reads->size() : 0;
  const size_t nAllele = ctx.alts != nullptr ? ctx.alts->size() + 1 : 1;
  readAlleles.assign(nReads, -1);
  alleleReadCounts.assign(nAllele, 0);
  readPositions.assign(nReads, kSiteOffsetUnknown);
  if (ctx.readLikelihoods == nullptr) return;
  const uint32_t pos = static_cast<uint32_t>(ctx.pos);
  constexpr double kMinusInf = -std::numeric_limits<double>::infinity();
  for (size_t r = 0; r < nReads; ++r) {
    const Read& read = *(*ctx.reads)[r].read;
    const double* row = ctx.readLikelihoods + r * nAllele;
    if (std::isnan(row[0]) || read.mapq == 0 || read.mapq == 255) continue;
    double best = kMinusInf, runner = kMinusInf;
    size_t bestColumn = 0;
    for (size_t a = 0; a < nAllele; ++a) {
      if (a > 0 && (*ctx.alts)[a - 1].length == 0) continue;
      // An equal later column becomes the runner-up, so a tie gives a margin of 0 and leaves the
      // read unassigned. With REF as the sole candidate the runner-up stays at minus infinity and
      // the read goes to REF.
      if (row[a] > best) {
        runner = best;
        best = row[a];
        bestColumn = a;
      } else if (row[a] > runner) {
        runner = row[a];
      }
    }
    if (bestColumn > 0 && !(best - row[0] > 0.2)) continue;
    // The negated form also rejects NaN, which results when both values are minus infinity.
    if (!(best - runner > 0.2)) continue;
    // The read is counted before its offset is looked up, so an assigned read can still have
    // kSiteOffsetUnknown.
    readAlleles[r] = static_cast<int>(bestColumn);
    ++alleleReadCounts[bestColumn];
    int queryStart = 0, queryEnd = 0;
    if (!getAlignment(read, pos, pos + 1, queryStart, queryEnd)) continue;
    int offset = queryStart;
    CigarWalk walk;
    cigarWalkInit(read, walk, read.pos, read.end, kCigarKindMatch | kCigarKindIns | kCigarKindDel | kCigarKindSoft);
    while (cigarWalkNext(read, walk)) {
      if (walk.refStart <= pos && pos < walk.refEnd) {
        // The sign marks a site inside a deletion: a query start of 37 is stored as -37.
        if (walk.kind == kCigarKindDel) offset = -queryStart;
        break;
      }
    }
    readPositions[r] = offset;
  }
}

// The three arrays live on this stack frame, and the context just borrows them during the loop.
void annotateSomaticRecord(SomaticAnnotationContext& ctx, const std::vector<Annotator*>& annotators,
                           VCFRecord& record) {
  std::vector<int> readAlleles, alleleReadCounts, readPositions;
  assignSomaticReadAlleles(ctx, readAlleles, alleleReadCounts, readPositions);
  ctx.readAlleles = &readAlleles;
  ctx.alleleReadCounts = &alleleReadCounts;
  ctx.readPositions = &readPositions;
  for (const Annotator* a : annotators) a->annotate(record, ctx);
  // Cleared so that the context does not keep pointers to the vectors that are about to be
  // destroyed.
  ctx.readAlleles = ctx.alleleReadCounts = ctx.readPositions = nullptr;
}

// Values must not be negative, since the counting pass uses them as indexes.
int medianOfInts(std::vector<int>& values) {
  const size_t n = values.size();
  if (n == 0) return 0;
  constexpr int kCountLimit = 499999;
  const int largest = *std::max_element(values.begin(), values.end());
  // Sorting serves short lists, and also large values, for which the count table would exceed
  // 500,000 entries.
  if (n <= 1000 || largest > kCountLimit) {
    std::sort(values.begin(), values.end());
    if (n % 2 == 1) return values[n / 2];
    // The added 1 rounds halves up: 3 and 4 give 4.
    return (values[n / 2 - 1] + values[n / 2] + 1) / 2;
  }
  // Many small values: a counting pass, upper middle for even n.
  std::vector<uint32_t> counts(static_cast<size_t>(largest) + 1);
  for (int v : values) ++counts[static_cast<size_t>(v)];
  const size_t target = n / 2;  // sorted index of the (upper) middle value
  size_t seen = 0;
  for (size_t v = 0; v < counts.size(); ++v) {
    seen += counts[v];
    // With 1002 values target is 501, so the 502nd smallest is returned, without averaging.
    if (seen > target) return static_cast<int>(v);
  }
  return largest;
}

// Being thread local, the table is filled without a lock; references into it belong to the calling
// thread.
GaussLegendreTable& gaussLegendreTable() {
  thread_local GaussLegendreTable table{
      std::vector<std::pair<std::vector<double>, std::vector<double>>>(kGaussLegendreMaxPoints)};
  return table;
}

// Finds the roots of the Legendre polynomial of degree m by Newton's method. The roots are
// symmetric around 0, so half of them are computed and mirrored. For m = 2 this gives abscissas of
// about -0.577 and 0.577, both with weight 1.
void compute_abscissa_weight(GaussLegendreTable& table, int m) {
  assert(m >= 1 && static_cast<size_t>(m) <= table.abscissa_weights.size() && "n <= abscissa_weights.size()");
  auto& [abscissas, weights] = table.abscissa_weights[static_cast<size_t>(m - 1)];
  abscissas.assign(static_cast<size_t>(m), 0.0);
  weights.assign(static_cast<size_t>(m), 0.0);
  constexpr double kPi = 3.141592653589793;
  constexpr double kEpsilon = 2.220446049250313e-16;
  // A one-ulp oscillation would never meet the tolerance: the count is capped.
  constexpr int kMaxNewtonSteps = 100;
  for (int i = 0; i < (m + 1) / 2; ++i) {
    // The usual cosine estimate of the i-th largest root, close enough for Newton's method to
    // reach that root and not a neighbour.
    double z = std::cos(kPi * (i + 0.75) / (m + 0.5));
    double next = z, d = 0;
    for (int step = 0; step < kMaxNewtonSteps; ++step) {
      double p = 1, previous = 0;
      for (int j = 1; j <= m; ++j) {
        const double older = previous;
        previous = p;
        // Three-term recurrence: after the loop p is the polynomial of degree m at z and previous
        // the one of degree m - 1, from which d, the derivative, follows.
        p = ((2.0 * j - 1) * z * previous - (j - 1.0) * older) / j;
      }
      d = m * (z * p - previous) / (z * z - 1);
      next = z - p / d;
      const bool done = std::fabs(next - z) <= kEpsilon;
      z = next;
      if (done) break;
    }
    // The largest root comes first, so its negative opens the ascending list. For odd m the middle
    // root is written twice to the same slot.
    abscissas[static_cast<size_t>(i)] = -next;
    abscissas[static_cast<size_t>(m - 1 - i)] = next;
    weights[static_cast<size_t>(i)] = weights[static_cast<size_t>(m - 1 - i)] = 2 / ((1 - next * next) * d * d);
  }
}

const std::vector<double>& get_abscissa(GaussLegendreTable& table, int m) {
  assert(m >= 1 && static_cast<size_t>(m) <= table.abscissa_weights.size() && "n <= self->abscissa_weights.size()");
  auto& entry = table.abscissa_weights[static_cast<size_t>(m - 1)];
  // An empty entry fails the size test and is filled, abscissas and weights together, so a later
  // get_weight for the same m finds its half ready.
  if (entry.first.size() != static_cast<size_t>(m)) compute_abscissa_weight(table, m);
  return entry.first;
}

const std::vector<double>& get_weight(GaussLegendreTable& table, int m) {
  assert(m >= 1 && static_cast<size_t>(m) <= table.abscissa_weights.size() && "n <= self->abscissa_weights.size()");
  auto& entry = table.abscissa_weights[static_cast<size_t>(m - 1)];
  if (entry.second.size() != static_cast<size_t>(m)) compute_abscissa_weight(table, m);
  return entry.second;
}

namespace {

constexpr double kLog10E = 0.4342944819032518;

// log10 of the probability of x successes in n trials at p; exact at p = 0
// and p = 1 (probability 1 or 0).
double log10Binom(int x, int n, double p) {
  // The limits are handled here because log10(0) would otherwise enter the binomial formula; the
  // fraction grid below does reach 0 and 1.
  if (p <= 0) return x == 0 ? 0.0 : -std::numeric_limits<double>::infinity();
  if (p >= 1) return x == n ? 0.0 : -std::numeric_limits<double>::infinity();
  return log10BinomialProbability(n, x, std::log10(p));
}

// log10 of the Beta(1, 6) density of the artifact rate.
double log10BetaPrior(double e) {
  static const double kLog10Norm = (std::lgamma(1.0) + std::lgamma(6.0) - std::lgamma(7.0)) * kLog10E;
  return 5 * std::log10(1 - e) - kLog10Norm;
}

}  // namespace

// Compares three explanations of the alternate reads. Under a strand artifact, reads of that
// strand show the alternate at the raised rate g(f, e), while the other strand stays at f; without
// an artifact both strands share f.
StrandArtifactEstimate strandArtifactEstimate(int nF, int nR, int xF, int xR) {
  StrandArtifactEstimate out;
  const int n = nF + nR;
  // m points integrate polynomials up to degree 2m - 1 exactly. The degree is n in f and at most n
  // + 5 in e, so 20 reads take 11 and 13 points. The cap of 100 keeps this exact up to 199 reads
  // in f and 194 in e.
  const int mF = std::min(n / 2 + 1, kGaussLegendreMaxPoints);
  const int mE = std::min((n + 5) / 2 + 1, kGaussLegendreMaxPoints);
  GaussLegendreTable& table = gaussLegendreTable();
  // Copies: the second lookup may fill another entry of the same table.
  const std::vector<double> fx = get_abscissa(table, mF), fw = get_weight(table, mF);
  const std::vector<double> ex = get_abscissa(table, mE), ew = get_weight(table, mE);
  std::vector<double> eps(static_cast<size_t>(mE)), epsPrior(static_cast<size_t>(mE));
  for (int k = 0; k < mE; ++k) {
    // Maps the points from [-1, 1] to [0, 1]. The interval halves, hence the factor 0.5 per
    // integral and 0.25 for the double ones.
    eps[static_cast<size_t>(k)] = 0.5 * ex[static_cast<size_t>(k)] + 0.5;
    epsPrior[static_cast<size_t>(k)] = log10BetaPrior(eps[static_cast<size_t>(k)]);
  }
  // A read shows the alternate truly with probability f, or otherwise through the artifact: f =
  // 0.1 and e = 0.5 give 0.55.
  auto g = [](double f, double e) { return f + e * (1 - f); };
  double z = 0, x = 0, y = 0;
  for (int j = 0; j < mF; ++j) {
    const double f = 0.5 * fx[static_cast<size_t>(j)] + 0.5;
    const double w = fw[static_cast<size_t>(j)];
    const double forwardAtF = log10Binom(xF, nF, f), reverseAtF = log10Binom(xR, nR, f);
    z += 0.5 * w * std::pow(10.0, forwardAtF + reverseAtF);
    for (int k = 0; k < mE; ++k) {
      const double v = ew[static_cast<size_t>(k)], e = eps[static_cast<size_t>(k)];
      const double prior = epsPrior[static_cast<size_t>(k)];
      x += 0.25 * w * v * std::pow(10.0, log10Binom(xF, nF, g(f, e)) + reverseAtF + prior);
      y += 0.25 * w * v * std::pow(10.0, forwardAtF + log10Binom(xR, nR, g(f, e)) + prior);
    }
  }
  // Prior weights of the three cases; they add up to 1.
  x *= 0.025;
  y *= 0.025;
  z *= 0.95;
  const double total = x + y + z;
  // Fails when the powers underflow to 0, and then the posteriors stay 0 instead of dividing by
  // zero.
  if (total > 0) {
    out.postValid = true;
    out.post[0] = x / total;
    out.post[1] = y / total;
    out.post[2] = z / total;
  }
  double bestA = -1, bestB = -1;
  // Scans the fractions in steps of 0.001, integrating over the artifact rate alone.
  for (int i = 0; i <= 1000; ++i) {
    const double f = i / 1000.0;
    const double forwardAtF = log10Binom(xF, nF, f), reverseAtF = log10Binom(xR, nR, f);
    double a = 0, b = 0;
    for (int k = 0; k < mE; ++k) {
      const double v = ew[static_cast<size_t>(k)], e = eps[static_cast<size_t>(k)];
      const double prior = epsPrior[static_cast<size_t>(k)];
      a += 0.5 * v * std::pow(10.0, log10Binom(xF, nF, g(f, e)) + reverseAtF + prior);
      b += 0.5 * v * std::pow(10.0, forwardAtF + log10Binom(xR, nR, g(f, e)) + prior);
    }
    // The first of equal maxima wins.
    if (i == 0 || a > bestA) {
      out.mapAf[0] = f;
      bestA = a;
    }
    if (i == 0 || b > bestB) {
      out.mapAf[1] = f;
      bestB = b;
    }
  }
  // No scan is needed without an artifact, because the binomial peaks at the observed share: 6 of
  // 40 reads give 0.15.
  out.mapAf[2] = n > 0 ? static_cast<double>(xF + xR) / n : std::numeric_limits<double>::quiet_NaN();
  return out;
}
