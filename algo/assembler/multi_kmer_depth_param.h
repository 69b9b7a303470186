// The read-depth model of the multi-k-mer assembler: how deep a region must
// be before its smallest k-mer size and its prune factor may be raised
// without losing a variant of the given allele fraction.
#pragma once

struct MultiKmerDepthParam {
  double af = 0.2;               // allele fraction that must still be assembled
  double missRate = 1e-9;        // accepted probability of losing it
  double log10MissRate = -9.0;
  double zThreshold = 3.0;       // one-sided normal quantile of missRate
  int minDepth = 200;            // region depth from which k is raised

  // Overwrites all five fields of param. minDepth: the first n of 10, 15,
  // 20, ... at which fewer than pruneFactor of n reads are unlikely (below
  // missRate) to carry a variant k-mer; zThreshold: the first of 3.0, 3.2,
  // ... whose normal tail is below missRate. Inputs that make either search
  // hopeless (allele fraction 0, kmerSize >= readLength, missRate 0 or below
  // the double resolution) end it at a finite value instead of looping.
  static void compute(int kmerSize, int pruneFactor, MultiKmerDepthParam& param, double af, double missRate,
                      double readLength);
};

// log10 P(X < pruneFactor) for X binomial with n trials and success
// probability 10^log10p, summed in log space.
double log10ProbBelowPruneFactor(int n, int pruneFactor, double log10p);
