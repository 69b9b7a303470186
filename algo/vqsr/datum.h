// The per-variant records of recalibration: `Datum` is what the mixture
// models read and write, `VariantDatum` adds what VarCal knows of the call.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

class BayesianMultivariateGaussian;

class Datum {
 public:
  virtual ~Datum() = default;

  // n values (new ones 0.0, extra ones dropped); all n missing bits set.
  virtual void resize(size_t n) {
    x.resize(n, 0.0);
    missing.assign(n, true);
  }
  bool anyMissing() const {
    for (bool m : missing) {
      if (m) return true;
    }
    return false;
  }

  double prior = 0;  // Phred while collected, log10 odds from the end of the shard on
  double lod = 0;    // positive log10 likelihood, then VQSLOD
  const BayesianMultivariateGaussian* assignedComponent = nullptr;  // k-means; not owned
  int32_t culprit = -1;    // index of the worst annotation, -1 for none
  std::vector<double> x;   // normalised annotation values, current annotation order
  std::vector<bool> missing;  // bit a: value a was missing before normalisation
};

class VariantDatum : public Datum {
 public:
  bool known = false;
  bool truth = false;
  bool training = false;
  bool bad = false;
  bool ti = false;       // biallelic transition SNP
  bool snp = false;      // type bits exactly 1 and one ALT allele
  bool outlier = false;  // a normalised value beyond the deviation threshold
  bool aggre = false;    // from an aggregate VCF
  int16_t typeBits = 0;  // 1 SNP, 2 indel, 4 MNP allele, ORed
  int16_t altCount = 0;
  int32_t position = 0;  // 0-based POS
  int32_t refLength = 0;
  int32_t contigIndex = -1;
};
