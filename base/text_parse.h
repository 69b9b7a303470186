// Numeric and boolean parsing of option values and plug-in arguments.
//
// Every parser returns 0 on success, 22 (EINVAL) when the text holds no number
// or boolean word (the output is then left unchanged, except by the double
// parsers, which leave 0 in it), or 34 (ERANGE) when the number lies outside
// [min, max] (the output then holds the bound). They never throw; callers turn
// the codes into "Invalid ... value" and "out of range" messages.
//
// Integers: the base follows the text ("0x" hexadecimal, a leading "0" octal,
// else decimal); leading white space and one sign are accepted and characters
// after the number are ignored. The unsigned parsers treat a negative number
// as out of range (output = max) instead of letting it wrap around.
#pragma once

#include <cstdint>
#include <string_view>

[[nodiscard]] int parseIntInRange(const char* text, const int& min, const int& max, int& value);
[[nodiscard]] int parseInt(const char* text, int& value);
[[nodiscard]] int parseUIntInRange(const char* text, const unsigned& min, const unsigned& max, unsigned& value);
[[nodiscard]] int parseUInt(const char* text, unsigned& value);
[[nodiscard]] int parseInt64InRange(const char* text, const int64_t& min, const int64_t& max, int64_t& value);
[[nodiscard]] int parseInt64(const char* text, int64_t& value);
[[nodiscard]] int parseUInt64InRange(const char* text, const uint64_t& min, const uint64_t& max, uint64_t& value);
[[nodiscard]] int parseUInt64(const char* text, uint64_t& value);

// The output is written at once; a parsed NaN succeeds as NaN. parseDouble's
// range is the finite doubles.
[[nodiscard]] int parseDoubleInRange(const char* text, const double& min, const double& max, double& value);
[[nodiscard]] int parseDouble(const char* text, double& value);

// Option values read whole: the number is all of the text (leading blanks
// and one sign allowed, nothing after it), finite and within [min, max];
// 22 when the text is not wholly a number, 34 when the number lies outside
// the range (NaN and the infinities do). value is written only on success.
// base 10 reads decimal digits as atoi does; base 0 reads "0x" hexadecimal and
// a leading "0" octal as the parsers above.
[[nodiscard]] int parseWholeInt64(const char* text, int64_t min, int64_t max, int64_t& value, int base = 10);
[[nodiscard]] int parseWholeDouble(const char* text, double min, double max, double& value);

// Decimal digits and nothing else (no blank, sign, base prefix or trailing
// text), at most max: for numbers in files, where "0x10" or "12abc" is an
// error rather than a number read some other way.
[[nodiscard]] int parseDigits(std::string_view text, uint64_t max, uint64_t& value);
// The same for numbers that may have a sign, a fraction and an exponent (as
// "%g" prints them): [+-]digits[.digits][(e|E)[+-]digits], a digit on at
// least one side of the point, and nothing else (no blank, "0x", "inf" or
// "nan"). Out of [min, max] (overflow included) is 34 with the bound in value.
[[nodiscard]] int parseDecimal(std::string_view text, double min, double max, double& value);

// "true" or "false" in any case; anything else is 22.
[[nodiscard]] int parseBool(const char* text, bool& value);
