/*
 * Feeds table texts to ReadQualCal::loadTable and checks three things: whether loading succeeds,
 * what it prints on standard error, and which cells the table then holds. Most tests start from
 * the small valid text of oneGroup, change one row, argument or header, and pass it to load, which
 * writes it to a scratch file and captures the outcome. The reason for a rejection appears on
 * standard error while the exception carries only a general text, so both are compared. The last
 * test instead converts real tables with a Python script and compares each listed cell.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <fstream>
#include <string>

#include "algo/qcal/qcal_test_util.h"
#include "algo/qcal/read_qual_cal.h"
#include "base/exception.h"
#include "base/string_util.h"
#include "readdata/scratch_dir.h"
#include "test_paths.h"

namespace {

// Outcome of one load. The table is kept after a failure too, and ok stays false unless loadTable
// returned normally.
struct Loaded {
  bool ok = false;
  std::string messages;
  std::unique_ptr<ReadQualCal> table;
};

// Writes text to t.table in dir and loads it. Only InvalidArgument is turned into ok == false;
// another exception type passes through to the caller, which is why the test of the overlong line
// calls loadTable itself.
Loaded load(const ScratchDir& dir, const std::string& text, bool rawOnly = false) {
  const std::string path = dir.file("t.table");
  spill(path, text);
  Loaded out;
  out.table = std::make_unique<ReadQualCal>(path, rawOnly);
  // Capturing starts after construction, so messages holds only what loadTable prints.
  testing::internal::CaptureStderr();
  try {
    out.table->loadTable(false);
    out.ok = true;
  } catch (const InvalidArgument& e) {
    // The exception names just the path, whatever the cause; the cause is in the captured output.
    EXPECT_EQ(std::string(e.what()), "Error: QualCal failed to load table file " + path);
  }
  // Reached on success and after the catch alike. It also ends the capture, which must happen
  // before another one starts because gtest allows one standard error capture at a time.
  out.messages = testing::internal::GetCapturedStderr();
  return out;
}

// Smallest table the cases build on. Mismatch contexts have two bases and indel contexts three,
// matching the context sizes the loader checks them against. A fresh object is returned each time,
// so edits in one case can't reach another.
TableText oneGroup() {
  TableText t;
  t.readGroups = {"rg1\tM\t27.0000\t27.0494\t23471\t49.13", "rg1\tI\t45.0000\t45.0000\t23471\t0.00",
                  "rg1\tD\t45.0000\t45.0000\t23471\t0.00"};
  // Deletions have a read-group row above but no quality row, which gives the tests an event whose
  // quality range is empty.
  t.qualities = {"rg1\t20\tM\t20.0000\t88\t0.33", "rg1\t45\tI\t45.0000\t23471\t0.00"};
  t.covariates = {"rg1\t20\tAC\tContext\tM\t20.0000\t50\t0.00", "rg1\t20\t7\tCycle\tM\t20.0000\t10\t0.33",
                  "rg1\t45\tACG\tContext\tI\t45.0000\t605\t0.00"};
  return t;
}

}  // namespace

TEST(ReadQualCalReader, LoadsCellsOfAWellFormedTable) {
  ScratchDir dir;
  // Raw-only loading, so the checks below see the cells without read-group numbering.
  Loaded l = load(dir, oneGroup().str(), true);
  ASSERT_TRUE(l.ok) << l.messages;
  EXPECT_EQ(l.messages, "");
  ReadQualCal& t = *l.table;
  EXPECT_EQ(t.rgTable["rg1"][0].observations, 23471);
  // The reported quality comes from the fourth column, 27.0494, not from the 27.0000 beside it.
  EXPECT_DOUBLE_EQ(t.rgTable["rg1"][0].reportedQuality, 27.0494);
  // -1 means no empirical quality has been cached; the one written in the file is not put there.
  EXPECT_EQ(t.rgTable["rg1"][0].empiricalCache, -1.0);
  // Insertion and deletion qualities are held as Phred + 33 bytes.
  EXPECT_EQ(t.qualTable["rg1"][1].count(78), 1u);
  // Only the key is shifted: 45 + 33 = 78 finds the cell, while its reported quality remains 45.
  EXPECT_EQ(t.qualTable["rg1"][1][78].reportedQuality, 45);
  EXPECT_EQ(t.contextTable["rg1"][1][78]["ACG"].observations, 605);
  // Errors are stored as integers in units of 1/16777216. For 0.33 the product is 5536481.28,
  // which rounds to 5536481.
  EXPECT_EQ(t.cycleTable["rg1"][0][20]["7"].errors, static_cast<uint64_t>(std::rint(0.33 * 16777216)));
  // The single cycle row sets both ends of the cycle range.
  EXPECT_EQ(t.minCycle, 7);
  EXPECT_EQ(t.maxCycle, 7);
  EXPECT_EQ(t.qualRange["rg1"][0].lo, 20);
  EXPECT_EQ(t.qualRange["rg1"][1].lo, 78);
  EXPECT_TRUE(t.qualRange["rg1"][2].empty());
  EXPECT_EQ(t.quantMap.entries(), 94);
  EXPECT_EQ(t.readGroupCount(), 0u);  // raw-only numbers nothing
  EXPECT_EQ(t.mapReadGroup("rg1", "ILLUMINA"), -1);
}

// Table-driven check of accepted, skipped and rejected input. A case with ok true and a message
// covers input that is reported but doesn't stop the load; ok false means the whole table is
// refused.
TEST(ReadQualCalReader, Cases) {
  // Each case gets its own directory later, so expected messages carry this placeholder until the
  // path is known.
  const std::string path = "@PATH@";
  struct Case {
    const char* name;
    std::function<std::string()> text;
    bool ok;
    std::string messages;
  };
  // Turns an edit of the valid table into a text generator. The edit is captured by value because
  // the returned lambda outlives the parameter.
  auto with = [](std::function<void(TableText&)> edit) {
    return [edit] {
      TableText t = oneGroup();
      edit(t);
      return t.str();
    };
  };
  // Scores are limited by their stored key, at most 93: insertion score 61 would become 94 and is
  // skipped, just as mismatch score 94 is. The value 4294967296 is 2^32, which would shrink to 0
  // in 32 bits, so those cases show that the limit is applied to the full number.
  const std::vector<Case> cases = {
      {"no tables", [] { return std::string("#:QUORVALE_QCAL_TABLE.V1:0\n"); }, true, ""},
      {"bad count", [] { return std::string("#:QUORVALE_QCAL_TABLE.V1:x\n"); }, true, ""},
      {"two tables", with([](TableText& t) { t.tableCount = 2; t.readGroups = {"rg1\tX\t1\t1\t1\t1"}; }), true, ""},
      {"six tables", with([](TableText& t) { t.tableCount = 6; }), false,
       "Error: wrong format for quality table in this line: #:QUORVALE_QCAL_TABLE.V1:6\n"},
      {"empty file", [] { return std::string(); }, false, "Error: failed to read table file @PATH@\n"},
      {"short version", [] { return std::string("#:QUORVALE_QCAL_TABLE.V1\n"); }, false,
       "Error: wrong format for quality table\n"},
      {"no final empty line", [] { std::string s = oneGroup().str(); s.pop_back(); return s; }, false,
       "Error: failed to read table file @PATH@\n"},
      {"insertion score 61", with([](TableText& t) { t.qualities.push_back("rg1\t61\tI\t1\t5\t0"); }), true,
       "Warning: skip this large score 61 in this line: rg1\t61\tI\t1\t5\t0\n"},
      {"mismatch score 94", with([](TableText& t) { t.qualities.push_back("rg1\t94\tM\t1\t5\t0"); }), true,
       "Warning: skip this large score 94 in this line: rg1\t94\tM\t1\t5\t0\n"},
      {"cycle -501", with([](TableText& t) { t.covariates.push_back("rg1\t30\t-501\tCycle\tM\t1\t5\t0"); }), true,
       "Warning: skip this large cycle -501 in this line: rg1\t30\t-501\tCycle\tM\t1\t5\t0\n"},
      {"context ACG for M", with([](TableText& t) { t.covariates.push_back("rg1\t30\tACG\tContext\tM\t1\t5\t0"); }),
       false,
       "Error: length of context ACG does not meet the requirement in this line: rg1\t30\tACG\tContext\tM\t1\t5\t0\n"},
      {"context with N", with([](TableText& t) { t.covariates.push_back("rg1\t30\tAN\tContext\tM\t1\t5\t0"); }), false,
       "Error: length of context AN does not meet the requirement in this line: rg1\t30\tAN\tContext\tM\t1\t5\t0\n"},
      {"context size 0", with([](TableText& t) { t.set("mismatches_context_size", "0"); }), false,
       "Error: length of context AC does not meet the requirement in this line: "
       "rg1\t20\tAC\tContext\tM\t20.0000\t50\t0.00\n"},
      {"context size 9", with([](TableText& t) { t.set("indels_context_size", "9"); t.covariates.pop_back(); }),
       false, "Error: indels_context_size 9 is out of range [1, 8] in table file @PATH@\n"},
      {"huge maximum cycle", with([](TableText& t) { t.set("maximum_cycle_value", "2000000000"); }), false,
       "Error: maximum_cycle_value 2000000000 is out of range [1, 10000] in table file @PATH@\n"},
      {"no_standard_covs yes", with([](TableText& t) { t.set("no_standard_covs", "yes"); }), false, ""},
      {"50 quantized rows", with([](TableText& t) { t.quantized.resize(50); t.quantized[49] = "60\t1\t2"; }), true,
       "Error: the quantization level 60 exceeds the maximum 50 in this line: 60\t1\t2\n"},
      {"negative level", with([](TableText& t) { t.quantized[3] = "-3\t0\t3"; }), false,
       "Error: wrong format for quality table in this line: -3\t0\t3\n"},
      {"negative quality", with([](TableText& t) { t.qualities.push_back("rg1\t-2\tM\t1\t5\t0"); }), false,
       "Error: wrong format for quality table in this line: rg1\t-2\tM\t1\t5\t0\n"},
      {"score 4294967296", with([](TableText& t) { t.qualities.push_back("rg1\t4294967296\tM\t1\t5\t0"); }), true,
       "Warning: skip this large score 4294967296 in this line: rg1\t4294967296\tM\t1\t5\t0\n"},
      {"cycle 4294967296",
       with([](TableText& t) { t.covariates.push_back("rg1\t30\t4294967296\tCycle\tM\t1\t5\t0"); }), true,
       "Warning: skip this large cycle 4294967296 in this line: rg1\t30\t4294967296\tCycle\tM\t1\t5\t0\n"},
      {"errors nan", with([](TableText& t) { t.qualities.push_back("rg1\t20\tM\t1\t5\tnan"); }), false,
       "Error: invalid number in this line: rg1\t20\tM\t1\t5\tnan\n"},
      {"reported nan", with([](TableText& t) { t.readGroups.push_back("rg2\tM\t1\tnan\t1\t1"); }), false,
       "Error: invalid number in this line: rg2\tM\t1\tnan\t1\t1\n"},
      {"observations 1e19", with([](TableText& t) { t.readGroups.push_back("rg2\tM\t1\t1\t1e19\t1"); }),
       false, "Error: invalid number in this line: rg2\tM\t1\t1\t1e19\t1\n"},
      {"observations -1", with([](TableText& t) { t.readGroups.push_back("rg2\tM\t1\t1\t-1\t1"); }),
       false, "Error: invalid number in this line: rg2\tM\t1\t1\t-1\t1\n"},
      {"observations x", with([](TableText& t) { t.covariates.push_back("rg1\t30\t7\tCycle\tM\t1\tx\t0"); }),
       false, "Error: invalid number in this line: rg1\t30\t7\tCycle\tM\t1\tx\t0\n"},
      {"invalid event", with([](TableText& t) { t.qualities.push_back("rg1\t20\tX\t1\t5\t0"); }), false,
       "Error: invalid operation X\n"},
      {"five fields", with([](TableText& t) { t.readGroups.push_back("rg2\tM\t1\t1\t1"); }), false,
       "Error: there should be 6 tokens in this line: rg2\tM\t1\t1\t1\n"},
      {"three argument fields", with([](TableText& t) { t.argumentRows += "a\tb\tc\n"; }), false,
       "Error: there should be 2 tokens in this line: a\tb\tc\n"},
      {"group without RecalTable0 row", with([](TableText& t) { t.qualities.push_back("rg9\t20\tM\t1\t5\t0"); }),
       true, ""},
      {"out of order", [] {
         std::string s = oneGroup().str();
         // The name is replaced by one of equal length, 11 characters, leaving the rest of the
         // table intact so that only the order check can fail.
         const size_t at = s.find("RecalTable0:");
         s.replace(at, 11, "RecalTable1");
         return s;
       }, false, "Error: expecting 2-th table RecalTable0 but got RecalTable1\n"},
      {"wrong column count", [] {
         std::string s = oneGroup().str();
         // The 26 characters cover the whole searched text. It must match the generated header
         // exactly, since replace throws when find returns npos.
         s.replace(s.find("#:QUORVALE_QCAL_TABLE:3:94"), 26, "#:QUORVALE_QCAL_TABLE:4:94");
         return s;
       }, false, "Error: there should be 3 columns but got 4 in this table: Quantized\n"},
      {"negative quantized rows", [] {
         std::string s = oneGroup().str();
         s.replace(s.find("#:QUORVALE_QCAL_TABLE:3:94"), 26, "#:QUORVALE_QCAL_TABLE:3:-4");
         return s;
       }, false, "Error: wrong format for quality table in this line: #:QUORVALE_QCAL_TABLE:3:-4\n"},
      {"truncated", [] {
         std::string s = oneGroup().str();
         // Cuts at the start of the insertion quality row, so the text ends on a complete line but
         // its table lacks a row.
         return s.substr(0, s.find("rg1\t45\tI"));
       }, false, "Error: table file terminates prematurely: @PATH@\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    Loaded l = load(dir, c.text());
    std::string expected = c.messages;
    // Replaces every placeholder, searching again from the start until none is left.
    for (size_t at; (at = expected.find(path)) != std::string::npos;) expected.replace(at, path.size(), dir.file("t.table"));
    // EXPECT rather than ASSERT lets the remaining cases run; the name tells which one failed.
    EXPECT_EQ(l.ok, c.ok) << c.name;
    EXPECT_EQ(l.messages, expected) << c.name;
  }
}

// Checks values at the edge of the accepted ranges and what repeated or unmatched rows leave
// behind.
TEST(ReadQualCalReader, StoredValues) {
  ScratchDir dir;
  TableText t = oneGroup();
  t.set("mismatches_default_quality", "-1");
  // Highest insertion score that is kept: 60 + 33 = 93. The mismatch row below reaches the same
  // key without an offset.
  t.qualities.push_back("rg1\t60\tI\t1\t5\t0");
  t.qualities.push_back("rg1\t93\tM\t1\t5\t0");
  t.qualities.push_back("rg1\t20\tM\t20.0000\t99\t1.00");  // repeats an earlier row: the later wins
  t.covariates.push_back("rg1\t30\t-500\tCycle\tM\t1\t5\t0");
  // One past the accepted -500, so this row is skipped and the minimum cycle stays at -500.
  t.covariates.push_back("rg1\t31\t-501\tCycle\tM\t1\t5\t0");
  // No read-group row exists for rg9. Its quality range is still recorded, but no read-group entry
  // is created.
  t.covariates.push_back("rg9\t33\tAC\tContext\tM\t1\t5\t0");
  Loaded l = load(dir, t.str(), true);
  ASSERT_TRUE(l.ok);
  ReadQualCal& r = *l.table;
  // The -1 in the arguments is held as 255.
  EXPECT_EQ(r.args.mismatchDefaultQuality, 255);
  EXPECT_EQ(r.qualTable["rg1"][1].count(93), 1u);
  EXPECT_EQ(r.qualTable["rg1"][0].count(93), 1u);
  // The repeated row replaces the 88 observations; they are not summed to 187.
  EXPECT_EQ(r.qualTable["rg1"][0][20].observations, 99);
  EXPECT_EQ(r.minCycle, -500);
  EXPECT_EQ(r.maxCycle, 7);
  // The skipped cycle row still widened the range.
  EXPECT_EQ(r.qualRange["rg1"][0].hi, 93);
  EXPECT_EQ(r.qualRange["rg1"][0].lo, 20);
  EXPECT_EQ(r.qualRange["rg9"][0].lo, 33);
  // count is used because operator[] would insert the missing group.
  EXPECT_EQ(r.rgTable.count("rg9"), 0u);
}

// Covers two size limits: the length of one line, and the memory for the apply tables.
TEST(ReadQualCalReader, LongLinesAndBudget) {
  ScratchDir dir;
  TableText t = oneGroup();
  t.readGroups.push_back(std::string(4094, 'x'));
  const std::string path = dir.file("long.table");
  spill(path, t.str());
  ReadQualCal table(path, false);
  try {
    table.loadTable(false);
    // Reached only if the overlong line was accepted.
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Error: Recal table line is too long\n");
  }
  // A line of 4093 bytes and its line feed is still read.
  t.readGroups.back() = "rg2\tM\t1\t1\t1\t0." + std::string(4093 - 12 - 3, '0') + "1";
  // The row is 14 bytes up to the decimal point, 4078 zeros and a final 1, which makes 4093.
  Loaded ok = load(dir, t.str());
  EXPECT_TRUE(ok.ok) << ok.messages;

  TableText big = oneGroup();
  big.set("mismatches_context_size", "8").set("maximum_cycle_value", "10000");
  // Replacing the covariates drops the contexts of two and three bases, which would fail the new
  // size of 8 first. The two rows span qualities 0 to 93 and cycles -10000 to 10000; with 4^8 =
  // 65536 contexts that is over 10^11 combinations.
  big.covariates = {"rg1\t0\t-10000\tCycle\tM\t1\t5\t0", "rg1\t93\t10000\tCycle\tM\t1\t5\t0"};
  Loaded l = load(dir, big.str());
  EXPECT_FALSE(l.ok);
  // Only the start of the message is compared, leaving out the computed size.
  EXPECT_NE(l.messages.find("Error: the apply tables of QualCal table " + dir.file("t.table") + " would take "),
            std::string::npos)
      << l.messages;
  // The same table only for plotting needs no apply tables.
  EXPECT_TRUE(load(dir, big.str(), true).ok);
}

// Construction with a missing path succeeds; the failure comes from loadTable, with the system's
// reason printed.
TEST(ReadQualCalReader, MissingFile) {
  ReadQualCal table("/no/such/table", false);
  testing::internal::CaptureStderr();
  EXPECT_THROW(table.loadTable(false), InvalidArgument);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Failed to open file /no/such/table: No such file or directory\n");
}

// The peer's tables, converted by the committed script, load without a
// message and keep every cell: observations exactly, errors to 2 decimals.
TEST(ReadQualCalReader, PeerTablesLoadAndRestoreEveryCell) {
  // The conversion needs the interpreter, so the test is skipped without it.
  if (!onPath("/usr/bin/python3")) GTEST_SKIP() << "no python3";
  const char* tables[] = {"expected.NA12878.chr17_69k_70k.txt.gz",
                          "expected.NA12878.chr17_69k_70k.2inputs.txt.gz",
                          "expected.NA12878.chr17_69k_70k.indels_context_size4.txt.gz",
                          "expected.NA12878.chr17_69k_70k.low_quality_tail5.txt.gz",
                          "expected.NA12878.chr17_69k_70k.mismatches_context_size4.txt.gz",
                          "expected.NA12878.chr17_69k_70k.postRecalibrated.txt.gz",
                          "expected.NA12878.chr17_69k_70k.quantizing_levels6.txt.gz",
                          "expected.CEUTrio.HiSeq.WGS.b37.ch20.1m-1m1k.NA12878.postRecalibrated.txt.gz",
                          "HiSeq.20mb.1RG.table.gz"};
  for (const char* name : tables) {
    ScratchDir dir;
    const std::string out = dir.file("t.table"), cells = dir.file("cells.tsv");
    // ASSERT, because the steps below need both files the script writes.
    ASSERT_EQ(run("/usr/bin/python3 " + QV_TEST_DATA + "/convert_peer_table.py --cells " + cells + " " + QV_TEST_DATA + "/" +
                  name + " " + out),
              0)
        << name;
    ReadQualCal t(out, true);
    testing::internal::CaptureStderr();
    t.loadTable(false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << name;
    std::ifstream in(cells);
    std::string line;
    size_t count = 0;
    while (std::getline(in, line)) {
      std::vector<std::string> f = splitByChar(line, '\t');
      ASSERT_EQ(f.size(), 8u);
      // Columns of a cell line: table, read group, quality, covariate value, covariate name,
      // event, observations, errors.
      const int event = parseEventType(f[5].c_str());
      // The script lists plain qualities, so indel ones are shifted to the stored key. For
      // RecalTable0 the result is unused.
      const int q = atoi(f[2].c_str()) + (event == ReadQualCal::kMismatch ? 0 : 33);
      // The lookups use at(), so a cell lost in loading throws instead of being created empty.
      const QCalDataUnit* u = nullptr;
      if (f[0] == "RecalTable0")
        u = &t.rgTable.at(f[1]).at(event);
      else if (f[0] == "RecalTable1")
        u = &t.qualTable.at(f[1]).at(event).at(q);
      else
        u = &(f[4] == "Context" ? t.contextTable : t.cycleTable).at(f[1]).at(event).at(q).at(f[3]);
      EXPECT_EQ(u->observations, atol(f[6].c_str())) << line;
      // Rounding to 1/16777216 shifts a count by at most about 3e-8, well inside the tolerance.
      EXPECT_NEAR(u->errorCount(), atof(f[7].c_str()), 1e-6) << line;
      EXPECT_EQ(u->empiricalCache, -1.0);
      ++count;
    }
    // Keeps an empty or very short cell list from passing unnoticed.
    EXPECT_GT(count, 100u) << name;
  }
}
