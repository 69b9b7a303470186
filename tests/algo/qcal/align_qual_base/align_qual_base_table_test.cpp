/*
 * Fills calibration counts by hand, writes them with writeTable and compares the text line by
 * line. The final table has five parts in a fixed order: arguments, quality quantization, and the
 * counts by read group, by quality and by covariate. One test covers a run without counts, another
 * checks how cells become rows and reads them back through ReadQualCal, and the last covers the
 * diagnostic line and failed writes.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "algo/qcal/align_qual_base/align_qual_base.h"
#include "algo/qcal/read_qual_cal.h"
#include "base/exception.h"
#include "readdata/scratch_dir.h"

namespace {

// Splits at newlines and drops them; text after the last newline is not returned.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) out.push_back(text.substr(at, nl - at));
  return out;
}

// Gives the index of the first line equal to the whole of s, or l.size() if there is none.
size_t find(const std::vector<std::string>& l, const std::string& s) {
  for (size_t i = 0; i < l.size(); ++i)
    if (l[i] == s) return i;
  return l.size();
}

}  // namespace

TEST(AlignQualBaseTable, EmptyRunWritesAllFiveTables) {
  ScratchDir dir;
  AlignQualBase c;
  c.getRGId("a", nullptr, "ILLUMINA", true);
  c.writeTable(dir.file("t"), false);
  const std::vector<std::string> l = lines(slurp(dir.file("t")));
  // A fatal check, because the fixed indexes below would otherwise read past the end of a short
  // table.
  ASSERT_GT(l.size(), 130u);
  EXPECT_EQ(l[0], "#:QUORVALE_QCAL_TABLE.V1:5");
  EXPECT_EQ(l[1], "#:QUORVALE_QCAL_TABLE:2:17;");
  EXPECT_EQ(l[2], "#:QUORVALE_QCAL_TABLE:Arguments:Recalibration argument collection values used in this run");
  EXPECT_EQ(l[3], "Argument\tValue");
  EXPECT_EQ(l[4], "binary_tag_name\tnull");
  EXPECT_EQ(l[14], "mismatches_default_quality\t-1");
  EXPECT_EQ(l[20], "solid_recal_mode\tSET_Q_ZERO");
  EXPECT_EQ(l[21], "");
  EXPECT_EQ(l[22], "#:QUORVALE_QCAL_TABLE:3:94");
  EXPECT_EQ(l[23], "#:QUORVALE_QCAL_TABLE:Quantized:Quality quantization map");
  EXPECT_EQ(l[24], "QualityScore\tCount\tQuantizedScore");
  for (int q = 0; q <= 93; ++q)
    EXPECT_EQ(l[static_cast<size_t>(25 + q)], std::to_string(q) + "\t0\t" + std::to_string(q <= 78 ? 93 : q));
  EXPECT_EQ(l[119], "");
  // Each empty part still writes four lines: the size with 0 rows, the name, the column heads and
  // a blank.
  const char* expected[] = {
      "#:QUORVALE_QCAL_TABLE:6:0", "#:QUORVALE_QCAL_TABLE:RecalTable0:",
      "ReadGroup\tEventType\tEmpiricalQuality\tEstimatedQReported\tObservations\tErrors", "",
      "#:QUORVALE_QCAL_TABLE:6:0", "#:QUORVALE_QCAL_TABLE:RecalTable1:",
      "ReadGroup\tQualityScore\tEventType\tEmpiricalQuality\tObservations\tErrors", "",
      "#:QUORVALE_QCAL_TABLE:8:0", "#:QUORVALE_QCAL_TABLE:RecalTable2:",
      "ReadGroup\tQualityScore\tCovariateValue\tCovariateName\tEventType\tEmpiricalQuality\tObservations\tErrors", ""};
  ASSERT_EQ(l.size(), 120u + 12u);
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(l[120 + i], expected[i]);
  // An empty path writes nothing.
  EXPECT_NO_THROW(c.writeTable("", false));
}

TEST(AlignQualBaseTable, RowsNamesAndNumbers) {
  ScratchDir dir;
  AlignQualBase c;
  // Groups a and b share the unit U1 and so one set of counts, which the table lists under both
  // names.
  c.getRGId("a", "U1", "ILLUMINA", true);
  c.getRGId("b", "U1", "ILLUMINA", true);
  c.getRGId("p", nullptr, "PACBIO", true);
  // A section starts with the read-group cell, then come 94 quality cells, 17 contexts per quality
  // and 1002 cycles per quality.
  QCalDataUnit* m = c.section(0, 0);
  m[0].observations = 1000;  // read-group cell
  // Errors are fixed-point with 24 fractional bits, so 10 << 24 prints as 10.00.
  m[0].errors = 10ull << 24;
  m[1 + 30].observations = 1000;
  m[1 + 30].errors = 10ull << 24;
  // Context GC (6) and cycle -3 of quality 30.
  m[1 + 94 + 30 * 17 + 6].observations = 400;
  // Cycles are shifted by 500 to make the column positive: cycle -3 is column 497, and with
  // quality 30 the cell is 1 + 94 + 1598 + 30060 + 497 = 32250.
  m[1 + 94 + 94 * 17 + 30 * 1002 + (-3 + 500)].observations = 300;
  m[1 + 94 + 94 * 17 + 30 * 1002 + (-3 + 500)].errors = 1ull << 23;  // 0.5
  QCalDataUnit* ins = c.section(0, 1);
  ins[0].observations = 1000;
  ins[1 + 78].observations = 1000;
  c.section(1, 2)[0].observations = 0;  // allocated, nothing counted: no rows
  c.writeTable(dir.file("t"), false);
  const std::vector<std::string> l = lines(slurp(dir.file("t")));
  const size_t t0 = find(l, "#:QUORVALE_QCAL_TABLE:RecalTable0:");
  // Four rows: two names times the two events with counts. Rows go by event first, then by name.
  EXPECT_EQ(l[t0 - 1], "#:QUORVALE_QCAL_TABLE:6:4");
  EXPECT_EQ(l[t0 + 2], "a\tM\t29.0000\t30.0000\t1000\t10.00");
  EXPECT_EQ(l[t0 + 3], "b\tM\t29.0000\t30.0000\t1000\t10.00");
  EXPECT_EQ(l[t0 + 4], "a\tI\t45.0000\t45.0000\t1000\t0.00");
  EXPECT_EQ(l[t0 + 5], "b\tI\t45.0000\t45.0000\t1000\t0.00");
  const size_t t1 = find(l, "#:QUORVALE_QCAL_TABLE:RecalTable1:");
  EXPECT_EQ(l[t1 - 1], "#:QUORVALE_QCAL_TABLE:6:4");
  EXPECT_EQ(l[t1 + 2], "a\t30\tM\t29.00\t1000\t10.00");
  EXPECT_EQ(l[t1 + 4], "a\t45\tI\t45.00\t1000\t0.00");  // insertion cell 78 is quality 45
  const size_t t2 = find(l, "#:QUORVALE_QCAL_TABLE:RecalTable2:");
  // Two names times one context and one cycle cell, contexts first.
  EXPECT_EQ(l[t2 - 1], "#:QUORVALE_QCAL_TABLE:8:4");
  EXPECT_EQ(l[t2 + 2], "a\t30\tGC\tContext\tM\t30.00\t400\t0.00");
  EXPECT_EQ(l[t2 + 3], "b\t30\tGC\tContext\tM\t30.00\t400\t0.00");
  EXPECT_EQ(l[t2 + 4], "a\t30\t-3\tCycle\tM\t30.00\t300\t0.50");
  EXPECT_EQ(l[t2 + 6], "");
  // The Count column holds the observations of every quality cell by its estimate.
  EXPECT_EQ(l[25 + 29], "29\t1000\t29");
  // Both names list this cell, yet its 1000 observations are counted once.
  EXPECT_EQ(l[25 + 45], "45\t1000\t45");
  // Read back: every cell restored, caches -1.
  ReadQualCal back(dir.file("t"), true);
  testing::internal::CaptureStderr();
  back.loadTable(false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(back.cycleTable["a"][0][30]["-3"].observations, 300);
  EXPECT_EQ(back.cycleTable["a"][0][30]["-3"].errors, 1ull << 23);
  EXPECT_EQ(back.contextTable["b"][0][30]["GC"].observations, 400);
  EXPECT_EQ(back.qualTable["a"][1][78].empiricalCache, -1.0);
  // A group without counts writes no rows, so reading the table back does not bring it in.
  EXPECT_EQ(back.rgTable.count("p"), 0u);
}

TEST(AlignQualBaseTable, MaxErrorDiagnosticAndFailures) {
  ScratchDir dir;
  AlignQualBase c;
  c.getRGId("a", nullptr, "ILLUMINA", true);
  setenv("QualCal_print_max_error", "1", 1);
  testing::internal::CaptureStderr();
  c.writeTable(dir.file("t"), false);
  c.section(0, 0)[3].errors = 5ull << 24;
  c.writeTable(dir.file("p"), true);
  unsetenv("QualCal_print_max_error");
  // The largest error count is printed with the bits it needs, for final and partial files alike:
  // 5 is 101 in binary, hence 3 bits.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "maxError = 0, 0 bits\nmaxError = 5, 3 bits\n");
  // The same bad path raises a different exception type for a final table than for a partial file.
  EXPECT_THROW(c.writeTable(dir.file("no/such/dir/t"), false), InvalidArgument);
  EXPECT_THROW(c.writeTable(dir.file("no/such/dir/p"), true), RuntimeError);
  // A full device: the failed final write is reported and no file is left.
  if (access("/dev/full", W_OK) == 0) {
    // This device can be opened but fails writes for lack of space, so the error shows up while
    // writing, not on opening.
    try {
      c.writeTable("/dev/full", false);
      FAIL();
    } catch (const RuntimeError& e) {
      EXPECT_NE(std::string(e.what()).find("Failed to write to file /dev/full"), std::string::npos) << e.what();
    }
  }
}
