/*
 * Checks the genotype likelihood table of single bases and base pairs for its memory layout, a few
 * hand-worked rows, and agreement with an independent long-double model. That model enumerates
 * genotypes itself and sums over the possible true bases, so it shares no arithmetic with the
 * table. Diploid tables get special attention, since they alone add a fragment error and offer
 * pair rows. The last test covers a failed allocation.
 */
#include "algo/vcall/zurudurev/pileup_genotype_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

namespace {

PileupGenotypeTable::Param params(int ploidy) {
  PileupGenotypeTable::Param p;
  p.ploidy = ploidy;
  return p;
}

// Genotypes in VCF order as A, C, G, T counts, written out independently:
// the last allele's count outermost.
std::vector<std::vector<int>> genotypes(int ploidy) {
  std::vector<std::vector<int>> all;
  // C varies fastest and A takes what remains, so ploidy 2 runs AA, AC, CC, AG, CG, GG and so on.
  // Other tests rely on this order, for example index 5 for GG.
  for (int t = 0; t <= ploidy; ++t)
    for (int g = 0; g + t <= ploidy; ++g)
      for (int c = 0; c + g + t <= ploidy; ++c) all.push_back({ploidy - c - g - t, c, g, t});
  return all;
}

struct Obs {
  int qual, base;
};

// One entry in long double: observations given true base t, true base given allele a.
long double expected(int ploidy, const std::vector<Obs>& obs, const std::vector<int>& counts) {
  // For ploidy 2 the true base differs from the allele with probability 1e-4, split over three
  // bases. Other ploidies take the allele as the true base.
  const bool frag = ploidy == 2;
  long double sum = 0;
  for (int a = 0; a < 4; ++a) {
    long double l = 0;
    for (int t = 0; t < 4; ++t) {
      long double p = t == a ? (frag ? 0.9999L : 1.0L) : (frag ? 1e-4L / 3 : 0.0L);
      // Observations multiply within one true base, so a pair shares its fragment error instead of
      // paying for it twice.
      for (const Obs& o : obs) {
        const long double e = std::pow(10.0L, -o.qual / 10.0L);
        p *= t == o.base ? 1 - e : e / 3;
      }
      l += p;
    }
    sum += counts[a] * l;
  }
  return std::log10(sum) - std::log10(static_cast<long double>(ploidy));
}

TEST(PileupGenotypeTableTest, StridesAndShapes) {
  struct Case {
    int ploidy, stride;
    bool pairs;
  };
  // The genotype count C(P + 3, 3) is rounded up to an even stride: 35 becomes 36 at ploidy 4.
  // With 16-byte alignment each row then starts on a 16-byte boundary.
  for (const Case& c : {Case{1, 4, false}, Case{2, 10, true}, Case{3, 20, false}, Case{4, 36, false},
                        Case{5, 56, false}}) {
    PileupGenotypeTable t;
    PileupGenotypeTable::build(t, params(c.ploidy));
    EXPECT_EQ(t.stride, c.stride) << c.ploidy;
    EXPECT_EQ(t.pair(30, 30, 0, 0) != nullptr, c.pairs) << c.ploidy;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t.values) % 16, 0u);
    if (c.ploidy == 4) {
      // Index 35 is the padding column after the 35 genotypes and must hold zero.
      for (int q : {0, 20, 60}) EXPECT_EQ(t.single(q, 2)[35], 0.0);
    }
  }
}

TEST(PileupGenotypeTableTest, NamedRows) {
  PileupGenotypeTable h;
  PileupGenotypeTable::build(h, params(1));
  const double* c30 = h.single(30, 1);
  EXPECT_NEAR(c30[0], std::log10(0.001 / 3), 1e-12);
  EXPECT_NEAR(c30[1], std::log10(0.999), 1e-12);
  EXPECT_NEAR(c30[2], std::log10(0.001 / 3), 1e-12);
  EXPECT_NEAR(c30[3], std::log10(0.001 / 3), 1e-12);
  // At quality 0 the error is 1, so a matching base has probability zero.
  EXPECT_EQ(h.single(0, 1)[1], -std::numeric_limits<double>::infinity());

  PileupGenotypeTable d;
  PileupGenotypeTable::build(d, params(2));
  const double* a30 = d.single(30, 0);
  for (int g = 1; g < 10; ++g) EXPECT_LT(a30[g], a30[0]) << g;
  // AC = log10((L_A + L_C) / 2) with L_A = 10^AA, L_C = 10^CC.
  EXPECT_NEAR(a30[1], std::log10((std::pow(10.0, a30[0]) + std::pow(10.0, a30[2])) / 2), 1e-12);
  EXPECT_NEAR(d.single(0, 2)[5], std::log10(1e-4 / 3), 1e-12);  // GG at quality 0: fragment errors only
  // Quality 0 in both places of a pair means no observation, so each likelihood is 1 and its
  // logarithm 0.
  for (int g = 0; g < 10; ++g) EXPECT_EQ(d.pair(0, 0, 1, 3)[g], 0.0);

  EXPECT_EQ(gPileupBaseCode[static_cast<unsigned char>('A')], 0);
  EXPECT_EQ(gPileupBaseCode[static_cast<unsigned char>('T')], 3);
  for (char c : {'a', 'c', 'g', 't', 'N', 'n', 'R', '*'}) EXPECT_EQ(gPileupBaseCode[static_cast<unsigned char>(c)], 4) << c;
}

TEST(PileupGenotypeTableTest, AgreesWithLongDouble) {
  for (int ploidy = 1; ploidy <= 4; ++ploidy) {
    PileupGenotypeTable t;
    PileupGenotypeTable::build(t, params(ploidy));
    const auto gts = genotypes(ploidy);
    ASSERT_EQ(static_cast<int>(gts.size()), pileupGenotypeCount(ploidy));
    // Starts at 1 because quality 0 yields minus infinity for some genotypes, which a near
    // comparison cannot handle.
    for (int q = 1; q < 256; ++q)
      for (int b = 0; b < 4; ++b)
        for (size_t g = 0; g < gts.size(); ++g)
          ASSERT_NEAR(t.single(q, b)[g], static_cast<double>(expected(ploidy, {{q, b}}, gts[g])), 1e-9)
              << ploidy << " q" << q << " b" << b << " g" << g;
    if (ploidy != 2) continue;
    // Coarse steps sample the quality pairs. q1 includes 0, which exercises the absent
    // observation.
    for (int q1 = 0; q1 < 256; q1 += 7)
      for (int q2 = 1; q2 < 256; q2 += 11)
        for (int b1 = 0; b1 < 4; ++b1)
          for (int b2 = 0; b2 < 4; ++b2)
            for (size_t g = 0; g < gts.size(); ++g) {
              // An observation of quality 0 is absent.
              std::vector<Obs> obs{{q2, b2}};
              if (q1 > 0) obs.push_back({q1, b1});
              const long double want = expected(2, obs, gts[g]);
              ASSERT_NEAR(t.pair(q1, q2, b1, b2)[g], static_cast<double>(want), 1e-9)
                  << q1 << " " << q2 << " " << b1 << b2 << " g" << g;
            }
  }
}

TEST(PileupGenotypeTableTest, HugePloidyFailsToAllocate) {
  PileupGenotypeTable t;
  // Ploidy 1000 has 167,668,501 genotypes, so the 1,024 single-base rows would need over a
  // terabyte.
  EXPECT_THROW(PileupGenotypeTable::build(t, params(1000)), std::bad_alloc);
  // A failed build must leave no pointer behind.
  EXPECT_EQ(t.values, nullptr);
}

}  // namespace
