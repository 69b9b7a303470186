// The constant lookup tables of the pileup somatic SNV caller (TNsnv): base
// codes, genotype names and quality-to-probability tables. One copy for the
// process, built once on the main thread before any engine starts and only
// read afterwards. Bases A 0, C 1, G 2, T 3, anything else 4.
#pragma once

#include <cstdint>

struct TNsnvTables {
  static constexpr int kQuals = 257;  // base qualities 0..256

  uint8_t baseToIndex[256];
  char indexToBase[4];
  // The ten diploid genotypes AA AC CC AG CG GG AT CT GT TT, two letters each;
  // genotype j(j+1)/2 + i holds alleles i <= j.
  char genotypeNames[20];
  double errorProb[kQuals];            // 10^(-q/10)
  double log10TwoThirdsError[kQuals];  // log10(2 e(q) / 3)
  uint8_t isQ20[kQuals];               // q > 19
  // log10 likelihood of observing a base at quality q at a site without
  // alternate allele, by [ref][alt][observed][q]: log10(1 - e) when observed
  // is ref, log10(e / 3) when it is alt, log10(2e / 3) otherwise.
  double refOnlyLikelihood[4][4][4][kQuals];
};

// The tables; the first call builds them (call it before engines start).
const TNsnvTables& tnsnvTables();
