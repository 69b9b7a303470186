/*
 * Computes CRC-32 with zlib or with the folding routine, whichever suits the processor, and keeps
 * the choice in an atomic pointer for later calls.
 */
#include "readdata/crc32.h"

#include <atomic>
#include <cpuid.h>
#include <zlib.h>

namespace crc32_detail {

uint32_t zlibCrc32(uint32_t crc, const void* data, uint64_t length) {
  return static_cast<uint32_t>(crc32_z(crc, static_cast<const Bytef*>(data), length));
}

bool cpuHasFolding() {
  unsigned eax, ebx, ecx, edx;
  // Leaf 0 reports the highest leaf, so the feature bits are read after it shows there are more.
  if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx) || eax == 0) return false;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  constexpr unsigned kPclmulSsse3Sse41 = 0x80202;
  // Compared with the whole mask because crcFold needs all three features.
  return (ecx & kPclmulSsse3Sse41) == kPclmulSsse3Sse41;
}

}  // namespace crc32_detail

namespace {

using CrcFn = uint32_t (*)(uint32_t, const void*, uint64_t);

// Racing first calls may each choose; they store the same routine.
std::atomic<CrcFn> chosen{nullptr};

CrcFn choose() {
  CrcFn fn = crc32_detail::cpuHasFolding() ? crc32_detail::crcFold : crc32_detail::zlibCrc32;
  chosen.store(fn, std::memory_order_release);
  return fn;
}

}  // namespace

extern "C" uint32_t fastCrc32(uint32_t crc, const void* data, uint64_t length) {
  if (length == 0) return crc;
  CrcFn fn = chosen.load(std::memory_order_acquire);
  if (fn == nullptr) fn = choose();
  return fn(crc, data, length);
}
