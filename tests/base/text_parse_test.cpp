#include "base/text_parse.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>

namespace {

constexpr int kUnchanged = 777;

struct IntCase {
  const char* text;
  int code;
  int value;
};

TEST(TextParse, IntTable) {
  const IntCase cases[] = {
      {"0x1A", 0, 26},         {"0X1a", 0, 26},        {"017", 0, 15},
      {"09", 0, 0},            {"12abc", 0, 12},       {" -0x10", 0, -16},
      {"+42", 0, 42},          {"-7", 0, -7},          {"0", 0, 0},
      {"abc", 22, kUnchanged}, {"", 22, kUnchanged},   {"--5", 22, kUnchanged},
      {"3000000000", 34, INT_MAX}, {"-3000000000", 34, INT_MIN},
      {"99999999999999999999", 34, INT_MAX}, {"-99999999999999999999", 34, INT_MIN},
  };
  for (const IntCase& c : cases) {
    int v = kUnchanged;
    EXPECT_EQ(parseInt(c.text, v), c.code) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

TEST(TextParse, IntInRange) {
  const int lo = 10, hi = 20;
  int v = 0;
  EXPECT_EQ(parseIntInRange("5", lo, hi, v), 34);
  EXPECT_EQ(v, 10);
  EXPECT_EQ(parseIntInRange("21", lo, hi, v), 34);
  EXPECT_EQ(v, 20);
  EXPECT_EQ(parseIntInRange("0x14", lo, hi, v), 0);
  EXPECT_EQ(v, 20);
}

TEST(TextParse, UnsignedRejectsNegatives) {
  unsigned u = 1;
  EXPECT_EQ(parseUInt("-1", u), 34);
  EXPECT_EQ(u, UINT_MAX);
  EXPECT_EQ(parseUInt("4294967295", u), 0);
  EXPECT_EQ(u, UINT_MAX);
  EXPECT_EQ(parseUInt("4294967296", u), 34);
  EXPECT_EQ(parseUInt("-0", u), 0);
  EXPECT_EQ(u, 0u);

  // strtoull alone would give 2^64-1 for "-1" and call it success.
  const struct {
    const char* text;
    int code;
    uint64_t value;
  } cases[] = {
      {"-1", 34, UINT64_MAX},
      {" -5", 34, UINT64_MAX},
      {"-0x10", 34, UINT64_MAX},
      {"-99999999999999999999", 34, UINT64_MAX},
      {"18446744073709551615", 0, UINT64_MAX},
      {"18446744073709551616", 34, UINT64_MAX},
      {"0x10", 0, 16},
      {"x", 22, 3},
  };
  for (const auto& c : cases) {
    uint64_t v = 3;
    EXPECT_EQ(parseUInt64(c.text, v), c.code) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  const uint64_t lo = 5, hi = 10;
  uint64_t v = 0;
  EXPECT_EQ(parseUInt64InRange("-7", lo, hi, v), 34);
  EXPECT_EQ(v, 10u);
  EXPECT_EQ(parseUInt64InRange("3", lo, hi, v), 34);
  EXPECT_EQ(v, 5u);
  const unsigned ulo = 0, uhi = 100;
  unsigned uv = 0;
  EXPECT_EQ(parseUIntInRange("-1", ulo, uhi, uv), 34);
  EXPECT_EQ(uv, 100u);
}

TEST(TextParse, Int64Bounds) {
  int64_t v = 0;
  EXPECT_EQ(parseInt64("12345678901234567890", v), 34);
  EXPECT_EQ(v, INT64_MAX);
  EXPECT_EQ(parseInt64("-12345678901234567890", v), 34);
  EXPECT_EQ(v, INT64_MIN);
  EXPECT_EQ(parseInt64("-9223372036854775808", v), 0);
  EXPECT_EQ(v, INT64_MIN);
  const int64_t lo = -5, hi = 5;
  EXPECT_EQ(parseInt64InRange("-6", lo, hi, v), 34);
  EXPECT_EQ(v, -5);
}

TEST(TextParse, DoubleTable) {
  const struct {
    const char* text;
    int code;
    double value;
  } cases[] = {
      {"1e400", 34, DBL_MAX},  {"-1e400", 34, -DBL_MAX}, {"1e-400", 34, 0.0},
      {"-inf", 34, -DBL_MAX},  {"inf", 34, DBL_MAX},     {"2.5x", 0, 2.5},
      {"abc", 22, 0.0},        {"", 22, 0.0},            {"4.9e-320", 0, 4.9e-320},
  };
  for (const auto& c : cases) {
    double v = 7;
    EXPECT_EQ(parseDouble(c.text, v), c.code) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  double v = 0;
  EXPECT_EQ(parseDouble("nan", v), 0);
  EXPECT_TRUE(std::isnan(v));

  const double lo = 0.5, hi = 1.0;
  EXPECT_EQ(parseDoubleInRange("0.25", lo, hi, v), 34);
  EXPECT_EQ(v, 0.5);
  EXPECT_EQ(parseDoubleInRange("1e-400", lo, hi, v), 34);
  EXPECT_EQ(v, 0.5);
  EXPECT_EQ(parseDoubleInRange("2", lo, hi, v), 34);
  EXPECT_EQ(v, 1.0);
  // With an infinite maximum the overflow keeps infinity.
  const double inf = HUGE_VAL;
  EXPECT_EQ(parseDoubleInRange("1e400", lo, inf, v), 34);
  EXPECT_EQ(v, HUGE_VAL);
}

TEST(TextParse, DigitsTable) {
  struct Case {
    const char* text;
    uint64_t max;
    int code;
    uint64_t value;
  };
  const Case cases[] = {
      {"0", 9, 0, 0},          {"007", 9, 0, 7},          {"2147483647", INT32_MAX, 0, INT32_MAX},
      {"4294967295", UINT32_MAX, 0, UINT32_MAX},          {"18446744073709551615", UINT64_MAX, 0, UINT64_MAX},
      {"", 9, 22, kUnchanged}, {"-5", 9, 22, kUnchanged}, {"+5", 9, 22, kUnchanged},
      {" 5", 9, 22, kUnchanged}, {"0x10", 99, 22, kUnchanged}, {"12abc", 99, 22, kUnchanged},
      {"1e3", 9999, 22, kUnchanged}, {"10", 9, 34, 9},    {"2147483648", INT32_MAX, 34, INT32_MAX},
      {"18446744073709551616", UINT64_MAX, 34, UINT64_MAX}, {"99999999999999999999x", 9, 22, kUnchanged},
  };
  for (const Case& c : cases) {
    uint64_t v = kUnchanged;
    EXPECT_EQ(parseDigits(c.text, c.max, v), c.code) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

TEST(TextParse, DecimalTable) {
  struct Case {
    const char* text;
    int code;
    double value;
  };
  const double lo = -10, hi = 1e6;
  const Case cases[] = {
      {"0", 0, 0},          {"247", 0, 247},       {"1.23457e+06", 34, hi}, {"2.5e1", 0, 25},
      {"-0.5", 0, -0.5},    {"+3", 0, 3},          {".5", 0, 0.5},          {"5.", 0, 5},
      {"1E2", 0, 100},      {"1e-400", 0, 0},      {"-11", 34, lo},         {"1e308", 34, hi},
      {"1e999", 34, hi},    {"-1e999", 34, lo},    {"", 22, kUnchanged},    {"abc", 22, kUnchanged},
      {"inf", 22, kUnchanged}, {"nan", 22, kUnchanged}, {"0x10", 22, kUnchanged}, {" 5", 22, kUnchanged},
      {"5 ", 22, kUnchanged}, {"12abc", 22, kUnchanged}, {".", 22, kUnchanged},  {"-", 22, kUnchanged},
      {"1e", 22, kUnchanged}, {"1e+", 22, kUnchanged}, {"--5", 22, kUnchanged}, {"1.2.3", 22, kUnchanged},
  };
  for (const Case& c : cases) {
    double v = kUnchanged;
    EXPECT_EQ(parseDecimal(c.text, lo, hi, v), c.code) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  // The text need not end in a NUL.
  double v = 0;
  EXPECT_EQ(parseDecimal(std::string_view("12x", 2), 0, 100, v), 0);
  EXPECT_EQ(v, 12);
}

// Option values: the whole text is the number, finite and in range.
TEST(TextParse, WholeOptionNumbers) {
  struct WholeIntCase {
    const char* text;
    int64_t min, max;
    int base;
    int code;
    int64_t value;  // kUnchanged when not written
  };
  constexpr int64_t kNone = static_cast<int64_t>(kUnchanged);
  const WholeIntCase ints[] = {
      {"12", 0, 100, 10, 0, 12},           {"-12", -100, 100, 10, 0, -12},       {" 7", 0, 9, 10, 0, 7},
      {"+7", 0, 9, 10, 0, 7},              {"010", 0, 100, 10, 0, 10},          {"010", 0, 100, 0, 0, 8},
      {"0x10", 0, 100, 0, 0, 16},          {"0x10", 0, 100, 10, 22, kNone},     {"abc", 0, 9, 10, 22, kNone},
      {"", 0, 9, 10, 22, kNone},           {"=", 0, 9, 10, 22, kNone},          {"a=b=c", 0, 9, 10, 22, kNone},
      {"--bogus", 0, 9, 10, 22, kNone},    {"12x", 0, 99, 10, 22, kNone},       {"1.5", 0, 9, 10, 22, kNone},
      {"7 ", 0, 9, 10, 22, kNone},         {"-inf", INT32_MIN, INT32_MAX, 10, 22, kNone},
      {"1e308", 1, UINT32_MAX, 10, 22, kNone},
      {"0", 1, 9, 10, 34, kNone},          {"-5", 1, UINT32_MAX, 10, 34, kNone},
      {"2147483648", INT32_MIN, INT32_MAX, 10, 34, kNone},
      {"99999999999999999999", INT64_MIN, INT64_MAX, 10, 34, kNone},
  };
  for (const WholeIntCase& c : ints) {
    int64_t v = kNone;
    EXPECT_EQ(parseWholeInt64(c.text, c.min, c.max, v, c.base), c.code) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  struct DoubleCase {
    const char* text;
    double min, max;
    int code;
    double value;
  };
  const DoubleCase doubles[] = {
      {"0.25", 0, 1, 0, 0.25},  {"1e-3", 0, 1, 0, 1e-3},    {"-2", -DBL_MAX, DBL_MAX, 0, -2},
      {"", 0, 1, 22, -1},       {"abc", 0, 1, 22, -1},      {"0.3.1", 0, 1, 22, -1},
      {"--bogus", 0, 1, 22, -1}, {"1.5x", 0, 9, 22, -1},    {"1.5", 0, 1, 34, -1},
      {"0x10", 0, 1, 34, -1},   {"-0.1", 0, 1, 34, -1},     {"nan", -DBL_MAX, DBL_MAX, 34, -1},
      {"inf", -DBL_MAX, DBL_MAX, 34, -1}, {"-inf", -DBL_MAX, DBL_MAX, 34, -1},
      {"1e400", -DBL_MAX, DBL_MAX, 34, -1},
  };
  for (const DoubleCase& c : doubles) {
    double v = -1;
    EXPECT_EQ(parseWholeDouble(c.text, c.min, c.max, v), c.code) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

TEST(TextParse, Bool) {
  bool b = false;
  EXPECT_EQ(parseBool("TRUE", b), 0);
  EXPECT_TRUE(b);
  EXPECT_EQ(parseBool("fAlSe", b), 0);
  EXPECT_FALSE(b);
  b = true;
  EXPECT_EQ(parseBool("yes", b), 22);
  EXPECT_EQ(parseBool("", b), 22);
  EXPECT_EQ(parseBool("true ", b), 22);
  EXPECT_TRUE(b);
}

}  // namespace
