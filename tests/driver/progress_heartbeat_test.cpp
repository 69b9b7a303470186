/*
 * Runs ProgressHeartbeat in real time against a temporary file and reads back what it printed.
 * Each heartbeat lives in its own block, so its destructor has run before the file is read.
 */
#include "driver/progress_heartbeat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

namespace {

// Reading to the end leaves the position there, so later output is appended and the next call
// returns old and new text together.
std::string written(FILE* f) {
  fflush(f);
  rewind(f);
  std::string text;
  for (int c; (c = fgetc(f)) != EOF;) text += static_cast<char>(c);
  return text;
}

TEST(ProgressHeartbeat, BeatsUntilDestroyedAndStopsAtOnce) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  {
    ProgressHeartbeat beat(std::chrono::milliseconds(10), f);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::string text = written(f);
  EXPECT_EQ(text.rfind("progress: running, elapsed ", 0), 0u) << text;
  EXPECT_NE(text.find("MB\n"), std::string::npos);
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  {
    // A long period: the destructor does not wait for it.
    ProgressHeartbeat beat(std::chrono::hours(1), f);
  }
  std::string after = written(f);
  size_t linesAfter = 0;
  for (char c : after) linesAfter += c == '\n';
  EXPECT_EQ(linesAfter, lines);
  fclose(f);
}

TEST(ProgressHeartbeat, WaitsAFullPeriodAfterAnyProgressLine) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  {
    // Lines printed far more often than the period: the heartbeat stays quiet.
    ProgressHeartbeat beat(std::chrono::milliseconds(2000), f);
    // 60 waits of 50 ms last at least 3 s, longer than the 2 s period, so a heartbeat that ignored
    // noteProgressLine() would have printed.
    for (int i = 0; i < 60; ++i) {
      noteProgressLine();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  EXPECT_EQ(written(f), "");
  fclose(f);
}

}  // namespace
