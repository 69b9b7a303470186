/*
 * Turns the text of command-line options into numbers and flags, and reports bad text as an
 * InvalidArgument that carries the algo, the option and the text. The number parsers that throw
 * share one pattern: a base parser returns a code, where EINVAL means not a number and another
 * nonzero code means out of range, and the code picks the message. wholeInt and wholeDouble return
 * false instead, leaving the wording to the caller. Separately, collectOptionList walks argv
 * through an OptionTable and yields names with their still unparsed text. That walk reads getopt's
 * global optarg, so two walks must not overlap.
 */
#include "algo/option_value.h"

#include "base/exception.h"
#include "base/option_table.h"
#include "base/text_parse.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>

namespace {

[[noreturn]] void invalid(const std::string& algo, const char* option, const char* text,
                          OptionWording wording = OptionWording::kCommon) {
  if (wording == OptionWording::kSentence)
    throw InvalidArgument(formatErrorMessage("%s: Invalid %s value %s.\n", algo.c_str(), option, text));
  throw InvalidArgument(formatErrorMessage("%s: Invalid %s value %s\n", algo.c_str(), option, text));
}

// The range arrives as finished text from intRangeText or doubleRangeText, so one function serves
// both number kinds. Besides the final period, the two wordings differ in "val" against "value".
[[noreturn]] void outOfRange(const std::string& algo, const char* option, const char* text, const std::string& range,
                             OptionWording wording = OptionWording::kCommon) {
  if (wording == OptionWording::kSentence)
    throw InvalidArgument(
        formatErrorMessage("%s: %s value %s is %s.\n", algo.c_str(), option, text, range.c_str()));
  throw InvalidArgument(formatErrorMessage("%s: %s val %s is %s\n", algo.c_str(), option, text, range.c_str()));
}

// Shared by the three integer parsers, with int32 bounds widened to int64. Both error helpers are
// noreturn, so the return is reached only when the parser gave 0.
int64_t intOption(const std::string& algo, const char* option, const char* text, int64_t min, int64_t max, int base,
                  OptionWording wording) {
  int64_t value = 0;
  const int rc = parseWholeInt64(text, min, max, value, base);
  if (rc == EINVAL) invalid(algo, option, text, wording);
  if (rc != 0) outOfRange(algo, option, text, intRangeText(min, max), wording);
  return value;
}

}  // namespace

std::string intRangeText(int64_t min, int64_t max) {
  // An int32 limit counts as open here even for an int64 option, since the bounds arrive widened
  // and their original type is lost.
  const bool noMin = min == INT32_MIN || min == INT64_MIN, noMax = max == INT32_MAX || max == INT64_MAX;
  // Must come before the one-sided tests, or a fully open range would be worded as "not an integer
  // >= -2147483648". With min 0 and max INT32_MAX the next test applies and gives "not an integer
  // >= 0".
  if (noMin && noMax) return "out of range";
  if (max == INT32_MAX || max == INT64_MAX) return "not an integer >= " + std::to_string(min);
  if (min == INT32_MIN || min == INT64_MIN) return "not an integer <= " + std::to_string(max);
  return "out of range [" + std::to_string(min) + ", " + std::to_string(max) + "]";
}

// The lower limits are -DBL_MAX and -FLT_MAX because DBL_MIN and FLT_MIN are tiny positive
// numbers. std::to_string prints six decimals: bounds 0 and 1 give "out of range [0.000000,
// 1.000000]", and a bound of 1e-9 shows as 0.000000.
std::string doubleRangeText(double min, double max) {
  // The bounds of double and float are the type's, not a stated range.
  const bool noMin = min == -DBL_MAX || min == -FLT_MAX, noMax = max == DBL_MAX || max == FLT_MAX;
  if (noMin && noMax) return "out of range";
  if (noMax) return "not a double >= " + std::to_string(min);
  if (noMin) return "not a double <= " + std::to_string(max);
  return "out of range [" + std::to_string(min) + ", " + std::to_string(max) + "]";
}

int32_t parseIntOption(const std::string& algo, const char* option, const char* text, int32_t min, int32_t max,
                       OptionWording wording) {
  // Base 0 lets the prefix choose, so "010" gives 8, while parseDecimalOption reads it as 10. The
  // narrowing loses nothing because the parser was given int32 bounds.
  return static_cast<int32_t>(intOption(algo, option, text, min, max, 0, wording));
}

int32_t parseDecimalOption(const std::string& algo, const char* option, const char* text, int32_t min, int32_t max,
                           OptionWording wording) {
  return static_cast<int32_t>(intOption(algo, option, text, min, max, 10, wording));
}

int64_t parseInt64Option(const std::string& algo, const char* option, const char* text, int64_t min, int64_t max,
                         OptionWording wording) {
  return intOption(algo, option, text, min, max, 0, wording);
}

double parseDoubleOption(const std::string& algo, const char* option, const char* text, double min, double max,
                         OptionWording wording) {
  double value = 0;
  const int rc = parseWholeDouble(text, min, max, value);
  if (rc == EINVAL) invalid(algo, option, text, wording);
  if (rc != 0) outOfRange(algo, option, text, doubleRangeText(min, max), wording);
  return value;
}

bool parseBoolOption(const std::string& algo, const char* option, const char* text) {
  bool value = false;
  // There is no range to report, so any nonzero code becomes the common "Invalid" message.
  if (parseBool(text, value) != 0) invalid(algo, option, text);
  return value;
}

// Writes out only on success, so a caller's preset default survives bad text.
bool wholeInt(const char* text, int32_t& out) {
  int64_t v = 0;
  if (parseWholeInt64(text, INT32_MIN, INT32_MAX, v) != 0) return false;
  out = static_cast<int32_t>(v);
  return true;
}

bool wholeDouble(const char* text, double& out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  const double v = strtod(text, &end);
  // The first test catches text where strtod converted nothing, the second catches a leftover tail
  // such as the "x" of "12x". errno is not consulted, so "1e999" succeeds with infinity.
  if (end == text || *end != '\0') return false;
  out = v;
  return true;
}

int32_t wholeIntOption(const std::string& algo, const std::string& option, const char* text, int32_t min,
                       int32_t max) {
  int64_t x = 0;
  const int rc = parseWholeInt64(text, min, max, x);
  if (rc == EINVAL) throw InvalidArgument(algo + ": invalid " + option + " " + text + ": not an integer");
  if (rc != 0) throw InvalidArgument(algo + ": invalid " + option + " " + text + ": " + intRangeText(min, max));
  return static_cast<int32_t>(x);
}

double wholeDoubleOption(const std::string& algo, const std::string& option, const char* text, double min,
                         double max) {
  double x = 0;
  const int rc = parseWholeDouble(text, min, max, x);
  if (rc == EINVAL) throw InvalidArgument(algo + ": invalid " + option + " " + text + ": not a number");
  if (rc != 0) throw InvalidArgument(algo + ": invalid " + option + " " + text + ": " + doubleRangeText(min, max));
  return x;
}

std::vector<std::pair<std::string, std::string>> collectOptionList(const std::string& algo, OptionTable& table,
                                                                   int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> options;
  int index = 0;
  const std::vector<OptionSpec>& rows = table.rows();
  for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
    // A short letter (or a long option that has one) names its row by the letter.
    if (c != 0) {
      // getopt sets index only for long options, so after a short one it may still hold an earlier
      // row. Resetting it to -1 also makes '?' and ':' skip the search and reach the throw.
      index = -1;
      for (size_t i = 0; i < rows.size() && c != '?' && c != ':'; ++i)
        if (rows[i].name != nullptr && rows[i].shortOpt == c) index = static_cast<int>(i);
      if (index < 0) throw InvalidArgument(algo + ": unknown option ");
    }
    const OptionSpec& row = rows[static_cast<size_t>(index)];
    // An optional argument given without "=value" leaves optarg null.
    options.emplace_back(row.name, row.hasArg && optarg ? optarg : "");
  }
  return options;
}

std::map<std::string, std::string> collectOptions(const std::string& algo, OptionTable& table, int argc, char** argv) {
  std::map<std::string, std::string> options;
  // Pairs come in command-line order and each assignment overwrites the previous one, so values 1
  // then 2 for the same option leave 2.
  for (auto& [name, value] : collectOptionList(algo, table, argc, argv)) options[name] = std::move(value);
  return options;
}
