/*
 * Reads lines of very different lengths from one in-memory stream and checks the returned lengths,
 * the text and the reuse of the grown buffer.
 */
#include "base/line_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LineBuffer, ReadsLinesOfAnyLengthIntoOneBuffer) {
  const std::string longLine(5000, 'x');
  std::string text = "a\n" + longLine + "\n\nlast";
  FILE* f = fmemopen(text.data(), text.size(), "r");
  ASSERT_NE(f, nullptr);
  LineBuffer line;
  EXPECT_EQ(line.read(f), 2);
  EXPECT_STREQ(line.data, "a\n");
  EXPECT_EQ(line.read(f), 5001);
  EXPECT_EQ(std::string(line.data), longLine + "\n");
  const size_t grown = line.capacity;
  // An empty line still counts its newline, which keeps it distinct from end of file.
  EXPECT_EQ(line.read(f), 1);
  EXPECT_EQ(line.read(f), 4);  // the last line, without its newline
  EXPECT_STREQ(line.data, "last");
  EXPECT_EQ(line.capacity, grown);  // reused, not shrunk
  EXPECT_EQ(line.read(f), -1);
  EXPECT_EQ(ferror(f), 0);
  fclose(f);
}

}  // namespace
