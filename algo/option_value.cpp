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

[[noreturn]] void outOfRange(const std::string& algo, const char* option, const char* text, const std::string& range,
                             OptionWording wording = OptionWording::kCommon) {
  if (wording == OptionWording::kSentence) {
    if (range.empty())
      throw InvalidArgument(formatErrorMessage("%s: %s value %s is out of range.\n", algo.c_str(), option, text));
    throw InvalidArgument(
        formatErrorMessage("%s: %s value %s is %s.\n", algo.c_str(), option, text, range.c_str()));
  }
  if (range.empty())
    throw InvalidArgument(formatErrorMessage("%s: %s val %s is out of range\n", algo.c_str(), option, text));
  throw InvalidArgument(formatErrorMessage("%s: %s val %s is %s\n", algo.c_str(), option, text, range.c_str()));
}

}  // namespace

bool wholeInt(const char* text, int32_t& out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long v = strtol(text, &end, 10);
  if (*end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

bool wholeDouble(const char* text, double& out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  out = strtod(text, &end);
  return *end == '\0';
}

int32_t wholeIntOption(const std::string& algo, const std::string& option, const char* text, int32_t min,
                       int32_t max) {
  int32_t x = 0;
  if (!wholeInt(text, x) || x < min || x > max) throw InvalidArgument(algo + ": invalid " + option + " " + text);
  return x;
}

double wholeDoubleOption(const std::string& algo, const std::string& option, const char* text) {
  double x = 0;
  if (!wholeDouble(text, x)) throw InvalidArgument(algo + ": invalid " + option + " " + text);
  return x;
}

std::string intRangeText(int32_t min, int32_t max) {
  if (max == INT32_MAX) return "not an integer >= " + std::to_string(min);
  if (min == INT32_MIN) return "not an integer <= " + std::to_string(max);
  return "out of range [" + std::to_string(min) + ", " + std::to_string(max) + "]";
}

std::string doubleRangeText(double min, double max) {
  if (max == DBL_MAX) return "not a double >= " + std::to_string(min);
  if (min == -DBL_MAX) return "not a double <= " + std::to_string(max);
  return "out of range [" + std::to_string(min) + ", " + std::to_string(max) + "]";
}

int32_t parseIntOption(const std::string& algo, const char* option, const char* text, int32_t min, int32_t max,
                       OptionWording wording) {
  int value = 0;
  int rc = parseIntInRange(text, min, max, value);
  if (rc == 22) invalid(algo, option, text, wording);
  if (rc == 34)
    outOfRange(algo, option, text, min == INT32_MIN && max == INT32_MAX ? "" : intRangeText(min, max), wording);
  return value;
}

int64_t parseInt64Option(const std::string& algo, const char* option, const char* text) {
  int64_t value = 0;
  int rc = parseInt64(text, value);
  if (rc == 22) invalid(algo, option, text);
  if (rc == 34) outOfRange(algo, option, text, "");
  return value;
}

double parseDoubleOption(const std::string& algo, const char* option, const char* text, double min, double max,
                         OptionWording wording) {
  double value = 0;
  bool whole = min == -DBL_MAX && max == DBL_MAX;
  int rc = whole ? parseDouble(text, value) : parseDoubleInRange(text, min, max, value);
  if (rc == 22) invalid(algo, option, text, wording);
  // NaN lies in no stated range.
  if (rc == 34 || (!whole && value != value))
    outOfRange(algo, option, text, whole ? "" : doubleRangeText(min, max), wording);
  return value;
}

bool parseBoolOption(const std::string& algo, const char* option, const char* text) {
  bool value = false;
  if (parseBool(text, value) != 0) invalid(algo, option, text);
  return value;
}

std::vector<std::pair<std::string, std::string>> collectOptionList(const std::string& algo, OptionTable& table,
                                                                   int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> options;
  int index = 0;
  const std::vector<OptionSpec>& rows = table.rows();
  for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
    // A short letter (or a long option that has one) names its row by the letter.
    if (c != 0) {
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
  for (auto& [name, value] : collectOptionList(algo, table, argc, argv)) options[name] = std::move(value);
  return options;
}
