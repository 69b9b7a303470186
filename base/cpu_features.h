// The instruction sets the vector kernels may use, probed once per process.
//
// The kernels choose their code at run time, so that one binary runs on any
// x86-64; every choice reads this one probe. Tests fake an older processor
// through setCpuFeaturesForTest.
#pragma once

#include <cstdint>

struct CpuFeatures {
  bool sse2 = false;
  bool ssse3 = false;
  bool sse41 = false;
  bool avx = false;  // the processor has it and the system saves its registers
};

// Features from the raw probe: CPUID leaf 0's highest leaf, leaf 1's ECX and
// EDX, and XGETBV(0) (read only when leaf 1 reports OSXSAVE; else 0).
CpuFeatures decodeCpuFeatures(uint32_t maxLeaf, uint32_t ecx1, uint32_t edx1, uint64_t xcr0);

// The running processor's features (CPUID and XGETBV run on the first call),
// or the ones a test set.
CpuFeatures cpuFeatures();

// Replaces the probe's answer for every thread until called with null. For
// tests only.
void setCpuFeaturesForTest(const CpuFeatures* fake);
