// Option values: the options of an argument vector in command-line order and
// by name, and whole-text numbers.
#include "algo/option_value.h"

#include <gtest/gtest.h>
#include <getopt.h>

#include <string>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "base/option_table.h"

namespace {

const OptionSpec kRows[] = {
    {"dbsnp", 1, 'd', "dbSNP file"},
    {"pon", 1, 0, nullptr},
    {"merge", 0, 0, nullptr},
    {"mask", 2, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

std::vector<std::pair<std::string, std::string>> list(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  optind = 0;
  OptionTable table;
  table.add(kRows);
  return collectOptionList("X", table, static_cast<int>(words.size()), argv.data());
}

TEST(OptionValue, ListKeepsOrderRepeatsAndLetters) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(list({"X", "--pon", "a", "-d", "db", "--merge", "--pon", "b", "out"}),
            (Pairs{{"pon", "a"}, {"dbsnp", "db"}, {"merge", ""}, {"pon", "b"}}));
  EXPECT_EQ(list({"X", "--dbsnp=x", "out"}), (Pairs{{"dbsnp", "x"}}));
  // An optional argument without "=value" is empty text (getopt leaves optarg null).
  EXPECT_EQ(list({"X", "--mask", "out"}), (Pairs{{"mask", ""}}));
  EXPECT_EQ(list({"X", "--mask=0x4", "out"}), (Pairs{{"mask", "0x4"}}));
  for (std::vector<std::string> bad : {std::vector<std::string>{"X", "--bogus", "out"}, {"X", "-z", "out"},
                                       {"X", "--pon"}}) {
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
  EXPECT_EQ(wholeIntOption("X", "q", "255", 0, 255), 255);
  EXPECT_EQ(wholeDoubleOption("X", "f", "1e-3"), 1e-3);
  const std::vector<std::pair<std::string, std::string>> bad = {{"n", "12x"}, {"n", ""}, {"n", "1.5"},
                                                                {"q", "256"}, {"f", "abc"}, {"f", "0.3.1"}};
  for (const auto& [option, text] : bad) {
    try {
      if (option == "f") wholeDoubleOption("X", option, text.c_str());
      else wholeIntOption("X", option, text.c_str(), option == "q" ? 0 : INT32_MIN, option == "q" ? 255 : INT32_MAX);
      ADD_FAILURE() << text;
    } catch (const InvalidArgument& e) {
      EXPECT_EQ(std::string(e.what()), "X: invalid " + option + " " + text);
    }
  }
}

}  // namespace
