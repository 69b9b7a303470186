#include "algo/metrics/gc_bias.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/metrics/metrics_test_util.h"
#include "base/exception.h"

namespace {

int binOf(const std::string& text) {
  GcWindowState s;
  return windowGc(text.data(), 0, 0, static_cast<uint32_t>(text.size()), s);
}

TEST(GCBias, WindowBins) {
  EXPECT_EQ(binOf(std::string(100, 'C')), 100);
  EXPECT_EQ(binOf(std::string(50, 'G') + std::string(50, 'A')), 50);
  EXPECT_EQ(binOf(std::string(4, 'N') + std::string(96, 'G')), 96);  // 4 N: counted over all 100 bases
  EXPECT_EQ(binOf(std::string(5, 'N') + std::string(95, 'G')), -1);
  EXPECT_EQ(binOf(std::string(100, 'c')), 0);  // lower case and IUPAC codes count as neither
  EXPECT_EQ(binOf(std::string(100, 'S')), 0);

  // Rolling: one base in, one out, as a recount would give.
  std::string text;
  for (int i = 0; i < 400; ++i) text += "ACGTNGGCA"[(i * 7 + i / 13) % 9];
  GcWindowState rolling;
  for (uint32_t p = 0; p + 100 <= text.size(); ++p) {
    GcWindowState fresh;
    ASSERT_EQ(windowGc(text.data(), 0, p, p + 100, rolling), windowGc(text.data(), 0, p, p + 100, fresh)) << p;
  }
}

TEST(GCBias, Units) {
  ReadGroupRecord a, b, c;
  a.id = "A";
  a.sample = "S1";
  a.library = "L1";
  a.platformUnit = "PU1";
  b.id = "B";
  b.sample = "S1";
  b.platformUnit = "PU1";  // shares SM and PU with A, has no LB
  c.id = "C";
  c.sample = nullptr;  // not reachable through the header merge; named "unknown"
  c.library = "L3";
  GCBiasParams params;
  params.ignoreDuplicatesToo = true;
  params.levels = parseAccumLevels("READ_GROUP,SAMPLE,sample,LIBRARY");
  std::vector<AccumulationUnit> units;
  buildUnits(params, {&a, &b, &c}, units);
  std::vector<std::string> got;
  for (const AccumulationUnit& u : units) got.push_back(u.level + "/" + (u.uniqueOnly ? "U" : "A") + "/" + u.name);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "ALL_READS/A/All Reads", "ALL_READS/U/All Reads", "SAMPLE/A/S1", "SAMPLE/U/S1",
                     "SAMPLE/A/unknown", "SAMPLE/U/unknown", "LIBRARY/A/L1", "LIBRARY/U/L1", "LIBRARY/A/unknown",
                     "LIBRARY/U/unknown", "LIBRARY/A/L3", "LIBRARY/U/L3", "READ_GROUP/A/PU1", "READ_GROUP/U/PU1",
                     "READ_GROUP/A/C", "READ_GROUP/U/C"}));
  params.levels = parseAccumLevels("");
  buildUnits(params, {&a}, units);
  EXPECT_EQ(units.size(), 2u);  // the All Reads units are always there
  EXPECT_STREQ(levelDisplayName("READ_GROUP"), "Read Group");
  EXPECT_STREQ(levelDisplayName("LIBRARY"), "Library");
}

TEST(GCBias, ComputeUnit) {
  GCBiasUnitData u;
  EXPECT_EQ(computeUnit(u), 0);  // no read starts: no rows
  u.windows[30] = 10;
  u.windows[50] = 30;
  u.readStarts[30] = 2;
  u.readStarts[50] = 6;
  u.readStarts[70] = 2;  // read starts without windows in their bin
  u.bases[50] = 600;
  u.errors[50] = 6;
  ASSERT_EQ(computeUnit(u), 1);
  EXPECT_EQ(computeUnit(u), -1);
  ASSERT_EQ(u.rows.size(), 2u);
  EXPECT_EQ(u.rows[0].meanBaseQuality, 0);   // no errors
  EXPECT_EQ(u.rows[1].meanBaseQuality, 20);  // 1 %
  const double mean = 10.0 / 40;
  EXPECT_DOUBLE_EQ(u.rows[1].normalizedCoverage, 6.0 / 30 / mean);
  // Shares: bin 30 windows 25 % vs reads 20 %; bin 50 75 % vs 60 %: bin 50 adds to both dropouts.
  EXPECT_NEAR(u.atDropout, 5 + 15, 1e-9);
  EXPECT_NEAR(u.gcDropout, 15, 1e-9);
  EXPECT_DOUBLE_EQ(u.nc20to39, 2.0 / (10 * mean));
  EXPECT_DOUBLE_EQ(u.nc60to79, 0);

  GCBiasUnitData noWindows;
  noWindows.readStarts[40] = 3;
  ASSERT_EQ(computeUnit(noWindows), 1);  // a summary row, no detail rows
  EXPECT_TRUE(noWindows.rows.empty());
  EXPECT_EQ(noWindows.atDropout, 0);
  EXPECT_EQ(noWindows.nc40to59, 0);
}

TEST(GCBias, ReadsToUnits) {
  MetricsTestGroup g;
  std::vector<AccumulationUnit> units = {{"ALL_READS", false, "All Reads"}, {"ALL_READS", true, "All Reads"}};
  GCBiasParams params;
  params.units = &units;
  GCBiasMetric metric(&params);
  // Window starts 0..2000 of a reference with the bin of start p = p % 101.
  std::vector<int32_t> table(2001);
  for (size_t p = 0; p < table.size(); ++p) table[p] = static_cast<int32_t>(p % 101);
  const std::string text(2100, 'A');
  struct Case {
    const char* what;
    uint32_t pos;
    const char* cigar;
    uint32_t flag;
    int bin;  // -1: no bin
    int64_t clusters, aligned;
  } cases[] = {
      {"forward at 1000: window 1001", 1000, "10M", 0, 1001 % 101, 1, 1},
      {"reverse ending at 1000: window 900", 990, "10M", 0x10, 900 % 101, 1, 1},
      {"reverse ending at 100: window 0", 90, "10M", 0x10, -1, 1, 1},
      {"second mate: no cluster", 1000, "10M", 0x1 | 0x80, 1001 % 101, 0, 1},
      {"unmapped: a cluster only", 1000, "", 0x4, -1, 1, 0},
  };
  for (const Case& c : cases) {
    GCBiasMetric m(&params);
    RecordSpec s;
    s.pos = c.pos;
    s.cigar = c.cigar;
    s.flag = c.flag;
    auto read = makeReadWithBases(s, std::string(c.flag & 0x4 ? 5 : 10, 'A'), &g.group);
    m.addReadToUnit(*read, text, 0, table, 0, 0, 0);
    GCBiasUnitData& u = m.units()[0];
    EXPECT_EQ(u.totalClusters, c.clusters) << c.what;
    EXPECT_EQ(u.alignedReads, c.aligned) << c.what;
    int64_t starts = 0;
    for (int b = 0; b <= 100; ++b) starts += u.readStarts[b];
    EXPECT_EQ(starts, c.bin >= 0 ? 1 : 0) << c.what;
    if (c.bin >= 0) {
      EXPECT_EQ(u.readStarts[c.bin], 1) << c.what;
    }
  }
  // Duplicates: counted by the ALL unit, skipped whole by its UNIQUE twin.
  RecordSpec s;
  s.flag = 0x400;
  auto dup = makeReadWithBases(s, std::string(10, 'A'), &g.group);
  for (int unit : {0, 1}) metric.addReadToUnit(*dup, text, 0, table, 0, unit, 0);
  EXPECT_EQ(metric.units()[0].totalClusters, 1);
  EXPECT_EQ(metric.units()[1].totalClusters, 0);
  EXPECT_EQ(metric.units()[1].alignedReads, 0);
  // An empty sequence counts nowhere.
  s.flag = 0;
  s.cigar = "";
  s.seqLen = 0;
  auto empty = makeReadWithBases(s, "", &g.group);
  metric.addReadToUnit(*empty, text, 0, table, 0, 0, 0);
  EXPECT_EQ(metric.units()[0].totalClusters, 1);
  EXPECT_THROW(metric.addRead(empty.get(), text, 0), RuntimeError);
}

TEST(GCBias, Errors) {
  MetricsTestGroup g;
  RecordSpec s;
  s.pos = 0;
  s.cigar = "2S3M2I2M1D2M";
  auto read = makeReadWithBases(s, "NNAcGTTAAtT", &g.group);
  // Reference from 0: ACGTAAATT; M blocks: offsets 2-4 at 0-2, 7-8 at 3-4, 9-10 at 6-7.
  // A vs T at 3, t vs A at 6 (any letter case), 2 inserted, 1 deleted.
  EXPECT_EQ(countMismatchesWithInsDel(*read, "ACGTAAATT", 0), 5);
}

}  // namespace

namespace {

TEST(GCBias, LongNamesWrittenWhole) {
  const std::string name(3000, 's');
  std::vector<AccumulationUnit> units = {{"SAMPLE", false, name}};
  GCBiasParams params;
  params.units = &units;
  GCBiasMetric metric(&params);
  metric.units()[0].windows[40] = 5;
  metric.units()[0].readStarts[40] = 5;
  metric.finish();
  std::vector<std::vector<std::string>> lines;
  metric.getTextOutputs(lines);
  ASSERT_EQ(lines[0].size(), 1u);
  EXPECT_EQ(lines[0][0].substr(lines[0][0].size() - name.size() - 2), name + "\t\t");
  std::vector<std::string> rows;
  metric.getTextOutputs2(rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_GT(rows[0].size(), 3000u);
}

}  // namespace
