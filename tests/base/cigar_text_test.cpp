/*
 * Checks that packed CIGAR words become text, both from a vector and from a pointer with a count.
 */
#include "base/cigar_text.h"

#include <gtest/gtest.h>

namespace {

// The code fills the low 4 bits and the length the rest: op(3, 4) is 0x34, printed "3S".
uint32_t op(uint32_t len, uint32_t code) { return len << 4 | code; }

TEST(CigarText, WritesLengthThenLetter) {
  EXPECT_EQ(cigarToString({op(3, 4), op(5, 0), op(1, 1), op(2, 2)}), "3S5M1I2D");
  EXPECT_EQ(cigarToString({}), "");
  std::vector<uint32_t> all;
  for (uint32_t c = 0; c < 10; ++c) all.push_back(op(c + 1, c));
  EXPECT_EQ(cigarToString(all), "1M2I3D4N5S6H7P8=9X10B");
  // Largest length a word holds; codes without a letter still print.
  EXPECT_EQ(cigarToString({op(0x0fffffff, 0), op(2, 12)}), "268435455M2?");
  EXPECT_EQ(cigarOpsToText(2, all.data()), "1M2I");
  EXPECT_EQ(cigarOpsToText(0, nullptr), "");
}

}  // namespace
