/*
 * Checks the CIGAR helpers with tables of small cases: parsing, measuring spans, shifting indels
 * left, cutting to a query range, aligning an alternate to a reference and projecting a read's
 * CIGAR through its haplotype's. Inputs are mostly written as CIGAR text and results are turned
 * back into text, so failures are readable. The parser is itself under test, and the other cases
 * rely on it to build their inputs.
 */
#include "algo/assembler/cigar_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/cigar_text.h"

namespace {

std::string text(const Cigar& c) { return cigarToString(c); }

TEST(CigarText, ParsesAndRejects) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"10M2I5M", "10M2I5M"},
      {"5M5M", "10M"},
      {"", ""},
      {"3S2=1X4N1H1P1B", "3S2=1X4N1H1P1B"},
      {"268435455M", "268435455M"},
      // malformed: the whole text gives an empty Cigar
      {"10M5", ""},
      {"M", ""},
      {"0M", ""},
      {"-3M", ""},
      {"10Q", ""},
      {"10M2I5", ""},
      {"268435456M", ""},    // 2^28 does not fit the length bits
      {"268435455M1M", ""},  // nor does the merged length
      {"99999999999999999999999M", ""},
  };
  for (const Case& c : cases) {
    const Cigar cigar(c.in);
    EXPECT_EQ(text(cigar), c.out) << c.in;
  }
  EXPECT_EQ(Cigar("10M2I5M").size(), 3u);
  EXPECT_EQ(Cigar("5M5M").size(), 1u);
}

TEST(CigarText, ReferenceAndReadLengths) {
  const Cigar c("2S3M1I2D1N4=1X2H1P");
  // H and P count towards neither length. The reference takes M, D, N, = and X, the read takes S,
  // M, I, = and X; both sums come to 11.
  EXPECT_EQ(c.getReferenceLength(), 3 + 2 + 1 + 4 + 1);
  EXPECT_EQ(c.getReadLength(), 2 + 3 + 1 + 4 + 1);
  EXPECT_EQ(Cigar().getReferenceLength(), 0);
}

TEST(LeftAlign, Cases) {
  struct Case {
    const char* ref;
    const char* read;
    const char* cigar;
    bool requireRefMatch;
    const char* out;
  };
  // In the second row the inserted C at read index 2 equals the C at index 1, so the insertion
  // moves one base left; the A at index 0 then stops it. With requireRefMatch the read base that
  // is crossed must also equal the reference, and in the fourth row C against T keeps the indel in
  // place.
  const Case cases[] = {
      {"AAAAC", "AAAC", "3M1D1M", false, "1D4M"},
      {"ACGT", "ACCGT", "2M1I2M", false, "1M1I3M"},
      {"ATGT", "ACCGT", "2M1I2M", false, "1M1I3M"},
      {"ATGT", "ACCGT", "2M1I2M", true, "2M1I2M"},
      {"ACGTTT", "ACGCGTTT", "3M2I3M", false, "1M2I5M"},
      {"ACCCCG", "ACCG", "1M1D2M1D1M", false, "1M2D3M"},
      {"AAAACCCC", "AAACCCC", "1S3M1D2M", false, "1S3M1D2M"},  // S, M, D pending: stays
      {"AACGT", "AAACGT", "1I5M", false, "1I5M"},              // opens the CIGAR: stays
      {"AAAAC", "AAAC", "3=1D1=", false, "3=1D1="},            // after =: stays
      {"GAAAC", "GAAC", "4M", false, "4M"},
  };
  for (const Case& c : cases) {
    Cigar out;
    leftAlignCigarSequentially(Cigar(c.cigar), c.ref, c.read, 0, 0, out, c.requireRefMatch);
    EXPECT_EQ(text(out), c.out) << c.ref << " " << c.read << " " << c.cigar;
    // In place, and a second pass changes nothing.
    Cigar again(c.out);
    leftAlignCigarSequentially(again, c.ref, c.read, 0, 0, again, c.requireRefMatch);
    EXPECT_EQ(text(again), c.out);
  }
  // The indexes place the CIGAR inside longer strings.
  Cigar out;
  // Reference index 2 and read index 1 skip GG and T, which leaves the first table row's AAAAC and
  // AAAC.
  leftAlignCigarSequentially(Cigar("3M1D1M"), "GGAAAAC", "TAAAC", 2, 1, out, false);
  EXPECT_EQ(text(out), "1D4M");
}

TEST(TrimCigar, QueryRanges) {
  struct Case {
    const char* cigar;
    int32_t start, end;
    const char* out;
  };
  // The range is half-open and counts read bases. A deletion uses none, so one lying exactly on
  // either edge is kept: [10,20) of 10M2D10M starts with 2D, and [0,10) of 10M2D5M3D ends with it.
  const Case cases[] = {
      {"10M2D10M", 10, 20, "2D10M"},
      {"10M2D5M3D", 0, 10, "10M2D"},
      {"10M2D5M3D", 10, 15, "2D5M3D"},
      {"3S4M2I4M", 2, 9, "1S4M2I"},
      {"5M", 0, 0, ""},
      {"5M", 1, 4, "3M"},
      {"2M3I2M", 3, 5, "2I"},
  };
  for (const Case& c : cases) {
    Cigar cigar(c.cigar);
    trimCigar(cigar, c.start, c.end);
    EXPECT_EQ(text(cigar), c.out) << c.cigar << " [" << c.start << "," << c.end << ")";
  }
}

TEST(TrimCigarDeathTest, OperationsItCannotTake) {
  for (const char* bad : {"2M1N2M", "1H4M", "2M1P2M", "2M1B2M"}) {
    Cigar cigar(bad);
    // The statement runs in a child process, so the abort does not end the test. The dots in the
    // pattern match the quote marks around the asserted expression.
    EXPECT_DEATH(trimCigar(cigar, 0, 4), "Assertion .0. failed") << bad;
  }
  // An element past the range is never looked at.
  Cigar tail("4M1H");
  trimCigar(tail, 0, 4);
  EXPECT_EQ(text(tail), "4M");
}

TEST(AlignToReference, SmallCases) {
  // Starts non-empty to show that the result replaces what was there.
  Cigar cigar("1M");
  ASSERT_TRUE(alignToReference("ACGTACGT", 8, "", 0, cigar));
  EXPECT_EQ(text(cigar), "8D");

  struct Case {
    const char* ref;
    const char* alt;
    const char* out;
  };
  const Case cases[] = {
      {"ACGTACGTTTGCAGGA", "ACGTACGTTTGCAGGA", "16M"},
      {"ACGTACGTTTGCAGGA", "ACGTACCTTTGCAGGA", "16M"},
      {"ACGTACGTTTGCAGGA", "ACGTACGTTTTGCAGGA", "7M1I9M"},  // left-aligned into the T run
      {"ACGTACGTTTGCAGGA", "ACGTACGTGCAGGA", "7M2D7M"},
      {"ACGTACGTTTGCAGGA", "ACGTACGT", "8M8D"},  // short alternate: deletion completes the span
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(alignToReference(c.ref, static_cast<int32_t>(strlen(c.ref)), c.alt,
                                 static_cast<int32_t>(strlen(c.alt)), cigar))
        << c.alt;
    EXPECT_EQ(text(cigar), c.out) << c.alt;
  }
}

// Haplotypes of tens of kilobases go through a heap buffer, not the stack.
TEST(AlignToReference, FiftyKilobases) {
  std::mt19937 rng(7);
  std::string ref(50000, 'A');
  for (char& b : ref) b = "ACGT"[rng() % 4];
  std::string snp = ref;
  snp[25000] = snp[25000] == 'A' ? 'C' : 'A';
  Cigar cigar;
  ASSERT_TRUE(alignToReference(ref.data(), 50000, snp.data(), 50000, cigar));
  EXPECT_EQ(text(cigar), "50000M");

  std::string del = ref.substr(0, 30000) + ref.substr(30005);
  ASSERT_TRUE(alignToReference(ref.data(), 50000, del.data(), 49995, cigar));
  EXPECT_EQ(cigar.getReferenceLength(), 50000);
  EXPECT_EQ(cigar.getReadLength(), 49995);
  // Only the shape is checked, since the bases around 30000 may let the deletion sit further left.
  ASSERT_EQ(cigar.size(), 3u);
  EXPECT_EQ(cigarOp(cigar[1]), kCigarD);
  EXPECT_EQ(cigarLen(cigar[1]), 5u);
}

TEST(ComposeCigars, Cases) {
  struct Case {
    const char* read;
    const char* hap;
    int32_t offset;
    const char* out;
    int32_t ret;
  };
  // The offset counts haplotype bases, and the return value is the matching start on the
  // reference. In the first row one aligned base remains from haplotype base 3 to the insertion,
  // so 5M splits into 1M2I2M. In the second the read's 1D meets the haplotype's 3D and they add up
  // to 4D.
  const Case cases[] = {
      {"5M", "4M2I4M", 3, "1M2I2M", 3},
      {"2M1D2M", "2M3D3M", 0, "2M4D2M", 0},
      {"5M", "4M", 6, "5M", 6},
      {"", "4M", 1, "", 1},
      {"1D3M", "6M", 1, "3M", 2},        // a leading deletion moves the start
      {"2M2D2M", "2M2I2M", 0, "4M", 0},  // deleted bases were inserted ones
      {"6M", "4M", 2, "6M", 2},          // the haplotype runs out: the rest goes on unchanged
      {"2S3M", "2M1D3M", 1, "2S1M1D2M", 1},
      {"3M", "2M2D2M", 2, "3M", 4},  // starts after the deletion
  };
  for (const Case& c : cases) {
    Cigar out;
    const int32_t ret = composeCigars(Cigar(c.read), Cigar(c.hap), out, c.offset);
    EXPECT_EQ(cigarOpsToText(out.size(), out.data()), c.out) << c.read << " on " << c.hap;
    EXPECT_EQ(ret, c.ret) << c.read << " on " << c.hap;
  }
}

}  // namespace
