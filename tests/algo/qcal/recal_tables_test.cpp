/*
 * Compares the lookup tables filled at start-up with fresh results of their builders, entry by
 * entry, then pins chosen entries to known numbers. Both checks are needed, since equality alone
 * would also pass if a table and its builder shared a mistake. Platform name matching is tested
 * last, through the index it returns.
 */
#include "algo/qcal/recal_tables.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

TEST(RecalTables, StartUpTablesEqualTheirBuilders) {
  const std::vector<int32_t> b = makeBaseIndexTable();
  const std::vector<uint8_t> c = makeComplementTable();
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(baseIndexTable[i], b[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(complementTable[i], c[static_cast<size_t>(i)]) << i;
  }
  const std::vector<double> p = makePriorTable(40, 1);
  // The bound passed to the builder is inclusive, hence 41 entries; the size is asserted first
  // because the loop reads up to index 40.
  ASSERT_EQ(p.size(), 41u);
  for (int i = 0; i <= 40; ++i) EXPECT_EQ(priorTable[i], p[static_cast<size_t>(i)]) << i;
  const std::vector<double> e = makeErrorLogTable(60, 1);
  const std::vector<double> k = makeCorrectLogTable(60, 1);
  ASSERT_EQ(e.size(), 61u);
  for (int i = 0; i <= 60; ++i) {
    EXPECT_EQ(errorLogTable[i], e[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(correctLogTable[i], k[static_cast<size_t>(i)]) << i;
  }
  std::map<std::string, int> platforms;
  initPlatformTable(platforms);
  EXPECT_EQ(platformTable, platforms);
  EXPECT_EQ(makeEventLetters(), kEventLetters);
  EXPECT_EQ(makeBaseLetters(), kCalBaseLetters);
}

TEST(RecalTables, Values) {
  EXPECT_EQ(baseIndexTable['A'], 0);
  EXPECT_EQ(baseIndexTable['c'], 1);
  EXPECT_EQ(baseIndexTable['G'], 2);
  EXPECT_EQ(baseIndexTable['t'], 3);
  EXPECT_EQ(baseIndexTable['*'], 0);
  EXPECT_EQ(baseIndexTable['N'], 4);
  EXPECT_EQ(baseIndexTable['='], 4);
  EXPECT_EQ(complementTable['a'], 'T');
  EXPECT_EQ(complementTable['G'], 'C');
  EXPECT_EQ(complementTable['N'], 'N');
  // Entry i fits log10(0.9) - 2 * i * i * log10(e): for i = 1 that is -0.04576 - 0.86859 =
  // -0.91435.
  EXPECT_DOUBLE_EQ(priorTable[0], -0.045757490560675115);
  EXPECT_DOUBLE_EQ(priorTable[1], -0.9143464543671788);
  EXPECT_DOUBLE_EQ(priorTable[2], -3.5201133457866898);
  EXPECT_DOUBLE_EQ(priorTable[19], -313.60637342472336);
  // From i = 20 on, exp(-2 * i * i) underflows a double to zero, so the entry is the finite floor
  // -DBL_MAX instead of minus infinity.
  for (int i = 20; i <= 40; ++i) EXPECT_EQ(priorTable[i], -DBL_MAX) << i;
  EXPECT_EQ(errorLogTable[30], -3.0);
  // Quality 0 means an error probability of 1, which leaves log10(0) for a correct base.
  EXPECT_TRUE(std::isinf(correctLogTable[0]) && correctLogTable[0] < 0);
  EXPECT_DOUBLE_EQ(correctLogTable[10], std::log10(0.9));
  // A finer resolution has more bins, each for a fraction of a quality.
  EXPECT_EQ(makeErrorLogTable(60, 2).size(), 122u);
  // With two bins per quality, bin 3 is quality 1.5, and -1.5 / 10 = -0.15.
  EXPECT_DOUBLE_EQ(makeErrorLogTable(60, 2)[3], -0.15);
}

TEST(RecalTables, PlatformMatching) {
  const struct {
    const char* name;
    int expected;
  } cases[] = {{"illumina", 0}, {"ILLUMINA", 0}, {"HiSeq-Illumina", 0}, {"ONT", -1},   {"LS454", 5},
               {"454", 5},      {"SOLID", 1},    {"pacbio", 2},         {"ILLUMINA_SOLID", 0}, {"", -1},
               {"IonTorrent", 6}, {"Capillary", 8}, {"helicos", 9},    {"DNBSEQ", 3}};
  // Case is ignored and a platform name inside a longer word counts; ILLUMINA_SOLID holds two
  // names and yields 0.
  for (const auto& c : cases) EXPECT_EQ(platformIndexOf(c.name), c.expected) << c.name;
}
