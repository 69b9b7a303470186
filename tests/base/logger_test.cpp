/*
 * Captures standard error around logger calls and splits the output into a time stamp and a fixed
 * tail. The stamp changes with each run, so isStamp() checks only its shape, and one test compares
 * the parsed time with the clock.
 */
#include "base/logger.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <string>

namespace {

Logger unitLogger("LoggerTest");

// Whether text has the shape of the log time: '9' stands for any digit.
bool isStamp(const std::string& text) {
  const std::string shape = "9999-99-99/99:99:99.999999";
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    // isdigit is undefined for negative values, which a plain char can hold, hence the cast.
    bool ok = shape[i] == '9' ? isdigit(static_cast<unsigned char>(text[i])) != 0 : text[i] == shape[i];
    if (!ok) return false;
  }
  return true;
}

std::string logged(const Logger& logger, unsigned level, const char* message) {
  testing::internal::CaptureStderr();
  logger.log(level, message);
  return testing::internal::GetCapturedStderr();
}

TEST(Logger, WritesUpToInformationLevel) {
  EXPECT_EQ(unitLogger.level(), 2);
  struct Case {
    unsigned level;
    const char* message;
    const char* expectedTail;  // empty: nothing written
  } cases[] = {
      {kLogError, "disk gone", " LoggerTest ERROR:disk gone\n"},
      {kLogWarn, "low memory", " LoggerTest WARN :low memory\n"},
      {kLogInfo, "started", " LoggerTest INFO :started\n"},
      {kLogInfo, "own newline\n", " LoggerTest INFO :own newline\n\n"},
      {kLogDebug, "hidden", ""},
      {kLogTrace, "hidden", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string out = logged(unitLogger, c.level, c.message);
    std::string tail = c.expectedTail;
    if (tail.empty()) {
      EXPECT_EQ(out, "");
      continue;
    }
    // Must stop the test on failure, since the subtraction below would wrap around for shorter
    // output.
    ASSERT_GT(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_TRUE(isStamp(out.substr(0, out.size() - tail.size()))) << out;
  }
}

TEST(Logger, TimeIsLocalNow) {
  std::string out = logged(unitLogger, kLogInfo, "x");
  struct tm when = {};
  ASSERT_NE(strptime(out.c_str(), "%Y-%m-%d/%H:%M:%S", &when), nullptr) << out;
  // Lets mktime work out whether daylight saving time applies; the stamp does not say.
  when.tm_isdst = -1;
  double skew = difftime(mktime(&when), time(nullptr));
  // The skew is logged time minus current time, so a slow run makes it negative and gets the wider
  // limit.
  EXPECT_LE(skew, 1.0);
  EXPECT_GE(skew, -60.0);
}

TEST(Logger, NullTagReportsOnceAndStaysSilent) {
  testing::internal::CaptureStderr();
  // The complaint comes from the constructor, so capture has to start before it.
  Logger silent(nullptr);
  std::string made = testing::internal::GetCapturedStderr();
  const std::string tail = " INIT ERROR:Initial logger with NULL tag.\n";
  ASSERT_GT(made.size(), tail.size()) << made;
  EXPECT_EQ(made.substr(made.size() - tail.size()), tail);
  EXPECT_TRUE(isStamp(made.substr(0, made.size() - tail.size()))) << made;
  EXPECT_EQ(logged(silent, kLogError, "never"), "");
}

}  // namespace
