/*
 * Turns the kernel's rusage and timeval figures into plain microsecond and byte counts; a failing
 * call yields zeros, so the outputs are defined either way.
 */
#include "base/sys_resources.h"

#include <sys/resource.h>
#include <sys/time.h>

namespace {

// Seconds are widened to 64 bits before the multiplication; 2 s and 500 us give 2000500.
int64_t micros(const timeval& tv) { return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec; }

}  // namespace

bool threadCpuTimes(CpuTimes& out) {
  rusage ru;
  if (getrusage(RUSAGE_THREAD, &ru) != 0) {
    out = CpuTimes{};
    return false;
  }
  out.user_ = micros(ru.ru_utime);
  out.system_ = micros(ru.ru_stime);
  return true;
}

bool processUsage(CpuTimes& cpu, int64_t& peakResidentBytes) {
  rusage ru;
  if (getrusage(RUSAGE_SELF, &ru) != 0) {
    cpu = CpuTimes{};
    peakResidentBytes = 0;
    return false;
  }
  cpu.user_ = micros(ru.ru_utime);
  cpu.system_ = micros(ru.ru_stime);
  // Linux reports ru_maxrss in KiB.
  peakResidentBytes = static_cast<int64_t>(ru.ru_maxrss) * 1024;
  return true;
}

int64_t wallClockMicros() {
  timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) return 0;
  return micros(tv);
}
