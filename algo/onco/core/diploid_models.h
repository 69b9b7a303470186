// Diploid genotype likelihoods in which a heterozygous genotype carries its
// non-reference allele at a set fraction, plain and as a precomputed cache.
// Bases A 0, C 1, G 2, T 3; genotypes AA AC CC AG CG GG AT CT GT TT (0..9),
// the first letter of each its first allele.
#pragma once

#include <cstdint>

// First and second allele base of each of the ten genotypes.
extern const int kDiploidGenotypeAlleles[10][2];

class DiploidLikelihoodModel {
 public:
  virtual ~DiploidLikelihoodModel() = default;
  // Adds one read's log10 likelihood to each of the ten genotypes.
  virtual void computeLikelihoods(int refBase, int obsBase, uint8_t baseQual, double* out) const = 0;
};

class VarAlleleDiploidModel : public DiploidLikelihoodModel {
 public:
  explicit VarAlleleDiploidModel(double substitutionRate = 0) : substitutionRate_(substitutionRate) {}
  void setAlleleFraction(double alleleFraction);
  void computeLikelihoods(int refBase, int obsBase, uint8_t baseQual, double* out) const override;

  double firstAlleleWeight[4][10] = {};
  double secondAlleleWeight[4][10] = {};

 private:
  double substitutionRate_;
};

class VarAlleleDiploidModelWithCache : public DiploidLikelihoodModel {
 public:
  void fillCache(double alleleFraction, double substitutionRate);
  void computeLikelihoods(int refBase, int obsBase, uint8_t baseQual, double* out) const override {
    const double* c = cache_[refBase][obsBase][baseQual];
    for (int i = 0; i < 10; ++i) out[i] += c[i];
  }

 private:
  double cache_[4][4][257][10] = {};
};
