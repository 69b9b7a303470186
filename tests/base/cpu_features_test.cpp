/*
 * Feeds made-up CPUID and XCR0 values to the decoder and compares four feature flags, then swaps
 * the processor's reported features for a fake set and back. Decoding is tested apart from the
 * real machine, so the cases hold on any x86-64 processor.
 */
#include "base/cpu_features.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kSse2 = 1u << 26;                                       // leaf 1 EDX
constexpr uint32_t kSsse3 = 1u << 9, kSse41 = 1u << 19;                    // leaf 1 ECX
constexpr uint32_t kOsxsave = 1u << 27, kAvx = 1u << 28;                   // leaf 1 ECX

TEST(CpuFeatures, DecodesTheProbe) {
  struct Case {
    const char* what;
    uint32_t maxLeaf, ecx, edx;
    uint64_t xcr0;
    CpuFeatures expect;
  };
  // The first row sets every register bit, so it shows that a maximum leaf of 0 overrides them
  // all. In the AVX rows XCR0 7 and 3 differ in bit 2, the YMM state: without it AVX is reported
  // as absent although the processor has it.
  const Case cases[] = {
      {"no leaf 1", 0, ~0u, ~0u, ~0ull, {false, false, false, false}},
      {"plain x86-64", 1, 0, kSse2, 0, {true, false, false, false}},
      {"SSSE3", 1, kSsse3, kSse2, 0, {true, true, false, false}},
      {"SSE4.1", 1, kSsse3 | kSse41, kSse2, 0, {true, true, true, false}},
      {"AVX", 13, kSsse3 | kSse41 | kOsxsave | kAvx, kSse2, 7, {true, true, true, true}},
      // The system does not save the AVX registers.
      {"AVX, XCR0 without YMM", 13, kSsse3 | kSse41 | kOsxsave | kAvx, kSse2, 3,
       {true, true, true, false}},
      {"AVX without OSXSAVE", 13, kSsse3 | kSse41 | kAvx, kSse2, 7, {true, true, true, false}},
  };
  for (const Case& c : cases) {
    const CpuFeatures f = decodeCpuFeatures(c.maxLeaf, c.ecx, c.edx, c.xcr0);
    EXPECT_EQ(f.sse2, c.expect.sse2) << c.what;
    EXPECT_EQ(f.ssse3, c.expect.ssse3) << c.what;
    EXPECT_EQ(f.sse41, c.expect.sse41) << c.what;
    EXPECT_EQ(f.avx, c.expect.avx) << c.what;
  }
}

TEST(CpuFeatures, TestsMayFakeTheProcessor) {
  // A copy, so it keeps the true values while the fake is in place.
  const CpuFeatures real = cpuFeatures();
  EXPECT_TRUE(real.sse2);  // every x86-64
  const CpuFeatures old{true, false, false, false};
  setCpuFeaturesForTest(&old);
  EXPECT_FALSE(cpuFeatures().ssse3);
  // Null brings the real features back; otherwise later tests in this process would see the fake
  // ones.
  setCpuFeaturesForTest(nullptr);
  EXPECT_EQ(cpuFeatures().avx, real.avx);
  EXPECT_EQ(cpuFeatures().sse41, real.sse41);
}

}  // namespace
