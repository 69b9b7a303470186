/*
 * Precomputes log10 genotype likelihoods so that a lookup costs one pointer fetch. A build frees
 * the old rows, allocates one aligned block, lists the genotypes as base counts, then fills a row
 * per quality and base and, for ploidy 2, per pair of observations. The pointer tables lead into
 * that block, so row pointers handed out earlier die with the next build or release.
 */
#include "algo/vcall/zurudurev/pileup_genotype_table.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "base/log10_math.h"

uint8_t gPileupBaseCode[256];
// Five letters and no terminating zero, so index it; it is not a C string.
const char kPileupBases[5] = {'A', 'C', 'G', 'T', 'N'};

int64_t pileupGenotypeCount(int ploidy) {
  if (ploidy < 1) return 0;
  const __int128 p = ploidy;
  // 128 bits hold the cubic product for any int ploidy. Ploidy 2 gives 5 * 4 * 3 / 6 = 10.
  const __int128 n = (p + 3) * (p + 2) * (p + 1) / 6;
  // The limit stops one short of the int maximum so that rounding up to an even stride still fits
  // an int.
  return n > std::numeric_limits<int32_t>::max() - 1 ? 0 : static_cast<int64_t>(n);
}

namespace {

// The genotypes in VCF order as A, C, G, T counts.
std::vector<int> genotypeCounts(int ploidy) {
  std::vector<int> out;
  int c[4] = {ploidy, 0, 0, 0};
  for (;;) {
    out.insert(out.end(), c, c + 4);
    if (c[0] >= 1) {
      --c[0];
      ++c[1];
      continue;
    }
    // Carry step: the lowest non-A base gives up one copy to the next base, and the rest of its
    // copies return to A. From CC (0,2,0,0) this yields AG (1,0,1,0). It ends when only T is left.
    int k = 1;
    while (k < 4 && c[k] == 0) ++k;
    if (k + 1 >= 4) break;
    c[0] = c[k] - 1;
    c[k] = 0;
    ++c[k + 1];
  }
  return out;
}

// One row from the per-true-base read terms v (log10).
void fillRow(double* row, const double* v, double k, double f, const std::vector<int>& gts, int count,
             double log10Ploidy) {
  double a[4], b[4], l[4];
  for (int t = 0; t < 4; ++t) {
    a[t] = powerOfTen(k + v[t]);
    b[t] = powerOfTen(f + v[t]);
  }
  for (int x = 0; x < 4; ++x) {
    l[x] = a[x];
    for (int t = 0; t < 4; ++t)
      if (t != x) l[x] += b[t];
  }
  for (int g = 0; g < count; ++g) {
    const int* c = &gts[static_cast<size_t>(g) * 4];
    // Each allele copy is equally likely to be the source of the read, hence the count-weighted
    // sum divided by the ploidy.
    row[g] = std::log10(c[0] * l[0] + c[1] * l[1] + c[2] * l[2] + c[3] * l[3]) - log10Ploidy;
  }
}

void readTerms(double* v, int qual, int base) {
  const double e = powerOfTen(-qual / 10.0);
  // An error is split evenly over the three other bases: quality 20 gives 0.99 for a match and
  // 0.01 / 3 for each mismatch.
  for (int t = 0; t < 4; ++t) v[t] = t == base ? std::log10(1 - e) : std::log10(e) - log10OfInt(3);
}

}  // namespace

PileupGenotypeTable::~PileupGenotypeTable() { release(); }

void PileupGenotypeTable::release() {
  free(values);
  values = nullptr;
  delete[] pairRows;
  pairRows = nullptr;
  memset(singleRows, 0, sizeof(singleRows));
}

void PileupGenotypeTable::build(PileupGenotypeTable& table, const Param& param) {
  // Released first, so a refused ploidy leaves the table without rows, not with the old ones.
  table.release();
  const int64_t count = pileupGenotypeCount(param.ploidy);
  if (count == 0) throw std::bad_alloc();
  const int64_t stride = (count + 1) / 2 * 2;
  const bool pairs = param.ploidy == 2;
  const uint64_t rows = 1024ull + (pairs ? 1024ull * 1024ull : 0ull);
  // Beyond any machine this runs on; refused before asking the allocator.
  if (static_cast<uint64_t>(stride) > (uint64_t{1} << 36) / sizeof(double) / rows) throw std::bad_alloc();
  void* mem = nullptr;
  if (posix_memalign(&mem, 16, rows * static_cast<uint64_t>(stride) * sizeof(double)) != 0) throw std::bad_alloc();
  table.values = static_cast<double*>(mem);
  if (pairs) {
    try {
      table.pairRows = new const double*[256 * 256 * 16];
    } catch (...) {
      table.release();
      throw;
    }
  }
  table.ploidy = param.ploidy;
  table.stride = static_cast<int>(stride);
  // Only stored: rows are built for all 256 qualities, whatever this threshold is.
  table.minBaseQual = param.minBaseQual;

  std::vector<int> gts;
  try {
    gts = genotypeCounts(param.ploidy);
  } catch (...) {
    table.release();
    throw;
  }
  // The two weights sum to one: 0.9999 + 3 * (1e-4 / 3). For other ploidies the second is zero, so
  // only the matching term counts.
  const double k = pairs ? std::log10(0.9999) : 0.0;
  const double f = pairs ? std::log10(1e-4 / 3) : -std::numeric_limits<double>::infinity();
  const double log10Ploidy = log10OfInt(param.ploidy);
  double* row = table.values;
  for (int q = 0; q < 256; ++q) {
    for (int b = 0; b < 4; ++b) {
      double v[4];
      readTerms(v, q, b);
      // Clears the padding entry of an odd count, such as the 36th at ploidy 4 with its 35
      // genotypes.
      memset(row, 0, sizeof(double) * stride);
      fillRow(row, v, k, f, gts, static_cast<int>(count), log10Ploidy);
      table.singleRows[q][b] = row;
      row += stride;
    }
  }
  if (pairs) {
    // Products of the two observations' probabilities instead of powers of
    // their summed logs: a million rows, so no power per entry.
    std::vector<double> prob(256 * 4 * 4);
    for (int q = 0; q < 256; ++q)
      for (int b = 0; b < 4; ++b) {
        double v[4];
        readTerms(v, q, b);
        for (int t = 0; t < 4; ++t) prob[(q * 4 + b) * 4 + t] = q == 0 ? 1.0 : powerOfTen(v[t]);  // 0: absent
      }
    const double pk = powerOfTen(k), pf = powerOfTen(f), log10Two = log10OfInt(2);
    const double** index = table.pairRows;
    for (int q1 = 0; q1 < 256; ++q1)
      for (int q2 = 0; q2 < 256; ++q2)
        for (int b1 = 0; b1 < 4; ++b1)
          for (int b2 = 0; b2 < 4; ++b2) {
            // The two mates are interchangeable: the mirrored row, already
            // built, serves (its own slot stays untouched).
            if (q1 * 4 + b1 > q2 * 4 + b2) {
              *index++ = table.pairRows[((q2 * 256 + q1) * 4 + b2) * 4 + b1];
              // Still advances, which keeps each row at its key's position; the skipped slot is
              // uninitialised, so reach pair rows through the index only.
              row += stride;
              continue;
            }
            const double* p1 = &prob[(q1 * 4 + b1) * 4];
            const double* p2 = &prob[(q2 * 4 + b2) * 4];
            double p[4], l[4];
            double total = 0;
            for (int t = 0; t < 4; ++t) {
              p[t] = p1[t] * p2[t];
              total += p[t];
            }
            // Same mixture as in fillRow, with the three other bases taken as total minus this
            // one.
            for (int x = 0; x < 4; ++x) l[x] = pk * p[x] + pf * (total - p[x]);
            for (int g = 0; g < 10; ++g) {
              const int* c = &gts[static_cast<size_t>(g) * 4];
              row[g] = std::log10(c[0] * l[0] + c[1] * l[1] + c[2] * l[2] + c[3] * l[3]) - log10Two;
            }
            *index++ = row;
            row += stride;
          }
  }
  // Code 4 has no row in either table, so callers must filter it out before a lookup.
  for (int i = 0; i < 256; ++i) gPileupBaseCode[i] = 4;
  gPileupBaseCode[static_cast<uint8_t>('A')] = 0;
  gPileupBaseCode[static_cast<uint8_t>('C')] = 1;
  gPileupBaseCode[static_cast<uint8_t>('G')] = 2;
  gPileupBaseCode[static_cast<uint8_t>('T')] = 3;
}
