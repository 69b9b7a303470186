/*
 * Checks the caller's standalone calculations against fixed values or slower reference
 * computations, with no engine, reads or files involved. The ALT limit and the option parser are
 * compared with literal results. The base genotype table is recomputed in long double, and the
 * indel mismatch sums are recomputed by brute force on random sequences. The tests share no state,
 * so each can run alone and in any order.
 */
#include "algo/vcall/zovidudiru/zovidudiru.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/read_sequence_set.h"
#include "base/exception.h"

namespace {

// The expected limits are the largest K for which the genotype count C(K + P, P) stays within one
// million. For ploidy 2, K = 1412 gives 998,991 genotypes and 1413 would give 1,000,405.
TEST(ZovidudiruMaxAltAlleles, GenotypeCountLimitByPloidy) {
  const int expected[] = {999999, 1412, 179, 67};
  for (int p = 1; p <= 4; ++p) EXPECT_EQ(defaultMaxAltAlleles(p), expected[p - 1]) << "ploidy " << p;
  // Large ploidies saturate instead of overflowing and still give at least one.
  EXPECT_GE(defaultMaxAltAlleles(40), 1);
  // Two ALTs give 501,501 genotypes at ploidy 1000 but 2,003,001 at ploidy 2000, hence the step
  // from 2 to 1.
  EXPECT_EQ(defaultMaxAltAlleles(1000), 2);
  EXPECT_EQ(defaultMaxAltAlleles(2000), 1);
  EXPECT_EQ(defaultMaxAltAlleles(10000000), 1);
}

// Every row against the long-double form of its definition.
TEST(ZovidudiruGenotypeTable, RowsMatchLongDouble) {
  for (int P = 1; P <= 4; ++P) {
    BaseGenotypeTable t;
    t.build(P);
    // Column j is the likelihood with j of Pw copies not matching. For Pw = 2, quality 30 and j =
    // 1 it is log10((0.999 + 0.001 / 3) / 2), about -0.3013.
    auto check = [&](int row, int width, long double e, bool divide) {
      for (int j = 0; j < width; ++j) {
        const int Pw = width - 1;
        const long double bad = divide ? e / 3 : e;
        const long double v = std::log10(((Pw - j) * (1 - e) + j * bad) / Pw);
        const double got = t.row(row)[j];
        // Quality 0 makes 1 - e zero, so column 0 is minus infinity. A near comparison of two
        // infinities would fail on their NaN difference.
        if (std::isinf(static_cast<double>(v))) {
          EXPECT_TRUE(std::isinf(got)) << "P " << P << " row " << row << " j " << j;
        } else {
          EXPECT_NEAR(got, static_cast<double>(v), 1e-4) << "P " << P << " row " << row << " j " << j;
        }
      }
    };
    for (int q = 0; q < 256; ++q) check(q, P + 1, std::pow(10.0L, -q / 10.0L), true);
    // Row 256 has a fixed error of 10^-4.5 that is not split over three bases.
    check(256, P + 1, std::pow(10.0L, -4.5L), false);
    // Rows from 257 repeat the quality rows but are at least three columns wide, which matters for
    // ploidy 1.
    for (int q = 0; q < 256; ++q) check(257 + q, std::max(P, 2) + 1, std::pow(10.0L, -q / 10.0L), true);
  }
}

TEST(ZovidudiruOptions, PhmmParamItems) {
  const auto ok = Zovidudiru::parsePhmmParam("Z", "a=1,b=2.5,a=3");
  // A repeated key keeps its last value.
  ASSERT_EQ(ok.size(), 2u);
  EXPECT_EQ(ok.at("a"), 3);
  EXPECT_EQ(ok.at("b"), 2.5);
  for (const char* bad : {"a=", "a", "a=1x", "a=1,,b=2"}) {
    try {
      Zovidudiru::parsePhmmParam("Z", bad);
      ADD_FAILURE() << bad;
    } catch (const InvalidArgument& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Z: invalid phmm_param format ") + bad);
    }
  }
}

// The definition: suffix sums of mismatch qualities without shift, against
// each shift of 1..N of the read or of the reference.
std::vector<int32_t> bruteForceSums(const std::string& read, const std::vector<uint8_t>& q, int qs,
                                    const std::string& ref, int ro, int N, int c) {
  std::vector<int32_t> out(static_cast<size_t>(c), -1);
  const int readLeft = static_cast<int>(read.size()) - qs;
  const int refLeft = static_cast<int>(ref.size()) - ro;
  const int e = std::min(readLeft, refLeft);
  if (e <= N) return out;
  auto sum = [&](int i, int rs, int fs) {
    int32_t s = 0;
    for (int k = i; qs + k + rs < static_cast<int>(read.size()) && ro + k + fs < static_cast<int>(ref.size()); ++k)
      if (read[static_cast<size_t>(qs + k + rs)] != ref[static_cast<size_t>(ro + k + fs)]) s += q[static_cast<size_t>(qs + k + rs)];
    return s;
  };
  // Positions with N or fewer overlapping bases left keep the -1 they started with.
  for (int i = 0; i < std::min(c, e - N); ++i) {
    const int32_t base = sum(i, 0, 0);
    bool ok = true;
    // The comparison is strict, so a shift that does equally well already makes the position -1.
    for (int s = 1; s <= N && ok; ++s) ok = base < sum(i, s, 0) && base < sum(i, 0, s);
    out[static_cast<size_t>(i)] = ok ? base : -1;
  }
  return out;
}

TEST(ZovidudiruRefConfidence, IndelMismatchSumsMatchBruteForce) {
  std::mt19937 rng(7);
  const char* letters = "ACGT";
  for (int trial = 0; trial < 300; ++trial) {
    const int refLen = 20 + static_cast<int>(rng() % 60);
    std::string ref;
    // Low-complexity stretches make shifted alignments tie often.
    for (int i = 0; i < refLen; ++i) ref += trial % 3 == 0 ? letters[(i / 3) % 2] : letters[rng() % 4];
    // Every third trial repeats AAACCC, where a shift of 6 matches again.
    const int ro = static_cast<int>(rng() % 10);
    std::string read = ref.substr(static_cast<size_t>(ro));
    for (char& b : read)
      if (rng() % 8 == 0) b = letters[rng() % 4];
    const int qs = static_cast<int>(rng() % 3);
    // Puts qs bases before the query start; neither computation may count them.
    read = std::string(static_cast<size_t>(qs), 'A') + read;
    std::vector<uint8_t> q(read.size());
    for (uint8_t& v : q) v = static_cast<uint8_t>(2 + rng() % 40);
    const int c = 1 + static_cast<int>(rng() % 30);
    std::vector<int32_t> got;
    indelMismatchQualSums(read.data(), q.data(), qs, static_cast<int>(read.size()), ref.data(), ro, refLen, 10, c, got);
    EXPECT_EQ(got, bruteForceSums(read, q, qs, ref, ro, 10, c)) << "trial " << trial;
  }
}

}  // namespace
