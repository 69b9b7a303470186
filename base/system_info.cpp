/*
 * Describes the operating system and processor as text, and samples the process's clock and
 * memory. systemInfo fills one static buffer through buildSystemInfo, which takes its uname result
 * and CPUID function as arguments and writes through BoundedText, so a small buffer shortens the
 * text. The other probes keep no state between calls.
 */
#include "base/system_info.h"

#include <cpuid.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/system_info_internal.h"

namespace {

// Appends to a fixed buffer; every write is cut to the room left.
class BoundedText {
 public:
  BoundedText(char* buf, size_t size) : buf_(buf), size_(size) {
    if (size_) buf_[0] = '\0';
  }

  __attribute__((format(printf, 2, 3))) void add(const char* format, ...) {
    if (room() <= 1) return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buf_ + len_, room(), format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, so a cut write advances only as
    // far as the terminator: with room 10 and n 25, len_ grows by 9.
    if (n > 0) len_ += static_cast<size_t>(n) < room() ? static_cast<size_t>(n) : room() - 1;
  }

  void addBytes(const char* bytes, size_t n) {
    if (room() <= 1) return;
    if (n > room() - 1) n = room() - 1;
    memcpy(buf_ + len_, bytes, n);
    len_ += n;
    buf_[len_] = '\0';
  }

  size_t room() const { return size_ - len_; }
  size_t length() const { return len_; }

 private:
  char* buf_;
  size_t size_;
  size_t len_ = 0;
};

void putRegister(char* out, uint32_t reg) { memcpy(out, &reg, 4); }

}  // namespace

CpuidRegs hostCpuid(uint32_t leaf, uint32_t subleaf) {
  CpuidRegs r{};
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

size_t buildSystemInfo(char* buf, size_t size, const struct utsname* os, CpuidFn cpuid) {
  if (size == 0) return 0;
  BoundedText text(buf, size);
  if (os) text.add("os version: %s %s\n", os->sysname, os->release);

  CpuidRegs r = cpuid(0, 0);
  uint32_t maxLeaf = r.eax;
  char vendor[12];
  // Leaf 0 spells the vendor in the order EBX, EDX, ECX and without a terminator, hence addBytes
  // with an explicit length.
  putRegister(vendor, r.ebx);
  putRegister(vendor + 4, r.edx);
  putRegister(vendor + 8, r.ecx);
  text.add("cpu vendor: ");
  text.addBytes(vendor, sizeof(vendor));
  text.add("\n");
  if (maxLeaf != 0) {
    r = cpuid(1, 0);
    text.add(" signature: %08x\n", r.eax);
    text.add("  features: %08x %08x\n", r.edx, r.ecx);
    if (maxLeaf >= 7) {
      r = cpuid(7, 0);
      text.add("  extended: %08x %08x\n", r.ebx, r.ecx);
    }
  }

  // The extended leaves have their own maximum, separate from maxLeaf, and each is queried only
  // once that maximum covers it.
  uint32_t maxExtended = cpuid(0x80000000u, 0).eax;
  if (maxExtended < 0x80000001u) return text.length();
  r = cpuid(0x80000001u, 0);
  text.add("  amd bits: %08x %08x\n", r.edx, r.ecx);
  // The brand line needs its label, 48 bytes, the newline and the terminator.
  if (maxExtended < 0x80000004u || text.room() < 62) return text.length();
  char brand[48];
  for (uint32_t i = 0; i < 3; ++i) {
    r = cpuid(0x80000002u + i, 0);
    // Each leaf yields 16 bytes, so the last one (i = 2) fills bytes 32 to 47.
    putRegister(brand + 16 * i, r.eax);
    putRegister(brand + 16 * i + 4, r.ebx);
    putRegister(brand + 16 * i + 8, r.ecx);
    putRegister(brand + 16 * i + 12, r.edx);
  }
  text.add("     brand: ");
  // Stops at zero padding, yet stays within the array when the brand fills all 48 bytes.
  text.addBytes(brand, strnlen(brand, sizeof(brand)));
  text.add("\n");
  return text.length();
}

const char* systemInfo() {
  static char info[1024];
  // The text is its own "already built" flag: the vendor line is written whatever uname returns,
  // so a finished buffer does not start with a terminator.
  if (info[0] != '\0') return info;
  struct utsname os;
  buildSystemInfo(info, sizeof(info), uname(&os) == 0 ? &os : nullptr, hostCpuid);
  return info;
}

double wallClockSeconds() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

int64_t peakMemory() {
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<int64_t>(usage.ru_maxrss) * 1024;  // KiB on Linux
}

int64_t residentMemory() {
  // Linux has no task-information call: the second field of statm is the
  // resident size in pages.
  int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[128];
  ssize_t n = read(fd, buf, sizeof(buf) - 1);
  close(fd);
  if (n <= 0) return 0;
  buf[n] = '\0';
  char* end = nullptr;
  strtoull(buf, &end, 10);  // total program size
  if (end == buf) return 0;
  char* resEnd = nullptr;
  // Continues where the first number ended. For "5000 1200 ..." and 4096-byte pages the result is
  // 1200 * 4096 = 4915200.
  unsigned long long pages = strtoull(end, &resEnd, 10);
  long pageSize = sysconf(_SC_PAGESIZE);
  if (resEnd == end || pageSize <= 0) return 0;
  return static_cast<int64_t>(pages) * pageSize;
}
