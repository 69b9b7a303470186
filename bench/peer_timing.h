// Timing of a peer tool's command line, for the ratios the benchmarks report.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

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

// Wall and CPU seconds of one command; both -1 when it failed.
struct RunCost {
  double wall = -1;
  double cpu = -1;
};

inline RunCost costOf(const std::string& cmd) {
  const double cpu0 = childCpuSeconds();
  RunCost c;
  c.wall = secondsOf(cmd);
  c.cpu = c.wall < 0 ? -1 : childCpuSeconds() - cpu0;
  return c;
}

// Median wall and median CPU of repeated runs (each taken on its own); a
// failed run makes the whole figure -1. Benchmarks alternate their commands
// round by round so a burst of load on a shared machine hits both sides.
inline RunCost medianCost(std::vector<RunCost> runs) {
  RunCost m;
  if (runs.empty()) return m;
  for (const RunCost& r : runs)
    if (r.wall < 0) return m;
  auto mid = [&](auto key) {
    std::vector<double> v;
    for (const RunCost& r : runs) v.push_back(key(r));
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  m.wall = mid([](const RunCost& r) { return r.wall; });
  m.cpu = mid([](const RunCost& r) { return r.cpu; });
  return m;
}

// The environment variable `name`, or fallback when it is unset or empty.
inline std::string benchEnv(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

// Rounds from the environment variable `name` (at least 1).
inline int benchRounds(const char* name, int fallback) {
  const char* v = std::getenv(name);
  const int n = v != nullptr ? std::atoi(v) : fallback;
  return n > 0 ? n : fallback;
}

// Runs cmd with bash (for its process substitutions and pipes); the status.
inline int bashCommand(const std::string& cmd) { return std::system(("bash -c '" + cmd + "'").c_str()); }

// Megabases of the contigs a .fai lists.
inline double referenceMb(const std::string& fai) {
  std::ifstream in(fai);
  std::string name, rest;
  double length = 0, total = 0;
  while (in >> name >> length && std::getline(in, rest)) total += length;
  return total / 1e6;
}
