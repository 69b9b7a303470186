/*
 * Scores one read against the ten genotypes in log10, first per allele from base quality and
 * substitution rate, then as a weighted mix of each genotype's two alleles. setAlleleFraction must
 * run before the plain model is used, because its weights start at 0, a factor of 1 for each
 * allele. The cached model runs the plain one over its inputs once and afterwards only adds stored
 * rows.
 */
#include "algo/onco/core/diploid_models.h"

#include <cmath>
#include <cstring>

#include "base/log10_math.h"

const int kDiploidGenotypeAlleles[10][2] = {{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2},
                                            {2, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}};

void VarAlleleDiploidModel::setAlleleFraction(double x) {
  const double half = -0.3010299956639812;
  for (int r = 0; r < 4; ++r) {
    for (int i = 0; i < 10; ++i) {
      const int g1 = kDiploidGenotypeAlleles[i][0], g2 = kDiploidGenotypeAlleles[i][1];
      // Exactly one allele is the reference here: with x 0.1 and reference A, genotype AC weighs A
      // by 0.9 and C by 0.1.
      if ((g1 == r) != (g2 == r)) {
        firstAlleleWeight[r][i] = g1 == r ? std::log10(1 - x) : std::log10(x);
        secondAlleleWeight[r][i] = g2 == r ? std::log10(1 - x) : std::log10(x);
      } else {
        firstAlleleWeight[r][i] = half;
        secondAlleleWeight[r][i] = half;
      }
    }
  }
}

void VarAlleleDiploidModel::computeLikelihoods(int r, int o, uint8_t q, double* out) const {
  const double theta = substitutionRate_;
  const double same = std::log10(1 - theta), other = std::log10(theta / 3);
  double alleleLik[4];
  if (q == 0) {
    const double none = std::log10((1 - theta) + 3 * (theta / 3));
    for (double& l : alleleLik) l = none;
  } else {
    double obs[4];
    const double err = -q / 10.0;
    for (int u = 0; u < 4; ++u) obs[u] = u == o ? std::log10(1 - powerOfTen(err)) : err - std::log10(3.0);
    for (int t = 0; t < 4; ++t) {
      double s = 0;
      // Allele t may have turned into any base u before it was read, so each u adds its
      // substitution chance times its chance of being read as o.
      for (int u = 0; u < 4; ++u) s += powerOfTen(obs[u] + (u == t ? same : other));
      alleleLik[t] = std::log10(s);
    }
  }
  for (int i = 0; i < 10; ++i) {
    const int g1 = kDiploidGenotypeAlleles[i][0], g2 = kDiploidGenotypeAlleles[i][1];
    out[i] += std::log10(powerOfTen(alleleLik[g1] + firstAlleleWeight[r][i]) +
                         powerOfTen(alleleLik[g2] + secondAlleleWeight[r][i]));
  }
}

void VarAlleleDiploidModelWithCache::fillCache(double alleleFraction, double substitutionRate) {
  // computeLikelihoods adds to its output, so a refill has to start from zero.
  std::memset(cache_, 0, sizeof cache_);
  VarAlleleDiploidModel model(substitutionRate);
  model.setAlleleFraction(alleleFraction);
  for (int r = 0; r < 4; ++r)
    for (int o = 0; o < 4; ++o)
      for (int q = 0; q < 256; ++q) model.computeLikelihoods(r, o, static_cast<uint8_t>(q), cache_[r][o][q]);
}
