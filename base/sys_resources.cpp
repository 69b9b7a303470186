#include "base/sys_resources.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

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

int64_t residentBytes() {
  // /proc/self/statm: total program size, then resident pages. Read with plain
  // calls so that it is usable from any thread without stdio locking.
  int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[128];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return 0;
  buf[n] = '\0';
  char* end = nullptr;
  strtoll(buf, &end, 10);
  if (end == buf) return 0;
  char* p = end;
  long long pages = strtoll(p, &end, 10);
  if (end == p || pages < 0) return 0;
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return 0;
  return static_cast<int64_t>(pages) * pageSize;
}

int64_t wallClockMicros() {
  timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) return 0;
  return micros(tv);
}
