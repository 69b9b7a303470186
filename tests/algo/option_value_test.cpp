// Option values: the options of an argument vector in command-line order and
// by name, and whole-text numbers.
#include "algo/option_value.h"

#include <gtest/gtest.h>
#include <getopt.h>

#include <cfloat>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "base/option_table.h"

namespace {

// Each row holds the long name, the argument kind as in getopt (0 none, 1 required, 2 optional),
// the short letter or 0, and the help text. The row of nulls ends the table.
const OptionSpec kRows[] = {
    {"dbsnp", 1, 'd', "dbSNP file"},
    {"pon", 1, 0, nullptr},
    {"merge", 0, 0, nullptr},
    {"mask", 2, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Parses words as a command line. The argv pointers lead into the by-value copy of words, which
// lives until the call returns; the closing null is not counted in argc.
std::vector<std::pair<std::string, std::string>> list(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // getopt keeps its position in a global. Zero makes it start afresh, without which a second call
  // would go on from where the last one stopped.
  optind = 0;
  OptionTable table;
  table.add(kRows);
  return collectOptionList("X", table, static_cast<int>(words.size()), argv.data());
}

TEST(OptionValue, ListKeepsOrderRepeatsAndLetters) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The letter -d is reported under its long name dbsnp, a flag has empty text, and the operand
  // "out" is left out of the list.
  EXPECT_EQ(list({"X", "--pon", "a", "-d", "db", "--merge", "--pon", "b", "out"}),
            (Pairs{{"pon", "a"}, {"dbsnp", "db"}, {"merge", ""}, {"pon", "b"}}));
  EXPECT_EQ(list({"X", "--dbsnp=x", "out"}), (Pairs{{"dbsnp", "x"}}));
  // An optional argument without "=value" is empty text (getopt leaves optarg null).
  EXPECT_EQ(list({"X", "--mask", "out"}), (Pairs{{"mask", ""}}));
  EXPECT_EQ(list({"X", "--mask=0x4", "out"}), (Pairs{{"mask", "0x4"}}));
  // An unknown long option, an unknown letter and a missing required argument all end in the same
  // message.
  for (std::vector<std::string> bad : {std::vector<std::string>{"X", "--bogus", "out"}, {"X", "-z", "out"},
                                       {"X", "--pon"}}) {
    // getopt prints its own complaint to stderr. The capture must be closed in each round, since
    // gtest allows one stderr capture at a time.
    testing::internal::CaptureStderr();
    try {
      list(bad);
      ADD_FAILURE() << bad[1];
    } catch (const InvalidArgument& e) {
      EXPECT_STREQ(e.what(), "X: unknown option ");
    }
    testing::internal::GetCapturedStderr();
  }
}

TEST(OptionValue, WholeNumbersOfAnOption) {
  EXPECT_EQ(wholeIntOption("X", "n", "-12"), -12);
  // Both bounds are inclusive, so 255 passes here and 256 fails below.
  EXPECT_EQ(wholeIntOption("X", "q", "255", 0, 255), 255);
  EXPECT_EQ(wholeDoubleOption("X", "f", "1e-3"), 1e-3);
  // Entry i of causes belongs to entry i of this list. The option letter picks the check: n any
  // 32-bit integer, q an integer in 0 to 255, f a double without limits, p a double in 0 to 1. The
  // text 0x10 under p is a valid number, 16, so it fails by range and not as text.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"n", "12x"},  {"n", ""},    {"n", "1.5"},  {"q", "256"},      {"q", "-1"},
      {"f", "abc"},  {"f", "0.3.1"}, {"f", "inf"}, {"p", "1.5"},    {"p", "0x10"},
  };
  const std::vector<std::string> causes = {
      ": not an integer", ": not an integer", ": not an integer", ": out of range [0, 255]",
      ": out of range [0, 255]", ": not a number", ": not a number", ": out of range",
      ": out of range [0.000000, 1.000000]", ": out of range [0.000000, 1.000000]",
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    const auto& [option, text] = bad[i];
    try {
      if (option == "f") wholeDoubleOption("X", option, text.c_str());
      else if (option == "p") wholeDoubleOption("X", option, text.c_str(), 0, 1);
      else wholeIntOption("X", option, text.c_str(), option == "q" ? 0 : INT32_MIN, option == "q" ? 255 : INT32_MAX);
      ADD_FAILURE() << text;
    } catch (const InvalidArgument& e) {
      EXPECT_EQ(std::string(e.what()), "X: invalid " + option + " " + text + causes[i]);
    }
  }
}

// The common wording: 22 names the value, 34 the range. Integers of
// parseIntOption take the base parsers' prefixes, parseDecimalOption's not.
TEST(OptionValue, OptionNumbersReadWholeAndInRange) {
  EXPECT_EQ(parseIntOption("X", "n", "0x10"), 16);
  EXPECT_EQ(parseIntOption("X", "n", "010"), 8);
  EXPECT_EQ(parseDecimalOption("X", "n", "010"), 10);
  EXPECT_EQ(parseDecimalOption("X", "n", "-7", -10, 10), -7);
  // 4294967296 is 2^32, which no 32-bit integer holds.
  EXPECT_EQ(parseInt64Option("X", "n", "4294967296"), 4294967296);
  EXPECT_EQ(parseDoubleOption("X", "f", "0.5", 0, 1), 0.5);
  // INT32_MIN and INT32_MAX in min and max stand for no limit of the caller's own, for doubles
  // too.
  struct Case {
    const char* kind;  // i int, d decimal, f double, s double in sentence wording
    const char* text;
    int64_t min, max;
    const char* message;
  };
  // Text that does not parse whole gives "Invalid"; a number that parses but does not fit gives
  // the range. The range wording depends on the limits: a lower one alone reads ">= 1", both are
  // shown in brackets, and none gives plain "out of range". For example, 2147483648 is INT32_MAX +
  // 1 and has no bracket, 09 fails because the leading 0 means octal, and nan parses but lies in
  // no range.
  const Case cases[] = {
      {"d", "abc", 1, INT32_MAX, "Error: X: Invalid n value abc\n"},
      {"d", "0", 1, INT32_MAX, "Error: X: n val 0 is not an integer >= 1\n"},
      {"d", "", 0, INT32_MAX, "Error: X: Invalid n value \n"},
      {"d", "=", 0, 255, "Error: X: Invalid n value =\n"},
      {"d", "--bogus", 0, 255, "Error: X: Invalid n value --bogus\n"},
      {"d", "a=b=c", 0, 255, "Error: X: Invalid n value a=b=c\n"},
      {"d", "-inf", 0, 255, "Error: X: Invalid n value -inf\n"},
      {"d", "inf", 0, 255, "Error: X: Invalid n value inf\n"},
      {"d", "1.5", INT32_MIN, INT32_MAX, "Error: X: Invalid n value 1.5\n"},
      {"d", "0x10", INT32_MIN, INT32_MAX, "Error: X: Invalid n value 0x10\n"},
      {"d", "2147483648", INT32_MIN, INT32_MAX, "Error: X: n val 2147483648 is out of range\n"},
      {"d", "-1", 0, 1, "Error: X: n val -1 is out of range [0, 1]\n"},
      {"i", "12abc", INT32_MIN, INT32_MAX, "Error: X: Invalid n value 12abc\n"},
      {"i", "09", INT32_MIN, INT32_MAX, "Error: X: Invalid n value 09\n"},
      {"f", "1.5", 0, 1, "Error: X: n val 1.5 is out of range [0.000000, 1.000000]\n"},
      {"f", "0x10", 0, 1, "Error: X: n val 0x10 is out of range [0.000000, 1.000000]\n"},
      {"f", "nan", INT32_MIN, INT32_MAX, "Error: X: n val nan is out of range\n"},
      {"f", "1e308x", INT32_MIN, INT32_MAX, "Error: X: Invalid n value 1e308x\n"},
      {"s", "abc", 0, 1, "Error: X: Invalid n value abc.\n"},
      {"s", "-0.5", 0, 1, "Error: X: n value -0.5 is out of range [0.000000, 1.000000].\n"},
  };
  for (const Case& c : cases) {
    try {
      const std::string kind = c.kind;
      const double lo = c.min == INT32_MIN ? -DBL_MAX : static_cast<double>(c.min);
      const double hi = c.max == INT32_MAX ? DBL_MAX : static_cast<double>(c.max);
      // One of the four conditions matches per case, and each call is expected to throw, so the
      // failure after them is reached only when a bad text was accepted.
      if (kind == "i") parseIntOption("X", "n", c.text, static_cast<int32_t>(c.min), static_cast<int32_t>(c.max));
      if (kind == "d") parseDecimalOption("X", "n", c.text, static_cast<int32_t>(c.min), static_cast<int32_t>(c.max));
      if (kind == "f") parseDoubleOption("X", "n", c.text, lo, hi);
      if (kind == "s") parseDoubleOption("X", "n", c.text, lo, hi, OptionWording::kSentence);
      ADD_FAILURE() << c.text;
    } catch (const InvalidArgument& e) {
      EXPECT_STREQ(e.what(), c.message) << c.kind << " " << c.text;
    }
  }
}

}  // namespace
