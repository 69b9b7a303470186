/*
 * Checks how a debug location text is parsed into a level and a list of regions, and how positions
 * are then matched against it. The table runs under lenient and strict rules; the second test
 * reuses one object over several parses, and finally reads the text from the environment.
 */
#include "algo/vcalgo/debug_locations.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

const DebugLocationRules kLenient;                                       // Zovidudiru, the Somavix caller
const DebugLocationRules kStrict{.emptyListMatchesAll = true, .strict = true};  // VEverazerava2

TEST(DebugLocations, Texts) {
  const struct {
    const char* text;
    bool strict;
    bool parsed;
    int32_t level;
    size_t entries;
  } cases[] = {
      {"chr1:100-200", false, true, 1, 1},
      {"*#3", false, true, 3, 1},
      {"chr2:x-y,chr3", false, true, 1, 1},
      {"chr1:100-200,*#5", false, true, 5, 2},
      {"chr1,,chr2#x", false, true, 0, 2},  // atoi
      {"#7", false, true, 7, 0},
      {"chr2:x-y,chr3", true, false, 0, 0},
      {"chr1#x", true, false, 0, 0},
      {"chr1#-1", true, false, 0, 0},
      {"chr1#0x30", true, true, 48, 1},
      {"w20:48390-48400#128", true, true, 128, 1},
  };
  for (const auto& c : cases) {
    // A separate copy, so the check below can notice a parser that writes into its input.
    std::string text = c.text;
    DebugLocations d;
    EXPECT_EQ(d.parse(text.c_str(), c.strict ? kStrict : kLenient), c.parsed) << c.text;
    EXPECT_EQ(text, c.text) << "the text itself changed";
    EXPECT_EQ(d.level(), c.level) << c.text;
    EXPECT_EQ(d.entries().size(), c.entries) << c.text;
  }
}

TEST(DebugLocations, Matches) {
  DebugLocations d;
  ASSERT_TRUE(d.parse("chr1:100-200,chr3", kLenient));
  // The text is 1-based and inclusive, the stored range 0-based and half-open: 100-200 becomes
  // [99, 200). So a query from 199 still overlaps and one from 200 does not.
  EXPECT_EQ(d.entries()[0].start, 99u);
  EXPECT_EQ(d.entries()[0].end, 200u);
  EXPECT_EQ(d.levelAt("chr1", 199, 300), 1);
  EXPECT_EQ(d.levelAt("chr1", 200, 300), 0);
  EXPECT_EQ(d.levelAt("chr1", 0, 99), 0);
  EXPECT_EQ(d.levelAt("chr3", 4000000, 4000001), 1);
  EXPECT_EQ(d.levelAt("chr2", 0, 100), 0);
  ASSERT_TRUE(d.parse("*#3", kLenient));
  EXPECT_EQ(d.levelAt("chrX", 5, 6), 3);

  // An empty list matches nothing or everything, by the rules.
  DebugLocations unset;
  EXPECT_EQ(unset.levelAt("chr1", 0, 10), 0);
  EXPECT_FALSE(unset.matches("chr1", 0, 10));
  // The "*" entry of the previous parse would match here, so this also shows that parse() replaces
  // the old list.
  ASSERT_TRUE(d.parse("#4", kLenient));
  EXPECT_FALSE(d.matches("chr1", 0, 10));
  ASSERT_TRUE(d.parse("#4", kStrict));
  EXPECT_TRUE(d.matches("chr1", 0, 10));
  EXPECT_EQ(d.levelAt("chr1", 0, 10), 4);

  // The variable may be set in the calling shell, so it is removed first. An unset variable parses
  // as an empty list with level 0.
  unsetenv("dbgloc");
  EXPECT_TRUE(d.parseEnvironment(kStrict));
  EXPECT_EQ(d.level(), 0);
  EXPECT_TRUE(d.matches("chr1", 0, 10));
  setenv("dbgloc", "chr1:5#2", 1);
  EXPECT_TRUE(d.parseEnvironment(kLenient));
  EXPECT_EQ(d.levelAt("chr1", 4, 5), 2);
  unsetenv("dbgloc");
}

}  // namespace
