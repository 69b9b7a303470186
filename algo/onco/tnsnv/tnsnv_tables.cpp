/*
 * Fills the lookup tables in one pass and shares a single copy. The error probabilities come
 * before the likelihoods, which read them.
 */
#include "algo/onco/tnsnv/tnsnv_tables.h"

#include <cmath>

namespace {

TNsnvTables build() {
  TNsnvTables t{};
  for (int b = 0; b < 256; ++b) t.baseToIndex[b] = 4;
  const char acgt[] = "ACGT";
  for (int i = 0; i < 4; ++i) {
    t.indexToBase[i] = acgt[i];
    t.baseToIndex[static_cast<uint8_t>(acgt[i])] = static_cast<uint8_t>(i);
  }
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i <= j; ++i) {
      const int g = j * (j + 1) / 2 + i;
      t.genotypeNames[2 * g] = acgt[i];
      t.genotypeNames[2 * g + 1] = acgt[j];
    }
  }
  for (int q = 0; q < TNsnvTables::kQuals; ++q) {
    const double e = std::pow(10.0, -q / 10.0);
    t.errorProb[q] = e;
    t.log10TwoThirdsError[q] = std::log10(2 * e / 3);
    t.isQ20[q] = q > 19;
  }
  for (int ref = 0; ref < 4; ++ref) {
    for (int alt = 0; alt < 4; ++alt) {
      for (int obs = 0; obs < 4; ++obs) {
        for (int q = 0; q < TNsnvTables::kQuals; ++q) {
          // At q 0 the error is 1, so a base that matches the reference gets log10(0), minus
          // infinity. Testing ref first also settles the cells where ref equals alt.
          const double e = t.errorProb[q];
          double& l = t.refOnlyLikelihood[ref][alt][obs][q];
          if (obs == ref) l = std::log10(1 - e);
          else if (obs == alt) l = std::log10(e / 3);
          else l = t.log10TwoThirdsError[q];
        }
      }
    }
  }
  return t;
}

}  // namespace

const TNsnvTables& tnsnvTables() {
  // A function-local static is initialized once, on the first call.
  static const TNsnvTables tables = build();
  return tables;
}
