// Detection-power tables of the pileup somatic callers: the power of a normal
// sample to show homozygous reference, of a tumor sample to detect a variant
// at a given allele fraction, and of a strand to show an artifact. Tables are
// filled once by their owner and only read afterwards; depths past the end of
// a table are computed on the spot with the same numbers.
#pragma once

#include <cstdint>
#include <vector>

// Probability that n reads at error rate errorRate give a homozygous-reference
// LOD of at least lodThreshold (with a linear share of the count below it).
double calcNormalPower(uint64_t n, double errorRate, double lodThreshold);

struct NormalPowerTable {
  std::vector<double> power_;
  double errorRate = 0;
  double lodThreshold = 0;

  void init(int count, double errorRate, double lodThreshold);
  double power(int depth) const;
};

struct TumorPowerTable {
  double errorRate = 0;
  double nullCap = 0;
  double lodThreshold = 0;
  double alleleFraction = 0;
  bool includeErrorTerm = false;
  std::vector<double> power_;

  // includeErrorTerm: any value other than 0 means true.
  void init(int count, double errorRate, double nullCap, double lodThreshold, double alleleFraction,
            double includeErrorTerm);
  double power(int depth) const;

 private:
  double compute(int depth) const;
};

struct StrandArtifactPowerTable {
  double errorRate = 0;
  double nullCap = 0;
  double lodThreshold = 0;
  double errorWeight = 0;
  std::vector<int32_t> minAltReads;  // -1: the threshold is out of reach
  std::vector<double> edgeFraction;

  void init(int count, double errorRate, double nullCap, double lodThreshold, double errorWeight);
  double power(int depth, double alleleFraction) const;
};

// Smallest alternate count k at depth d whose tumor LOD (null fraction capped
// at nullCap) reaches lodThreshold, and the linear edge share below it;
// false when no count reaches it (always at depth 0).
bool minimumAltCount(int depth, double errorRate, double nullCap, double lodThreshold, int& k, double& edge);
