// Timing of whole driver runs for the benchmarks that measure a job end to end.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/peer_timing.h"
#include "driver/driver_main.h"

// Wall-clock seconds of one driver run in a child process (the driver keeps
// process-wide state and may end the process), or -1 when it failed.
inline double driverSeconds(std::vector<std::string> args) {
  const auto t0 = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 2);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    _exit(driverMain(static_cast<int>(args.size()), argv.data()));
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A driver run in a child process: wall from the fork to the wait, CPU of the
// child; both -1 when it failed.
inline RunCost driverCost(const std::vector<std::string>& args) {
  const double cpu0 = childCpuSeconds();
  RunCost c;
  c.wall = driverSeconds(args);
  c.cpu = c.wall < 0 ? -1 : childCpuSeconds() - cpu0;
  return c;
}
