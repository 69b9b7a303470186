/*
 * Estimates from log10 genotype likelihoods how many copies of each ALT the samples carry and how
 * likely it is that they carry none. The exact models, diploid and omniploid, reduce a
 * multi-allelic site to one two-allele problem per ALT plus one for all ALTs joined, and solve
 * each by a recursion over samples and copy counts. multinomial_compute instead iterates allele
 * frequencies against genotype posteriors. The models share the genotype order of
 * GenotypeAlleleCounts and per-thread buffers. The biallelic recursions append to the result's
 * vectors, so these must be cleared before a call.
 */
#include "algo/vcalgo/allele_count.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <numeric>

#include "algo/vcalgo/annotation_context.h"
#include "base/log10_math.h"

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();
// Stands for log10(0) in results that must stay finite.
constexpr double kLog10Zero = -1000000.0;

// Rounds to tenths of a log10 unit below the best value: round half away
// from zero of -10 x (c - max), back in log10 units.
void roundCollapsed(double* v, int n) {
  // The best value becomes 0: with a best of -1.0, -3.26 gives round(22.6) = 23 and so -2.3. -inf
  // stays -inf, but one value must be finite, as -inf minus -inf is NaN.
  double m = kNegInf;
  for (int i = 0; i < n; ++i) m = std::max(m, v[i]);
  for (int i = 0; i < n; ++i) v[i] = std::round(-10.0 * (v[i] - m)) * -0.1;
}

// Per-thread working storage of the recursions, grown as needed.
struct Workspace {
  std::vector<double> rows;     // rotating rows of the recursion
  std::vector<double> columns;  // L(N, k) per column
  // Points into the caller's samples; refilled by each recursion and good only while it runs.
  std::vector<const std::vector<double>*> gls;
  std::vector<int> ploidies;
  std::vector<SampleLikelihoods> collapsed;
  std::vector<double> posteriors;
};
// Every recursion on the thread overwrites this, so one must not start inside another. The
// multi-allelic models keep their collapsed samples in vectors of their own for that reason.
thread_local Workspace tlsWork;

// The columns loop shared by both recursions: column(k) computes L(N, k).
// Fills result from the computed columns.
template <class Column>
void runColumns(int numChr, const std::vector<double>& log10Priors, AlleleCount& result, Column column) {
  // The columns are asked for in order from 0, which the callers' reuse of rows depends on. Those
  // never reached stay at -inf.
  std::vector<double>& cols = tlsWork.columns;
  cols.assign(numChr + 1, kNegInf);
  double maxL = kNegInf;
  double maxPost = kNegInf;
  int mle = 0;
  int map = 0;
  int k = 0;
  for (;; ++k) {
    const double lk = column(k);
    cols[k] = lk;
    // The strict comparison keeps the smaller copy count on a tie.
    if (lk > maxL) {
      maxL = lk;
      mle = k;
    }
    const double post = log10Priors[k] + lk;
    if (post > maxPost) {
      maxPost = post;
      map = k;
    }
    // Stops at a column over 10^6 times less likely than the best so far, e.g. -8.5 after a best
    // of -2. That column still enters the sum below.
    if (lk < maxL - 6) break;
    if (k >= numChr) break;
  }
  result.log10Likelihoods[0] = cols[0];
  // k is 0 here only when there are no chromosomes, and then there is no column to sum.
  result.log10Likelihoods[1] = k == 0 ? kLog10Zero : log10SumLog10(cols.data() + 1, cols.data() + k + 1);
  result.log10Priors[0] = log10Priors[0];
  result.log10Priors[1] = log10SumLog10(log10Priors, 1);
  result.log10Posteriors[0] = result.log10Likelihoods[0] + result.log10Priors[0];
  result.log10Posteriors[1] = result.log10Likelihoods[1] + result.log10Priors[1];
  normalizeFromLog10(result.log10Likelihoods, result.log10Likelihoods + 2, true, false);
  normalizeFromLog10(result.log10Posteriors, result.log10Posteriors + 2, true, false);
  result.mleCounts.push_back(mle);
  // All or nothing: the copy count with the best posterior decides. For several ALTs the callers
  // use rankAlts instead.
  result.log10NoCopy.push_back(map > 0 ? kLog10Zero : 0.0);
}

// Index of the diploid genotype j/g (j <= g).
inline int diploidIndex(int j, int g) { return g * (g + 1) / 2 + j; }

double sumOf(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

// Per-ALT collapse of a diploid sample to (no copy of a, one copy, a/a).
void collapseDiploidForAlt(const std::vector<double>& gl, int alts, int a, std::vector<double>& out,
                           std::vector<double>& list0, std::vector<double>& list1) {
  list0.clear();
  list1.clear();
  double c2 = kNegInf;
  // With two ALTs and a = 1, indices 0, 3 and 5 (0/0, 0/2, 2/2) hold no copy, 1 and 4 (0/1, 1/2)
  // hold one, and 2 (1/1) holds two.
  for (int g = 0; g <= alts; ++g) {
    for (int j = 0; j <= g; ++j) {
      const int idx = diploidIndex(j, g);
      // Genotypes past the end of a short vector are left out, as if impossible.
      if (idx >= static_cast<int>(gl.size())) continue;
      const int copies = (j == a) + (g == a);
      if (copies == 0)
        list0.push_back(gl[idx]);
      else if (copies == 1)
        list1.push_back(gl[idx]);
      else
        c2 = gl[idx];
    }
  }
  out.resize(3);
  out[0] = list0.empty() ? kNegInf : log10SumLog10(list0, 0);
  out[1] = list1.empty() ? kNegInf : log10SumLog10(list1, 0);
  out[2] = c2;
  roundCollapsed(out.data(), 3);
}

// Combined collapse of a diploid sample to (0/0, 0/g, j/g with j >= 1).
void collapseDiploidCombined(const std::vector<double>& gl, int alts, std::vector<double>& out,
                             std::vector<double>& list1, std::vector<double>& list2) {
  list1.clear();
  list2.clear();
  // Any ALT counts as the same allele here: with two ALTs, indices 1 and 3 are summed as one copy,
  // and 2, 4 and 5 as two.
  for (int g = 1; g <= alts; ++g) {
    for (int j = 0; j <= g; ++j) {
      const int idx = diploidIndex(j, g);
      if (idx >= static_cast<int>(gl.size())) continue;
      (j == 0 ? list1 : list2).push_back(gl[idx]);
    }
  }
  out.resize(3);
  out[0] = gl[0];
  out[1] = list1.empty() ? kNegInf : log10SumLog10(list1, 0);
  out[2] = list2.empty() ? kNegInf : log10SumLog10(list2, 0);
  roundCollapsed(out.data(), 3);
}

// Collapse of a sample of ploidy p to p + 1 values: value m accumulates the
// genotypes with m copies of allele a, or (a = 0) with m non-REF copies.
void collapseAnyPloidy(const std::vector<double>& gl, int alts, int p, int a, std::vector<double>& out) {
  out.assign(p + 1, kNegInf);
  GenotypeAlleleCounts gt(alts, p);
  for (; gt.index >= 0; gt.advance()) {
    if (gt.index >= static_cast<int>(gl.size())) break;
    // For a triploid with counts {1, 1, 1}, m is 2 in the joined case and 1 for a = 1.
    const int m = a == 0 ? p - gt.counts[0] : gt.counts[a];
    out[m] = approxLog10SumLog10(out[m], gl[gt.index]);
  }
  roundCollapsed(out.data(), p + 1);
}

// The rank-dependent per-ALT absence probabilities of the multi-allelic
// exact models: keys hold -(posterior of presence) per ALT, liks the per-ALT
// likelihood pairs.
void rankAlts(const std::vector<double>& log10Priors, const std::vector<double>& keys,
              const std::vector<std::pair<double, double>>& liks, std::vector<double>& noCopy) {
  const double s = log10SumLog10(log10Priors, 1);
  std::vector<int> order(keys.size());
  std::iota(order.begin(), order.end(), 0);
  // The keys are negated posteriors, so ascending order puts the ALT most likely present first;
  // ties keep the ALT order.
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return keys[x] < keys[y]; });
  noCopy.assign(keys.size(), 0);
  for (size_t r = 0; r < order.size(); ++r) {
    const int a = order[r];
    // The presence prior shrinks with rank: with s = -3 the first ALT gets 10^-3 and the second
    // 10^-6, so each further ALT needs stronger evidence.
    const double x = static_cast<double>(r + 1) * s;
    double prior[2] = {std::log10(1 - powerOfTen(x)), x};
    normalizeFromLog10(prior, prior + 2, true, false);
    double post[2] = {prior[0] + liks[a].first, prior[1] + liks[a].second};
    normalizeFromLog10(post, post + 2, true, false);
    // Stored by ALT, not by rank, to line up with mleCounts.
    noCopy[a] = post[0];
  }
}

}  // namespace

// --- GenotypeAlleleCounts ------------------------------------------------------

GenotypeAlleleCounts::GenotypeAlleleCounts(int alts, int ploidy_)
    : index(ploidy_ == 0 ? -1 : 0), ploidy(ploidy_), counts(alts + 1, 0) {
  // The walk starts at the genotype with REF copies only. Ploidy 0 has nothing to walk, so its
  // index is -1 from the start.
  counts[0] = ploidy_;
}

// Steps in the order of the likelihood vectors. For ploidy 2 and two ALTs: {2,0,0}, {1,1,0},
// {0,2,0}, {1,0,1}, {0,1,1}, {0,0,2}, then index -1.
void GenotypeAlleleCounts::advance() {
  const int a = static_cast<int>(counts.size());
  if (a >= 2 && counts[0] > 0) {
    --counts[0];
    ++counts[1];
    ++index;
    return;
  }
  // With no REF copy left, one copy of the lowest allele present moves up an allele and its other
  // copies return to REF: {0,2,0} becomes {1,0,1}.
  for (int d = 1; d <= a - 2; ++d) {
    if (counts[d] > 0) {
      counts[0] = counts[d] - 1;
      counts[d] = 0;
      ++counts[d + 1];
      ++index;
      return;
    }
  }
  // All copies sit on the last allele, so the walk is over. The counts are now all 0; another walk
  // needs a newly built object.
  counts[a - 1] = 0;
  index = -1;
}

// Brings ploidy and index in line with the counts. For {0,1,1}, allele 1 adds C(1,1) = 1 and
// allele 2 adds C(3,2) = 3, so the index is 4. Without any copies the index keeps its old value.
void GenotypeAlleleCounts::recalc() {
  int sum = 0;
  for (int c : counts) sum += c;
  ploidy = sum;
  if (sum == 0) return;
  // Sorted copies a1 <= a2 <= ... sit at sum over k of C(a_k + k - 1, k).
  long long idx = 0;
  int k = 0;
  for (int allele = 0; allele < static_cast<int>(counts.size()); ++allele) {
    for (int c = 0; c < counts[allele]; ++c) {
      ++k;
      const int n = allele + k - 1;
      // C(n, k) with n < k is 0 (only for allele 0).
      long long binom = 0;
      if (n >= k) {
        binom = 1;
        // Each partial product is itself a binomial coefficient, C(n - k + i, i), so the division
        // leaves no remainder.
        for (int i = 1; i <= k; ++i) binom = binom * (n - k + i) / i;
      }
      idx += binom;
    }
  }
  index = static_cast<int>(idx);
  assert(index >= 0);
}

// For ploidy 2 and 3 alleles the loop gives 1 * 3 / 1 = 3, then 3 * 4 / 2 = 6 genotypes; the
// division is exact at each step.
int genotypeCount(int ploidy, int alleles) {
  if (alleles <= 0) return 0;
  long long n = 1;
  // C(ploidy + alleles - 1, alleles - 1)
  for (int i = 1; i <= alleles - 1; ++i) n = n * (ploidy + i) / i;
  return static_cast<int>(n);
}

// A flat vector such as {0, 0, 0} sums to 0 and favours no genotype; {0, -0.3, -3} passes.
bool isInformative(const std::vector<double>& gl) { return !gl.empty() && sumOf(gl) < -0.1; }

// --- Biallelic recursions -------------------------------------------------------

void biallelic_diploid_compute(const std::vector<SampleLikelihoods>& samples, const std::vector<double>& log10Priors,
                               AlleleCount& result, bool informativeOnly) {
  // L(j, k) is the likelihood that the first j samples hold k ALT copies. It comes from the first
  // j - 1 samples with k, k - 1 or k - 2 copies, as sample j is 0/0, 0/1 or 1/1. Each vector used
  // needs three values, and the priors one entry for each count from 0 to 2n. With informativeOnly
  // off, flat samples stay and their chromosomes count.
  Workspace& w = tlsWork;
  w.gls.clear();
  for (const SampleLikelihoods& s : samples) {
    if (s.likelihoods.empty()) continue;
    if (informativeOnly && !isInformative(s.likelihoods)) continue;
    w.gls.push_back(&s.likelihoods);
  }
  const int n = static_cast<int>(w.gls.size());
  const int numChr = 2 * n;
  assert((int)log10Priors.size() >= numChr + 1);
  // Rows for columns k, k - 1 and k - 2; entry J is L(J, column).
  w.rows.assign(3 * (n + 1), kNegInf);
  double* rows[3] = {w.rows.data(), w.rows.data() + (n + 1), w.rows.data() + 2 * (n + 1)};
  auto column = [&](int k) {
    // Rotate: the row of k - 3 becomes the row of k.
    double* cur = rows[2];
    rows[2] = rows[1];
    rows[1] = rows[0];
    rows[0] = cur;
    const double* km1 = rows[1];
    const double* km2 = rows[2];
    cur[0] = k == 0 ? 0.0 : kNegInf;
    for (int j = 1; j <= n; ++j) {
      const std::vector<double>& g = *w.gls[j - 1];
      // Without ALT copies every sample is 0/0 and the weight is 1, so the likelihoods simply
      // multiply.
      if (k == 0) {
        cur[j] = cur[j - 1] + g[0];
        continue;
      }
      if (k > 2 * j) {
        cur[j] = kNegInf;
        continue;
      }
      // The weights are (2j - k)(2j - k - 1), 2k(2j - k) and k(k - 1), over 2j(2j - 1). The
      // conditions drop a term whose weight is 0 instead of taking log10 of 0. For j = 1 and k = 1
      // only ab is left, 2 * 1 * 1 / 2, so the result is g[1].
      const double aa = k < 2 * j - 1 ? log10OfInt(2 * j - k) + log10OfInt(2 * j - k - 1) + cur[j - 1] + g[0] : kNegInf;
      const double ab = k < 2 * j ? log10OfInt(2) + log10OfInt(k) + log10OfInt(2 * j - k) + km1[j - 1] + g[1] : kNegInf;
      const double denom = log10OfInt(2 * j) + log10OfInt(2 * j - 1);
      if (k == 1) {
        cur[j] = approxLog10SumLog10(aa, ab) - denom;
      } else {
        const double bb = log10OfInt(k) + log10OfInt(k - 1) + km2[j - 1] + g[2];
        cur[j] = approxLog10SumLog10(aa, approxLog10SumLog10(ab, bb)) - denom;
      }
    }
    return cur[n];
  };
  runColumns(numChr, log10Priors, result, column);
}

// The same recursion for samples of any, even mixed, ploidy: sample j takes m of the k copies with
// weight C(k, m) * C(nj - k, p - m) / C(nj, p), which for p = 2 equals the diploid weights.
// Uninformative samples are dropped, so their chromosomes do not count.
void biallelic_omniploid_compute(const std::vector<SampleLikelihoods>& samples,
                                 const std::vector<double>& log10Priors, AlleleCount& result) {
  Workspace& w = tlsWork;
  w.gls.clear();
  w.ploidies.clear();
  int maxPloidy = 0;
  int numChr = 0;
  for (const SampleLikelihoods& s : samples) {
    if (!isInformative(s.likelihoods)) continue;
    assert((int)s.likelihoods.size() == s.ploidy + 1);
    w.gls.push_back(&s.likelihoods);
    w.ploidies.push_back(s.ploidy);
    maxPloidy = std::max(maxPloidy, s.ploidy);
    numChr += s.ploidy;
  }
  const int n = static_cast<int>(w.gls.size());
  assert((int)log10Priors.size() >= numChr + 1);
  // A column looks back at most maxPloidy columns, so this many rows suffice: with ploidy 4,
  // column 5 takes over the row of column 0.
  const int nrows = maxPloidy + 1;
  w.rows.assign(static_cast<size_t>(nrows) * (n + 1), kNegInf);
  auto row = [&](int col) { return w.rows.data() + static_cast<size_t>(col % nrows) * (n + 1); };
  auto column = [&](int k) {
    double* cur = row(k);
    cur[0] = k == 0 ? 0.0 : kNegInf;
    int nPrev = 0;  // chromosomes of the samples before j
    for (int j = 1; j <= n; ++j) {
      const std::vector<double>& g = *w.gls[j - 1];
      const int p = w.ploidies[j - 1];
      const int nj = nPrev + p;
      if (k == 0) {
        cur[j] = cur[j - 1] + g[0];
      } else {
        double acc = kNegInf;
        // The earlier samples hold at most nPrev copies, so sample j must take at least k - nPrev,
        // which also keeps p - m within nj - k. If k exceeds nj the range is empty and the value
        // is -inf.
        for (int m = std::max(0, k - nPrev); m <= std::min(p, k); ++m) {
          const double term = row(k - m)[j - 1] + g[m] + log10BinomialCoefficient(k, m) +
                              log10BinomialCoefficient(nj - k, p - m);
          acc = approxLog10SumLog10(acc, term);
        }
        cur[j] = acc == kNegInf ? kNegInf : acc - log10BinomialCoefficient(nj, p);
      }
      nPrev = nj;
    }
    return cur[n];
  };
  runColumns(numChr, log10Priors, result, column);
}

// --- Multi-allelic exact models ------------------------------------------------

namespace diploid {

// With several ALTs, one pass per ALT gives its copy count and the input for rankAlts; a last pass
// with all ALTs joined gives the site's likelihoods, priors and posteriors. The priors need an
// entry for each count up to two per sample.
void compute(int alts, const std::vector<SampleLikelihoods>& samples, const std::vector<double>& log10Priors,
             AlleleCount& result) {
  assert(alts >= 1 && "alts == 1");
  result.mleCounts.clear();
  result.log10NoCopy.clear();
  if (alts == 1) {
    biallelic_diploid_compute(samples, log10Priors, result, true);
    return;
  }
  std::vector<SampleLikelihoods> collapsed(samples.size());
  std::vector<double> list0, list1;
  std::vector<double> keys;
  std::vector<std::pair<double, double>> liks;
  AlleleCount scratch;
  for (int a = 1; a <= alts; ++a) {
    for (size_t i = 0; i < samples.size(); ++i) {
      collapsed[i].ploidy = 2;
      if (isInformative(samples[i].likelihoods))
        collapseDiploidForAlt(samples[i].likelihoods, alts, a, collapsed[i].likelihoods, list0, list1);
      else
        collapsed[i].likelihoods.clear();
    }
    scratch.mleCounts.clear();
    scratch.log10NoCopy.clear();
    // The filter already ran on the full likelihoods, so a sample whose collapsed values round to
    // nearly flat still counts.
    biallelic_diploid_compute(collapsed, log10Priors, scratch, false);
    result.mleCounts.push_back(scratch.mleCounts[0]);
    keys.push_back(-scratch.log10Posteriors[1]);
    liks.emplace_back(scratch.log10Likelihoods[0], scratch.log10Likelihoods[1]);
  }
  rankAlts(log10Priors, keys, liks, result.log10NoCopy);
  for (size_t i = 0; i < samples.size(); ++i) {
    const std::vector<double>& gl = samples[i].likelihoods;
    collapsed[i].likelihoods.clear();
    if (gl.empty()) continue;
    // Unlike in the passes per ALT, a flat sample stays in the joined pass, so its two chromosomes
    // count.
    if (isInformative(gl))
      collapseDiploidCombined(gl, alts, collapsed[i].likelihoods, list0, list1);
    else
      collapsed[i].likelihoods.assign(3, 0.0);
  }
  scratch.mleCounts.clear();
  scratch.log10NoCopy.clear();
  biallelic_diploid_compute(collapsed, log10Priors, scratch, false);
  std::copy(scratch.log10Likelihoods, scratch.log10Likelihoods + 2, result.log10Likelihoods);
  std::copy(scratch.log10Priors, scratch.log10Priors + 2, result.log10Priors);
  std::copy(scratch.log10Posteriors, scratch.log10Posteriors + 2, result.log10Posteriors);
}

}  // namespace diploid

namespace omniploid {

// Follows the diploid plan with collapses to p + 1 values, and takes each sample's own ploidy. The
// priors need an entry for each count up to the sum of the ploidies.
void compute(int alts, const std::vector<SampleLikelihoods>& samples, const std::vector<double>& log10Priors,
             AlleleCount& result) {
  assert(alts >= 1 && "alts == 1");
  result.mleCounts.clear();
  result.log10NoCopy.clear();
  if (alts == 1) {
    biallelic_omniploid_compute(samples, log10Priors, result);
    return;
  }
  std::vector<SampleLikelihoods> collapsed(samples.size());
  std::vector<double> keys;
  std::vector<std::pair<double, double>> liks;
  AlleleCount scratch;
  // a = 0 is the combined pass; it runs last.
  for (int pass = 1; pass <= alts + 1; ++pass) {
    const int a = pass <= alts ? pass : 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      const std::vector<double>& gl = samples[i].likelihoods;
      const int p = samples[i].ploidy;
      collapsed[i].ploidy = p;
      collapsed[i].likelihoods.clear();
      if (gl.empty()) continue;
      // The flat row sums to 0, so the recursion leaves such a sample out in every pass.
      if (isInformative(gl))
        collapseAnyPloidy(gl, alts, p, a, collapsed[i].likelihoods);
      else
        collapsed[i].likelihoods.assign(p + 1, 0.0);
    }
    scratch.mleCounts.clear();
    scratch.log10NoCopy.clear();
    biallelic_omniploid_compute(collapsed, log10Priors, scratch);
    if (a != 0) {
      result.mleCounts.push_back(scratch.mleCounts[0]);
      keys.push_back(-scratch.log10Posteriors[1]);
      liks.emplace_back(scratch.log10Likelihoods[0], scratch.log10Likelihoods[1]);
    }
  }
  rankAlts(log10Priors, keys, liks, result.log10NoCopy);
  // scratch still holds the joined pass, which is why that one has to run last.
  std::copy(scratch.log10Likelihoods, scratch.log10Likelihoods + 2, result.log10Likelihoods);
  std::copy(scratch.log10Priors, scratch.log10Priors + 2, result.log10Priors);
  std::copy(scratch.log10Posteriors, scratch.log10Posteriors + 2, result.log10Posteriors);
}

}  // namespace omniploid

// --- Multinomial model ----------------------------------------------------------

void genotype_posteriors(double* out, const double* log10Freqs, const std::vector<double>& gl, int ploidy,
                         GenotypeAlleleCounts& scratch) {
  // The number of alleles is read from scratch before it is rebuilt for this ploidy. out and gl
  // need one value per genotype.
  const int alleles = static_cast<int>(scratch.counts.size());
  if (ploidy == 0) {
    out[0] = 0;
    return;
  }
  scratch = GenotypeAlleleCounts(alleles - 1, ploidy);
  const double logPloidyFact = log10Factorial(ploidy);
  int n = 0;
  for (; scratch.index >= 0; scratch.advance()) {
    double v = gl[scratch.index] + logPloidyFact;
    for (int i = 0; i < alleles; ++i) {
      const int c = scratch.counts[i];
      // Builds ploidy! / (product of c!) times the frequencies, e.g. 2 * f0 * f1 for 0/1. Skipping
      // c = 0 avoids 0 times -inf, a NaN, when a frequency is 0.
      if (c > 0) v += c * log10Freqs[i] - log10Factorial(c);
    }
    out[scratch.index] = v;
    ++n;
  }
  normalizeFromLog10(out, out + n, true, false);
}

// Alternates between genotype posteriors under the current frequencies and new frequencies from
// the expected allele counts, starting from equal frequencies. pseudoCounts needs one entry per
// allele, REF first.
void multinomial_compute(int alts, const std::vector<SampleLikelihoods>& samples,
                         const std::vector<double>& pseudoCounts, AlleleCount& result) {
  result.mleCounts.clear();
  result.log10NoCopy.clear();
  const int nAlleles = alts + 1;
  std::vector<double> f(nAlleles, -std::log10(static_cast<double>(nAlleles)));
  std::vector<double> e(nAlleles, 0.0);
  std::vector<double> wv(nAlleles);
  std::vector<double>& post = tlsWork.posteriors;
  // Ploidy 0 is a placeholder: genotype_posteriors needs only the number of alleles from it.
  GenotypeAlleleCounts scratch(alts, 0);
  GenotypeAlleleCounts gt(alts, 0);
  for (;;) {
    std::fill(wv.begin(), wv.end(), kNegInf);
    for (const SampleLikelihoods& s : samples) {
      if (s.likelihoods.empty() || s.ploidy <= 0) continue;
      post.resize(genotypeCount(s.ploidy, nAlleles));
      genotype_posteriors(post.data(), f.data(), s.likelihoods, s.ploidy, scratch);
      for (gt = GenotypeAlleleCounts(alts, s.ploidy); gt.index >= 0; gt.advance())
        for (int i = 0; i < nAlleles; ++i)
          if (gt.counts[i] > 0) wv[i] = approxLog10SumLog10(wv[i], log10OfInt(gt.counts[i]) + post[gt.index]);
    }
    double delta = 0;
    double total = 0;
    for (int i = 0; i < nAlleles; ++i) {
      const double ei = powerOfTen(wv[i]);
      // The largest change of any expected count since the last round; the loop ends when it is at
      // most 0.1 copies.
      delta = std::max(delta, std::fabs(ei - e[i]));
      e[i] = ei;
      total += e[i] + pseudoCounts[i];
    }
    // With expected counts {3, 1} and pseudo-counts {1, 1}, the total is 6 and the frequencies are
    // 4/6 and 2/6.
    for (int i = 0; i < nAlleles; ++i) f[i] = std::log10(e[i] + pseudoCounts[i]) - std::log10(total);
    if (delta <= 0.1) break;
  }
  for (int i = 1; i <= alts; ++i) result.mleCounts.push_back(static_cast<int>(std::round(e[i])));
  std::vector<double> d(nAlleles, 0.0);
  double acc = 0;
  for (const SampleLikelihoods& s : samples) {
    if (s.likelihoods.empty() || s.ploidy <= 0) continue;
    post.resize(genotypeCount(s.ploidy, nAlleles));
    genotype_posteriors(post.data(), f.data(), s.likelihoods, s.ploidy, scratch);
    for (int i = 1; i <= alts; ++i) {
      double v = kNegInf;
      for (gt = GenotypeAlleleCounts(alts, s.ploidy); gt.index >= 0; gt.advance())
        if (gt.counts[i] > 0) v = approxLog10SumLog10(v, post[gt.index]);
      // The approximate sum can reach or pass 0, where log10(1 - 10^v) would be -inf or NaN. Once
      // -inf, d[i] stays so for the remaining samples.
      if (v >= 0)
        d[i] = kNegInf;
      else
        d[i] += std::log10(1 - powerOfTen(v));
    }
    // Index 0 is the genotype with REF copies only, so acc becomes the log10 probability that no
    // sample carries any ALT.
    acc += post[0];
  }
  result.log10NoCopy.assign(d.begin() + 1, d.end());
  result.log10Likelihoods[0] = acc;
  result.log10Likelihoods[1] = std::log10(1 - powerOfTen(acc));
  // Both priors are practically 1, so acc alone decides the posteriors; the frequencies already
  // entered through genotype_posteriors.
  result.log10Priors[0] = -1e-10;
  result.log10Priors[1] = -1e-10;
  result.log10Posteriors[0] = acc - 1e-10;
  result.log10Posteriors[1] = result.log10Likelihoods[1] - 1e-10;
  normalizeFromLog10(result.log10Likelihoods, result.log10Likelihoods + 2, true, false);
  normalizeFromLog10(result.log10Posteriors, result.log10Posteriors + 2, true, false);
}
