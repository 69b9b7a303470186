// The coverage table: its bytes, the round trip of "%g" counts, the reader's
// cases and messages, the target-list comparison and repeated sample names.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "algo/copynumber/cnv_debug.h"
#include "algo/copynumber/coverage_table.h"
#include "base/exception.h"

namespace {

// Gives each test a new directory under /tmp and removes it with its contents afterwards, so tests
// can reuse file names such as t.tsv without seeing each other's data.
class CoverageTableTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qv_covtable_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string file(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // caller opens the path.
    std::ofstream(path) << text;
    return path;
  }
  static std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
};

// Written tables are compared byte for byte, so the uneven spacing around the equals signs is part
// of the format.
const char kHead[] = "##fileFormat  = tsv\n##title= Read counts per target and sample\n";

TEST_F(CoverageTableTest, WrittenBytesAndRoundTrip) {
  static const char* const names[] = {"n1", "t1"};
  IntervalRecord a, b;
  a.contig = b.contig = "20a";
  a.start = 100;
  a.end = 220;
  a.name = "g1|g2";
  b.start = 400;
  b.end = 520;
  b.name = "g3_0";
  TargetWeightMatrix m(2, 2);
  // The matrix takes pointers to these records and to the name strings, so both must outlive it.
  m.targets = {&a, &b};
  m.sampleNames.assign(names, names + 2);
  // Arguments are row (target), column (sample), value. Cell (1, 0) is left unset, and the
  // expected text shows it as 0, so a new matrix has to start zeroed.
  m.set(0, 0, 1234567);
  m.set(0, 1, 12);
  m.set(1, 1, 0.5);
  const std::string path = dir_ + "/cov.tsv";
  writeCoverageTable(m, path);
  const std::string want = std::string(kHead) +
                           "contig\tstart\tstop\tname\tn1\tt1\n"
                           "20a\t100\t220\tg1|g2\t1.23457e+06\t12\n"
                           "20a\t400\t520\tg3_0\t0\t0.5\n";
  EXPECT_EQ(slurp(path), want);

  auto back = readCoverageTable(path, false);
  ASSERT_EQ(back->rows, 2);
  ASSERT_EQ(back->cols, 2);
  // "%g" keeps six significant digits, so 1234567 is written as 1.23457e+06 and comes back as
  // 1234570. The loss happens once: 1234570 prints as the same text, which is why the rewritten
  // file is identical.
  EXPECT_EQ(back->get(0, 0), 1234570) << "six significant digits";
  EXPECT_EQ(back->targets[0]->start, 100u);
  EXPECT_EQ(back->targets[1]->name, "g3_0");
  EXPECT_STREQ(back->sampleNames[1], "t1");
  EXPECT_FALSE(back->rowMediansValid || back->colMediansValid);
  writeCoverageTable(*back, dir_ + "/again.tsv");
  EXPECT_EQ(slurp(dir_ + "/again.tsv"), want) << "rewritten byte for byte";

  auto oneBased = readCoverageTable(path, true);
  // With the flag set the file's starts count from 1, and the reader subtracts one: 100 becomes
  // 99.
  EXPECT_EQ(oneBased->targets[0]->start, 99u);

  // Without samples a data line ends in a tab after the name.
  TargetWeightMatrix none(1, 0);
  none.targets = {&a};
  writeCoverageTable(none, path);
  EXPECT_EQ(slurp(path), std::string(kHead) + "contig\tstart\tstop\tname\n20a\t100\t220\tg1|g2\t\n");
}

TEST_F(CoverageTableTest, ReaderCases) {
  // Six fields with two samples, so a data line needs at least six fields to be read.
  const std::string header = "contig\tstart\tstop\tname\ts1\ts2\n";
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // null: read, with rows rows
    int rows;
  };
  // The cases separate what is skipped from what is refused. Comment lines, blank lines after the
  // header and data lines with too few fields are skipped without a message, but a table left with
  // no data line is an error. A blank or data line before the header, a second header after data,
  // and a header without samples are refused.
  const Case cases[] = {
      {"plain", header + "c\t1\t9\tx\t3\t4\n", nullptr, 1},
      {"hash lines anywhere", "#a\n" + header + "#b\nc\t1\t9\tx\t3\t4\n", nullptr, 1},
      {"short line skipped", header + "c\t1\t9\tx\t3\nc\t10\t19\ty\t1\t2\n", nullptr, 1},
      {"blank after header", header + "\n   \nc\t1\t9\tx\t3\t4\n", nullptr, 1},
      {"extra fields ignored", header + "c\t1\t9\tx\t3\t4\t5\n", nullptr, 1},
      {"surrounding blanks", "  " + header + "c\t1\t9\tx\t3\t4  \r\n", nullptr, 1},
      {"blank before header", "\n" + header + "c\t1\t9\tx\t3\t4\n", "Ill-constructed input data file.", 0},
      {"data before header", "c\t1\t9\tx\t3\t4\n" + header, "Ill-constructed input data file.", 0},
      {"header after data", header + "c\t1\t9\tx\t3\t4\ncontig\tstart\tstop\tname\ts3\nc\t10\t19\ty\t1\t2\t3\n",
       "Ill-constructed input data file.", 0},
      {"four-field header", "contig\tstart\tstop\tname\nc\t1\t9\tx\t\n", "Incomplete header in the input file.", 0},
      {"no data line", header, "Incorrect input target weights file.", 0},
      {"only short lines", header + "c\t1\t9\tx\t3\n", "Incorrect input target weights file.", 0},
      {"empty file", "", "Incorrect input target weights file.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = file("t.tsv", c.text);
    if (!c.error) {
      auto m = readCoverageTable(path, false);
      EXPECT_EQ(m->rows, c.rows);
      EXPECT_EQ(m->cols, 2);
      continue;
    }
    try {
      readCoverageTable(path, false);
      ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  // A file that can't be opened gives the same message as an empty one.
  try {
    readCoverageTable(dir_ + "/absent.tsv", false);
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Incorrect input target weights file.");
  }
  // Numbers: a 0x prefix is hexadecimal, a leading 0 octal; values are
  // decimal numbers as "%g" writes them.
  auto m = readCoverageTable(file("n.tsv", header + "c\t0x10\t010\tx\t0\t2.5e1\n"), false);
  // 0x10 is 16 and 010 is 8. The prefixes hold only for coordinates; the list below refuses 0x10
  // as a count.
  EXPECT_EQ(m->targets[0]->start, 16u);
  EXPECT_EQ(m->targets[0]->end, 8u);
  EXPECT_EQ(m->get(0, 0), 0);
  EXPECT_EQ(m->get(0, 1), 25);
  // A value that is no count (or, in a tangent-normalized table, no log2
  // ratio) is refused with its file, line and sample: read as 0 or as NaN it
  // would give wrong segments.
  struct Value {
    const char* text;
    CoverageValues kind;
    bool ok;
  };
  const CoverageValues counts = CoverageValues::kReadCounts, ratios = CoverageValues::kLog2Ratios;
  // The same text can be valid for one kind only: -5 is no count but a fine log2 ratio. The large
  // count 9007199254740992 is 2^53, up to which a double holds every integer exactly. For ratios,
  // 2^1023 is still a finite double, while 2^-1023 lies below the smallest normal one, 2^-1022.
  for (const Value& v : {Value{"abc", counts, false}, Value{"-5", counts, false}, Value{"inf", counts, false},
                         Value{"nan", counts, false}, Value{"1e308", counts, false}, Value{"", counts, false},
                         Value{"0x10", counts, false}, Value{"12abc", counts, false}, Value{" 7", counts, false},
                         Value{"1.23457e+06", counts, true}, Value{"9007199254740992", counts, true},
                         Value{"-5", ratios, true}, Value{"-0.25", ratios, true}, Value{"1023", ratios, true},
                         Value{"inf", ratios, false}, Value{"nan", ratios, false}, Value{"1e308", ratios, false},
                         Value{"-1023", ratios, false}, Value{"abc", ratios, false}}) {
    SCOPED_TRACE(std::string(v.text) + (v.kind == ratios ? " (ratio)" : " (count)"));
    const std::string path = file("v.tsv", header + "c\t1\t9\tx\t1\t2\nc\t10\t19\ty\t" + v.text + "\t3\n");
    try {
      auto table = readCoverageTable(path, v.kind == ratios, v.kind);
      EXPECT_TRUE(v.ok);
      EXPECT_EQ(table->rows, 2);
    } catch (const RuntimeError& e) {
      EXPECT_FALSE(v.ok) << e.what();
      const std::string want = "Incorrect input target weights file. " + path + ", line 3: sample s1 has '" + v.text +
                               "', not a " + (v.kind == ratios ? "log2 ratio" : "read count");
      // Only the start of the message is compared; text after the kind of value is free to change.
      EXPECT_EQ(std::string(e.what()).substr(0, want.size()), want);
    }
  }
}

TEST_F(CoverageTableTest, UnwritablePathLeavesNothing) {
  // An empty matrix is enough, because the error comes from opening a path whose directories don't
  // exist.
  TargetWeightMatrix m(0, 0);
  try {
    writeCoverageTable(m, dir_ + "/no/such/cov.tsv");
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Error: CNV: Failed to open file " + dir_ + "/no/such/cov.tsv: No such file or directory\n");
  }
}

TEST_F(CoverageTableTest, CheckTargetList) {
  auto m = readCoverageTable(
      file("t.tsv", "contig\tstart\tstop\tname\ts\nc\t0\t10\ta\t1\nc\t20\t30\tb\t1\nd\t5\t9\tc\t1\n"), false);
  std::vector<IntervalRecord> recs(3);
  const char* contigs[] = {"c", "c", "d"};
  const uint32_t starts[] = {0, 20, 5}, ends[] = {10, 30, 9};
  const char* names[] = {"a", "b", "c"};
  for (int i = 0; i < 3; ++i) {
    recs[static_cast<size_t>(i)].contig = contigs[i];
    recs[static_cast<size_t>(i)].start = starts[i];
    recs[static_cast<size_t>(i)].end = ends[i];
    recs[static_cast<size_t>(i)].name = names[i];
  }
  // The lists point into recs, so the later edits to recs[1] are seen through them, and recs must
  // not be resized while they are in use.
  std::vector<const IntervalRecord*> list{&recs[0], &recs[1], &recs[2]};
  EXPECT_TRUE(checkTargetList(*m, list, true));
  std::vector<const IntervalRecord*> shuffled{&recs[2], &recs[0], &recs[1]};
  // The last argument asks for the same order. The same three targets in another order match
  // without it and fail with it.
  EXPECT_TRUE(checkTargetList(*m, shuffled, false));
  EXPECT_FALSE(checkTargetList(*m, shuffled, true));
  recs[1].start = 21;
  EXPECT_FALSE(checkTargetList(*m, shuffled, false)) << "a start one off";
  recs[1].start = 20;
  // The reasons for a mismatch are printed only for debugging, so the level is raised for these
  // two calls and put back to 0 afterwards.
  cnvDebug = 1;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(checkTargetList(*m, {&recs[0], &recs[1]}, false));
  EXPECT_FALSE(checkTargetList(*m, shuffled, true));
  const std::string said = testing::internal::GetCapturedStderr();
  cnvDebug = 0;
  // The given list comes first and the table second: two records against three rows, then the
  // shuffled list's first record d:5-9 against the table's first row c:0-10.
  EXPECT_EQ(said, "Number of rows do not match: 2 vs. 3.\nmismatch row: d:5-9 vs. c:0-10");
}

TEST(CoverageTableSamples, RepeatedSample) {
  constexpr size_t none = std::string::npos;
  struct Case {
    std::vector<const char*> names;
    size_t first, second;
  };
  // Expected are the column of the earlier name and the column that repeats it, or npos twice. For
  // n2, n1, n3, n1, n2 the scan meets the second n1 at column 3 before the second n2 at column 4,
  // so the answer is 1 and 3.
  const Case cases[] = {
      {{}, none, none},
      {{"n1", "n2", "n3"}, none, none},
      {{"n1", "n1", "n2"}, 0, 1},
      {{"n2", "n1", "n3", "n1", "n2"}, 1, 3},  // the first column that repeats an earlier one
      {{"n1", "N1", "n1 "}, none, none},       // names are compared byte for byte
  };
  for (const Case& c : cases) {
    const auto [first, second] = repeatedSample(c.names);
    EXPECT_EQ(first, c.first) << c.names.size();
    EXPECT_EQ(second, c.second) << c.names.size();
  }
}

}  // namespace
