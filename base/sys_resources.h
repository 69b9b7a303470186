// Operating-system queries behind the profiling timers and memory probes:
// per-thread and per-process CPU time, peak and current resident memory.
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

// Current resident size of the process in bytes, 0 when it cannot be read.
int64_t residentBytes();

// Time of day in microseconds since the epoch, 0 when it cannot be read.
int64_t wallClockMicros();
