/*
 * Checks Base64 encoding and decoding against known pairs, then round-trips 200 bytes through both
 * output forms: one unbroken line, or lines of 64 characters each ended by a newline.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string decodeToString(const std::string& text) {
  std::vector<uint8_t> bytes;
  int n = base64Decode(text, bytes);
  // A result of zero or less comes back as text such as "<0>", so a failed decode shows its code
  // in the mismatch.
  if (n <= 0) return "<" + std::to_string(n) + ">";
  return std::string(bytes.begin(), bytes.begin() + n);
}

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : cases) {
    std::string p = plain;
    EXPECT_EQ(base64Encode(p.data(), static_cast<int>(p.size()), true), coded);
    EXPECT_EQ(base64Encode(p.data(), static_cast<int>(p.size()), false), std::string(coded) + "\n");
    EXPECT_EQ(decodeToString(coded), p);
  }
  // Regrouped in sixes, these 24 bits are 62, 63, 62, 63, the two values written '+' and '/'.
  const unsigned char high[] = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64Encode(high, 3, true), "+/+/");
}

TEST(Base64, LinesOf64AndOneLineDecodeAlike) {
  std::string data;
  for (int i = 0; i < 200; ++i) data += static_cast<char>(i * 7);
  std::string lines = base64Encode(data.data(), static_cast<int>(data.size()), false);
  std::string one = base64Encode(data.data(), static_cast<int>(data.size()), true);
  EXPECT_EQ(one.find('\n'), std::string::npos);
  // 200 bytes make 67 groups of 4, 268 characters, so the wrapped form has several full lines.
  ASSERT_GT(one.size(), 128u);
  EXPECT_EQ(lines.substr(0, 65), one.substr(0, 64) + "\n");
  EXPECT_EQ(lines.back(), '\n');
  EXPECT_EQ(decodeToString(lines), data);
  EXPECT_EQ(decodeToString(one), data);
  std::vector<uint8_t> bytes;
  EXPECT_LE(base64Decode("", bytes), 0);
  EXPECT_LE(base64Decode("!!!!", bytes), 0);
}

}  // namespace
