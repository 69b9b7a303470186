/*
 * Runs byte buffers through the order-0 and order-1 rANS coders and back, then gives the decoder
 * hand-built and damaged streams. Streams start with nine bytes: the order, the number of bytes
 * after the header and the decoded size, both little-endian in four bytes. A test that builds or
 * shortens a stream rewrites bytes 1 to 4 when it wants to get past the length check and reach the
 * tables and states behind it.
 */
#include "readdata/cram/rANS_static.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "readdata/scratch_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the coder's malloc'd buffer into a vector and frees it. The check is EXPECT because a
// fatal assertion cannot be used in a function that returns a value.
Bytes compress(const Bytes& in, int order) {
  uint32_t n = 0;
  uint8_t* out = rans_compress_order(in.data(), static_cast<uint32_t>(in.size()), &n, order);
  EXPECT_NE(out, nullptr);
  Bytes r(out, out + n);
  free(out);
  return r;
}

// Decoded bytes, or "failed" when the decoder refuses.
bool uncompress(const Bytes& in, Bytes* result) {
  uint32_t n = 0;
  uint8_t* out = rans_uncompress_any(in.data(), static_cast<uint32_t>(in.size()), &n);
  // A refusal leaves result as it was, so callers look at the return value first.
  if (out == nullptr) return false;
  result->assign(out, out + n);
  free(out);
  return true;
}

Bytes fromString(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The seed fixes the sequence, so a failure comes back on the next run.
Bytes randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Quality-like bytes: a few dominant values with runs, as in real blocks.
Bytes qualityBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  uint8_t q = 30;
  for (auto& x : b) {
    // One byte in four draws a new value from 35 to 74, which gives runs of about four equal
    // bytes.
    if (rng() % 4 == 0) q = static_cast<uint8_t>('!' + 2 + rng() % 40);
    x = q;
  }
  return b;
}

TEST(Rans, RoundTripsBothOrders) {
  // Sizes 1 to 5 lie around the four interleaved states, and 100003 and 65537 are not multiples of
  // four, so the states end unevenly.
  std::vector<std::pair<std::string, Bytes>> inputs = {
      {"1 byte", fromString("A")},
      {"2 bytes", fromString("AC")},
      {"3 bytes", fromString("ACG")},
      {"4 bytes", fromString("ACGT")},
      {"5 bytes", fromString("ACGTN")},
      {"one repeated byte", Bytes(1000, 'Q')},
      {"all 256 values once", [] {
         Bytes b(256);
         for (int i = 0; i < 256; ++i) b[i] = static_cast<uint8_t>(i);
         return b;
       }()},
      {"text", fromString(sampleBytes(100003, 7))},
      {"qualities", qualityBytes(65537, 3)},
      {"4 MiB random", randomBytes(4 << 20, 11)},
  };
  for (const auto& [name, in] : inputs) {
    for (int order : {0, 1}) {
      Bytes packed = compress(in, order);
      Bytes back;
      ASSERT_TRUE(uncompress(packed, &back)) << name << " order " << order;
      EXPECT_EQ(back, in) << name << " order " << order;
      EXPECT_EQ(packed[0], in.size() <= 3 ? 0 : order) << name;  // short order-1 inputs fall back
    }
  }
  // Random bytes cost at most a few per cent; repeated ones next to nothing.
  EXPECT_LT(compress(randomBytes(1 << 20, 5), 0).size(), (1u << 20) * 101 / 100);
  // Nine header bytes, four of table and sixteen of states make 29; at frequency 4095 of 4096 the
  // 100000 symbols add only about 35 bits.
  EXPECT_LT(compress(Bytes(100000, 'Q'), 0).size(), 40u);
}

TEST(Rans, RepeatedByteTakesTheWholeFrequencyRange) {
  Bytes packed = compress(Bytes(50, 'Z'), 0);
  // Header, then symbol Z with frequency 4095 in two bytes, then the end.
  ASSERT_GT(packed.size(), 13u);
  EXPECT_EQ(packed[9], 'Z');
  // The top bit marks a two-byte frequency: 4095 is stored as 0x8f, 0xff.
  EXPECT_EQ(packed[10], 0x80 | (4095 >> 8));
  EXPECT_EQ(packed[11], 4095 & 0xff);
  EXPECT_EQ(packed[12], 0);
}

TEST(Rans, RefusesStreamsWhoseLengthsDisagree) {
  for (int order : {0, 1}) {
    Bytes good = compress(fromString(sampleBytes(1000, 2)), order);
    Bytes back;
    Bytes longer = good;
    // The header still gives the old length, so one byte more or less must be refused.
    longer.push_back(0);
    EXPECT_FALSE(uncompress(longer, &back));
    Bytes shorter(good.begin(), good.end() - 1);
    EXPECT_FALSE(uncompress(shorter, &back));
    // Each decoder takes only its own order byte.
    auto* other = order == 0 ? rans_uncompress_O1 : rans_uncompress_O0;
    uint32_t n = 0;
    EXPECT_EQ(other(good.data(), static_cast<uint32_t>(good.size()), &n), nullptr);
    // A header alone, and a table without its states.
    EXPECT_FALSE(uncompress(Bytes(good.begin(), good.begin() + 5), &back));
    // Header plus five table bytes. The length is set to 5 to match, so the refusal has to come
    // from decoding, not from the length check.
    Bytes cut(good.begin(), good.begin() + 14);
    uint32_t len = static_cast<uint32_t>(cut.size() - 9);
    for (int i = 0; i < 4; ++i) cut[1 + i] = static_cast<uint8_t>(len >> (8 * i));
    EXPECT_FALSE(uncompress(cut, &back));
  }
}

TEST(Rans, OrderOneZeroFrequencyMeansTheWholeRange) {
  // Contexts 0 and 'A', each with 'A' at stored frequency 0 (= 4096): the
  // states never change and every byte decodes to 'A'.
  Bytes stream = {1, 0, 0, 0, 0, 10, 0, 0, 0, 0x00, 'A', 0x00, 0x00, 'A', 'A', 0x00, 0x00, 0x00};
  // Four states of 0x00800000. With frequency 4096 and start 0 a decoding step gives 4096 * (x >>
  // 12) + (x & 4095), which is x again.
  for (int s = 0; s < 4; ++s) stream.insert(stream.end(), {0x00, 0x00, 0x80, 0x00});
  uint32_t len = static_cast<uint32_t>(stream.size() - 9);
  for (int i = 0; i < 4; ++i) stream[1 + i] = static_cast<uint8_t>(len >> (8 * i));
  Bytes back;
  ASSERT_TRUE(uncompress(stream, &back));
  EXPECT_EQ(back, Bytes(10, 'A'));

  // Totals above 4096 are corrupt input, not a crash.
  Bytes over = {0, 0, 0, 0, 0, 4, 0, 0, 0, 'A', 0x90, 0x00, 'C', 0x01, 0x00};
  // 'A' has 0x90 0x00, which is 4096, and 'C' adds 1, so the total is 4097. The states are well
  // formed, which leaves the table as the reason to refuse.
  for (int s = 0; s < 4; ++s) over.insert(over.end(), {0x00, 0x00, 0x80, 0x00});
  len = static_cast<uint32_t>(over.size() - 9);
  for (int i = 0; i < 4; ++i) over[1 + i] = static_cast<uint8_t>(len >> (8 * i));
  EXPECT_FALSE(uncompress(over, &back));
}

// Either result is accepted, as a changed byte may still decode; the test fails through a crash or
// a memory checker.
TEST(Rans, DamagedStreamsNeverReadOutOfBounds) {
  std::mt19937 rng(42);
  for (int order : {0, 1}) {
    const Bytes good = compress(qualityBytes(3000, 9), order);
    for (int trial = 0; trial < 150; ++trial) {
      Bytes bad = good;
      // Never below 9, so the header survives: odd trials cut there and correct the length, even
      // ones change that byte.
      size_t cut = 9 + rng() % (bad.size() - 9);
      if (trial % 2) {
        bad.resize(cut);
        uint32_t len = static_cast<uint32_t>(bad.size() - 9);
        for (int i = 0; i < 4; ++i) bad[1 + i] = static_cast<uint8_t>(len >> (8 * i));
      } else {
        // The mask is 1 to 255, never 0, so the byte really changes.
        bad[cut] ^= static_cast<uint8_t>(1 + rng() % 255);
      }
      Bytes back;
      (void)uncompress(bad, &back);
    }
  }
}

}  // namespace
