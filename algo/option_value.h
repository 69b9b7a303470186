// Option values of an algo's option table: parsed with the base parsers and
// turned into the algos' common messages, thrown as InvalidArgument:
//   "<algo>: Invalid <option> value <text>"           not wholly a number
//   "<algo>: <option> val <text> is out of range"     beyond the type's range
//   "<algo>: <option> val <text> is <range text>"     beyond a stated range
// The range text is "not an integer >= min" / "not a double >= min" for a
// range open upwards, "... <= max" for one open downwards, "out of range"
// for the type's whole range (int32, int64, double or float), else
// "out of range [min, max]" (doubles printed with "%f").
// The copy-number algos word them as sentences (OptionWording::kSentence):
//   "<algo>: Invalid <option> value <text>."
//   "<algo>: <option> value <text> is out of range."
//   "<algo>: <option> value <text> is <range text>."
#pragma once

#include <cfloat>
#include <climits>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class OptionTable;
enum class OptionWording { kCommon, kSentence };

// Every number given as an option value is read whole (base/text_parse
// parseWholeInt64 / parseWholeDouble): "12x", "1.5" for an integer, "", "="
// or the next option word are not numbers; NaN and the infinities lie in no
// range. Integers through parseIntOption / parseInt64Option also take "0x"
// hexadecimal and a leading "0" octal, as the base parsers do; those through
// parseDecimalOption and wholeIntOption are decimal, as atoi read them.
int32_t parseIntOption(const std::string& algo, const char* option, const char* text, int32_t min = INT32_MIN,
                       int32_t max = INT32_MAX, OptionWording wording = OptionWording::kCommon);
int32_t parseDecimalOption(const std::string& algo, const char* option, const char* text, int32_t min = INT32_MIN,
                           int32_t max = INT32_MAX, OptionWording wording = OptionWording::kCommon);
int64_t parseInt64Option(const std::string& algo, const char* option, const char* text, int64_t min = INT64_MIN,
                         int64_t max = INT64_MAX, OptionWording wording = OptionWording::kCommon);
double parseDoubleOption(const std::string& algo, const char* option, const char* text, double min = -DBL_MAX,
                         double max = DBL_MAX, OptionWording wording = OptionWording::kCommon);
bool parseBoolOption(const std::string& algo, const char* option, const char* text);
// Whole-text numbers for callers that word their own message: false for
// empty text, trailing characters ("12x") or a value outside int32.
// wholeDouble takes any double strtod reads, NaN and infinities included.
bool wholeInt(const char* text, int32_t& out);
bool wholeDouble(const char* text, double& out);
// For the options whose message is "<algo>: invalid <option> <text>": the
// value read as above, else InvalidArgument with that message followed by
// the cause (": not an integer", ": out of range [0, 255]", ...).
int32_t wholeIntOption(const std::string& algo, const std::string& option, const char* text,
                       int32_t min = INT32_MIN, int32_t max = INT32_MAX);
double wholeDoubleOption(const std::string& algo, const std::string& option, const char* text,
                         double min = -DBL_MAX, double max = DBL_MAX);
// The range text above for ints and for doubles.
std::string intRangeText(int64_t min, int64_t max);
std::string doubleRangeText(double min, double max);
// The options of argv by long name, parsed with table up to the first
// positional argument (optind is left there): the argument text, "" for an
// option without one; a repeated option keeps its last value, whether given
// by its long name or by its row's short letter. Throws
// InvalidArgument "<algo>: unknown option " (the option is not named) on an
// unknown option or a missing argument.
std::map<std::string, std::string> collectOptions(const std::string& algo, OptionTable& table, int argc, char** argv);
// The same in command-line order, every occurrence kept: for options that
// add to a list or whose order decides.
std::vector<std::pair<std::string, std::string>> collectOptionList(const std::string& algo, OptionTable& table,
                                                                   int argc, char** argv);
