// Operating-system queries behind the profiling timers: per-thread and
// per-process CPU time and the process's peak resident size.
// (Current resident size: residentMemory in base/system_info.h.)
#pragma once

#include <cstdint>

// CPU time in microseconds.
struct CpuTimes {
  int64_t user_ = 0;
  int64_t system_ = 0;
};

// The calling thread's CPU time. Returns false (and zeros) when the system
// cannot tell.
bool threadCpuTimes(CpuTimes& out);

// The whole process's CPU time so far and its peak resident size in bytes.
// Returns false (and zeros) when the system cannot tell.
bool processUsage(CpuTimes& cpu, int64_t& peakResidentBytes);

// Time of day in microseconds since the epoch, 0 when it cannot be read.
int64_t wallClockMicros();
