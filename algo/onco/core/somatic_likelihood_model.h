// Somatic likelihood model: a Dirichlet over allele fractions with reads
// assigned to alleles by responsibilities, fitted by a mean-field fixed point.
// Reports posterior pseudocounts, log10 evidence and per-allele log10 odds.
//
// Likelihood matrices are flat and read-major: entry (r, a) at r * nAllele + a,
// allele 0 the reference. Every function is stateless and safe on pool threads.
#pragma once

#include <cstdint>
#include <vector>

#include "base/special_functions.h"  // digamma


// w_a = exp(psi(alpha_a) - psi(sum alpha)); the log10 form of the same.
void expectedAlleleWeights(const std::vector<double>& alpha, std::vector<double>& out);
void expectedLog10AlleleWeights(const std::vector<double>& alpha, std::vector<double>& out);
// log10 of the Dirichlet normalising constant of alpha.
double dirichletLog10Constant(const std::vector<double>& alpha);

// Sum over reads of each read's responsibilities under the weights of alpha.
// A read whose row has no positive finite total contributes nothing.
void expectedAlleleCounts(uint64_t nRead, uint64_t nAllele, const std::vector<double>& likelihoods,
                          const std::vector<double>& alpha, std::vector<double>& counts);
// Sum over reads of each log10 row turned into probabilities.
void alleleCountsFromLog10(uint64_t nRead, uint64_t nAllele, const std::vector<double>& log10Likelihoods,
                           std::vector<double>& counts);

// Fitted pseudocounts from linear likelihoods. The fit stops when the total
// change falls below 0.001 of the total pseudocount, or after 10,000 rounds
// with a warning on standard error.
void getAlleleFractionsPosterior(uint64_t nRead, uint64_t nAllele, const std::vector<double>& likelihoods,
                                 const std::vector<double>& priorPseudocounts, std::vector<double>& posterior);
// log10 model evidence; the linear matrix may hold each row scaled by any
// positive factor (responsibilities do not change).
double log10Evidence(uint64_t nRead, uint64_t nAllele, const std::vector<double>& log10Likelihoods,
                     const std::vector<double>& likelihoods, const std::vector<double>& priorPseudocounts);
// out[i - 1]: log10 odds that alternate i is present (evidence with all
// alleles minus evidence without allele i), flat priors. Empty for one allele.
void alleleLog10Odds(uint64_t nRead, uint64_t nAllele, const std::vector<double>& log10Likelihoods,
                     std::vector<double>& out);

// log10 posterior that a sample carries an allele of population frequency c,
// given log10 odds a and b and a log10 event prior d.
double log10CarrierPosterior(double a, double b, double c, double d);
