#include "readdata/map_qual_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "read/read_test_util.h"

namespace {

std::unique_ptr<ReadFilter> create(const char* text) { return std::unique_ptr<ReadFilter>(createReadFilter(text)); }

bool keeps(ReadFilter& f, const RecordSpec& spec) {
  auto read = makeRead(spec);
  return f.apply(read.get()) == read.get();
}

TEST(StandardReadFilters, SelectReads) {
  auto spec = [](const char* cigar, uint32_t mapq, int seqLen = -1) {
    RecordSpec s;
    s.cigar = cigar;
    s.mapq = mapq;
    s.seqLen = seqLen;
    return s;
  };
  struct Case {
    const char* filter;
    RecordSpec read;
    bool kept;
  } cases[] = {
      {"MapQualFilter,min_map_qual=20", spec("10M", 19), false},
      {"MapQualFilter,min_map_qual=20", spec("10M", 20), true},
      {"MapQualFilter,min_map_qual=20,max_map_qual=30", spec("10M", 31), false},
      {"MapQualFilter", spec("10M", 0), true},
      {"MapQualFilter,", spec("10M", 255), true},
      {"ReadLengthFilter", spec("10M", 60), true},
      {"ReadLengthFilter", spec("", 60, 0), true},  // no bases
      {"ReadLengthFilter,min_read_len=11", spec("10M", 60), false},
      {"ReadLengthFilter,max_read_len=9", spec("10M", 60), false},
      {"OverclippingFilter", spec("3S25M7S", 60), false},
      {"OverclippingFilter", spec("10S25M", 60), true},
      {"OverclippingFilter,count_both_ends=false", spec("10S25M", 60), false},
      {"OverclippingFilter,count_both_ends=FALSE", spec("20M", 60), true},  // short, no clips
      {"OverclippingFilter", spec("5H3S25M7S5H", 60), false},                // hard clips skipped
      {"OverclippingFilter,min_align_len=25", spec("3S25M7S", 60), true},
      {"OverclippingFilter,min_align_len=abc", spec("3S1M7S", 60), true},  // abc reads as 0
  };
  for (const Case& c : cases) {
    auto f = create(c.filter);
    ASSERT_TRUE(f) << c.filter;
    EXPECT_EQ(keeps(*f, c.read), c.kept) << c.filter << " " << c.read.cigar;
    std::unique_ptr<ReadFilter> copy(f->clone(nullptr));
    EXPECT_EQ(keeps(*copy, c.read), c.kept) << c.filter << " clone";
  }
}

TEST(StandardReadFilters, BadOptionsFailWithTheirMessages) {
  struct Case {
    const char* text;
    const char* messages;
  } cases[] = {
      {"MapQualFilter,max_map_qual=256", "MapQualFilter: max_map_qual val 256 is out of range [0, 255]\n"},
      {"MapQualFilter,min_map_qual=30,max_map_qual=20",
       "MapQualFilter: min_map_qual 30 is larger than max_map_qual 20\n"},
      {"MapQualFilter,min_map_qual=x,bogus=1",
       "MapQualFilter: Unknown option bogus\nMapQualFilter: Invalid min_map_qual value x\n"},
      {"ReadLengthFilter,min_read_len=5,max_read_len=4",
       "ReadLengthFilter: min_read_len 5 is larger than max_read_len 4\n"},
      {"ReadLengthFilter,max_read_len=4294967296",
       "ReadLengthFilter: max_read_len val 4294967296 is out of range [0, 4294967295]\n"},
      {"OverclippingFilter,min_align_len=-1", "OverclippingFilter: min_align_len need be non-negative\n"},
      {"OverclippingFilter,count_both_ends=yes", "OverclippingFilter: Unknown count_both_ends val yes\n"},
      {"ClipPalindromeReadTransform,min_palindrome_size=1",
       "ClipPalindromeReadTransform: min_palindrome_size val 1 is out of range [2, 2147483647]\n"},
      {"ClipPalindromeReadTransform,min_match_fraction=1.5",
       "ClipPalindromeReadTransform: min_match_fraction val 1.5 is out of range [0, 1]\n"},
      {"ClipPalindromeReadTransform,min_match_fraction=q",
       "ClipPalindromeReadTransform: Invalid min_match_fraction value q\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(create(c.text)) << c.text;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages) << c.text;
  }
}

TEST(StandardReadFilters, HelpTexts) {
  char topic[] = "read_filter";
  char a[] = "MapQualFilter", b[] = "OverclippingFilter", c[] = "ClipPalindromeReadTransform",
       d[] = "ReadLengthFilter";
  char* argv[] = {topic, a, b, c, d, nullptr};
  testing::internal::CaptureStderr();
  printReadFilterTopic(5, argv);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "MapQualFilter option:\n\n  --read_filter MapQualFilter,min_map_qual=INT,max_map_qual=INT\n\n"
            "OverclippingFilter option:\n\n"
            "  --read_filter OverclippingFilter,min_align_len=INT,count_both_ends=true/false\n\n"
            "ClipPalindromeReadTransform option:\n\n"
            "  --read_filter ClipPalindromeReadTransform,min_palindrome_size=INT,min_match_fraction=FLOAT\n\n"
            "ReadLengthFilter option:\n\n  --read_filter ReadLengthFilter,min_read_len=INT,max_read_len=INT\n\n");
  // Of this module's filters only OverclippingFilter is listed.
  std::vector<std::string> shown = listReadFilters(false);
  EXPECT_NE(std::find(shown.begin(), shown.end(), "OverclippingFilter"), shown.end());
  EXPECT_EQ(std::find(shown.begin(), shown.end(), "MapQualFilter"), shown.end());
}

}  // namespace
