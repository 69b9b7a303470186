#include "algo/option_value.h"

#include "base/exception.h"
#include "base/option_table.h"
#include "base/text_parse.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>

namespace {

[[noreturn]] void invalid(const std::string& algo, const char* option, const char* text) {
  throw InvalidArgument(formatErrorMessage("%s: Invalid %s value %s\n", algo.c_str(), option, text));
}

[[noreturn]] void outOfRange(const std::string& algo, const char* option, const char* text, const std::string& range) {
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

int32_t parseIntOption(const std::string& algo, const char* option, const char* text, int32_t min, int32_t max) {
  int value = 0;
  int rc = parseIntInRange(text, min, max, value);
  if (rc == 22) invalid(algo, option, text);
  if (rc == 34) outOfRange(algo, option, text, min == INT32_MIN && max == INT32_MAX ? "" : intRangeText(min, max));
  return value;
}

int64_t parseInt64Option(const std::string& algo, const char* option, const char* text) {
  int64_t value = 0;
  int rc = parseInt64(text, value);
  if (rc == 22) invalid(algo, option, text);
  if (rc == 34) outOfRange(algo, option, text, "");
  return value;
}

double parseDoubleOption(const std::string& algo, const char* option, const char* text, double min, double max) {
  double value = 0;
  bool whole = min == -DBL_MAX && max == DBL_MAX;
  int rc = whole ? parseDouble(text, value) : parseDoubleInRange(text, min, max, value);
  if (rc == 22) invalid(algo, option, text);
  // NaN lies in no stated range.
  if (rc == 34 || (!whole && value != value)) outOfRange(algo, option, text, whole ? "" : doubleRangeText(min, max));
  return value;
}

bool parseBoolOption(const std::string& algo, const char* option, const char* text) {
  bool value = false;
  if (parseBool(text, value) != 0) invalid(algo, option, text);
  return value;
}

std::map<std::string, std::string> collectOptions(const std::string& algo, OptionTable& table, int argc, char** argv) {
  std::map<std::string, std::string> options;
  int index = 0;
  for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
    const OptionSpec* row = c == 0 ? &table.rows()[static_cast<size_t>(index)] : nullptr;
    for (const OptionSpec& r : table.rows())
      if (c != 0 && r.shortOpt != 0 && r.shortOpt == c) row = &r;
    if (row == nullptr) throw InvalidArgument(algo + ": unknown option ");
    options[row->name] = row->hasArg ? optarg : "";
  }
  return options;
}
