#include "base/system_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "base/system_info_internal.h"

namespace {

uint32_t text4(const char* s) {
  uint32_t v;
  memcpy(&v, s, 4);
  return v;
}

// A processor described by its CPUID leaves; leaves not listed read as zeros.
std::map<uint32_t, CpuidRegs> fakeLeaves;

CpuidRegs fakeCpuid(uint32_t leaf, uint32_t subleaf) {
  EXPECT_EQ(subleaf, 0u);
  auto it = fakeLeaves.find(leaf);
  return it == fakeLeaves.end() ? CpuidRegs{} : it->second;
}

// Brand text spread over leaves 0x80000002..4, zero-padded to 48 bytes.
void setBrand(const char* brand) {
  char bytes[48] = {};
  memcpy(bytes, brand, strnlen(brand, 48));
  for (uint32_t i = 0; i < 3; ++i)
    fakeLeaves[0x80000002u + i] = {text4(bytes + 16 * i), text4(bytes + 16 * i + 4),
                                   text4(bytes + 16 * i + 8), text4(bytes + 16 * i + 12)};
}

void setProcessor(uint32_t maxLeaf, uint32_t maxExtended) {
  fakeLeaves.clear();
  fakeLeaves[0] = {maxLeaf, text4("Genu"), text4("ntel"), text4("ineI")};
  fakeLeaves[1] = {0x000906ea, 0, 0x7ffafbff, 0xbfebfbff};
  fakeLeaves[7] = {0, 0x029c67af, 0x40000000, 0};
  fakeLeaves[0x80000000u] = {maxExtended, 0, 0, 0};
  fakeLeaves[0x80000001u] = {0, 0, 0x00000121, 0x2c100800};
  setBrand("Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
}

std::string build(const struct utsname* os, size_t size = 1024) {
  std::vector<char> buf(size, '#');
  size_t n = buildSystemInfo(buf.data(), size, os, fakeCpuid);
  EXPECT_EQ(n, strlen(buf.data()));
  return buf.data();
}

struct utsname linuxOs() {
  struct utsname os = {};
  strcpy(os.sysname, "Linux");
  strcpy(os.release, "6.1.0-18-amd64");
  return os;
}

const char kFullText[] =
    "os version: Linux 6.1.0-18-amd64\n"
    "cpu vendor: GenuineIntel\n"
    " signature: 000906ea\n"
    "  features: bfebfbff 7ffafbff\n"
    "  extended: 029c67af 40000000\n"
    "  amd bits: 2c100800 00000121\n"
    "     brand: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\n";

TEST(SystemInfo, DescribesProcessorLeafByLeaf) {
  struct utsname os = linuxOs();
  struct Case {
    const char* name;
    uint32_t maxLeaf, maxExtended;
    bool haveOs;
    std::string expected;
  } cases[] = {
      {"full", 0xd, 0x80000008u, true, kFullText},
      {"no uname", 0xd, 0x80000008u, false, std::string(kFullText).substr(strlen("os version: Linux 6.1.0-18-amd64\n"))},
      {"no leaf 7", 6, 0x80000008u, true,
       "os version: Linux 6.1.0-18-amd64\ncpu vendor: GenuineIntel\n signature: 000906ea\n"
       "  features: bfebfbff 7ffafbff\n  amd bits: 2c100800 00000121\n"
       "     brand: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\n"},
      {"only leaf 0", 0, 0x80000004u, true,
       "os version: Linux 6.1.0-18-amd64\ncpu vendor: GenuineIntel\n  amd bits: 2c100800 00000121\n"
       "     brand: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\n"},
      {"no brand leaves", 0xd, 0x80000003u, true,
       std::string(kFullText).substr(0, strlen(kFullText) - strlen("     brand: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\n"))},
      {"no extended leaves", 0xd, 0x80000000u, true,
       "os version: Linux 6.1.0-18-amd64\ncpu vendor: GenuineIntel\n signature: 000906ea\n"
       "  features: bfebfbff 7ffafbff\n  extended: 029c67af 40000000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setProcessor(c.maxLeaf, c.maxExtended);
    EXPECT_EQ(build(c.haveOs ? &os : nullptr), c.expected);
  }
}

TEST(SystemInfo, BrandOfFullFortyEightBytesHasNoTerminatorOfItsOwn) {
  setProcessor(0xd, 0x80000004u);
  std::string brand(48, 'B');
  setBrand(brand.c_str());
  std::string text = build(nullptr);
  EXPECT_NE(text.find("     brand: " + brand + "\n"), std::string::npos) << text;
}

TEST(SystemInfo, StaysInsideSmallBuffers) {
  struct utsname os = linuxOs();
  setProcessor(0xd, 0x80000008u);
  std::string full = kFullText;
  // Too little room for the brand line leaves it out; below that every
  // line is cut to the room left.
  size_t withoutBrand = full.size() - strlen("     brand: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\n");
  EXPECT_EQ(build(&os, withoutBrand + 62), full);
  EXPECT_EQ(build(&os, withoutBrand + 61), full.substr(0, withoutBrand));
  for (size_t size : {1, 2, 10, 40, 100}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(build(&os, size), full.substr(0, size - 1));
  }
}

TEST(SystemInfo, HostTextIsBuiltOnce) {
  const char* first = systemInfo();
  std::string copy = first;
  EXPECT_EQ(copy.rfind("os version: Linux ", 0), 0u) << copy;
  EXPECT_NE(copy.find("\ncpu vendor: "), std::string::npos);
  EXPECT_LT(copy.size(), 1024u);
  EXPECT_EQ(systemInfo(), first);
  EXPECT_EQ(copy, systemInfo());
}

TEST(ResourceProbes, ReportBytes) {
  // Touch 64 MiB so that both probes must see it, whatever their units.
  const size_t size = 64 << 20;
  std::vector<char> block(size, 1);
  int64_t resident = residentMemory();
  int64_t peak = peakMemory();
  EXPECT_GE(resident, static_cast<int64_t>(size));
  EXPECT_GE(peak, static_cast<int64_t>(size));
  EXPECT_LT(resident, int64_t{1} << 40);
  EXPECT_LT(peak, int64_t{1} << 40);
  EXPECT_EQ(block[size - 1], 1);
  double now = wallClockSeconds();
  EXPECT_NEAR(now, static_cast<double>(time(nullptr)), 2.0);
}

}  // namespace
