// CRC-32 of gzip, BGZF and CRAM (zlib's crc32), with a carry-less-multiply
// routine chosen once per process when the processor has it.
#pragma once

#include <cstdint>

extern "C" {
// Equals zlib's crc32(crc, data, length): 0 starts a fresh CRC, a previous
// result continues it. A length of 0 returns crc unchanged.
uint32_t fastCrc32(uint32_t crc, const void* data, uint64_t length);
}

namespace crc32_detail {
// The plain and the folding routines, exposed for tests of both.
uint32_t zlibCrc32(uint32_t crc, const void* data, uint64_t length);
uint32_t crcFold(uint32_t crc, const void* data, uint64_t length);
// Whether the processor has PCLMULQDQ, SSSE3 and SSE4.1 (CPUID leaf 1).
bool cpuHasFolding();
}  // namespace crc32_detail
