/*
 * Checks fastCrc32, and the crcFold and zlibCrc32 paths beneath it, against known values and zlib.
 * The sweeps over short lengths call crcFold directly only where cpuHasFolding allows it, because
 * its instructions may be missing on other processors. Each function takes the CRC so far as its
 * first argument, starting from 0.
 */
#include "readdata/crc32.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <vector>

namespace {

using crc32_detail::crcFold;
using crc32_detail::zlibCrc32;

// Uses crc32_z because it takes a size_t length, where crc32 takes an unsigned int.
uint32_t reference(uint32_t crc, const uint8_t* p, size_t n) {
  return static_cast<uint32_t>(crc32_z(crc, p, n));
}

// A xorshift generator with a fixed start. The start must not be zero, since zero would only ever
// produce zero.
std::vector<uint8_t> noise(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 0x12345678;
  for (auto& b : v) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return v;
}

TEST(FastCrc32, CheckValueAndEmptyBuffer) {
  EXPECT_EQ(fastCrc32(0, "123456789", 9), 0xCBF43926u);
  // An empty buffer must hand back the running CRC unchanged.
  EXPECT_EQ(fastCrc32(0xdeadbeef, "x", 0), 0xdeadbeefu);
  EXPECT_EQ(crcFold(0xdeadbeef, "x", 0), 0xdeadbeefu);
  EXPECT_EQ(zlibCrc32(0xdeadbeef, "x", 0), 0xdeadbeefu);
}

TEST(FastCrc32, EqualsZlibOverLengthsAndAlignments) {
  std::vector<uint8_t> data = noise(300 + 16 + 70000);
  bool fold = crc32_detail::cpuHasFolding();
  for (size_t align = 0; align < 16; ++align) {
    for (size_t len = 0; len <= 300; ++len) {
      const uint8_t* p = data.data() + align;
      uint32_t want = reference(0, p, len);
      ASSERT_EQ(fastCrc32(0, p, len), want) << "align " << align << " len " << len;
      if (fold) {
        ASSERT_EQ(crcFold(0, p, len), want) << "align " << align << " len " << len;
      }
    }
  }
  // A whole block's worth, and one that is not a multiple of 16.
  for (size_t len : {65280u, 65279u, 69999u}) EXPECT_EQ(fastCrc32(0, data.data() + 3, len), reference(0, data.data() + 3, len));
}

TEST(FastCrc32, ContinuingEqualsOneCall) {
  std::vector<uint8_t> data = noise(5000);
  uint32_t whole = fastCrc32(0, data.data(), data.size());
  // The cuts leave both short and long pieces on either side, 4999 leaving a single byte.
  for (size_t cut : {1u, 64u, 999u, 4999u}) {
    uint32_t part = fastCrc32(0, data.data(), cut);
    EXPECT_EQ(fastCrc32(part, data.data() + cut, data.size() - cut), whole) << cut;
  }
}

TEST(FastCrc32, StopsAtTheEndOfTheBuffer) {
  long page = sysconf(_SC_PAGESIZE);
  auto* base = static_cast<uint8_t*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  // The second page is made unreadable and each buffer ends right before it, so reading a single
  // byte too far faults at once.
  ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
  std::vector<uint8_t> data = noise(page);
  memcpy(base, data.data(), page);
  for (size_t len = 1; len <= 300; ++len) {
    const uint8_t* p = base + page - len;
    ASSERT_EQ(fastCrc32(0, p, len), reference(0, p, len)) << len;
    if (crc32_detail::cpuHasFolding()) {
      ASSERT_EQ(crcFold(0, p, len), reference(0, p, len)) << len;
    }
  }
  munmap(base, 2 * page);
}

}  // namespace
