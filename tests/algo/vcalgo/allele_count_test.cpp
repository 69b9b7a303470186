/*
 * Compares the allele count models with an independent brute-force model on small random cohorts,
 * then pins single rules with hand-worked samples. A random sample takes two paths:
 * toLikelihoods() feeds the model under test and bruteExact() enumerates the expected result, and
 * expectClose() compares the two. Both paths depend on the genotype order that genotypes() builds,
 * so a change of order there shifts every expected value. The fixture calls ensureLog10Tables()
 * before each test that runs a model. The last test walks GenotypeAlleleCounts through the same
 * order without the fixture.
 */
#include "algo/vcalgo/allele_count.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <random>

#include "algo/vcalgo/annotation_context.h"
#include "algo/vcalgo/heterozygosity_prior.h"
#include "base/log10_math.h"

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// --- An independent model: plain enumeration, no recursion, no tables. ----------

double lsum(const std::vector<double>& v) {
  // The largest term is factored out before leaving log space, so very small values don't
  // underflow: {-400, -400} gives m = -400, s = 2 and a result near -399.7, where 10^-400 itself
  // would be 0 in a double.
  double m = kNegInf;
  for (double x : v) m = std::max(m, x);
  // Covers an empty vector as well as one of infinities only; going on would compute -inf minus
  // -inf, which is NaN.
  if (m == kNegInf) return kNegInf;
  double s = 0;
  for (double x : v) s += std::pow(10.0, x - m);
  return m + std::log10(s);
}

double choose(int n, int k) {
  if (k < 0 || k > n) return 0;
  double r = 1;
  // Multiplying before dividing keeps every partial result a whole number, as r is C(n-k+i, i)
  // after step i: choose(5, 2) goes 1, 4, 10.
  for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
  return r;
}

// Every genotype of the ploidy over the alleles as counts, in VCF order:
// the index of sorted copies a1 <= ... <= ap is sum C(a_k + k - 1, k).
std::vector<std::vector<int>> genotypes(int ploidy, int alleles) {
  std::vector<std::vector<int>> out;
  std::vector<int> copies(ploidy, 0);
  std::function<void(int, int)> rec = [&](int pos, int minAllele) {
    if (pos == ploidy) {
      std::vector<int> counts(alleles, 0);
      int idx = 0;
      for (int k = 0; k < ploidy; ++k) {
        ++counts[copies[k]];
        // Copies {1, 2} give C(1,1) + C(3,2) = 1 + 3 = 4, the place of genotype 1/2 in 0/0 0/1 1/1
        // 0/2 1/2 2/2.
        idx += static_cast<int>(choose(copies[k] + k, k + 1));
      }
      // The recursion doesn't visit genotypes in index order: diploid over three alleles it goes
      // 0, 1, 3, 2, 4, 5. The vector therefore grows to the index at hand, and gaps are filled by
      // later visits.
      if (static_cast<int>(out.size()) <= idx) out.resize(idx + 1);
      out[idx] = counts;
      return;
    }
    // Starting at the previous copy's allele keeps the copies sorted, so each multiset is reached
    // once and the index formula holds.
    for (int a = minAllele; a < alleles; ++a) {
      copies[pos] = a;
      rec(pos + 1, a);
    }
  };
  rec(0, 0);
  return out;
}

double glSum(const std::vector<double>& gl) { return std::accumulate(gl.begin(), gl.end(), 0.0); }

// Shifts the values so the best is zero and rounds to steps of 0.1, the precision of whole phred
// values: {-1.26, -0.5} becomes {-0.8, 0}.
void roundTenths(std::vector<double>& v) {
  double m = kNegInf;
  for (double x : v) m = std::max(m, x);
  for (double& x : v) x = std::round(-10.0 * (x - m)) * -0.1;
}

// Index 0 of both arrays is the case of no ALT copy, index 1 that of one or more copies. Both
// pairs are normalized log10 values.
struct BiResult {
  double lik[2];
  double post[2];
  int mle;
  double noCopy;
};

void normalize2(double* v) {
  const double s = lsum({v[0], v[1]});
  v[0] -= s;
  v[1] -= s;
}

// Biallelic exact model by enumerating every assignment of ALT copies:
// P(data | k) = sum over configurations with total k of prod_j GL_j[m_j] C(p_j, m_j), over C(n, k).
BiResult bruteBiallelic(const std::vector<std::vector<double>>& gls, const std::vector<int>& ploidies,
                        const std::vector<double>& priors) {
  int numChr = std::accumulate(ploidies.begin(), ploidies.end(), 0);
  // terms[k] collects the log10 weight of every way to spread k ALT copies over the samples; the
  // recursion carries the product as a running sum.
  std::vector<std::vector<double>> terms(numChr + 1);
  std::vector<int> m(gls.size(), 0);
  std::function<void(size_t, int, double)> rec = [&](size_t j, int k, double acc) {
    if (j == gls.size()) {
      terms[k].push_back(acc);
      return;
    }
    for (int c = 0; c <= ploidies[j]; ++c) rec(j + 1, k + c, acc + gls[j][c] + std::log10(choose(ploidies[j], c)));
  };
  rec(0, 0, 0.0);
  std::vector<double> l(numChr + 1);
  // The binomials added in the recursion count the orderings within samples, and this one removes
  // those over all chromosomes. With 4 chromosomes, k = 2 is divided by 6.
  for (int k = 0; k <= numChr; ++k) l[k] = lsum(terms[k]) - std::log10(choose(numChr, k));
  BiResult r;
  // max_element returns the first maximum, so a tie goes to the lower count. The strict comparison
  // in the MAP loop below breaks ties the same way.
  r.mle = static_cast<int>(std::max_element(l.begin(), l.end()) - l.begin());
  int map = 0;
  for (int k = 1; k <= numChr; ++k)
    if (l[k] + priors[k] > l[map] + priors[map]) map = k;
  // In the biallelic case this is a hard decision by the MAP count, not a posterior: 0 when the
  // MAP count is zero, else -1e6.
  r.noCopy = map > 0 ? -1e6 : 0;
  r.lik[0] = l[0];
  // When no sample took part, l has just the entry for k = 0 and the sum would be empty; the
  // finite -1e6 is used instead of minus infinity.
  r.lik[1] = numChr == 0 ? -1e6 : lsum(std::vector<double>(l.begin() + 1, l.end()));
  // The priors may be longer than numChr + 1, because the caller sizes them for all samples while
  // numChr counts those that took part. The whole variant part is summed regardless.
  const double p1 = lsum(std::vector<double>(priors.begin() + 1, priors.end()));
  r.post[0] = r.lik[0] + priors[0];
  r.post[1] = r.lik[1] + p1;
  normalize2(r.lik);
  normalize2(r.post);
  return r;
}

struct Sample {
  int ploidy;
  std::vector<double> gl;
};

// The exact models by enumeration. diploidModel: the diploid model's rules
// (flat triple for non-informative samples in the combined pass, collapsed
// samples taken whether informative or not); else the any-ploidy rules.
AlleleCount bruteExact(int alts, const std::vector<Sample>& samples, const std::vector<double>& priors,
                       bool diploidModel) {
  auto informative = [](const std::vector<double>& gl) { return !gl.empty() && glSum(gl) < -0.1; };
  // a > 0: copies of a; a == 0: non-REF copies.
  auto collapse = [&](const Sample& s, int a) {
    // Genotypes are grouped by their number of copies m. For a diploid with two ALTs and a = 1,
    // the six genotypes fall into m = 0, 1, 2, 0, 1, 0; with a = 0 they fall into 0, 1, 2, 1, 2,
    // 2.
    std::vector<std::vector<double>> lists(s.ploidy + 1);
    const auto gts = genotypes(s.ploidy, alts + 1);
    for (size_t i = 0; i < gts.size(); ++i) {
      const int m = a == 0 ? s.ploidy - gts[i][0] : gts[i][a];
      lists[m].push_back(s.gl[i]);
    }
    std::vector<double> v(s.ploidy + 1);
    for (int m = 0; m <= s.ploidy; ++m) v[m] = lsum(lists[m]);
    roundTenths(v);
    return v;
  };
  auto run = [&](int a) {
    std::vector<std::vector<double>> gls;
    std::vector<int> ploidies;
    for (const Sample& s : samples) {
      if (s.gl.empty()) continue;
      std::vector<double> v;
      // With one ALT the genotypes already are the copy counts, so the likelihoods go in as they
      // are, without the rounding that collapse() applies.
      if (alts == 1) {
        if (!informative(s.gl)) continue;
        v = s.gl;
      } else if (!informative(s.gl)) {
        if (!diploidModel || a != 0) continue;
        v.assign(s.ploidy + 1, 0.0);
      } else {
        v = collapse(s, a);
        // The any-ploidy rules test again after collapsing, since a sample that tells the ALTs
        // apart may say nothing about this one.
        if (!diploidModel && glSum(v) >= -0.1) continue;
      }
      gls.push_back(v);
      ploidies.push_back(s.ploidy);
    }
    return bruteBiallelic(gls, ploidies, priors);
  };
  AlleleCount out;
  const BiResult site = run(alts == 1 ? 1 : 0);
  std::copy(site.lik, site.lik + 2, out.log10Likelihoods);
  std::copy(site.post, site.post + 2, out.log10Posteriors);
  if (alts == 1) {
    out.mleCounts = {site.mle};
    out.log10NoCopy = {site.noCopy};
    return out;
  }
  std::vector<BiResult> per;
  for (int a = 1; a <= alts; ++a) per.push_back(run(a));
  std::vector<int> order(alts);
  std::iota(order.begin(), order.end(), 0);
  // The stable sort keeps equally probable ALTs in their input order, which fixes the rank, and so
  // the prior, that each one gets below.
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return per[x].post[1] > per[y].post[1]; });
  const double s = lsum(std::vector<double>(priors.begin() + 1, priors.end()));
  out.log10NoCopy.assign(alts, 0);
  for (int r = 0; r < alts; ++r) {
    const int a = order[r];
    // The ALT of rank r has the prior of being variant raised to the power r + 1. With s = -2 the
    // best ALT starts from 0.01 and the second from 0.0001.
    double prior[2] = {std::log10(1 - std::pow(10.0, (r + 1) * s)), (r + 1) * s};
    normalize2(prior);
    double post[2] = {prior[0] + per[a].lik[0], prior[1] + per[a].lik[1]};
    normalize2(post);
    out.log10NoCopy[a] = post[0];
  }
  // The counts go out in ALT order, not in the sorted order used for the priors.
  for (int a = 0; a < alts; ++a) out.mleCounts.push_back(per[a].mle);
  return out;
}

// A sample of a random true genotype with noisy log10 likelihoods.
Sample randomSample(std::mt19937& rng, int ploidy, int alts) {
  const auto gts = genotypes(ploidy, alts + 1);
  std::uniform_int_distribution<int> pick(0, static_cast<int>(gts.size()) - 1);
  std::uniform_real_distribution<double> noise(0.0, 1.0);
  std::uniform_int_distribution<int> kind(0, 9);
  // Half of the draws fix the truth at index 0, the homozygous REF genotype, so that sites without
  // a variant are well covered.
  const int truth = kind(rng) < 5 ? 0 : pick(rng);
  const int k = kind(rng);
  Sample s{ploidy, std::vector<double>(gts.size())};
  if (k == 0) return Sample{ploidy, {}};                            // no data
  // Three genotypes at -0.01 sum to -0.03 and are not informative, but the 20 of a triploid with
  // three ALTs sum to -0.2 and are.
  if (k == 1) return Sample{ploidy, std::vector<double>(gts.size(), -0.01)};  // flat
  for (size_t i = 0; i < gts.size(); ++i) {
    int diff = 0;
    for (int a = 0; a <= alts; ++a) diff += std::abs(gts[i][a] - gts[truth][a]);
    // Swapping one copy changes two counts, so diff is 2 per wrong copy and each costs between 1
    // and 3 log10 units. The true genotype stays within 0.1 of zero.
    s.gl[i] = -0.5 * diff * (1 + 2 * noise(rng)) - 0.1 * noise(rng);
  }
  return s;
}

std::vector<SampleLikelihoods> toLikelihoods(const std::vector<Sample>& samples) {
  std::vector<SampleLikelihoods> out(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    out[i].ploidy = samples[i].ploidy;
    out[i].likelihoods = samples[i].gl;
  }
  return out;
}

void expectClose(const AlleleCount& got, const AlleleCount& want, const std::string& what) {
  SCOPED_TRACE(what);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(got.log10Likelihoods[i], want.log10Likelihoods[i], 1e-3);
    EXPECT_NEAR(got.log10Posteriors[i], want.log10Posteriors[i], 1e-3);
  }
  EXPECT_EQ(got.mleCounts, want.mleCounts);
  // Stops the helper here on a size mismatch, as the loop below indexes both vectors by the wanted
  // size.
  ASSERT_EQ(got.log10NoCopy.size(), want.log10NoCopy.size());
  for (size_t i = 0; i < want.log10NoCopy.size(); ++i)
    EXPECT_NEAR(got.log10NoCopy[i], want.log10NoCopy[i], 1e-3);
}

class AlleleCountMath : public testing::Test {
 protected:
  void SetUp() override { ensureLog10Tables(64); }
};

}  // namespace

TEST_F(AlleleCountMath, ExactModelsMatchEnumeration) {
  // The fixed seed repeats the same cases on each run, but all cases share one generator: an added
  // or removed draw changes every case after it.
  std::mt19937 rng(20201002);
  HeterozygosityPrior prior(0.01, 0.001, 0.01);
  for (int nSamples = 1; nSamples <= 4; ++nSamples) {
    for (int alts = 1; alts <= 3; ++alts) {
      for (int ploidy = 1; ploidy <= 3; ++ploidy) {
        for (int rep = 0; rep < 4; ++rep) {
          std::vector<Sample> samples;
          // The any-ploidy model also sees mixed ploidies.
          for (int s = 0; s < nSamples; ++s)
            samples.push_back(randomSample(rng, rep == 3 ? 1 + (s + ploidy) % 3 : ploidy, alts));
          int numChr = 0;
          bool allDiploid = true;
          for (const Sample& s : samples) {
            numChr += s.ploidy;
            // Taken from the samples and not from the loop's ploidy: rep 3 with ploidy 1 deals out
            // ploidies 2, 3, 1, 2, so with a single sample it is a diploid case.
            allDiploid &= s.ploidy == 2;
          }
          const std::vector<double>& priors = prior.getPriors(numChr, true);
          const std::string what = "samples " + std::to_string(nSamples) + " alts " + std::to_string(alts) +
                                   " ploidy " + std::to_string(ploidy) + " rep " + std::to_string(rep);
          AlleleCount got;
          omniploid::compute(alts, toLikelihoods(samples), priors, got);
          expectClose(got, bruteExact(alts, samples, priors, false), "omniploid " + what);
          if (allDiploid) {
            // got still holds the any-ploidy result, so the comparison passes only if compute()
            // replaces the old vectors instead of appending to them.
            diploid::compute(alts, toLikelihoods(samples), priors, got);
            expectClose(got, bruteExact(alts, samples, priors, true), "diploid " + what);
          }
        }
      }
    }
  }
}

TEST_F(AlleleCountMath, NoTakingSample) {
  std::vector<SampleLikelihoods> samples(2);
  samples[0].ploidy = 2;  // no data
  samples[1].ploidy = 2;
  samples[1].likelihoods = {-0.05, -0.05, 0};  // sum exactly -0.1: not informative
  HeterozygosityPrior prior;
  AlleleCount r;
  diploid::compute(1, samples, prior.getPriors(4, true), r);
  EXPECT_NEAR(r.log10Likelihoods[0], 0, 1e-12);
  EXPECT_NEAR(r.log10Likelihoods[1], -1e6, 1);
  EXPECT_EQ(r.mleCounts, std::vector<int>{0});
  EXPECT_EQ(r.log10NoCopy, std::vector<double>{0});

  // Just below -0.1 the sample takes part.
  samples[1].likelihoods = {-0.0500001, -0.05, 0};
  diploid::compute(1, samples, prior.getPriors(4, true), r);
  // A real likelihood, in contrast to the -1e6 of a site where no sample takes part.
  EXPECT_GT(r.log10Likelihoods[1], -100);
}

TEST_F(AlleleCountMath, TiesGoToTheLowerCount) {
  // A single haploid sample with equal likelihoods of 0 and 1 ALT copies.
  std::vector<SampleLikelihoods> samples(1);
  samples[0].ploidy = 1;
  samples[0].likelihoods = {-1, -1};
  std::vector<double> flat = {std::log10(0.5), std::log10(0.5)};
  AlleleCount r;
  omniploid::compute(1, samples, flat, r);
  EXPECT_EQ(r.mleCounts, std::vector<int>{0});
  EXPECT_EQ(r.log10NoCopy, std::vector<double>{0});  // MAP count 0 as well
}

TEST_F(AlleleCountMath, EarlyStopColumnIsCounted) {
  // Strong hom-REF evidence: column 1 is far below column 0, so the loop
  // stops there and column 1 alone makes up log10Likelihoods[1].
  std::vector<SampleLikelihoods> samples(1);
  samples[0].ploidy = 2;
  samples[0].likelihoods = {0, -20, -40};
  std::vector<double> priors = {0, -3, -3.3};
  AlleleCount r;
  diploid::compute(1, samples, priors, r);
  // For one diploid the factor C(2,1) of the heterozygous genotype cancels against C(2,1) of the
  // chromosomes, so column 1 equals the raw -20. Column 2 at -40 would be too small to show.
  const double l0 = 0, l1 = -20;
  EXPECT_NEAR(r.log10Likelihoods[1] - r.log10Likelihoods[0], l1 - l0, 1e-3);
}

TEST_F(AlleleCountMath, MultinomialModel) {
  // Sample 0 is certainly 1/1; sample 1 certainly 0/0.
  std::vector<SampleLikelihoods> samples(3);
  samples[0] = {0, 2, {-30, -30, 0, -30, -30, -30}};
  samples[1] = {0, 2, {0, -30, -30, -30, -30, -30}};
  samples[2] = {0, 0, {}};
  HeterozygosityPrior prior;
  prior.setPseudoCounts();
  // One pseudo count per allele with REF first, so two ALTs need three entries.
  const std::vector<double> pseudo = {prior.refPseudoCount, prior.snpPseudoCount, prior.snpPseudoCount};
  AlleleCount r;
  multinomial_compute(2, samples, pseudo, r);
  EXPECT_EQ(r.mleCounts, (std::vector<int>{2, 0}));
  ASSERT_EQ(r.log10NoCopy.size(), 2u);
  EXPECT_EQ(r.log10NoCopy[0], kNegInf);  // carried with posterior 1
  EXPECT_GT(r.log10NoCopy[1], -1e-3);
  EXPECT_LT(r.log10Posteriors[0], -10);  // the site is variant

  // Posteriors of one sample against a direct evaluation.
  const double freqs[3] = {std::log10(0.7), std::log10(0.2), std::log10(0.1)};
  const std::vector<double> gl = {-1, -0.5, -2, -1.5, -0.2, -3};
  double out[6];
  GenotypeAlleleCounts scratch(2, 2);
  genotype_posteriors(out, freqs, gl, 2, scratch);
  const auto gts = genotypes(2, 3);
  std::vector<double> want(6);
  for (int i = 0; i < 6; ++i) {
    // 2! of the multinomial coefficient; the loop divides by the factorial of each count. Genotype
    // 0/1 gets -0.5 + 0.301 - 0.155 - 0.699 = -1.053 before normalizing.
    double v = gl[i] + std::log10(2.0);
    for (int a = 0; a < 3; ++a)
      if (gts[i][a] > 0) v += gts[i][a] * freqs[a] - std::log10(std::tgamma(gts[i][a] + 1.0));
    want[i] = v;
  }
  const double total = lsum(want);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], want[i] - total, 1e-9);
}

TEST(GenotypeAlleleCounts, EnumerationAndRecalc) {
  GenotypeAlleleCounts g(2, 2);
  const std::vector<std::vector<int>> want = {{2, 0, 0}, {1, 1, 0}, {0, 2, 0}, {1, 0, 1}, {0, 1, 1}, {0, 0, 2}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(g.index, i);
    EXPECT_EQ(g.counts, want[i]);
    g.advance();
  }
  // Advancing past the last genotype sets the index to -1, which is the end condition of the loop
  // further down.
  EXPECT_EQ(g.index, -1);

  // Writing counts directly leaves index and ploidy as they were until recalc() derives both from
  // the counts.
  g.counts = {0, 1, 1};
  g.recalc();
  EXPECT_EQ(g.index, 4);
  EXPECT_EQ(g.ploidy, 2);
  EXPECT_EQ(GenotypeAlleleCounts(3, 0).index, -1);

  // Every genotype of several ploidies and allele counts against the direct formula.
  for (int ploidy = 1; ploidy <= 4; ++ploidy) {
    for (int alts = 0; alts <= 4; ++alts) {
      const auto all = genotypes(ploidy, alts + 1);
      EXPECT_EQ(genotypeCount(ploidy, alts + 1), static_cast<int>(all.size()));
      GenotypeAlleleCounts e(alts, ploidy);
      size_t n = 0;
      for (; e.index >= 0; e.advance(), ++n) {
        // Ends the test if advance() runs past the expected list, before all[n] is read out of
        // bounds.
        ASSERT_LT(n, all.size());
        EXPECT_EQ(e.counts, all[n]);
        GenotypeAlleleCounts copy = e;
        // An impossible index shows that recalc() works from the counts and not from the old
        // value.
        copy.index = -7;
        copy.recalc();
        EXPECT_EQ(copy.index, static_cast<int>(n));
      }
      EXPECT_EQ(n, all.size());
    }
  }
}
