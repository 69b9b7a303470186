#include "readdata/contig.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

struct RegionCase {
  const char* text;
  bool ok;
  const char* name;
  uint32_t start;
  uint32_t end;
};

TEST(ParseRegion, Forms) {
  const RegionCase cases[] = {
      {"chr1", true, "chr1", 0, kContigToEnd},
      {"chr1:", true, "chr1", 0, kContigToEnd},
      {"chr1:100", true, "chr1", 99, 100},
      {"chr1:100-100", true, "chr1", 99, 100},
      {"chr1:1000-2000", true, "chr1", 999, 2000},
      {"chr1:100+50", true, "chr1", 99, 149},
      {"chr1:100-", true, "chr1", 99, kContigToEnd},
      {"chr1:1000+", true, "chr1", 999, kContigToEnd},
      {"chr1:1-5junk", true, "chr1", 0, 5},
      {"NO_COOR:1-5", true, "NO_COOR", 0, kContigToEnd},
      {"HLA-A*01:01:01:01", true, "HLA-A*01:01:01", 0, 1},
      {"HLA-A*01:01:01:01:1-100", true, "HLA-A*01:01:01:01", 0, 100},
      {"chr1:4294967295", true, "chr1", 4294967294u, 4294967295u},
      {"chr1:100-99", false, nullptr, 0, 0},
      {"chr1:0-5", false, nullptr, 0, 0},
      {"chr1:100+0", false, nullptr, 0, 0},
      {"chr1:5x9", false, nullptr, 0, 0},
      {"chr1:abc", false, nullptr, 0, 0},
      // A minus sign or a value past 32 bits must not wrap into a valid range.
      {"chr1:-5", false, nullptr, 0, 0},
      {"chr1:5--3", false, nullptr, 0, 0},
      {"chr1:99999999999", false, nullptr, 0, 0},
      {"chr1:1-99999999999", false, nullptr, 0, 0},
      {"chr1:4294967295+2", false, nullptr, 0, 0},
  };
  for (const RegionCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    Contig r{nullptr, 7, 7};
    ASSERT_EQ(parseRegion(r, text.data()), c.ok);
    if (!c.ok) {
      EXPECT_EQ(std::string(text.c_str()), c.text) << "failed parse must leave the text";
      continue;
    }
    EXPECT_STREQ(r.name, c.name);
    EXPECT_EQ(r.name, text.c_str());
    EXPECT_EQ(r.start, c.start);
    EXPECT_EQ(r.end, c.end);
  }
}

// The whole parse: every form parseRegion takes gives the same range, and
// text after the range fails, naming what follows and what was read.
TEST(ParseWholeRegion, RefusesTextAfterTheRange) {
  for (const char* text : {"chr1", "chr1:", "chr1:100", "chr1:1000-2000", "chr1:100+50", "chr1:100-", "chr1:1000+",
                           "NO_COOR:1-5", "HLA-A*01:01:01:01:1-100"}) {
    SCOPED_TRACE(text);
    std::string lenient = text, whole = text, cause = "x";
    Contig a, b;
    ASSERT_TRUE(parseRegion(a, lenient.data()));
    ASSERT_TRUE(parseWholeRegion(b, whole.data(), cause));
    EXPECT_EQ(cause, "");
    EXPECT_STREQ(b.name, a.name);
    EXPECT_EQ(b.start, a.start);
    EXPECT_EQ(b.end, a.end);
  }
  const std::pair<const char*, const char*> refused[] = {
      {"chr1:1-150k", "unexpected \"k\" after chr1:1-150"},
      {"cA:1-1e3", "unexpected \"e3\" after cA:1-1"},
      {"cA:5-5-9", "unexpected \"-9\" after cA:5-5"},
      {"cA:1-1000x", "unexpected \"x\" after cA:1-1000"},
      {"cA:100-x", "unexpected \"x\" after cA:100-"},
      // Blanks after a typo are part of what is quoted; control characters show.
      {"chr1:1-150k \r", "unexpected \"k \\r\" after chr1:1-150"},
      {"chr1:1-15\x01", "unexpected \"\\x01\" after chr1:1-15"},
      {"chr1:1000-500", "the end 500 is before the start 1000"},
      {"chr1:100-99 ", "the end 99 is before the start 100"},
      {"chr1:100+0", "the length is 0"},
      // Positions start at 1, with no sign, as whole numbers.
      {"chr1:0-5", "\"0\" is not a position: positions start at 1, with no sign, as whole numbers"},
      {"chr1:5x9", "\"5x9\" is not a position: positions start at 1, with no sign, as whole numbers"},
      {"chr1:-5", "\"-5\" is not a position: positions start at 1, with no sign, as whole numbers"},
      {"chr1:1.5e3-2000", "\"1.5e3\" is not a position: positions start at 1, with no sign, as whole numbers"},
      {"chr1:5--3", "\"-3\" is not a position: positions start at 1, with no sign, as whole numbers"},
      {"chr1:99999999999", "\"99999999999\" is not a position: positions end at 4294967295"},
  };
  for (const auto& [text, want] : refused) {
    SCOPED_TRACE(text);
    std::string buf = text, cause;
    Contig r{nullptr, 7, 7};
    EXPECT_FALSE(parseWholeRegion(r, buf.data(), cause));
    EXPECT_EQ(cause, want);
    EXPECT_EQ(buf, text) << "failed parse must leave the text";
    EXPECT_EQ(r.start, 7u);
  }
}

// Blanks, tabs and CRs around a region (a list joined with ", ", a script
// with CRLF line ends) are cut off: the text reads as without them.
TEST(ParseWholeRegion, TrailingBlanksAreCutOff) {
  const RegionCase cases[] = {
      {" chr1:1-1000", true, "chr1", 0, 1000},
      {"\t chr2 ", true, "chr2", 0, kContigToEnd},
      {"chr1:1-1000 ", true, "chr1", 0, 1000},
      {"chr1:1-1000\r", true, "chr1", 0, 1000},
      {"chr1:1-1000 \t\r", true, "chr1", 0, 1000},
      {"chr1:1000 ", true, "chr1", 999, 1000},
      {"chr1:1000\r", true, "chr1", 999, 1000},
      {"chr1:100+5\t", true, "chr1", 99, 104},
      {"chr1:100- ", true, "chr1", 99, kContigToEnd},
      {"chr1\r", true, "chr1", 0, kContigToEnd},
      {"chr1: ", true, "chr1", 0, kContigToEnd},
      {"NO_COOR \r", true, "NO_COOR", 0, kContigToEnd},
  };
  for (const RegionCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text, cause = "x";
    Contig r{nullptr, 7, 7};
    ASSERT_TRUE(parseWholeRegion(r, text.data(), cause));
    EXPECT_EQ(cause, "");
    EXPECT_STREQ(r.name, c.name);
    EXPECT_EQ(r.name, text.c_str() + text.find(c.name));
    EXPECT_EQ(r.start, c.start);
    EXPECT_EQ(r.end, c.end);
  }
  // A line end other than CR is not a blank.
  std::string text = "chr1:1-1000\n", cause;
  Contig r;
  EXPECT_FALSE(parseWholeRegion(r, text.data(), cause));
  EXPECT_EQ(cause, "unexpected \"\\n\" after chr1:1-1000");
}

// A contig whose name holds ':' is named whole by its name alone; other text
// keeps the range reading, which cuts the name at its last ':'.
TEST(ParseRegionText, WholeContigNames) {
  const ContigNameTest known = [](std::string_view n) { return n == "HLA-A*01:01:01:01" || n == "chr1"; };
  const RegionCase cases[] = {
      {"HLA-A*01:01:01:01", true, "HLA-A*01:01:01:01", 0, kContigToEnd},
      {" HLA-A*01:01:01:01\r", true, "HLA-A*01:01:01:01", 0, kContigToEnd},
      {"HLA-A*01:01:01:01:5-9", true, "HLA-A*01:01:01:01", 4, 9},
      {"HLA-B*07:02:01", true, "HLA-B*07:02", 0, 1},
      {"chr1:5", true, "chr1", 4, 5},
  };
  for (const RegionCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text, cause = "x";
    Contig r;
    ASSERT_TRUE(parseRegionText(r, text.data(), known, cause));
    EXPECT_EQ(cause, "");
    EXPECT_STREQ(r.name, c.name);
    EXPECT_EQ(r.start, c.start);
    EXPECT_EQ(r.end, c.end);
  }
  // Without the names, today's reading.
  std::string text = "HLA-A*01:01:01:01", cause;
  Contig r;
  ASSERT_TRUE(parseRegionText(r, text.data(), {}, cause));
  EXPECT_STREQ(r.name, "HLA-A*01:01:01");
}

TEST(FormatRegion, OneBasedAndNoCoor) {
  EXPECT_EQ(formatRegion({"chr1", 99, 149}), "chr1:100-149");
  EXPECT_EQ(formatRegion({"NO_COOR", 0, 0}), "NO_COOR");
  std::string longName(300, 'c');
  EXPECT_EQ(formatRegion({longName.c_str(), 0, 1}).size(), 255u);
}

TEST(RegionList, ParseAndMerge) {
  std::string text = "chr2:10-20,chr1:5,,chr2:15-30,chr2:40-50,chr2:31-31,chr2:51";
  RegionMap map;
  ASSERT_TRUE(parseRegionList(text.data(), map));
  ASSERT_EQ(map.size(), 2u);
  for (auto& [name, ranges] : map) {
    for (const Contig& r : ranges) EXPECT_EQ(r.name, name.c_str());
  }
  map["chr3"];  // an entry without ranges is erased
  map["chr4"].push_back({"chr4", 5, 5});  // one with only empty ranges stays, empty
  EXPECT_EQ(mergeRegionMap(map), 3u);
  EXPECT_EQ(map.count("chr3"), 0u);
  ASSERT_EQ(map.count("chr4"), 1u);
  EXPECT_TRUE(map["chr4"].empty());
  const auto& chr2 = map["chr2"];
  ASSERT_EQ(chr2.size(), 2u);
  // [9,20)+[14,30) overlap and [30,31) touches; [39,50) and [50,51) touch.
  EXPECT_EQ(chr2[0].start, 9u);
  EXPECT_EQ(chr2[0].end, 31u);
  EXPECT_EQ(chr2[1].start, 39u);
  EXPECT_EQ(chr2[1].end, 51u);
}

TEST(RegionList, BadRegionKeepsEarlierOnes) {
  std::string text = "chr1:1-10,chr1:0-5,chr2";
  RegionMap map;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(parseRegionList(text.data(), map));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to parse interval string chr1:0-5: \"0\" is not a position: positions start at 1, with no sign, "
            "as whole numbers\n");
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map["chr1"].size(), 1u);
}

TEST(RegionList, WholeRefusesTextAfterARange) {
  std::string text = "chr1:1-10,chr1:1-150k,chr2";
  RegionMap map;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(parseRegionList(text.data(), map, true));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to parse interval string chr1:1-150k: unexpected \"k\" after chr1:1-150\n");
  ASSERT_EQ(map.size(), 1u);
  // The quoted text shows a CR; a range that ends before it starts says so.
  const std::pair<const char*, const char*> messages[] = {
      {"chr1:1-150k\r", "Failed to parse interval string chr1:1-150k\\r: unexpected \"k\\r\" after chr1:1-150\n"},
      {"chr1:1000-500", "Failed to parse interval string chr1:1000-500: the end 500 is before the start 1000\n"},
  };
  for (const auto& [item, want] : messages) {
    std::string buf = item;
    RegionMap none;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(parseRegionList(buf.data(), none, true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), want);
  }
  // Without whole, the same text is read as chr1:1-150 (other callers keep it).
  std::string lenient = "chr1:1-150k";
  RegionMap kept;
  ASSERT_TRUE(parseRegionList(lenient.data(), kept));
  EXPECT_EQ(kept["chr1"][0].end, 150u);
}

}  // namespace
