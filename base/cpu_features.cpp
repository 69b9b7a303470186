#include "base/cpu_features.h"

#include <cpuid.h>

#include <atomic>

CpuFeatures decodeCpuFeatures(uint32_t maxLeaf, uint32_t ecx1, uint32_t edx1, uint64_t xcr0) {
  CpuFeatures f;
  if (maxLeaf == 0) return f;
  f.sse2 = (edx1 >> 26) & 1;
  f.ssse3 = (ecx1 >> 9) & 1;
  f.sse41 = (ecx1 >> 19) & 1;
  const bool osxsave = (ecx1 >> 27) & 1;
  // The system must save both the SSE and the AVX register state.
  f.avx = osxsave && ((ecx1 >> 28) & 1) && (xcr0 & 6) == 6;
  return f;
}

namespace {

CpuFeatures probe() {
  unsigned maxLeaf = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(0, &maxLeaf, &b, &c, &d) || maxLeaf == 0) return {};
  unsigned a = 0;
  __get_cpuid(1, &a, &b, &c, &d);
  uint64_t xcr0 = 0;
  if ((c >> 27) & 1) {
    // XGETBV faults unless the system enabled it (OSXSAVE).
    uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    xcr0 = (uint64_t{hi} << 32) | lo;
  }
  return decodeCpuFeatures(maxLeaf, c, d, xcr0);
}

std::atomic<const CpuFeatures*> g_fake{nullptr};

}  // namespace

CpuFeatures cpuFeatures() {
  if (const CpuFeatures* fake = g_fake.load(std::memory_order_acquire)) return *fake;
  static const CpuFeatures real = probe();
  return real;
}

void setCpuFeaturesForTest(const CpuFeatures* fake) {
  g_fake.store(fake, std::memory_order_release);
}
