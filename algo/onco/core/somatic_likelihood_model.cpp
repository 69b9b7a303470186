/*
 * Fits a Dirichlet over allele fractions to a matrix of read likelihoods and turns the fit into
 * evidence and odds. A round derives weights from the current pseudocounts, splits each usable
 * read over the alleles by weight times likelihood, and adds the prior to the counts; the fit
 * repeats this until the pseudocounts settle. The evidence is taken at that fit as a prior term
 * minus a posterior term plus one term per usable read. The odds compare the evidence of all
 * alleles with that after removing one alternate, on rows rescaled so that tiny likelihoods
 * survive.
 */
#include "algo/onco/core/somatic_likelihood_model.h"

#include <cassert>
#include <cmath>
#include <cstdio>

#include "base/log10_math.h"

namespace {

constexpr double kLog10E = 0.4342944819032518;
// Shares below this leave out their entropy part, which is tiny: at 1e-8 the product of rho and
// log10(rho) is -8e-8.
constexpr double kEntropyFloor = 1e-8;
constexpr double kRelativeTolerance = 0.001;
constexpr int kMaxIterations = 10000;

double lnGamma(double x) {
  // lgamma writes the global signgam; these run on pool threads.
  int sign = 0;
  // The sign is dropped, which loses nothing for positive arguments, where gamma is positive.
  return lgamma_r(x, &sign);
}

double sum(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s;
}

// Counts of one fixed-point round into counts (already nAllele long). N > 0
// fixes the allele count at compile time so the per-read loops unroll.
template <int N>
void accumulateCountsN(uint64_t nRead, uint64_t nAllele, const double* lik, const double* w, double* t,
                       double* counts) {
  // A positive N has to equal nAllele, as the switch in accumulateCounts ensures; otherwise rows
  // would be read with the wrong stride.
  const uint64_t k = N > 0 ? static_cast<uint64_t>(N) : nAllele;
  double acc[N > 0 ? N : 1] = {};
  if (N == 0)
    for (uint64_t a = 0; a < k; ++a) counts[a] = 0;
  if constexpr (N > 0) {
    // Kept in registers: no stores per cell.
    double wl[N];
    for (int a = 0; a < N; ++a) wl[a] = w[a];
    for (uint64_t r = 0; r < nRead; ++r) {
      const double* row = lik + r * k;
      double tl[N];
      double s = 0;
      for (int a = 0; a < N; ++a) {
        tl[a] = wl[a] * row[a];
        s += tl[a];
      }
      // Underflowed, NaN or infinite rows say nothing about the fractions.
      if (!(s > 0) || !std::isfinite(s)) continue;
      // The shares of a usable read add up to 1, so it adds one count in total. Weights 0.5 and
      // 0.5 with a row of 0.9 and 0.1 give products 0.45 and 0.05, a sum of 0.5 and shares 0.9 and
      // 0.1.
      const double inv = 1.0 / s;
      for (int a = 0; a < N; ++a) acc[a] += tl[a] * inv;
    }
  } else {
    for (uint64_t r = 0; r < nRead; ++r) {
      const double* row = lik + r * k;
      double s = 0;
      for (uint64_t a = 0; a < k; ++a) {
        t[a] = w[a] * row[a];
        s += t[a];
      }
      if (!(s > 0) || !std::isfinite(s)) continue;
      const double inv = 1.0 / s;
      for (uint64_t a = 0; a < k; ++a) counts[a] += t[a] * inv;
    }
  }
  if constexpr (N > 0)
    for (int a = 0; a < N; ++a) counts[a] = acc[a];
}

void accumulateCounts(uint64_t nRead, uint64_t nAllele, const double* lik, const double* w, double* t,
                      double* counts) {
  // The unrolled forms leave t alone; the general loop, taken for one allele or more than four,
  // needs room for nAllele values there.
  switch (nAllele) {
    case 2: return accumulateCountsN<2>(nRead, nAllele, lik, w, t, counts);
    case 3: return accumulateCountsN<3>(nRead, nAllele, lik, w, t, counts);
    case 4: return accumulateCountsN<4>(nRead, nAllele, lik, w, t, counts);
    default: return accumulateCountsN<0>(nRead, nAllele, lik, w, t, counts);
  }
}

}  // namespace

// The weights need not add up to 1: alpha {1, 1} gives exp(-1), about 0.37, for both. That does no
// harm because a read's shares are divided by their own sum. Entries of alpha must be positive,
// since digamma has a pole at zero.
void expectedAlleleWeights(const std::vector<double>& alpha, std::vector<double>& out) {
  const double psiTotal = digamma(sum(alpha));
  out.resize(alpha.size());
  for (size_t a = 0; a < alpha.size(); ++a) out[a] = std::exp(digamma(alpha[a]) - psiTotal);
}

// Skipping the exponential keeps the value finite where the plain weight underflows to zero, as
// for a pseudocount of 0.001, whose digamma is about -1000.
void expectedLog10AlleleWeights(const std::vector<double>& alpha, std::vector<double>& out) {
  const double psiTotal = digamma(sum(alpha));
  out.resize(alpha.size());
  for (size_t a = 0; a < alpha.size(); ++a) out[a] = (digamma(alpha[a]) - psiTotal) * kLog10E;
}

// Computed as lnGamma of the sum minus the sum of lnGammas, then converted to log10. For {2, 1}
// that is ln 2 - 0, or about 0.301.
double dirichletLog10Constant(const std::vector<double>& alpha) {
  double s = 0;
  for (double x : alpha) s += lnGamma(x);
  return (lnGamma(sum(alpha)) - s) * kLog10E;
}

// Does a single round at a fixed alpha; the prior is not added to the counts.
void expectedAlleleCounts(uint64_t nRead, uint64_t nAllele, const std::vector<double>& likelihoods,
                          const std::vector<double>& alpha, std::vector<double>& counts) {
  assert(nAllele > 0);
  assert(likelihoods.size() == nRead * nAllele);
  std::vector<double> w, t(nAllele);
  expectedAlleleWeights(alpha, w);
  counts.assign(nAllele, 0.0);
  accumulateCounts(nRead, nAllele, likelihoods.data(), w.data(), t.data(), counts.data());
}

void alleleCountsFromLog10(uint64_t nRead, uint64_t nAllele, const std::vector<double>& log10Likelihoods,
                           std::vector<double>& counts) {
  counts.assign(nAllele, 0.0);
  std::vector<double> row(nAllele);
  for (uint64_t r = 0; r < nRead; ++r) {
    // Copied afresh for each read because the normalisation works in place and the caller's matrix
    // must stay as it is.
    row.assign(log10Likelihoods.begin() + r * nAllele, log10Likelihoods.begin() + (r + 1) * nAllele);
    normalizeFromLog10(row, false, false);
    for (uint64_t a = 0; a < nAllele; ++a) counts[a] += row[a];
  }
}

// Starts from one pseudocount per allele whatever the prior. With prior {1, 1} and ten reads of
// row {1, 0}, the first round gives {11, 1} with a change of 10; the second gives the same, so the
// change is 0 and the fit ends.
void getAlleleFractionsPosterior(uint64_t nRead, uint64_t nAllele, const std::vector<double>& likelihoods,
                                 const std::vector<double>& priorPseudocounts, std::vector<double>& posterior) {
  assert(nAllele > 0);
  assert(likelihoods.size() == nRead * nAllele);
  assert(priorPseudocounts.size() == nAllele);
  posterior.assign(nAllele, 1.0);
  std::vector<double> w(nAllele), t(nAllele), counts(nAllele);
  for (int iteration = 1;; ++iteration) {
    const double psiTotal = digamma(sum(posterior));
    for (uint64_t a = 0; a < nAllele; ++a) w[a] = std::exp(digamma(posterior[a]) - psiTotal);
    accumulateCounts(nRead, nAllele, likelihoods.data(), w.data(), t.data(), counts.data());
    double total = 0, change = 0;
    for (uint64_t a = 0; a < nAllele; ++a) {
      const double next = counts[a] + priorPseudocounts[a];
      total += next;
      change += std::fabs(next - posterior[a]);
      posterior[a] = next;
    }
    // The posterior was already overwritten above, so the caller gets the newest round rather than
    // the one it was compared with. A NaN change never passes this test and runs on to the
    // iteration limit.
    if (change < kRelativeTolerance * total) return;
    if (iteration == kMaxIterations) {
      std::fprintf(stderr, "Warning: allele-fraction fit stopped after %d iterations without converging\n",
                   kMaxIterations);
      return;
    }
  }
}

namespace {

// Evidence with the fitted posterior. shift, when given, holds per read the
// log10 factor the linear row was divided by (L = 10^(log10L - shift)), so the
// entropy needs one logarithm per read instead of one per cell.
double evidenceOf(uint64_t nRead, uint64_t nAllele, const std::vector<double>& log10Likelihoods,
                  const std::vector<double>& likelihoods, const std::vector<double>& priorPseudocounts,
                  const double* shift) {
  std::vector<double> posterior;
  getAlleleFractionsPosterior(nRead, nAllele, likelihoods, priorPseudocounts, posterior);
  const double priorTerm = dirichletLog10Constant(priorPseudocounts);
  const double posteriorTerm = dirichletLog10Constant(posterior);
  std::vector<double> w, log10w, t(nAllele);
  expectedAlleleWeights(posterior, w);
  expectedLog10AlleleWeights(posterior, log10w);
  double readTerms = 0;
  for (uint64_t r = 0; r < nRead; ++r) {
    const double* row = likelihoods.data() + r * nAllele;
    const double* logRow = log10Likelihoods.data() + r * nAllele;
    double s = 0;
    for (uint64_t a = 0; a < nAllele; ++a) {
      t[a] = w[a] * row[a];
      s += t[a];
    }
    // Has to be the same test as in accumulateCountsN, so that a read left out of the fit is also
    // left out of the evidence.
    if (!(s > 0) || !std::isfinite(s)) continue;
    const double inv = 1.0 / s;
    // Adding the shift undoes the row scaling: this is log10 of the weighted sum of the original
    // likelihoods.
    const double logS = shift != nullptr ? std::log10(s) + shift[r] : 0;
    double term = 0;
    for (uint64_t a = 0; a < nAllele; ++a) {
      const double rho = t[a] * inv;
      // A zero responsibility adds nothing, also against a -inf likelihood.
      if (rho == 0) continue;
      term += rho * logRow[a];
      // Both forms give log10(rho). As rho is w * L / s, its logarithm is log10w + logRow - logS,
      // all of which are at hand when the shift is known.
      if (rho >= kEntropyFloor)
        term -= rho * (shift != nullptr ? log10w[a] + logRow[a] - logS : std::log10(rho));
    }
    readTerms += term;
  }
  // Without usable reads the posterior ends equal to the prior, the two constants cancel and the
  // evidence is 0.
  return priorTerm - posteriorTerm + readTerms;
}

}  // namespace

// The caller's row scaling is not known here, so no shift is passed and the entropy takes its
// logarithms from the shares themselves.
double log10Evidence(uint64_t nRead, uint64_t nAllele, const std::vector<double>& log10Likelihoods,
                     const std::vector<double>& likelihoods, const std::vector<double>& priorPseudocounts) {
  assert(log10Likelihoods.size() == nRead * nAllele);
  assert(likelihoods.size() == log10Likelihoods.size());
  assert(priorPseudocounts.size() == nAllele);
  return evidenceOf(nRead, nAllele, log10Likelihoods, likelihoods, priorPseudocounts, nullptr);
}

namespace {

constexpr double kLn10 = 2.302585092994046;

// Linear likelihoods with each row scaled by its largest finite log10 value
// (kept in shift), so that rows far below 1e-308 keep their shape; rows
// without one become NaN.
void scaledPowers(uint64_t nRead, uint64_t nAllele, const double* log10L, double* out, double* shift) {
  for (uint64_t r = 0; r < nRead; ++r) {
    const double* row = log10L + r * nAllele;
    double* dst = out + r * nAllele;
    // A row {-400, -402} gets top -400 and becomes {1, 0.01}; taken directly, both powers would be
    // 0 in a double.
    double top = -INFINITY;
    bool bad = false;
    for (uint64_t a = 0; a < nAllele; ++a) {
      // A -inf entry is allowed: it never becomes top and turns into 0 below. One NaN or +inf
      // spoils the whole row.
      if (std::isnan(row[a]) || row[a] == INFINITY) bad = true;
      else if (row[a] > top) top = row[a];
    }
    shift[r] = top;
    // NaN in the row makes its weighted sum NaN, which is how the fit and the evidence come to
    // skip the read.
    if (bad || top == -INFINITY) {
      for (uint64_t a = 0; a < nAllele; ++a) dst[a] = NAN;
      shift[r] = 0;
      continue;
    }
    for (uint64_t a = 0; a < nAllele; ++a) dst[a] = std::exp((row[a] - top) * kLn10);
  }
}

}  // namespace

void alleleLog10Odds(uint64_t nRead, uint64_t nAllele, const std::vector<double>& log10Likelihoods,
                     std::vector<double>& out) {
  assert(nAllele > 0);
  assert(log10Likelihoods.size() == nRead * nAllele);
  out.assign(nAllele - 1, 0.0);
  std::vector<double> lin(log10Likelihoods.size()), shift(nRead);
  scaledPowers(nRead, nAllele, log10Likelihoods.data(), lin.data(), shift.data());
  const double all =
      evidenceOf(nRead, nAllele, log10Likelihoods, lin, std::vector<double>(nAllele, 1.0), shift.data());
  if (nAllele == 1) return;
  const uint64_t reduced = nAllele - 1;
  std::vector<double> log10Reduced(nRead * reduced), linReduced(nRead * reduced), shiftReduced(nRead);
  const std::vector<double> flat(reduced, 1.0);
  // Starts at 1 because the reference is never the allele removed. The reduced buffers are reused,
  // and every row is rewritten for each alternate.
  for (uint64_t i = 1; i < nAllele; ++i) {
    for (uint64_t r = 0; r < nRead; ++r) {
      const double* logRow = log10Likelihoods.data() + r * nAllele;
      const double* linRow = lin.data() + r * nAllele;
      double* logDst = log10Reduced.data() + r * reduced;
      double* linDst = linReduced.data() + r * reduced;
      double top = 0;
      for (uint64_t a = 0, k = 0; a < nAllele; ++a) {
        if (a == i) continue;
        logDst[k] = logRow[a];
        linDst[k] = linRow[a];
        if (linRow[a] > top) top = linRow[a];
        ++k;
      }
      // The shift must match the scaling of the linear row, so rescaling replaces both. For log10
      // values {-300, 0, -310} without allele 1, the copied row is about {1e-300, 1e-310}; it
      // becomes {1, 1e-10} with shift -300.
      shiftReduced[r] = shift[r];
      // The dropped column was the largest by far: rescale this row from its
      // log10 values so that it does not vanish.
      if (top < 1e-250 || std::isnan(linRow[0]))
        scaledPowers(1, reduced, logDst, linDst, &shiftReduced[r]);
    }
    out[i - 1] = all - evidenceOf(nRead, reduced, log10Reduced, linReduced, flat, shiftReduced.data());
  }
}

// Weighs a carrier case h1 against a non-carrier case h0 and normalises in log10. The carrier
// frequency is c * c + 2 * c * (1 - c), so c = 0.1 gives 0.19 and leaves 0.81 for non-carriers.
// For finite terms c must lie strictly between 0 and 1 and d must be below 0.
double log10CarrierPosterior(double a, double b, double c, double d) {
  const double e = std::log10(1 - powerOfTen(d));
  const double f = std::log10(c * c + 2 * c * (1 - c));
  const double g = std::log10(1 - c);
  const double h1 = f + a + b + e;
  // Two ways of not carrying the allele are added here: one with prior 10^d and odds b, the other
  // with the remaining prior and no odds.
  const double h0 = approxLog10SumLog10(b + 2 * g + d, 2 * g + e);
  return h1 - approxLog10SumLog10(h1, h0);
}
