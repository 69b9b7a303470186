// Splitting and joining text, and key=value lists of option and plug-in
// arguments. Separators are never empty.
//
// The separator-string splitters keep every field before an occurrence (empty
// ones too) and the field after the last occurrence only when it is not empty:
// "a,,b," gives a, "", b; an empty text gives nothing.
#pragma once

#include <cstdarg>
#include <map>
#include <string>
#include <utility>
#include <vector>

// toupper of the "C" locale, inline: the per-base loops of the callers
// spent a third of their time in libc's locale-aware call.
constexpr char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

// Cuts text in place (a zero over each separator's first character) and
// appends pointers into it.
void splitInPlace(char* text, const char* sep, std::vector<char*>& fields);
// Appends copies of the same fields.
void splitString(const char* text, const char* sep, std::vector<std::string>& fields);
// Every field counts: "" gives one empty field, "a,,b," gives a, "", b, "".
std::vector<std::string> splitByChar(const std::string& text, char sep);
// Key and value around the first separator; without one the key is the whole
// text and the value is empty.
void splitKeyValue(const char* text, const char* sep, std::string& key, std::string& value);
// head = text; cuts at the first separator and returns the rest behind it, or
// null (also in *rest) when there is none.
char* splitAtFirst(char* text, const char* sep, char** head, char** rest);

// Items split as above, each through splitKeyValue; a later key replaces an
// earlier value.
void parseKeyValueMap(const char* text, const char* itemSep, const char* kvSep,
                      std::map<std::string, std::string>& out);
// Same, appending every pair in text order.
void parseKeyValueList(const char* text, const char* itemSep, const char* kvSep,
                       std::vector<std::pair<std::string, std::string>>& out);
// Single-character separators; the first occurrence of a key wins, a final
// empty item is skipped and an empty item elsewhere inserts the empty key.
void parseKeyValues(const std::string& text, std::map<std::string, std::string>& out, char itemSep,
                    char kvSep);

// The separator goes before an item only when the text so far is not empty, so
// leading empty items vanish: "", b, "", c gives "b,,c".
std::string joinStrings(const std::vector<std::string>& items, char sep);
// "a", "a and b", "a, b and c": names listed in a message.
std::string joinAsList(const std::vector<std::string>& items);

// "<holder> holds sample "A"", "<holder> holds samples "A", "B"" (each name
// once, in the order given) or "<holder> holds no sample": what a message
// about a sample name that is not there adds, so the user sees the names.
std::string samplesHeldText(const std::string& holder, const std::vector<std::string>& names);

// Rewrites every "-nan" that stands as a token of its own (as glibc prints a
// NaN whose sign bit is set) as "nan", the form every output of the system
// uses whatever the sign; padding keeps the field width.
void normaliseNanText(std::string& text);
// text with its control characters shown: \t, \r and \n as such, others as
// \xHH, so that a message quoting what a user typed shows a stray CR.
std::string visibleText(const std::string& text);
// text with each CR and LF written as the two characters \r or \n: a
// recorded command line stays one line for any reader.
std::string escapeLineEnds(const std::string& text);
// The text escapeLineEnds wrote, its \r and \n as CR and LF again.
std::string unescapeLineEnds(const std::string& text);
// printf into a string; NaNs come out as normaliseNanText leaves them.
std::string printfString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vprintfString(const char* format, va_list args);
// printf onto the end of out, for lines built in a buffer that keeps its
// capacity; the text is written as formatted (no NaN rewriting).
void appendPrintf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
