// The system-information text built from given sources, so that processors
// other than the one running can be described in tests.
#pragma once

#include <sys/utsname.h>

#include <cstddef>
#include <cstdint>

struct CpuidRegs {
  uint32_t eax, ebx, ecx, edx;
};

// One CPUID query: leaf and sub-leaf.
using CpuidFn = CpuidRegs (*)(uint32_t leaf, uint32_t subleaf);

// The processor's own CPUID.
CpuidRegs hostCpuid(uint32_t leaf, uint32_t subleaf);

// Writes the text into buf (size bytes, always terminated when size > 0) and
// returns its length. os: the uname result, or null when uname failed.
size_t buildSystemInfo(char* buf, size_t size, const struct utsname* os, CpuidFn cpuid);
