// PileupGenotypeTable: per ploidy, the log10 likelihood of every genotype over
// A, C, G, T given one read base of a given quality, and (diploid only) given
// the two bases that the overlapping mates of one fragment show at a position.
// Built once per run; the pileup only adds its rows.
#pragma once

#include <cstdint>

// Base code of a byte: A 0, C 1, G 2, T 3, anything else (lower case and N
// included) 4. Rewritten by every PileupGenotypeTable::build.
extern uint8_t gPileupBaseCode[256];
// Base index back to its letter.
extern const char kPileupBases[5];

struct PileupGenotypeTable {
  // The table's share of the caller's parameters.
  struct Param {
    int ploidy = 2;
    int minBaseQual = 17;
  };

  PileupGenotypeTable() = default;
  ~PileupGenotypeTable();
  PileupGenotypeTable(const PileupGenotypeTable&) = delete;
  PileupGenotypeTable& operator=(const PileupGenotypeTable&) = delete;

  // (Re)builds every row for param's ploidy. Throws std::bad_alloc when the
  // rows cannot be allocated (a huge ploidy).
  static void build(PileupGenotypeTable& table, const Param& param);
  // Releases the rows.
  void release();

  const double* single(int qual, int base) const { return singleRows[qual][base]; }
  const double* pair(int qual1, int qual2, int base1, int base2) const {
    return pairRows == nullptr ? nullptr : pairRows[((qual1 * 256 + qual2) * 4 + base1) * 4 + base2];
  }

  int ploidy = 0;
  int stride = 0;  // genotypes over four alleles, rounded up to even
  int minBaseQual = 0;
  double* values = nullptr;  // 16-byte aligned
  const double* singleRows[256][4] = {};
  const double** pairRows = nullptr;  // 256 x 256 x 4 x 4, ploidy 2 only
};

// Genotypes of ploidy over four alleles, C(ploidy + 3, 3); 0 when it does
// not fit an int.
int64_t pileupGenotypeCount(int ploidy);
