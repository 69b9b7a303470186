/*
 * Cuts VCF lines into columns and walks INFO and sample columns as key/value pairs. Parsed copies
 * a line, parses it in place and keeps the return code. walk then runs a VCFFieldIterator over the
 * event, with column -1 for INFO and 0 upwards for samples paired with the FORMAT keys. The event
 * points into the parsed text, so that text must stay alive and unmoved while the event is used.
 */
#include "readdata/vcf_field_iterator.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Pairs of a cursor; a null value (INFO flag) shows as "<null>".
Pairs walk(const VCFCacheEvent& e, int column) {
  Pairs out;
  // A negative state ends the walk. A sample column past the last one starts in that state, so the
  // result is empty.
  for (VCFFieldIterator it(&e, column); it.state >= 0; it.next())
    out.emplace_back(std::string(it.key, it.keyLength),
                     it.value ? std::string(it.value, it.valueLength) : "<null>");
  return out;
}

struct Parsed {
  std::string text;
  VCFCacheEvent event;
  int rc;
  // parse needs a writable buffer because it ends columns with NULs inside the text, hence the
  // member copy.
  explicit Parsed(const std::string& line) : text(line) { rc = event.parse(text.data()); }
};

TEST(VCFCacheEvent, ParsesColumnsInPlace) {
  Parsed p("1\t100\t.\tA\tG\t50\tPASS\tDP=10\tGT\t0/1");
  ASSERT_EQ(p.rc, 0);
  const VCFCacheEvent& e = p.event;
  EXPECT_STREQ(e.line, "1");
  // POS is 1-based, pos 0-based and end exclusive: POS 100 with a one-base REF gives 99 and 100.
  EXPECT_EQ(e.pos, 99);
  EXPECT_EQ(e.end, 100);
  // Counts the columns after POS, so column 0 is ID. Index 8, one past the last, reads as an empty
  // string.
  EXPECT_EQ(e.columnCount, 8);
  const char* expected[] = {".", "A", "G", "50", "PASS", "DP=10", "GT", "0/1", ""};
  for (int c = 0; c < 9; ++c) EXPECT_STREQ(e.column(c), expected[c]) << c;
  EXPECT_EQ(walk(e, -1), (Pairs{{"DP", "10"}}));
  EXPECT_EQ(walk(e, 0), (Pairs{{"GT", "0/1"}}));
  EXPECT_EQ(walk(e, 1), Pairs{});
}

TEST(VCFCacheEvent, PositionAndEnd) {
  // Without END, end is pos plus the REF length: 99 + 4 = 103 for ACGT. The key must be exactly
  // END, so XEND=5 changes nothing. POS 0 gives pos -1, but its end is raised to 1.
  const struct {
    const char* line;
    int rc, pos, end, columns;
  } cases[] = {
      {"1\t100\t.\tACGT\tA\t.\t.\tDP=5;END=2000", 0, 99, 2000, 6},
      {"1\t100\t.\tACGT\tA\t.\t.\tXEND=5", 0, 99, 103, 6},
      {"1\t100\t.\tACGT\tA\t.\t.\tEND=150;DP=3", 0, 99, 150, 6},
      {"1\t100\t.", 0, 99, 99, 1},         // CHROM, POS and ID only
      {"1\t100\t.\tACG", 0, 99, 102, 2},   // stops at REF
      {"1\t\t.\tA\tC", 0, -1, 0, 3},       // empty POS
      {"1\t1x0\t.\tA\tC", -1, 0, 0, 0},    // non-digit in POS
      {"1\t100", -1, 0, 0, 0},             // no tab after POS
      {"no tab at all", -1, 0, 0, 0},
      {"1\t99999999999\t.\tA", -1, 0, 0, 0},  // POS past 32 bits
      {"1\t0\t.\tN\t.\t.\t.\tDP=1", 0, -1, 1, 6},  // telomere: found at the contig's start
  };
  for (const auto& c : cases) {
    Parsed p(c.line);
    EXPECT_EQ(p.rc, c.rc) << c.line;
    // The zeros in rejected rows are fillers and are not compared.
    if (c.rc != 0) continue;
    EXPECT_EQ(p.event.pos, c.pos) << c.line;
    EXPECT_EQ(p.event.end, c.end) << c.line;
    EXPECT_EQ(p.event.columnCount, c.columns) << c.line;
  }
}

// An END that is no whole number at least POS is reported (with its text),
// never read as a position that would hide the record.
TEST(VCFCacheEvent, InvalidEnd) {
  const struct {
    const char* line;
    const char* bad;  // null: valid
  } cases[] = {
      {"1\t100\t.\tC\tT\t.\t.\tEND=150;DP=3", nullptr},
      {"1\t100\t.\tC\tT\t.\t.\tEND=100", nullptr},
      {"1\t100\t.\tC\tT\t.\t.\tDP=3", nullptr},
      {"1\t0\t.\tN\t.\t.\t.\tEND=0", nullptr},
      {"1\t100\t.\tC\tT\t100\tq10\tEND=-1\tGT\t0|0", "-1"},
      {"1\t100\t.\tC\tT\t100\tq10\tEND=1.150;DP=2", "1.150"},
      {"1\t100\t.\tC\tT\t100\tq10\tEND=END1", "END1"},
      {"1\t123\t.\tTC\tT\t.\t.\tEND=X", "X"},
      {"1\t123\t.\tTC\tT\t.\t.\tEND=2", "2"},
      {"1\t123\t.\tTC\tT\t.\t.\tEND=", ""},
  };
  for (const auto& c : cases) {
    Parsed p(c.line);
    ASSERT_EQ(p.rc, 0) << c.line;
    int length = -1;
    // Null alone means valid. An empty "END=" gives a non-null pointer with length 0.
    const char* bad = p.event.invalidEnd(&length);
    if (!c.bad) {
      EXPECT_EQ(bad, nullptr) << c.line;
    } else {
      ASSERT_NE(bad, nullptr) << c.line;
      EXPECT_EQ(std::string(bad, static_cast<size_t>(length)), c.bad) << c.line;
    }
  }
}

TEST(VCFCacheEvent, ShortLineLeavesLaterColumnsEmpty) {
  Parsed p("chr2\t7\trs1");
  ASSERT_EQ(p.rc, 0);
  EXPECT_STREQ(p.event.column(VCFCacheEvent::kId), "rs1");
  for (int c = VCFCacheEvent::kRef; c <= VCFCacheEvent::kLineEnd; ++c) EXPECT_STREQ(p.event.column(c), "") << c;
  EXPECT_EQ(walk(p.event, -1), Pairs{});
  EXPECT_EQ(walk(p.event, 0), Pairs{});
}

// Only the first '=' splits a pair. "K=" has an empty value, while a flag has a null one.
TEST(VCFFieldIterator, InfoPairs) {
  const struct {
    const char* info;
    Pairs pairs;
  } cases[] = {
      {"DB;DP=7", {{"DB", "<null>"}, {"DP", "7"}}},
      {".", {{".", "<null>"}}},
      {"AC=1,2;AF=0.5", {{"AC", "1,2"}, {"AF", "0.5"}}},
      {"K=;F", {{"K", ""}, {"F", "<null>"}}},
      {"A=x=y", {{"A", "x=y"}}},
  };
  for (const auto& c : cases) {
    Parsed p(std::string("1\t5\t.\tA\tC\t.\t.\t") + c.info + "\tGT\t0/1");
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(walk(p.event, -1), c.pairs) << c.info;
  }
}

TEST(VCFFieldIterator, SampleValues) {
  const std::string line = "1\t5\t.\tA\tC\t.\t.\t.\tGT:AD:DP\t0/1:3,4\t1/1:0,9:9\t:5";
  Parsed p(line);
  ASSERT_EQ(p.rc, 0);
  // Values missing at the end of a sample are empty, not null.
  EXPECT_EQ(walk(p.event, 0), (Pairs{{"GT", "0/1"}, {"AD", "3,4"}, {"DP", ""}}));
  EXPECT_EQ(walk(p.event, 1), (Pairs{{"GT", "1/1"}, {"AD", "0,9"}, {"DP", "9"}}));
  // An empty first value is a value, not a separator to skip.
  EXPECT_EQ(walk(p.event, 2), (Pairs{{"GT", ""}, {"AD", "5"}, {"DP", ""}}));
  EXPECT_EQ(walk(p.event, 3), Pairs{});

  // Samples are 0 to 2, so 3 is already finished on construction.
  VCFFieldIterator beyond(&p.event, 2 + 1);
  EXPECT_EQ(beyond.state, -1);
}

}  // namespace
