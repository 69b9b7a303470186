// HeterozygosityPrior: the allele-count priors of the variant callers: log10
// priors of the total ALT count for the exact models, pseudo-counts for the
// multinomial model.
#pragma once

#include <map>
#include <vector>

// Fills priors (n + 1 entries for n chromosomes, sized by the caller): entry
// i >= 1 is log10(h / i), entry 0 log10(1 - s) with s the sum of h / i. When
// s exceeds 1 prints the highest usable heterozygosity on standard error and
// throws RuntimeError "Invalid sum of priors" (priors then partly written).
void computeAlleleCountPriors(std::vector<double>& priors, double heterozygosity);

// Each engine holds its own copy, so the caches need no lock.
struct HeterozygosityPrior {
  double snpHeterozygosity = 0.001;
  double indelHeterozygosity = 0.000125;
  double heterozygosityStdev = 0.01;  // spread of the multinomial model; no option sets it
  // Multinomial pseudo-counts; set by setPseudoCounts.
  double refPseudoCount = 0;
  double snpPseudoCount = 0;
  double indelPseudoCount = 0;
  // Total chromosome count -> log10 prior of each total ALT count 0 .. n.
  std::map<int, std::vector<double>> snpCache;
  std::map<int, std::vector<double>> indelCache;

  HeterozygosityPrior() = default;
  HeterozygosityPrior(double snp, double indel, double stdev)
      : snpHeterozygosity(snp), indelHeterozygosity(indel), heterozygosityStdev(stdev) {}

  // The log10 prior of total ALT count 0 .. n among n chromosomes, cached per
  // (kind, n). When the heterozygosity is too high for n the highest usable
  // value is printed on standard error and RuntimeError is thrown.
  const std::vector<double>& getPriors(int n, bool isSnp);
  // The multinomial model's pseudo-counts from the heterozygosities and the stdev.
  void setPseudoCounts();
};
