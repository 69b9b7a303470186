/*
 * Checks how call set metrics are derived and printed as a tab-separated row, and which type code
 * a set of alleles gets.
 */
#include "algo/callset_eval/collect_vc_metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

TEST(CollectVCMetrics, NumberFormat) {
  // Numbers print with six significant digits, and NaN of either sign becomes a question mark.
  struct Case {
    double v;
    const char* text;
  } cases[] = {{0, "0"}, {0.5, "0.5"}, {2.0 / 3, "0.666667"}, {1234567, "1.23457e+06"}, {1e6, "1e+06"},
               {NAN, "?"}, {-NAN, "?"}};
  for (const Case& c : cases) EXPECT_EQ(metricText(c.v), c.text) << c.v;
  CollectVCMetrics::Metrics m;
  m.derive();  // every denominator 0: Picard's row for a call set without calls
  EXPECT_EQ(m.row(), "0\t0\t0\t0\t?\t0\t0\t0\t0\t0\t?\t0\t0\t0\t0\t0\t0\t0\t?\t0");
  m.TOTAL_SNPS = 3;
  m.NUM_IN_DB_SNP = 2;
  m.TOTAL_MULTIALLELIC_SNPS = 1e6;
  m.derive();
  // Novel SNPs are the total minus the known ones, 3 - 2 = 1, and the known share is 2 / 3.
  EXPECT_EQ(m.NOVEL_SNPS, 1);
  EXPECT_EQ(m.row(), "3\t2\t1\t0\t0.666667\t0\t0\t0\t0\t0\t?\t0\t0\t0\t1e+06\t0\t0\t0\t?\t0");
}

TEST(CollectVCMetrics, AlleleClasses) {
  struct Case {
    const char* ref;
    std::vector<std::string_view> alts;
    int type;
  } cases[] = {
      {"A", {"G"}, 1},          {"A", {"."}, 0},           {"A", {"A"}, 0},        {"A", {"AT"}, 2},
      {"AT", {"GC"}, 4},        {"A", {"<DEL>"}, 8},       {"A", {".AT."}, 8},     {"A", {"G]20:100]"}, 8},
      {"A", {"[20:5[A"}, 8},    {"A", {"G", "AT"}, 3},     {"A", {"g"}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(classifyAlleles(c.ref, c.alts, nullptr), c.type) << c.ref;
  // The mask leaves out AT, so the result is 1; with both alleles counted, a SNP and an insertion
  // give 1 + 2 = 3.
  std::vector<bool> onlySnp{true, false};
  std::vector<std::string_view> mixed{"C", "AT"};
  EXPECT_EQ(classifyAlleles("A", mixed, &onlySnp), 1);
}

}  // namespace
