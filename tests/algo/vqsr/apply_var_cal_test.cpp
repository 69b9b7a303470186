/*
 * Checks how variant scores become FILTER values: a name is picked from a score, merged with the
 * filters already present, joined to a record by position and end, and written out as a VCF line.
 * Models are filled by hand through their fields, so the scoring tests read no recalibration or
 * tranche file. Parsed lines come from Lines, which must outlive the events and views taken from
 * it. Several tests run a table of cases through one call and compare the result with expected
 * text.
 */
#include "algo/vqsr/apply_var_cal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "readdata/vcf_cache.h"

namespace {

// Parsed lines with their own storage.
struct Lines {
  // Lists, not vectors, because growing a list never moves its elements: the event pointers
  // returned by earlier add() calls stay valid.
  std::list<std::vector<char>> texts;
  std::list<VCFCacheEvent> events;
  VCFCacheEvent* add(const std::string& line) {
    texts.emplace_back(line.begin(), line.end());
    // parse() receives only a char pointer, so the terminator has to be in the buffer to mark its
    // end.
    texts.back().push_back('\0');
    events.emplace_back();
    EXPECT_EQ(events.back().parse(texts.back().data()), 0) << line;
    return &events.back();
  }
};

// Expects targets in descending order with ascending minimums, since the first tranche gives the
// name for scores below them all.
ApplyVarCal::Model trancheModel(std::vector<std::pair<double, double>> targetsAndMins, double sensitivity) {
  ApplyVarCal::Model m;
  m.sensitivity = sensitivity;
  for (auto [ts, min] : targetsAndMins) {
    // The cast drops the fraction, so 99.9 and 99 both become "T99".
    m.tranches.push_back(std::make_unique<Tranche>("T" + std::to_string(static_cast<int>(ts)), ts, min, 0, 0, 0, 0,
                                                   1, 0, 0));
  }
  m.belowName = m.tranches.empty() ? "" : m.tranches[0]->name + "+";
  return m;
}

TEST(ApplyVarCal, FilterForScores) {
  // Descending targets, ascending minimums; the last kept is the requested level.
  ApplyVarCal::Model m = trancheModel({{100, 1}, {99.9, 5}, {99, 9}}, 99);
  // A score gets the strictest tranche whose minimum it reaches. 9 meets the requested level and
  // passes; 8.99 falls to the 99.9 tranche (minimum 5, also named T99), 4 to the 100 tranche, and
  // 0.5 is under the lowest minimum, so it gets belowName. Minimums are inclusive.
  struct Case {
    double x;
    const char* name;
  } cases[] = {{9, "PASS"}, {20, "PASS"}, {8.99, "T99"}, {5, "T99"}, {4, "T100"}, {1, "T100"}, {0.5, "T100+"}};
  for (const Case& c : cases) EXPECT_EQ(m.filterFor(c.x), c.name) << c.x;
  ApplyVarCal::Model one = trancheModel({{99, 3}}, 99);
  EXPECT_EQ(one.filterFor(3), "PASS");
  EXPECT_EQ(one.filterFor(2), "T99+");
  // A sensitivity above every tranche keeps none: cutoff mode without a
  // cutoff, so every record passes.
  ApplyVarCal::Model none = trancheModel({}, 99.5);
  EXPECT_EQ(none.filterFor(-1000), "PASS");
  ApplyVarCal::Model cut;
  cut.cutoff = 0.5;
  EXPECT_EQ(cut.filterFor(0.5), "PASS");
  EXPECT_EQ(cut.filterFor(0.49), "LOW_VQSLOD");
}

TEST(ApplyVarCal, AddFilterRules) {
  // "." and "pass" in any listed case count as no filter and are replaced. PASS is not added
  // beside a real filter, and a name already present is not added twice.
  struct Case {
    std::vector<std::string_view> before;
    const char* name;
    std::vector<std::string_view> after;
  } cases[] = {
      {{}, "T1", {"T1"}},
      {{"."}, "PASS", {"PASS"}},
      {{"pass"}, "T1", {"T1"}},
      {{"LowQual"}, "PASS", {"LowQual"}},
      {{"LowQual"}, "T1", {"LowQual", "T1"}},
      {{"LowQual", "T1"}, "T1", {"LowQual", "T1"}},
  };
  for (Case& c : cases) {
    addFilter(c.before, c.name);
    EXPECT_EQ(c.before, c.after) << c.name;
  }
}

TEST(ApplyVarCal, HeaderLineIds) {
  // An "ID=" inside a quoted description must not count, even after an escaped quote; a line
  // without an ID gives an empty string.
  struct Case {
    const char *line, *id;
  } cases[] = {
      {"##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n", "DP"},
      {"##FILTER=<Description=\"a, ID=X\",ID=Y>", "Y"},
      {"##FILTER=<Description=\"say \\\"ID=Z, ok\\\"\",ID=W>\n", "W"},
      {"##source=freebayes\n", ""},
      {"##INFO=<Number=1>\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(headerLineId(c.line), c.id) << c.line;
}

TEST(ApplyVarCal, InfoFieldsAndRecordLines) {
  InfoFields info;
  // The repeated key b keeps its last value, so five fields leave four pairs.
  info.parse("b=1;A=2;b=3;FLAG;E=");
  ASSERT_EQ(info.pairs.size(), 4u);
  EXPECT_EQ(info.pairs[0].first, "A");  // upper case sorts first
  EXPECT_EQ(*info.find("b"), "3");
  // add() refuses a key that is present and leaves its value alone.
  EXPECT_FALSE(info.add("A", "9"));
  EXPECT_TRUE(info.add("VQSLOD", "1.5"));
  Lines lines;
  VCFCacheEvent* e = lines.add("chr1\t0100\trs1\tA\tG\t50\tPASS\tb=1;A=2;b=3;FLAG;E=\tGT\t0/1\t1/1");
  std::string out;
  writeRecordLine(*e, {"PASS"}, info, out);
  // The position is written as a number, so 0100 becomes 100, and E with an empty value loses its
  // equals sign.
  EXPECT_EQ(out, "chr1\t100\trs1\tA\tG\t50\tPASS\tA=2;E;FLAG;VQSLOD=1.5;b=3\tGT\t0/1\t1/1\n");
  InfoFields empty;
  empty.parse(".");
  EXPECT_TRUE(empty.pairs.empty());
  VCFCacheEvent* sites = lines.add("chr1\t5\t.\tA\tC\t.\t.\t.");
  // The output string is replaced, not appended to; an empty filter list is written as PASS and
  // empty INFO as a dot.
  writeRecordLine(*sites, {}, empty, out);
  EXPECT_EQ(out, "chr1\t5\t.\tA\tC\t.\tPASS\t.\n");
}

TEST(ApplyVarCal, JoinByPositionAndEnd) {
  Lines lines;
  ApplyVarCal::Model m = trancheModel({{100, -10}, {99, 0}}, 99);
  // At 100: a deletion's record, one without VQSLOD, then the SNP's.
  for (const char* r : {"20\t100\t.\tN\t<VQSR>\t.\t.\tEND=102;VQSLOD=-5.0;culprit=DP",
                        "20\t100\t.\tN\t<VQSR>\t.\t.\tEND=100;culprit=FS",
                        "20\t100\t.\tN\t<VQSR>\t.\t.\tEND=100;POSITIVE_TRAIN_SITE;VQSLOD=3.5;culprit=MQ"}) {
    m.window.push_back(lines.add(r));
    // The key is the 0-based position, 99 for POS 100, and the value is the record's index in
    // window. All three records share one key, so only END can separate them.
    m.positions.emplace(99, static_cast<int32_t>(m.window.size() - 1));
  }
  InfoFields info, scratch;
  std::vector<std::string_view> filters;
  // info and filters are reused, so each run's results must be checked before the next run
  // overwrites them.
  auto run = [&](const char* record) {
    const VCFCacheEvent* e = lines.add(record);
    info.parse(e->column(VCFCacheEvent::kInfo));
    filters.clear();
    std::string_view f = e->column(VCFCacheEvent::kFilter);
    if (!f.empty()) filters.push_back(f);
    m.apply(*e, info, filters, scratch);
  };
  // A one-base REF ends at 100. END=102 does not match and the second record has no score, so the
  // third supplies 3.5, which is above the 99 tranche's minimum of 0.
  run("20\t100\t.\tA\tG\t50\t.\tDP=3");
  EXPECT_EQ(*info.find("VQSLOD"), "3.5");
  EXPECT_EQ(*info.find("culprit"), "MQ");
  EXPECT_NE(info.find("POSITIVE_TRAIN_SITE"), nullptr);
  EXPECT_EQ(info.find("END"), nullptr);  // never copied
  EXPECT_EQ(filters, (std::vector<std::string_view>{"PASS"}));
  // REF ACG covers 100 to 102 and so joins the END=102 record. Its -5.0 lies between the minimums
  // -10 and 0, giving T100 in place of the old PASS.
  run("20\t100\t.\tACG\tA\t50\tPASS\t.");
  EXPECT_EQ(*info.find("VQSLOD"), "-5.0");
  EXPECT_EQ(filters, (std::vector<std::string_view>{"T100"}));
  run("20\t100\t.\tA\tG\t50\t.\tVQSLOD=-20;culprit=QD");  // its own score wins
  EXPECT_EQ(*info.find("culprit"), "QD");
  EXPECT_EQ(filters, (std::vector<std::string_view>{"T100+"}));
  // With no score the filter column is left as it was, here a dot.
  run("20\t100\t.\tAC\tA\t50\t.\tEND=150");  // no record ends there, no score
  EXPECT_EQ(info.find("VQSLOD"), nullptr);
  EXPECT_EQ(filters, (std::vector<std::string_view>{"."}));
}

TEST(ApplyVarCal, ModelSpecifications) {
  struct Case {
    std::map<std::string, std::string> spec;
    bool ok;
    const char* message;
  } cases[] = {
      {{{"var_type", "snp"}, {"recal", "r"}, {"tranches_file", "t"}}, true, ""},
      {{{"var_type", "MNP"}, {"recal", "r"}, {"tranches_file", "t"}}, false, "recal_mode: Invalid var_type value MNP"},
      {{{"recal", "r"}, {"var_type", "SNP"}, {"vqslod_cutoff", "1"}}, false, "recal_mode: Missing param tranches_file"},
      {{{"recal", "r"}, {"var_type", "SNP"}, {"tranches_file", "t"}, {"sensitivity", "101"}}, false,
       "recal_mode: sensitivity val 101 is out of range [0.000000, 100.000000]"},
      {{{"recal", "r"}, {"var_type", "SNP"}, {"tranches_file", "t"}, {"vqslod_cutoff", "x"}}, false,
       "recal_mode: Invalid vqslod_cutoff value x"},
      {{{"recal", "r"}, {"var_type", "SNP"}, {"tranches_file", "t"}, {"model", "x"}}, false,
       "recal_mode: Unknown param model"},
      {{}, false, "recal_mode: Missing param recal\nError: recal_mode: Missing param var_type"},
  };
  // A fresh model per case keeps one specification's settings out of the next. The empty message
  // of the valid case matches any output, so there only the return value is tested.
  for (const Case& c : cases) {
    ApplyVarCal::Model m;
    testing::internal::CaptureStderr();
    EXPECT_EQ(m.parse(c.spec), c.ok);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

}  // namespace
