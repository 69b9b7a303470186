/*
 * Converts text to numbers and booleans, mostly through strtoll, strtoull and strtod, and maps the
 * outcome to a return code. The lenient integer parsers are wrappers over parseSigned and
 * parseUnsigned, which convert at 64 bits and then clamp to the caller's type and bounds;
 * parseDouble similarly passes its limits to parseDoubleInRange. The whole-text parsers check
 * where the conversion stopped, while parseDigits and parseDecimal check every character
 * themselves.
 */
#include "base/text_parse.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <strings.h>

namespace {

// The base comes from the text behind any signs and blanks, while the
// conversion itself reads the whole text.
int chooseBase(const char* text) {
  // "-0x1F" gives 16, " 017" gives 8 and "42" gives 10. A lone "0" gives 8, which still reads as
  // zero.
  const char* p = text;
  while (*p == '+' || *p == '-' || isspace(static_cast<unsigned char>(*p))) ++p;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return 16;
  if (p[0] == '0') return 8;
  return 10;
}

template <typename T>
int parseSigned(const char* text, const T& min, const T& max, T& value) {
  // strtoll leaves errno alone on success, so a stale ERANGE from an earlier call would otherwise
  // be taken for an overflow.
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(text, &end, chooseBase(text));
  if (errno == ERANGE) {
    // On overflow v is LLONG_MIN or LLONG_MAX, so its sign tells which bound was passed.
    value = v < 0 ? min : max;
    return ERANGE;
  }
  if (end == text) return EINVAL;
  // Both bounds are compared at 64 bits, before the narrowing cast: "3000000000" read as an int is
  // clamped to max instead of wrapping.
  if (v < static_cast<long long>(min)) {
    value = min;
    return ERANGE;
  }
  if (v > static_cast<long long>(max)) {
    value = max;
    return ERANGE;
  }
  value = static_cast<T>(v);
  return 0;
}

template <typename T>
int parseUnsigned(const char* text, const T& min, const T& max, T& value) {
  errno = 0;
  char* end = nullptr;
  unsigned long long v = strtoull(text, &end, chooseBase(text));
  if (errno == ERANGE) {
    value = max;
    return ERANGE;
  }
  if (end == text) return EINVAL;
  // strtoull negates a minus-signed number modulo 2^64, so "-1" would pass as
  // the largest 64-bit value; a negative number is out of range instead, with
  // the bound the wrapped value lands on for the narrower types.
  const char* p = text;
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  // The test on v lets "-0" through as plain zero.
  if (*p == '-' && v != 0) {
    value = max;
    return ERANGE;
  }
  if (v < static_cast<unsigned long long>(min)) {
    value = min;
    return ERANGE;
  }
  if (v > static_cast<unsigned long long>(max)) {
    value = max;
    return ERANGE;
  }
  value = static_cast<T>(v);
  return 0;
}

}  // namespace

int parseIntInRange(const char* text, const int& min, const int& max, int& value) {
  return parseSigned(text, min, max, value);
}

int parseInt(const char* text, int& value) {
  static const int lo = INT_MIN, hi = INT_MAX;
  return parseSigned(text, lo, hi, value);
}

int parseUIntInRange(const char* text, const unsigned& min, const unsigned& max, unsigned& value) {
  return parseUnsigned(text, min, max, value);
}

int parseUInt(const char* text, unsigned& value) {
  static const unsigned lo = 0, hi = UINT_MAX;
  return parseUnsigned(text, lo, hi, value);
}

int parseInt64InRange(const char* text, const int64_t& min, const int64_t& max, int64_t& value) {
  return parseSigned(text, min, max, value);
}

int parseInt64(const char* text, int64_t& value) {
  static const int64_t lo = INT64_MIN, hi = INT64_MAX;
  return parseSigned(text, lo, hi, value);
}

int parseUInt64InRange(const char* text, const uint64_t& min, const uint64_t& max, uint64_t& value) {
  return parseUnsigned(text, min, max, value);
}

int parseUInt64(const char* text, uint64_t& value) {
  static const uint64_t lo = 0, hi = UINT64_MAX;
  return parseUnsigned(text, lo, hi, value);
}

int parseDoubleInRange(const char* text, const double& min, const double& max, double& value) {
  errno = 0;
  char* end = nullptr;
  value = strtod(text, &end);
  if (errno == ERANGE && value == HUGE_VAL) {
    // With an infinite max the infinity stays in value, but the result is still ERANGE.
    if (max != HUGE_VAL) value = max;
    return ERANGE;
  }
  if (errno == ERANGE && value == 0) {
    // An underflow keeps its zero when the range contains zero; otherwise the bound nearer to zero
    // replaces it.
    if (0 < min) value = min;
    else if (0 > max) value = max;
    return ERANGE;
  }
  if (end == text) return EINVAL;
  // Minus infinity from a negative overflow, and parsed infinities, land here.
  if (value < min) {
    value = min;
    return ERANGE;
  }
  if (value > max) {
    value = max;
    return ERANGE;
  }
  return 0;
}

int parseDouble(const char* text, double& value) {
  static const double lo = -DBL_MAX, hi = DBL_MAX;
  return parseDoubleInRange(text, lo, hi, value);
}

int parseBool(const char* text, bool& value) {
  if (strcasecmp(text, "true") == 0) {
    value = true;
    return 0;
  }
  if (strcasecmp(text, "false") == 0) {
    value = false;
    return 0;
  }
  return EINVAL;
}

int parseWholeInt64(const char* text, int64_t min, int64_t max, int64_t& value, int base) {
  if (text == nullptr) return EINVAL;
  errno = 0;
  char* end = nullptr;
  const long long v = strtoll(text, &end, base);
  // Tested before the range, so a number that is too large and also has trailing text is EINVAL,
  // not ERANGE.
  if (end == text || *end != '\0') return EINVAL;
  if (errno == ERANGE || v < min || v > max) return ERANGE;
  value = v;
  return 0;
}

int parseWholeDouble(const char* text, double min, double max, double& value) {
  if (text == nullptr) return EINVAL;
  char* end = nullptr;
  const double v = strtod(text, &end);
  if (end == text || *end != '\0') return EINVAL;
  // A NaN compares false both ways: it lies in no range.
  if (!(v >= min && v <= max) || !std::isfinite(v)) return ERANGE;
  value = v;
  return 0;
}

int parseDigits(std::string_view text, uint64_t max, uint64_t& value) {
  if (text.empty()) return EINVAL;
  uint64_t v = 0;
  bool over = false;
  // An excess is only remembered here, not returned at once, so that a later bad character still
  // wins: "999x" with max 255 is EINVAL.
  for (const char c : text) {
    if (c < '0' || c > '9') return EINVAL;
    const auto d = static_cast<uint64_t>(c - '0');
    // Checks v * 10 + d against max without computing it, so nothing can wrap. With max 255 and v
    // 25, digit 5 passes because (255 - 5) / 10 is 25, while digit 6 gives 24 and fails. d > max
    // is tested first because max - d would wrap below zero.
    over = over || d > max || v > (max - d) / 10;
    if (!over) v = v * 10 + d;
  }
  if (over) {
    value = max;
    return ERANGE;
  }
  value = v;
  return 0;
}

int parseDecimal(std::string_view text, double min, double max, double& value) {
  size_t i = 0;
  const size_t n = text.size();
  // Moves i past a run of digits and returns its length, so a missing part shows as 0.
  auto digits = [&] {
    const size_t from = i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  // Digits on both sides of the point are counted together: "5." and ".5" pass, "." does not.
  size_t mantissa = digits();
  if (i < n && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return EINVAL;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return EINVAL;
  }
  if (i != n) return EINVAL;
  // strtod needs a terminated string, which a string_view does not promise.
  const std::string copy(text);
  const double v = strtod(copy.c_str(), nullptr);
  // An overflow is out of range whatever the bounds.
  if (std::isinf(v) || v < min || v > max) {
    value = v < 0 ? min : max;
    return ERANGE;
  }
  value = v;
  return 0;
}
