/*
 * Turns a LOD threshold into the chance of reaching it at a given depth. The tumor and strand
 * tables find the smallest alternate count that passes and sum the binomial tail from there, while
 * the normal table does so with reference counts. Counts are whole numbers, so the count just
 * below the threshold adds a share of its probability, set by how near its LOD comes. init must
 * run before power, which uses the stored parameters for depths past the table.
 */
#include "algo/onco/core/power_tables.h"

#include <cmath>

#include "base/log10_math.h"

namespace {

// n * log10(v), 0 when n is 0 (a certain event, even where v is 0).
double weighted(double n, double v) { return n == 0 ? 0.0 : n * std::log10(v); }

// The binomial coefficient is left out because it cancels when tumorLod subtracts two of these.
double logLikelihood(int k, int d, double f, double e) {
  return weighted(k, f * (1 - e) + (1 - f) * e) + weighted(d - k, f * e + (1 - f) * (1 - e));
}

double tumorLod(int k, int d, double e, double cap) {
  // 0/0 at depth 0: no count reaches any threshold there.
  if (d == 0) return NAN;
  const double f = static_cast<double>(k) / d;
  // Up to the cap both hypotheses use the same fraction, so the LOD is 0.
  const double null = cap < f ? cap : f;  // f when f is NaN (depth 0)
  return logLikelihood(k, d, f, e) - logLikelihood(k, d, null, e);
}

double binom(int j, int n, double p) { return powerOfTen(log10BinomialProbability(n, j, std::log10(p))); }

// P(at least k successes) plus the edge share of exactly k - 1.
double upperTail(int k, double edge, int d, double p) {
  double s = 0;
  for (int j = k; j <= d; ++j) s += binom(j, d, p);
  if (k > 0) s += edge * binom(k - 1, d, p);
  return s;
}

}  // namespace

bool minimumAltCount(int depth, double errorRate, double nullCap, double lodThreshold, int& k, double& edge) {
  double previous = 0;
  for (int i = 0; i <= depth; ++i) {
    const double lod = tumorLod(i, depth, errorRate, nullCap);
    if (lod >= lodThreshold) {
      k = i;
      // With LOD 5 at k - 1, 7 at k and a threshold of 6.5, the edge is 1 - 1.5 / 2 = 0.25. At k =
      // 0 there is no lower count, and upperTail leaves the edge out.
      edge = 1 - (lodThreshold - previous) / (lod - previous);
      return true;
    }
    previous = lod;
  }
  return false;
}

double calcNormalPower(uint64_t n, double errorRate, double lodThreshold) {
  const double half = std::log10(0.5);
  // Here i reads show the reference and n - i are errors; the rival hypothesis is a heterozygous
  // site, where each read has probability one half.
  auto lodN = [&](uint64_t i) {
    return weighted(static_cast<double>(i), 1 - errorRate) + weighted(static_cast<double>(n - i), errorRate) -
           static_cast<double>(n) * half;
  };
  uint64_t m = 0;
  bool found = false;
  for (uint64_t i = 0; i <= n; ++i) {
    if (lodN(i) >= lodThreshold) {
      m = i;
      found = true;
      break;
    }
  }
  if (!found) return 0;
  const int ni = static_cast<int>(n);
  double power = 0;
  for (uint64_t i = m; i <= n; ++i) power += binom(ni - static_cast<int>(i), ni, errorRate);
  if (m > 0) {
    const double lo = lodN(m - 1), hi = lodN(m);
    // For 10 reads, error rate 0.001 and threshold 2.3, nine reference reads give LOD 0.006 and
    // ten give 3.006, so the chance of exactly one error counts with a share of about 0.235.
    power += (1 - (lodThreshold - lo) / (hi - lo)) * binom(ni - static_cast<int>(m) + 1, ni, errorRate);
  }
  return power;
}

void NormalPowerTable::init(int count, double e, double t) {
  errorRate = e;
  lodThreshold = t;
  power_.assign(count > 0 ? count : 0, 0.0);
  for (int i = 0; i < count; ++i) power_[i] = calcNormalPower(i, e, t);
}

double NormalPowerTable::power(int depth) const {
  if (depth < static_cast<int>(power_.size())) return power_[depth];
  return calcNormalPower(depth, errorRate, lodThreshold);
}

void TumorPowerTable::init(int count, double e, double cap, double t, double af, double errorTerm) {
  // compute reads these members, so they have to be set before the table is filled.
  errorRate = e;
  nullCap = cap;
  lodThreshold = t;
  alleleFraction = af;
  includeErrorTerm = errorTerm != 0;
  power_.assign(count > 0 ? count : 0, 0.0);
  for (int d = 0; d < count; ++d) power_[d] = compute(d);
}

double TumorPowerTable::compute(int depth) const {
  int k = 0;
  double edge = 0;
  if (!minimumAltCount(depth, errorRate, nullCap, lodThreshold, k, edge)) return 0;
  // Chance that a read shows the alternate: at error rate 0.01 and allele fraction 0.2 it is
  // 0.198, plus 0.008 when the error term is included.
  const double p =
      (1 - errorRate) * alleleFraction + errorRate * (1 - alleleFraction) * (includeErrorTerm ? 1.0 : 0.0);
  return upperTail(k, edge, depth, p);
}

double TumorPowerTable::power(int depth) const {
  if (depth < static_cast<int>(power_.size())) return power_[depth];
  return compute(depth);
}

// Stores counts and edges instead of powers, because the allele fraction is known only when power
// is called.
void StrandArtifactPowerTable::init(int count, double e, double cap, double t, double weight) {
  errorRate = e;
  nullCap = cap;
  lodThreshold = t;
  errorWeight = weight;
  const int n = count > 0 ? count : 0;
  minAltReads.assign(n, -1);
  edgeFraction.assign(n, 0.0);
  for (int d = 0; d < n; ++d) {
    int k = 0;
    double edge = 0;
    if (minimumAltCount(d, e, cap, t, k, edge)) {
      minAltReads[d] = k;
      edgeFraction[d] = edge;
    }
  }
}

double StrandArtifactPowerTable::power(int depth, double x) const {
  const double p = (1 - errorRate) * x + errorRate * (1 - x) * errorWeight;
  int k = -1;
  double edge = 0;
  if (depth < static_cast<int>(minAltReads.size())) {
    k = minAltReads[depth];
    edge = edgeFraction[depth];
  } else if (!minimumAltCount(depth, errorRate, nullCap, lodThreshold, k, edge)) {
    return 0;
  }
  if (k < 0) return 0;
  return upperTail(k, edge, depth, p);
}
