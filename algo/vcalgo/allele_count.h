// Allele-count genotype math: from the per-sample genotype likelihoods of one
// site, the probability that no sample carries an ALT allele (QUAL), the
// maximum-likelihood count of each ALT (MLEAC) and, per ALT, the probability
// that it is absent from every sample. Also GenotypeAlleleCounts, the
// enumeration of genotypes in VCF order.
//
// Everything here is log10. Each entry point is a pure function of its
// arguments; it reads the shared log10 tables, which ensureLog10Tables must
// have grown to 2 x (number of samples) + 1 entries before engines start.
#pragma once

#include <vector>

struct SampleLikelihoods;

// The per-site result; one per engine, reused for every site.
struct AlleleCount {
  double log10Likelihoods[2] = {0, 0};  // total ALT count 0 / above 0, normalised
  double log10Priors[2] = {0, 0};       // prior of count 0 / of all counts above 0, not normalised
  double log10Posteriors[2] = {0, 0};   // normalised
  std::vector<int> mleCounts;           // per ALT, in ALT order
  std::vector<double> log10NoCopy;      // per ALT: log10 P(no sample carries it)
};

// One genotype as a copy count per allele (REF first), with its position in
// VCF genotype order.
class GenotypeAlleleCounts {
 public:
  // The first genotype: every copy on REF.
  GenotypeAlleleCounts(int alts, int ploidy);

  // The next genotype in VCF order; index becomes -1 past the last one.
  void advance();
  // Sets ploidy and index from counts (an empty or all-zero counts vector
  // leaves index unchanged with ploidy 0).
  void recalc();

  int index;   // -1 after the last genotype, and for ploidy 0
  int ploidy;
  std::vector<int> counts;
};

// Number of genotypes of the ploidy over alleles alleles: C(ploidy + alleles - 1, alleles - 1).
int genotypeCount(int ploidy, int alleles);

// A sample whose GL values sum to -0.1 or more carries no information.
bool isInformative(const std::vector<double>& gl);

namespace diploid {
// Exact model; every sample with data is diploid. alts >= 1.
void compute(int alts, const std::vector<SampleLikelihoods>& samples, const std::vector<double>& log10Priors,
             AlleleCount& result);
}  // namespace diploid

namespace omniploid {
// Exact model for any mix of ploidies. alts >= 1.
void compute(int alts, const std::vector<SampleLikelihoods>& samples, const std::vector<double>& log10Priors,
             AlleleCount& result);
}  // namespace omniploid

// Multinomial model: allele frequencies by EM with linear pseudo-counts, one
// per allele (REF first).
void multinomial_compute(int alts, const std::vector<SampleLikelihoods>& samples,
                         const std::vector<double>& pseudoCounts, AlleleCount& result);

// Two-allele exact recursion over diploid samples whose GL is read as
// (hom-REF, het, hom-ALT). informativeOnly: only informative samples take
// part, else every sample with data. log10Priors must cover 0 .. 2N.
void biallelic_diploid_compute(const std::vector<SampleLikelihoods>& samples, const std::vector<double>& log10Priors,
                               AlleleCount& result, bool informativeOnly);
// Two-allele exact recursion for any ploidy over the informative samples;
// each GL holds ploidy + 1 values (value m: m ALT copies).
void biallelic_omniploid_compute(const std::vector<SampleLikelihoods>& samples,
                                 const std::vector<double>& log10Priors, AlleleCount& result);

// Normalised log10 genotype posteriors of one sample under the log10 allele
// frequencies (alleles values; scratch.counts.size() alleles). out receives
// genotypeCount(ploidy, alleles) values.
void genotype_posteriors(double* out, const double* log10Freqs, const std::vector<double>& gl, int ploidy,
                         GenotypeAlleleCounts& scratch);
