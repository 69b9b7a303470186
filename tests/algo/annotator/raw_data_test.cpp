/*
 * Checks the accumulators that merge annotation texts from several inputs into one value. Each
 * test feeds texts through accumulate, which returns false for text it cannot parse, and then
 * reads the merged result through format, which returns false while there is nothing to write.
 * State builds up in the object between calls, so the tests also pin down what a failed call
 * leaves behind.
 */
#include "algo/annotator/raw_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// amap has one entry per output allele, holding the index of its field in the input, or -1 if the
// input lacks that allele.
bool feed(Annotator::RawData& raw, const std::vector<int>& amap, const std::string& text) {
  return raw.accumulate(amap, text.data(), text.size());
}

std::string formatted(Annotator::RawData& raw) {
  std::string key, value;
  if (!raw.format(key, value)) return "<none>";
  EXPECT_EQ(key, raw.name);
  return value;
}

TEST(RawData, MedianIsTheUpperMiddleAndIntegerOnlyForDigits) {
  struct Case {
    std::vector<std::string> texts;
    std::string expected;
  };
  // The sorted value at index size / 2 is taken: 1, 2, 3, 4 gives 3. A sign or a decimal point
  // switches the output to three decimals, even for -3.
  const Case cases[] = {
      {{"3", "1", "2", "4"}, "3"},
      {{"3", "2.5"}, "3.000"},
      {{"-3"}, "-3.000"},
      {{"7"}, "7"},
      {{"2.0", "9"}, "9.000"},  // once not an integer, never again
      {{}, "<none>"},
  };
  for (const Case& c : cases) {
    MedianRawData raw("MQ");
    for (const std::string& t : c.texts) EXPECT_TRUE(feed(raw, {}, t));
    EXPECT_EQ(formatted(raw), c.expected);
  }
}

TEST(RawData, SumAddsAndEmptyTextsLeaveTheKindAlone) {
  SumRawData raw("DP");
  EXPECT_EQ(formatted(raw), "<none>");
  // An empty text is accepted but does not count as a value: the result stays absent, and the
  // later 2 + 3 still prints as an integer.
  EXPECT_TRUE(feed(raw, {}, ""));
  EXPECT_EQ(formatted(raw), "<none>");
  EXPECT_TRUE(feed(raw, {}, "2"));
  EXPECT_TRUE(feed(raw, {}, "3"));
  EXPECT_EQ(formatted(raw), "5");
  EXPECT_TRUE(feed(raw, {}, "0.5"));
  EXPECT_EQ(formatted(raw), "5.500");
  raw.reset();
  EXPECT_EQ(formatted(raw), "<none>");
  EXPECT_EQ(raw.name, "DP");
}

TEST(RawData, PerAlleleSumsFollowTheAlleleMap) {
  ASSumRawData<int32_t> raw("AS_SB_TABLE", 2);
  EXPECT_TRUE(feed(raw, {0, 2}, "1,2|3,4|5,6"));
  // Field 1 (3,4) is not in the map and is skipped, so output allele 1 takes field 2.
  EXPECT_EQ(raw.values, (std::vector<int32_t>{1, 2, 5, 6}));
  EXPECT_TRUE(feed(raw, {0, 2}, "1,2|3,4|5,6"));
  EXPECT_EQ(formatted(raw), "2,4|10,12");
  // An allele the input lacks adds nothing; base-0 integers as strtol reads them.
  EXPECT_TRUE(feed(raw, {-1, 0}, "0x10,010"));
  // 0x10 is 16 and 010 is octal 8, so the second allele goes from 10,12 to 26,20.
  EXPECT_EQ(formatted(raw), "2,4|26,20");

  ASSumRawData<double> mq("AS_RAW_MQ", 1);
  // A trailing "|" leaves an empty last field, which lacks its number.
  EXPECT_FALSE(feed(mq, {0, 1, 2}, "3600|1800.5|"));
  EXPECT_EQ(formatted(mq), "3600.000|1800.500|0.000");
  // After a failed call the object goes on accumulating on top of what was merged.
  EXPECT_TRUE(feed(mq, {0, 1, 2}, "1|2|3"));
  EXPECT_EQ(formatted(mq), "3601.000|1802.500|3.000");
}

TEST(RawData, PerAlleleHistogramsMergeCounts) {
  ASKVRawData<int, int> raw("AS_RAW_MQRankSum");
  EXPECT_EQ(formatted(raw), "<none>");
  EXPECT_TRUE(feed(raw, {0, 1}, "20,1|30,2"));
  EXPECT_TRUE(feed(raw, {0, 1}, "20,3|"));
  // Counts of equal values add up, 1 + 3 = 4. The empty second field of the last text is valid
  // here, unlike for the per-allele sums.
  EXPECT_EQ(formatted(raw), "20,4|30,2");
  EXPECT_TRUE(feed(raw, {0, 1}, "25,0|30,-2"));  // zero counts are not written
  EXPECT_EQ(formatted(raw), "20,4|");
}

TEST(RawData, UnparsableTextsReturnFalseAndKeepWhatWasMerged) {
  MedianRawData median("X");
  SumRawData sum("Y");
  // A lone blank is an error, although an empty text is not.
  for (const char* text : {"abc", "3x", "1,2", " ", "-"}) {
    EXPECT_FALSE(feed(median, {}, text)) << text;
    EXPECT_FALSE(feed(sum, {}, text)) << text;
  }
  EXPECT_EQ(formatted(median), "<none>");
  EXPECT_EQ(formatted(sum), "<none>");

  // Two numbers are required for each of the two mapped alleles, so too many, too few, a missing
  // field and a non-number all fail.
  for (const char* text : {"1,2,3|4,5", "1|2,3", "1,x|2,3", "1,2", "a", "|"}) {
    ASSumRawData<int32_t> raw("AS_SB_TABLE", 2);
    EXPECT_FALSE(feed(raw, {0, 1}, text)) << text;
  }
  {
    // Numbers added before the failure stay added.
    ASSumRawData<int32_t> raw("AS_SB_TABLE", 2);
    EXPECT_FALSE(feed(raw, {0, 1}, "1,2|3"));
    EXPECT_EQ(formatted(raw), "1,2|3,0");
  }
  // Covers a value without its count, a third number left without a partner, a non-numeric count
  // and a missing second field.
  for (const char* text : {"20|30,1", "20,1,5|30,1", "20,x|1,1", "20,1"}) {
    ASKVRawData<int, int> raw("AS_RAW_BaseQRankSum");
    EXPECT_FALSE(feed(raw, {0, 1}, text)) << text;
  }
  // The text is read only up to its length.
  SumRawData bounded("DP");
  // accumulate is called directly because feed would pass the full length and reach the junk.
  const char text[] = "12junk";
  EXPECT_TRUE(bounded.accumulate({}, text, 2));
  EXPECT_EQ(formatted(bounded), "12");
}

}  // namespace
