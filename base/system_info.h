// Identification of the operating system and processor for the run log, and
// the process's time and memory probes used by progress and statistics lines.
#pragma once

#include <cstdint>

// The system-information text: "os version: ..." and the processor lines.
// Built by the first call (not safe against a concurrent first call) and kept
// for the life of the process.
const char* systemInfo();

// Seconds since the epoch, microsecond resolution.
double wallClockSeconds();

// Largest resident set of the process so far, in bytes.
int64_t peakMemory();

// Current resident set of the process in bytes; 0 when it cannot be read.
int64_t residentMemory();
