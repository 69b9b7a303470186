// Timing of a peer tool's command line, for the ratios the benchmarks report.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <string>

// Wall-clock seconds the shell command took, or -1 when it failed.
inline double secondsOf(const std::string& cmd) {
  auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// CPU seconds (user + system) of the children waited for so far.
inline double childCpuSeconds() {
  rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}
