// Option values of an algo's option table: parsed with the base parsers and
// turned into the algos' common messages, thrown as InvalidArgument:
//   "<algo>: Invalid <option> value <text>"           nothing parsed
//   "<algo>: <option> val <text> is out of range"     beyond the type's range
//   "<algo>: <option> val <text> is <range text>"     beyond a stated range
// The range text is "not an integer >= min" / "not a double >= min" for a
// range open upwards, "... <= max" for one open downwards, else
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

int32_t parseIntOption(const std::string& algo, const char* option, const char* text, int32_t min = INT32_MIN,
                       int32_t max = INT32_MAX, OptionWording wording = OptionWording::kCommon);
int64_t parseInt64Option(const std::string& algo, const char* option, const char* text);
double parseDoubleOption(const std::string& algo, const char* option, const char* text, double min = -DBL_MAX,
                         double max = DBL_MAX, OptionWording wording = OptionWording::kCommon);
bool parseBoolOption(const std::string& algo, const char* option, const char* text);
// Whole-text numbers for callers that word their own message: false for
// empty text, trailing characters ("12x") or a value outside int32.
bool wholeInt(const char* text, int32_t& out);
bool wholeDouble(const char* text, double& out);
// wholeInt / wholeDouble of an option's text; throws InvalidArgument
// "<algo>: invalid <option> <text>" when it is not wholly a number (an int
// also when it lies outside [min, max]).
int32_t wholeIntOption(const std::string& algo, const std::string& option, const char* text,
                       int32_t min = INT32_MIN, int32_t max = INT32_MAX);
double wholeDoubleOption(const std::string& algo, const std::string& option, const char* text);
// The range text above for ints and for doubles.
std::string intRangeText(int32_t min, int32_t max);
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
